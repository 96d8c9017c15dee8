// The network actions: a room with every option, the friends' online and in-room status, the
// lobby's room list into parallel arrays, and three ways of sending a state-machine event to
// other players. Each does its work in the enter step and finishes there.

#include <algorithm>
#include <cctype>
#include <optional>

#include "korvel/network/net_object_proxy.hpp"
#include "korvel/network/net_proxy.hpp"
#include "korvel/network/param_lists.hpp"
#include "korvel/engine/world.hpp"
#include "korvel/fsm/fsm.hpp"
#include "korvel/network/registration.hpp"

namespace korvel::network {

using engine::Value;
using engine::VarType;
using fsm::Action;
using fsm::FsmArray;
using fsm::FsmBool;
using fsm::FsmEvent;
using fsm::FsmEventTarget;
using fsm::FsmInt;
using fsm::FsmString;
using fsm::FsmVarList;
using fsm::none;
using fsm::ParamBuilder;
using net::NetworkTarget;

namespace {

// Reports a missing client through actionError and still returns null, so each caller must stop or
// take its failure path itself.
net::Client* clientOf(Action& a) {
  auto* c = a.world().service<net::Client>();
  if (!c) a.actionError("this device has no network client");
  return c;
}

// Replaces an array output whole with `items` converted to its element kind; an element that
// does not convert keeps the kind's default.
void writeArray(FsmArray& out, const std::vector<Value>& items) {
  std::vector<Value> converted;
  converted.reserve(items.size());
  const VarType element = out.value().elementType;
  for (auto& v : items) {
    // An element kind of None means no conversion: each value goes in with the kind it already
    // has, and the array is written back with kind None.
    if (element == VarType::None) {
      converted.push_back(v);
      continue;
    }
    auto c = engine::convert(v, element);
    // A value that fails to convert still takes up its place. Dropping it would shift the later
    // ones, and the room-list outputs are parallel arrays in which index i must mean the same room
    // in each.
    converted.push_back(c ? std::move(*c) : engine::defaultValue(element));
  }
  out.setValue(engine::ArrayValue{element, std::move(converted)});
}

// Resized to n: kept elements stay, new ones take the element kind's default.
std::vector<Value> resized(const FsmArray& a, std::size_t n) {
  // Works on a copy, so the variable itself stays as it was until writeArray stores the result.
  // With n = 5, an array of three keeps them and gains two defaults; with n = 2 it loses its third
  // element.
  auto items = a.value().items;
  items.resize(n, engine::defaultValue(a.value().elementType));
  return items;
}

// The starting eventTarget of the sending actions: unless the document sets another, the event
// goes through the scene's FsmNetProxy.
FsmEventTarget broadcastAll() {
  FsmEventTarget t;
  t.target = FsmEventTarget::Target::BroadcastAll;
  return t;
}

// BroadcastAll is the one kind told apart here. Any other target kind sends the action to the
// FsmNetGameObjectProxy on its owner, whatever else the target holds.
bool isBroadcast(const FsmEventTarget& t) { return t.target == FsmEventTarget::Target::BroadcastAll; }

// A variable that is set but empty counts as no text, so such a send uses the call without a
// string and, with it, netTargets instead of the text override.
bool hasText(const FsmString& s) { return !s.isNone() && !s.value().empty(); }

// Taken by value because it is lowered in place: "OthersBuffered" becomes "othersbuffered" and
// matches. Spaces are not trimmed, so " all" gives nullopt.
std::optional<NetworkTarget> targetFromName(std::string text) {
  // The parameter is unsigned char because std::tolower is undefined for a negative char other
  // than EOF, which a non-ASCII byte can be.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  if (text == "all") return NetworkTarget::All;
  if (text == "allbuffered") return NetworkTarget::AllBuffered;
  if (text == "masterclient") return NetworkTarget::MasterClient;
  if (text == "others") return NetworkTarget::Others;
  if (text == "othersbuffered") return NetworkTarget::OthersBuffered;
  return std::nullopt;
}

// The network target chosen by text when one is given, else the enumeration as set.
NetworkTarget resolveTarget(NetworkTarget netTargets, const FsmString& fromString) {
  if (fromString.isNone() || fromString.value().empty()) return netTargets;
  // An unknown name falls back without a message at run time; checkTargetText is what reports it.
  // With netTargets at Others, the text "MasterClient" gives MasterClient, while "master" gives
  // Others.
  return targetFromName(fromString.value()).value_or(netTargets);
}

// An empty result means nothing to report. Unset or empty text passes, since resolveTarget then
// uses the enumeration; only text that matches no target name is an error.
std::string checkTargetText(const FsmString& fromString) {
  if (!fromString.isNone() && !fromString.value().empty() && !targetFromName(fromString.value()))
    return "Net target string must be set if selected.\n Available enums: All,AllBuffered,MasterClient,Others,OthersBuffered";
  return {};
}

// Null when the object carries no FsmNetProxy, so finding the scene object by name is not enough
// and callers test this as well.
FsmNetProxy* proxyOn(engine::GameObject& go) { return go.getComponent<FsmNetProxy>(); }

// A warning that names where it comes from as an action error would: what the action was asked
// for and did not do.
void warnDropped(const Action& a, const std::string& what) {
  a.world().log.warning(a.fsm().label() + " : " + a.state().name + " : " + a.typeName() + " : " + what);
}

// A send that goes to `netTargets` as set although `netTargetsFromString` names another target:
// the text override applies only to sends that carry text (or data), so say it was not used.
void warnTargetUnused(const Action& a, NetworkTarget netTargets, NetworkTarget resolved, const FsmString& fromString,
                      const char* carried) {
  // The two are also equal when the text is unset, empty or unknown, because resolveTarget then
  // returns netTargets. Past this line the text is therefore a known name for a different target,
  // fit to quote in the warning.
  if (resolved == netTargets) return;
  warnDropped(a, "netTargetsFromString '" + fromString.value() + "' is not used: an event sent without " + carried +
                     " goes to netTargets (" + std::string(net::networkTargetName(netTargets)) + ")");
}

}  // namespace

// ---- NetworkCreateRoomAdvanced ----

class NetworkCreateRoomAdvanced final : public Action {
 public:
  // Left at none, the room is created with an empty name.
  FsmString roomName{none};
  FsmBool isVisible{true}, isOpen{true};
  // The parameters that start as none are copied into the room options only when set. That keeps
  // "not set" apart from a real zero or false, which is passed on.
  FsmInt playerTimeToLive{none};
  FsmInt maxNumberOfPLayers{0};
  FsmInt emptyRoomTimeToLive{none};
  FsmBool cleanupCacheOnLeave{none}, publishUserId{none};
  // customPropertyKey and customPropertyValue are paired by index: value i belongs to key i.
  FsmStringList plugins, customPropertyKey;
  FsmVarList customPropertyValue;
  FsmStringList lobbyCustomProperties;

