#include "korvel/actions/backend/account/account_info_actions.hpp"

#include "korvel/engine/world.hpp"
#include "korvel/fsm/fsm.hpp"
#include "korvel/actions/backend/account/registration.hpp"

namespace korvel::actions {

namespace {

// An action that, by design, sends nothing and waits says so on each entry, in the place and
// form of an action error but at warning level: the machine is not broken, only stuck by its input.
void warn(const fsm::Action& action, std::string_view message) {
  action.world().log.warning(action.fsm().label() + " : " + action.state().name + " : " + action.typeName() + " : " +
                             std::string(message));
}

}  // namespace

// ---- account information ----

void TARQActionsClientGetAccountInfo::fields(ParamBuilder<Self>& p) {
  p.in("backendID", &Self::backendID).tooltip("The back-end account identifier of the player to describe");
  p.in("userName", &Self::userName).tooltip("The user name of the player (used when backendID is empty)");
  p.in("email", &Self::email).tooltip("The e-mail address of the player (used when the above are empty)");
  p.in("titleDisplayName", &Self::titleDisplayName)
      .tooltip("The player's display name in this title (used when the above are empty)");
  p.out("userInfo", &Self::userInfo).tooltip("The player's account description");
}

std::optional<TARQActionsClientGetAccountInfo::Request> TARQActionsClientGetAccountInfo::request() const {
  // One identifier only, by precedence; the others are ignored even when set.
  Request r;
  if (!backendID.value().empty()) r.BackendId = backendID.value();
  else if (!userName.value().empty()) r.Username = userName.value();
  else if (!email.value().empty()) r.Email = email.value();
  else if (!titleDisplayName.value().empty()) r.TitleDisplayName = titleDisplayName.value();
  else {
    warn(*this, "backendID, userName, email and titleDisplayName are all empty: no account was asked about, and the "
                "action waits");
    return std::nullopt;
  }
  return r;
}

void TARQActionsClientGetAccountInfo::write(const Result& r, Run& run) {
  run.holder->setRecord(r.AccountInfo);
  userInfo = engine::ObjectRef(run.holder);
}

void GetLostLoginTime::fields(ParamBuilder<Self>& p) {
  p.in("backendID", &Self::backendID).tooltip("The back-end account identifier to ask about");
  p.out("time", &Self::time).tooltip("The player's last login in this title, as text (empty when none)");
}

std::optional<GetLostLoginTime::Request> GetLostLoginTime::request() const {
  if (backendID.value().empty()) {
    warn(*this, "backendID is empty: no last-login time was asked for, and the action waits");
    return std::nullopt;
  }
  Request r;
  r.BackendId = backendID.value();
  return r;
}

void GetLostLoginTime::write(const Result& r) {
  const bool known = r.AccountInfo && r.AccountInfo->TitleInfo;
  time = known ? dateText(culture(), r.AccountInfo->TitleInfo->LastLogin) : std::string();
}

// ---- identity lookups ----

void TARQActionsClientGetBackendIDsFromFacebook::fields(ParamBuilder<Self>& p) {
  lookupFields(p, "FacebookIDs", "BackendIDs", "Facebook");
}

void TARQActionsClientGetBackendIDsFromGameCenter::fields(ParamBuilder<Self>& p) {
  lookupFields(p, "gameCenterIDs", "backendIDs", "Game Center");
}

void TARQActionsClientGetBackendIDsFromGoogle::fields(ParamBuilder<Self>& p) {
  lookupFields(p, "googleIDs", "backendIDs", "Google");
}

void TARQActionsClientGetBackendIDsFromKongregate::fields(ParamBuilder<Self>& p) {
  lookupFields(p, "kongregateIDs", "backendIDs", "Kongregate");
}

void TARQActionsClientGetBackendIDsFromSteam::fields(ParamBuilder<Self>& p) {
  lookupFields(p, "steamIDs", "backendIDs", "Steam");
}

void TARQActionsClientGetBackendIDsFromTwitch::fields(ParamBuilder<Self>& p) {
  p.in("twitchIDs", &Self::twitchIDs).required().tooltip("The Twitch identifiers to look up");
  p.out("twitchIDsResult", &Self::twitchIDsResult).tooltip("The Twitch identifier of each player found");
  p.out("backendIDs", &Self::backendIDs).tooltip("The back-end identifier of each player found, in the same order");
}

void registerAccountInfoActions(fsm::Catalogue& c) {
  c.actions.add<TARQActionsClientGetAccountInfo>("backend");
  c.actions.add<GetLostLoginTime>("backend");
  c.actions.add<TARQActionsClientGetBackendIDsFromFacebook>("backend");
  c.actions.add<TARQActionsClientGetBackendIDsFromGameCenter>("backend");
  c.actions.add<TARQActionsClientGetBackendIDsFromGoogle>("backend");
  c.actions.add<TARQActionsClientGetBackendIDsFromKongregate>("backend");
  c.actions.add<TARQActionsClientGetBackendIDsFromSteam>("backend");
  c.actions.add<TARQActionsClientGetBackendIDsFromTwitch>("backend");
}

}  // namespace korvel::actions
