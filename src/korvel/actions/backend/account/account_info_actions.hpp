#pragma once
// Who a player is: the full account description found by one of four identifiers, the time of
// an account's last login, and the six lookups that turn outside platforms' identifiers into
// back-end account identifiers.

#include "korvel/actions/backend/account/account_parameters.hpp"

namespace korvel::actions {

// Asks about the first identifier that is not empty, in the order backendID, userName, email,
// titleDisplayName; with all four empty nothing is sent and the action waits, after a warning.
class TARQActionsClientGetAccountInfo final
    : public BackendAction<TARQActionsClientGetAccountInfo, backend::ops::GetAccountInfo> {
 public:
  FsmString backendID;
  FsmString userName;
  FsmString email;
  FsmString titleDisplayName;
  FsmHolder<account::cm::UserAccountInfo> userInfo;
  static constexpr BackendOptions options{.phrase = "Getting User Account Info"};
  // The holder of this run, made at enter; the answer fills it.
  struct Run {
    std::shared_ptr<account::cm::UserAccountInfo> holder = account::cm::UserAccountInfo::create();
  };
  static void fields(ParamBuilder<Self>& p);
  std::optional<Request> request() const;
  void write(const Result& r, Run& run);
};

// Keeps only the last login in this title; no success line, and a failure finishes too. With
// no backendID nothing is sent and the action waits, after a warning.
class GetLostLoginTime final : public BackendAction<GetLostLoginTime, backend::ops::GetAccountInfo> {
 public:
  FsmString backendID;
  FsmString time;
  static constexpr BackendOptions options{
      .phrase = "Getting User Account Info", .finishOnFailure = true, .logFlag = false};
  static void fields(ParamBuilder<Self>& p);
  std::optional<Request> request() const;
  void write(const Result& r);
};

// ---- identity lookups ----

namespace account {

// One column of the pairs of a lookup's Data, as a new text array in Data order.
// Pairs arrive as records or as shared records; an absent shared record gives empty text.
template <class Pairs, class Get>
void column(FsmArray& out, const Pairs& pairs, Get get) {
  std::vector<std::string> texts;
  texts.reserve(pairs.size());
  for (const auto& pair : pairs) {
    if constexpr (backend::codec::IsShared<std::remove_cvref_t<decltype(pair)>>::value)
      texts.push_back(pair ? get(*pair) : std::string());
    else
      texts.push_back(get(pair));
  }
  setTexts(out, texts);
}
inline constexpr auto backendIdOf = [](const auto& pair) { return pair.BackendId; };

}  // namespace account

// The five lookups that hand back only back-end identifiers: the outside identifiers go out as
// one list, and the success line is written before the output.
template <class Derived, const auto& Op, auto RequestField>
class BackendIdLookup : public BackendAction<Derived, Op> {
 public:
  using Request = typename BackendAction<Derived, Op>::Request;
  using Result = typename BackendAction<Derived, Op>::Result;
  FsmArray ids{VarType::String};
  FsmArray backendIDs{VarType::String};

  Request request() const {
    Request r;
    r.*RequestField = textList(ids);
    return r;
  }
  void write(const Result& r) { account::column(backendIDs, r.Data, account::backendIdOf); }

 protected:
  // The input (required) and the output, under each lookup's own parameter names.
  static void lookupFields(ParamBuilder<Derived>& p, const char* input, const char* output, const char* platform) {
    p.in(input, &BackendIdLookup::ids).required().tooltip(std::string("The ") + platform + " identifiers to look up");
    p.out(output, &BackendIdLookup::backendIDs)
        .tooltip("The back-end identifier of each player found, in the order of the answer");
  }
};

#define KORVEL_BACKEND_ID_LOOKUP(Name, Operation, Field, Phrase, ...)                                       \
  class Name final : public BackendIdLookup<Name, backend::ops::Operation,                                  \
                                            &backend::Operation##Request::Field> {                          \
   public:                                                                                                   \
    static constexpr BackendOptions options{.phrase = Phrase, __VA_ARGS__ .lineBeforeOutputs = true};       \
    static void fields(ParamBuilder<Self>& p);                                                               \
  };

KORVEL_BACKEND_ID_LOOKUP(TARQActionsClientGetBackendIDsFromFacebook, GetBackendIDsFromFacebookIDs, FacebookIDs,
                         "Getting Backend IDs from Facebook",
                         .errorPhrase = "getting the Backend IDs from Facebook", )
KORVEL_BACKEND_ID_LOOKUP(TARQActionsClientGetBackendIDsFromGameCenter, GetBackendIDsFromGameCenterIDs, GameCenterIDs,
                         "Getting Backend IDs from Game Center")
KORVEL_BACKEND_ID_LOOKUP(TARQActionsClientGetBackendIDsFromGoogle, GetBackendIDsFromGoogleIDs, GoogleIDs,
                         "Getting Backend IDs From Google")
KORVEL_BACKEND_ID_LOOKUP(TARQActionsClientGetBackendIDsFromKongregate, GetBackendIDsFromKongregateIDs,
                         KongregateIDs, "Getting Backend IDs From Kongregate")
KORVEL_BACKEND_ID_LOOKUP(TARQActionsClientGetBackendIDsFromSteam, GetBackendIDsFromSteamIDs, SteamStringIDs,
                         "Getting Backend IDs From Steam")
#undef KORVEL_BACKEND_ID_LOOKUP

// Hands back both columns, and writes its success line after them.
class TARQActionsClientGetBackendIDsFromTwitch final
    : public BackendAction<TARQActionsClientGetBackendIDsFromTwitch, backend::ops::GetBackendIDsFromTwitchIDs> {
 public:
  FsmArray twitchIDs{VarType::String};
  FsmArray twitchIDsResult{VarType::String};
  FsmArray backendIDs{VarType::String};
  static constexpr BackendOptions options{.phrase = "Getting Backend IDs From Twitch"};
  static void fields(ParamBuilder<Self>& p);
  Request request() const { return {.TwitchIds = textList(twitchIDs)}; }
  void write(const Result& r) {
    account::column(twitchIDsResult, r.Data, [](const auto& pair) { return pair.TwitchId; });
    account::column(backendIDs, r.Data, account::backendIdOf);
  }
};

}  // namespace korvel::actions