  static void parameters(ParamBuilder<NetworkCreateRoomAdvanced>& p) {
    p.param("roomName", &NetworkCreateRoomAdvanced::roomName);
    p.param("isVisible", &NetworkCreateRoomAdvanced::isVisible);
    p.param("isOpen", &NetworkCreateRoomAdvanced::isOpen);
    p.param("playerTimeToLive", &NetworkCreateRoomAdvanced::playerTimeToLive);
    p.param("maxNumberOfPLayers", &NetworkCreateRoomAdvanced::maxNumberOfPLayers);
    p.param("emptyRoomTimeToLive", &NetworkCreateRoomAdvanced::emptyRoomTimeToLive);
    p.param("cleanupCacheOnLeave", &NetworkCreateRoomAdvanced::cleanupCacheOnLeave);
    p.param("publishUserId", &NetworkCreateRoomAdvanced::publishUserId);
    p.param("plugins", &NetworkCreateRoomAdvanced::plugins);
    p.param("customPropertyKey", &NetworkCreateRoomAdvanced::customPropertyKey);
    p.param("customPropertyValue", &NetworkCreateRoomAdvanced::customPropertyValue);
    p.param("lobbyCustomProperties", &NetworkCreateRoomAdvanced::lobbyCustomProperties);
  }
  std::string errorCheck() override {
    // Only too few values are reported. Surplus values do no harm, because onEnter walks the keys
    // and never reaches them.
    if (customPropertyValue.size() < customPropertyKey.size())
      return "customPropertyValue needs a value for each of the " + std::to_string(customPropertyKey.size()) +
             " keys of customPropertyKey";
    return {};
  }
  void onEnter() override {
    // Called ahead of the work so that the return for a missing client ends the action too; the
    // rest of the method still runs after it.
    finish();
    auto* c = clientOf(*this);
    if (!c) return;
    net::RoomOptions o;
    // Only the low eight bits are kept: 20 stays 20, 256 becomes 0 and 260 becomes 4.
    o.maxPlayers = static_cast<std::uint8_t>(maxNumberOfPLayers.value() & 0xFF);
    o.isVisible = isVisible.value();
    o.isOpen = isOpen.value();
    for (std::size_t i = 0; i < customPropertyKey.size(); ++i) {
      // A key without its value is left out (the editor check names the shortfall).
      if (i >= customPropertyValue.size()) break;
      net::setProperty(o.customRoomProperties, customPropertyKey[i].value(), customPropertyValue[i].value());
    }
    // Copied as given, with no check that a name also appears among the keys of customPropertyKey.
    for (auto& k : lobbyCustomProperties) o.customRoomPropertiesForLobby.push_back(k.value());
    // Each option below keeps the default of RoomOptions while its parameter is none, so the
    // assignments must stay behind their tests.
    if (!playerTimeToLive.isNone()) o.playerTtl = playerTimeToLive.value();
    if (!emptyRoomTimeToLive.isNone()) o.emptyRoomTtl = emptyRoomTimeToLive.value();
    if (!cleanupCacheOnLeave.isNone()) o.cleanupCacheOnLeave = cleanupCacheOnLeave.value();
    if (!publishUserId.isNone()) o.publishUserId = publishUserId.value();
    for (auto& p : plugins) o.plugins.push_back(p.value());
    // The action does not wait for the outcome. FsmNetProxy overrides the client callbacks
    // onCreatedRoom and onNetCreateRoomFailed, which are where a state machine should look for it.
    c->createRoom(roomName.isNone() ? std::string() : roomName.value(), o);
  }
};

// ---- friends ----

namespace {
// The shared run of the two friend actions. Per friend, in the client's order: `flag` gives
// the bool output, `list` which text output receives the user identifier (1, 2, or 0 for none).
template <class Flag, class List>
void friendStatus(Action& a, FsmArray& flags, FsmArray& first, FsmArray& second, const FsmEvent& success,
                  const FsmEvent& failure, Flag flag, List list) {
  auto* c = clientOf(a);
  // Null for two cases, no client and no friend list yet. A list that is present but empty is not
  // null and counts as success, with empty arrays written.
  const auto* friends = c && c->friends() ? &*c->friends() : nullptr;
  // The outputs are left untouched on this path, so they may still hold the result of an earlier
  // run; read them only after the success event.
  if (!friends) {
    a.fire(failure);
    a.finish();
    return;
  }
  std::vector<Value> bools, one, two;
  for (auto& f : *friends) {
    bools.emplace_back(flag(f));
    // `bools` gets one entry per friend, while the identifiers are split, so their indexes do not
    // line up. For the online action with A online, B offline and C online, the flags are true,
    // false, true, the first list is A, C and the second is B.
    if (const int to = list(f); to == 1) one.emplace_back(f.userId);
    else if (to == 2) two.emplace_back(f.userId);
  }
  // Outputs are written before the event fires, so whatever reacts to it finds the new values. An
  // output left at none is skipped.
  if (!flags.isNone()) writeArray(flags, bools);
  if (!first.isNone()) writeArray(first, one);
  if (!second.isNone()) writeArray(second, two);
  a.fire(success);
  a.finish();
}
}  // namespace

// Runs friendStatus with a two-way split: each friend lands in exactly one of the identifier
// lists, so their sizes add up to that of friendsOnlineStatus.
class NetworkGetFriendsOnlineStatus final : public Action {
 public:
  FsmArray friendsOnlineStatus{VarType::Bool, none};
  FsmArray onlineFriends{VarType::String, none};
  FsmArray offlineFriends{VarType::String, none};
  FsmEvent successEvent, failureEvent;
  static void parameters(ParamBuilder<NetworkGetFriendsOnlineStatus>& p) {
    p.param("friendsOnlineStatus", &NetworkGetFriendsOnlineStatus::friendsOnlineStatus).variableOnly();
    p.param("onlineFriends", &NetworkGetFriendsOnlineStatus::onlineFriends).variableOnly();
    p.param("offlineFriends", &NetworkGetFriendsOnlineStatus::offlineFriends).variableOnly();
    p.param("successEvent", &NetworkGetFriendsOnlineStatus::successEvent);
    p.param("failureEvent", &NetworkGetFriendsOnlineStatus::failureEvent);
  }
  void onEnter() override {
    friendStatus(
        *this, friendsOnlineStatus, onlineFriends, offlineFriends, successEvent, failureEvent,
        [](const net::FriendInfo& f) { return f.isOnline; }, [](const net::FriendInfo& f) { return f.isOnline ? 1 : 2; });
  }
};

// Runs friendStatus with a three-way split. The two identifier lists together can be shorter than
// friendsInRoomStatus, which still has an entry for every friend.
class NetworkGetFriendsinRoomStatus final : public Action {
 public:
  FsmArray friendsInRoomStatus{VarType::Bool, none};
  FsmArray inRoomFriends{VarType::String, none};
  FsmArray inLobbyFriends{VarType::String, none};
  FsmEvent successEvent, failureEvent;
  static void parameters(ParamBuilder<NetworkGetFriendsinRoomStatus>& p) {
    p.param("friendsInRoomStatus", &NetworkGetFriendsinRoomStatus::friendsInRoomStatus).variableOnly();
    p.param("inRoomFriends", &NetworkGetFriendsinRoomStatus::inRoomFriends).variableOnly();
    p.param("inLobbyFriends", &NetworkGetFriendsinRoomStatus::inLobbyFriends).variableOnly();
    p.param("successEvent", &NetworkGetFriendsinRoomStatus::successEvent);
    p.param("failureEvent", &NetworkGetFriendsinRoomStatus::failureEvent);
  }
  void onEnter() override {
    // Friends online but in no room go to the second list; offline friends to neither.
    friendStatus(
        *this, friendsInRoomStatus, inRoomFriends, inLobbyFriends, successEvent, failureEvent,
        [](const net::FriendInfo& f) { return f.isInRoom(); },
        [](const net::FriendInfo& f) { return f.isInRoom() ? 1 : f.isOnline ? 2 : 0; });
  }
};

// ---- room list ----

class NetworkGetRoomListProperties final : public Action {
 public:
  FsmArray names{VarType::String, none};
  FsmArray playerCounts{VarType::Int, none};
  // No element kind is given here or for `opens`. writeArray goes by the kind the value reports at
  // run time, and with None stores the int or bool unchanged.
  FsmArray maxPlayers{VarType::None, none};
  FsmArray opens{VarType::None, none};
  FsmStringList customPropertyKeys;
  // Output j receives the values of customPropertyKeys[j], one element per room.
  FsmArrayList customPropertiesValues;
  FsmEvent notInLobbyEvent;

