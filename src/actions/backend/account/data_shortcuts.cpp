/*
 * Reads or writes a single key of player or title data when a state is entered. Each action
 * declares its variables in parameters(), and its onEnter() packs their current values into a
 * request and passes it to send() with the matching backend operation. DataShortcut::failed turns
 * a backend error into the errorMessage output and the failure event.
 */
#include "actions/backend/account/data_shortcuts.hpp"

#include "platform/engine/world.hpp"

namespace korvel::actions {

namespace shortcuts {

void DataShortcut::failed(const backend::Error& e, bool logsFailure) {
  // The flag governs only the log line; the output and the event below follow in either case.
  if (logsFailure) world().log.error(e.message);
  // Set before the event is fired, so whatever reacts to failureEvent already finds this message.
  errorMessage = e.message;
  fire(failureEvent);
}

namespace {

template <class A>
void keyParameter(ParamBuilder<A>& p) {
  p.in("key", &A::key).tooltip("The key to read");
}
template <class A>
void eventsAndOutputs(ParamBuilder<A>& p) {
  p.misc("successEvent", &A::successEvent).tooltip("Sent when the service answered");
  p.misc("failureEvent", &A::failureEvent).tooltip("Sent when the request failed");
  p.out("data", &A::data).tooltip("The key's value (unchanged when the key does not exist)");
  p.out("errorMessage", &A::errorMessage).tooltip("The service's error message when the request fails");
}

}  // namespace

}  // namespace shortcuts

void GetFriendDataAction::parameters(ParamBuilder<GetFriendDataAction>& p) {
  p.in("backendID", &GetFriendDataAction::backendID).tooltip("The other player's back-end account identifier");
  shortcuts::keyParameter(p);
  shortcuts::eventsAndOutputs(p);
}

void GetFriendDataAction::onEnter() {
  backend::GetUserDataRequest r;
  // A list of exactly one key; an empty key still gives one element, not an empty list.
  r.Keys = std::vector{key.value()};
  // This identifier is all that separates the request from the one GetUserDataAction sends.
  r.BackendId = backendID.value();
  send(*this, backend::ops::GetUserData, r);
}

void GetTitleDataAction::parameters(ParamBuilder<GetTitleDataAction>& p) {
  shortcuts::keyParameter(p);
  shortcuts::eventsAndOutputs(p);
}

// Title data belongs to no player, so the request names only the key.
void GetTitleDataAction::onEnter() { send(*this, backend::ops::GetTitleData, {.Keys = std::vector{key.value()}}); }

void GetUserDataAction::parameters(ParamBuilder<GetUserDataAction>& p) {
  shortcuts::keyParameter(p);
  shortcuts::eventsAndOutputs(p);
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
  p.in("permission", &A::permission).tooltip("Who may read the key: Private or Public");
  p.misc("successEvent", &A::successEvent).tooltip("Sent when the value was stored");
  p.misc("failureEvent", &A::failureEvent).tooltip("Sent when the request failed");
  p.out("errorMessage", &A::errorMessage).tooltip("The service's error message when the request fails");
}

void UpdateUserDataAction::onEnter() {
  backend::UpdateUserDataRequest r;
  // The map holds one entry: key "level" with data "5" sends just level = 5.
  r.Data = backend::OrderedMap<std::string>{{key.value(), data.value()}};
  r.Permission = permission;
  send(*this, backend::ops::UpdateUserData, r);
}

// An action has to be added here to be found in the catalogue.
void registerDataShortcuts(fsm::Catalogue& c) {
  c.actions.add<GetFriendDataAction>("backend");
  c.actions.add<GetTitleDataAction>("backend");
  c.actions.add<GetUserDataAction>("backend");
  c.actions.add<UpdateUserDataAction>("backend");
}

}  // namespace korvel::actions
