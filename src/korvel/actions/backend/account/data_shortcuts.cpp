#include "korvel/actions/backend/account/data_shortcuts.hpp"

#include "korvel/engine/world.hpp"
#include "korvel/actions/backend/account/registration.hpp"

namespace korvel::actions {

namespace shortcuts {

void DataShortcut::failed(const backend::Error& e, bool logsFailure) {
  if (logsFailure) world().log.error(e.message);
  errorMessage = e.message;
  fire(failureEvent);
}

namespace {

// What the three readers declare, in order: key, the events, data, errorMessage.
template <class A>
void readerParameters(ParamBuilder<A>& p) {
  p.in(account::kKey, &A::key);
  p.misc(account::kSuccessEvent, &A::successEvent);
  p.misc(account::kFailureEvent, &A::failureEvent);
  p.out("data", &A::data).tooltip("The key's value (unchanged when the key does not exist)");
  p.out(account::kErrorMessage, &A::errorMessage);
}

}  // namespace

}  // namespace shortcuts

void GetFriendDataAction::parameters(ParamBuilder<GetFriendDataAction>& p) {
  p.in("backendID", &GetFriendDataAction::backendID).tooltip("The other player's back-end account identifier");
  shortcuts::readerParameters(p);
}

void GetFriendDataAction::onEnter() {
  backend::GetUserDataRequest r;
  r.Keys = std::vector{key.value()};
  r.BackendId = backendID.value();
  send(*this, backend::ops::GetUserData, r);
}

void GetTitleDataAction::parameters(ParamBuilder<GetTitleDataAction>& p) {
  shortcuts::readerParameters(p);
}

void GetTitleDataAction::onEnter() { send(*this, backend::ops::GetTitleData, {.Keys = std::vector{key.value()}}); }

void GetUserDataAction::parameters(ParamBuilder<GetUserDataAction>& p) {
  shortcuts::readerParameters(p);
}

// No BackendId: the logged-in player's own data.
void GetUserDataAction::onEnter() {
  backend::GetUserDataRequest r;
  r.Keys = std::vector{key.value()};
  send(*this, backend::ops::GetUserData, r);
}

void UpdateUserDataAction::parameters(ParamBuilder<UpdateUserDataAction>& p) {
  using A = UpdateUserDataAction;
  p.in("key", &A::key).tooltip("The key to write");
  p.in("data", &A::data).tooltip("The value to write");
  p.in(account::kPermission, &A::permission);
  p.misc(account::kSuccessEvent, &A::successEvent);
  p.misc(account::kFailureEvent, &A::failureEvent);
  p.out(account::kErrorMessage, &A::errorMessage);
}

void UpdateUserDataAction::onEnter() {
  backend::UpdateUserDataRequest r;
  r.Data = backend::OrderedMap<std::string>{{key.value(), data.value()}};
  r.Permission = permission;
  send(*this, backend::ops::UpdateUserData, r);
}

void registerDataShortcuts(fsm::Catalogue& c) {
  c.enumeration<backend::UserDataPermission>();
  c.actions.add<GetFriendDataAction>("backend");
  c.actions.add<GetTitleDataAction>("backend");
  c.actions.add<GetUserDataAction>("backend");
  c.actions.add<UpdateUserDataAction>("backend");
}

}  // namespace korvel::actions