  static void parameters(ParamBuilder<NetworkGetRoomListProperties>& p) {
    p.param("names", &NetworkGetRoomListProperties::names).variableOnly();
    p.param("playerCounts", &NetworkGetRoomListProperties::playerCounts).variableOnly();
    p.param("maxPlayers", &NetworkGetRoomListProperties::maxPlayers).variableOnly();
    p.param("opens", &NetworkGetRoomListProperties::opens).variableOnly();
    p.param("customPropertyKeys", &NetworkGetRoomListProperties::customPropertyKeys);
    p.param("customPropertiesValues", &NetworkGetRoomListProperties::customPropertiesValues).variableOnly();
    p.param("notInLobbyEvent", &NetworkGetRoomListProperties::notInLobbyEvent);
  }
  std::string errorCheck() override {
    // The run tolerates a shortfall, since its loops stop at the shorter list, but the keys
    // without an array would then be read nowhere; hence the message.
    if (customPropertiesValues.size() < customPropertyKeys.size())
      return "customPropertiesValues needs an array for each of the " + std::to_string(customPropertyKeys.size()) +
             " keys of customPropertyKeys";
    return {};
  }
  void onEnter() override {
    auto* c = clientOf(*this);
    // A missing client and a client outside the lobby raise the same event, and both leave the
    // output arrays as they were.
    if (!c || !c->insideLobby()) {
      fire(notInLobbyEvent);
      finish();
      return;
    }
    // The action reads from its own list from here on, so n and the room indexes used below all
    // refer to the same set of rooms.
    rooms_ = c->roomList();
    const std::size_t n = rooms_.size();
    // One column per output array, each starting from what that array holds now, cut or extended
    // to n. The column of an output at none stays empty, which is why the fill loop must skip it:
    // custom[j][i] would be out of range.
    std::vector<std::vector<Value>> custom(customPropertiesValues.size());
    for (std::size_t j = 0; j < custom.size(); ++j)
      if (!customPropertiesValues[j].isNone()) custom[j] = resized(customPropertiesValues[j], n);
    // Gathered whether or not the matching output is set; the none tests come at the writes.
    std::vector<Value> nameItems, countItems, maxItems, openItems;
    for (const auto& r : rooms_) {
      nameItems.emplace_back(r.name);
      countItems.emplace_back(r.playerCount);
      maxItems.emplace_back(static_cast<int>(r.maxPlayers));
      openItems.emplace_back(r.isOpen);
    }
    // With two rooms and a string array holding a, b, c, the column starts as a, b. If room 0
    // lacks the key and room 1 has the value x, the result is a, x.
    for (std::size_t i = 0; i < n; ++i)
      for (std::size_t j = 0; j < customPropertyKeys.size() && j < custom.size(); ++j) {
        if (customPropertiesValues[j].isNone()) continue;
        // A room without the key keeps the element as the resize left it.
        if (auto* v = net::findProperty(rooms_[i].customProperties, customPropertyKeys[j].value())) custom[j][i] = *v;
      }
    if (!names.isNone()) writeArray(names, nameItems);
    if (!playerCounts.isNone()) writeArray(playerCounts, countItems);
    if (!maxPlayers.isNone()) writeArray(maxPlayers, maxItems);
    if (!opens.isNone()) writeArray(opens, openItems);
    // Runs over the output arrays and not the keys, so an array beyond the last key is written
    // back too, changed only in length. Here a property value of another kind is converted to the
    // array's element kind, or replaced by that kind's default.
    for (std::size_t j = 0; j < custom.size(); ++j)
      if (!customPropertiesValues[j].isNone()) writeArray(customPropertiesValues[j], custom[j]);
    // There is no success event. An empty room list also ends here, with the room arrays written
    // empty.
    finish();
  }

 private:
  std::vector<net::RoomInfo> rooms_;  // the list read, kept until the next run
};

// ---- sending events ----

class NetViewRpcBroadcastFsmEventByName final : public Action {
 public:
  NetworkTarget netTargets = NetworkTarget::All;
  // When it names a known target this replaces netTargets, but only for a send that carries text.
  FsmString netTargetsFromString{none};
  FsmEventTarget eventTarget = broadcastAll();
  FsmString remoteEvent{none};
  FsmString stringData{none};

  static void parameters(ParamBuilder<NetViewRpcBroadcastFsmEventByName>& p) {
    p.param("netTargets", &NetViewRpcBroadcastFsmEventByName::netTargets);
    p.param("netTargetsFromString", &NetViewRpcBroadcastFsmEventByName::netTargetsFromString);
    p.param("eventTarget", &NetViewRpcBroadcastFsmEventByName::eventTarget);
    p.param("remoteEvent", &NetViewRpcBroadcastFsmEventByName::remoteEvent);
    p.param("stringData", &NetViewRpcBroadcastFsmEventByName::stringData);
  }
  std::string errorCheck() override { return checkTargetText(netTargetsFromString); }
  // send() has several early returns; finishing out here ends the action whichever one is taken.
  void onEnter() override {
    send();
    finish();
  }

 private:
  // Two choices give four calls: eventTarget picks the scene proxy or the owner's object proxy,
  // and stringData picks the form with or without text. For a broadcast with netTargets All,
  // override "Others" and text "hi", the text goes to Others. With the text empty, a warning is
  // logged and the plain event goes to All.
  void send() {
    auto* go = world().find(kNetProxyObject);
    const std::string& event = remoteEvent.value();
    // A scene without the proxy object, or an empty event name, ends the send without a message.
    // Only an object that exists but lacks the component is logged.
    if (!go || event.empty()) return;
    const NetworkTarget target = resolveTarget(netTargets, netTargetsFromString);
    auto* proxy = proxyOn(*go);
    if (!proxy) return world().log.warning("FsmNetProxy is missing");
    const bool withText = hasText(stringData);
    // The text override of the target applies to sends with text only.
    FsmNetGameObjectProxy* objectProxy = nullptr;
    // Looked up before the warning about the target, so a send that is dropped because the owner
    // has no object proxy does not also claim to go to netTargets.
    if (!isBroadcast(eventTarget)) {
      objectProxy = owner().getComponent<FsmNetGameObjectProxy>();
      if (!objectProxy) return;
    }
    if (!withText) warnTargetUnused(*this, netTargets, target, netTargetsFromString, "text");
    if (!objectProxy) {
      if (withText) proxy->NetRpcBroacastFsmEventWithString(target, event, stringData.value());
      else proxy->NetRpcBroacastFsmEvent(netTargets, event);
      return;
    }
    if (withText) objectProxy->NetRpcSendFsmEventWithString(target, event, stringData.value());
    else objectProxy->NetRpcSendFsmEvent(netTargets, event);
  }
};

// Sends an event, with or without text, to one player picked by nickname from the client's
// otherPlayers(), through the scene's FsmNetProxy.
class NetViewRpcBroadcastFsmEventByNameToPlayer final : public Action {
 public:
  FsmString targetPlayerName{none};
  FsmEventTarget eventTarget = broadcastAll();
  FsmString remoteEvent{none};
  FsmString stringData{none};

  static void parameters(ParamBuilder<NetViewRpcBroadcastFsmEventByNameToPlayer>& p) {
    p.param("targetPlayerName", &NetViewRpcBroadcastFsmEventByNameToPlayer::targetPlayerName);
    p.param("eventTarget", &NetViewRpcBroadcastFsmEventByNameToPlayer::eventTarget);
    p.param("remoteEvent", &NetViewRpcBroadcastFsmEventByNameToPlayer::remoteEvent);
    p.param("stringData", &NetViewRpcBroadcastFsmEventByNameToPlayer::stringData);
  }
  void onEnter() override {
    send();
    finish();
  }

 private:
  void send() {
    auto* go = world().find(kNetProxyObject);
    const std::string& event = remoteEvent.value();
    auto* proxy = go ? proxyOn(*go) : nullptr;
    auto* c = world().service<net::Client>();
    // Every missing piece, from the proxy to the player's name, ends the send quietly; a state
    // machine cannot tell from this action that nothing went out.
    if (!proxy || event.empty() || !c) return;
    if (targetPlayerName.isNone() || targetPlayerName.value().empty()) return;
    net::PlayerRef recipient;
    // The comparison is exact, case included, and the first match wins, so of two players sharing
    // a nickname only the one listed first gets the event.
    for (auto& p : c->otherPlayers())
      if (p->nickName == targetPlayerName.value()) {
        recipient = p;
        break;
      }
    if (!recipient) return;
    if (hasText(stringData)) proxy->NetRpcFsmBroadcastEventWithString(*recipient, event, stringData.value());
    else proxy->NetRpcBroadcastFsmEvent(*recipient, event);
  }
};

// Takes a declared event instead of a name as text, and sends it only if this state machine marks
// it global. Values in `data` can leave only through the owner's FsmNetGameObjectProxy, so
// eventTarget decides whether they can be sent at all.
class NetViewRpcBroadcastFsmEventWithData final : public Action {
 public:
  NetworkTarget netTargets = NetworkTarget::All;
  FsmString netTargetsFromString{none};
  FsmEventTarget eventTarget = broadcastAll();
  FsmEvent remoteEvent;
  FsmVarList data;

  static void parameters(ParamBuilder<NetViewRpcBroadcastFsmEventWithData>& p) {
    p.param("netTargets", &NetViewRpcBroadcastFsmEventWithData::netTargets);
    p.param("netTargetsFromString", &NetViewRpcBroadcastFsmEventWithData::netTargetsFromString);
    p.param("eventTarget", &NetViewRpcBroadcastFsmEventWithData::eventTarget);
    p.param("remoteEvent", &NetViewRpcBroadcastFsmEventWithData::remoteEvent);
    p.param("data", &NetViewRpcBroadcastFsmEventWithData::data);
  }
  // Returns the first problem found: an unset event, then one that is not global, then an unknown
  // target name.
  std::string errorCheck() override {
    if (remoteEvent.empty()) return "Remote Event not set";
    if (!isGlobal()) return "Remote Event must be a global event";
    return checkTargetText(netTargetsFromString);
  }
  void onEnter() override {
    send();
    finish();
  }

 private:
  // The flag is read from this state machine's own event list, matched by id. An event that is not
  // in the list counts as not global and is not sent.
  bool isGlobal() const {
    for (auto& e : fsm().events())
      if (e.id == remoteEvent.id) return e.global;
    return false;
  }
  void send() {
    auto* go = world().find(kNetProxyObject);
    // Repeats the conditions of errorCheck, because the action can run without that check having
    // been heeded; here they end the send silently.
    if (!go || remoteEvent.empty() || !isGlobal()) return;
    const NetworkTarget target = resolveTarget(netTargets, netTargetsFromString);
    auto* proxy = proxyOn(*go);
    if (!proxy) return world().log.warning("FsmNetProxy is missing");
    const std::string& event = remoteEvent.name();
    // Data travel only on the networked-object path: a broadcast with data is not sent.
    if (isBroadcast(eventTarget)) {
      // The whole event is dropped, not sent without its values, so receivers never act on it with
      // data missing.
      if (!data.empty())
        return warnDropped(*this, "'" + event + "' with " + std::to_string(data.size()) +
                                      " data value(s) was not sent: a broadcast event target carries no data (data "
                                      "travel only through the owner's FsmNetGameObjectProxy)");
      warnTargetUnused(*this, netTargets, target, netTargetsFromString, "data");
      proxy->NetRpcBroacastFsmEvent(netTargets, event);
      return;
    }
    auto* objectProxy = owner().getComponent<FsmNetGameObjectProxy>();
    if (!objectProxy) return;
    // The one call here that uses the text override. With netTargets All and override "Others", an
    // event with two values goes to Others; with none it goes to All, after the warning.
    if (!data.empty()) return objectProxy->NetRpcSendFsmEventWithData(target, event, data);
    warnTargetUnused(*this, netTargets, target, netTargetsFromString, "data");
    objectProxy->NetRpcSendFsmEvent(netTargets, event);
  }
};

// The action classes above are visible in this source file only, so a new one must be added here
// for the catalogue to learn of it. NetworkTarget is registered as well because netTargets is a
// parameter of that type.
void registerNetworkActions(fsm::Catalogue& c) {
  c.actions.add<NetworkCreateRoomAdvanced>("network");
  c.actions.add<NetworkGetFriendsOnlineStatus>("network");
  c.actions.add<NetworkGetFriendsinRoomStatus>("network");
  c.actions.add<NetworkGetRoomListProperties>("network");
  c.actions.add<NetViewRpcBroadcastFsmEventByName>("network");
  c.actions.add<NetViewRpcBroadcastFsmEventByNameToPlayer>("network");
  c.actions.add<NetViewRpcBroadcastFsmEventWithData>("network");
  c.enumeration<NetworkTarget>();
}

}  // namespace korvel::network
