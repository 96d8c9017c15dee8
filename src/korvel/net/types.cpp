/*
 * Gives the networking enumerations their text and keeps property lists and player labels. Names
 * come from the engine's enumeration tables; the one for DisconnectCause is built here from
 * kCauses on first use, and disconnectCauseName reads it back. Property lists are plain vectors
 * searched from the front, and setProperty and mergeProperties both replace the value of a key
 * already there instead of adding a second entry.
 */
#include "korvel/net/types.hpp"

#include <algorithm>
#include <unordered_map>

namespace korvel::net {

std::string_view connectionStateName(ConnectionState s) {
  return engine::enumInfo<ConnectionState>().nameOf(static_cast<int>(s));
}

std::string_view networkTargetName(NetworkTarget t) {
  return engine::enumInfo<NetworkTarget>().nameOf(static_cast<int>(t));
}

namespace {
// A cause left out of this list has no name, and disconnectCauseName then gives its number.
constexpr std::pair<DisconnectCause, std::string_view> kCauses[] = {
    {DisconnectCause::None, "None"},
    {DisconnectCause::SecurityExceptionOnConnect, "SecurityExceptionOnConnect"},
    {DisconnectCause::ExceptionOnConnect, "ExceptionOnConnect"},
    {DisconnectCause::Exception, "Exception"},
    {DisconnectCause::InternalReceiveException, "InternalReceiveException"},
    {DisconnectCause::DisconnectByClientTimeout, "DisconnectByClientTimeout"},
    {DisconnectCause::DisconnectByServerTimeout, "DisconnectByServerTimeout"},
    {DisconnectCause::DisconnectByServerUserLimit, "DisconnectByServerUserLimit"},
    {DisconnectCause::DisconnectByServerLogic, "DisconnectByServerLogic"},
    {DisconnectCause::AuthenticationTicketExpired, "AuthenticationTicketExpired"},
    {DisconnectCause::InvalidRegion, "InvalidRegion"},
    {DisconnectCause::MaxCcuReached, "MaxCcuReached"},
    {DisconnectCause::InvalidAuthentication, "InvalidAuthentication"},
};
}  // namespace

const engine::EnumInfo& korvelEnumInfo(DisconnectCause*) {
  // The enumeration table is indexed by number, so the service's codes leave unnamed gaps.
  static const engine::EnumInfo info = [] {
    engine::EnumInfo i;
    i.name = "DisconnectCause";
    int highest = 0;
    for (auto& [cause, name] : kCauses) highest = std::max(highest, static_cast<int>(cause));
    // One slot per number up to the highest code: 32767 makes 32768 slots. Those not filled below
    // stay empty, which disconnectCauseName takes as "no name".
    i.values.resize(static_cast<std::size_t>(highest) + 1);
    for (auto& [cause, name] : kCauses) i.values[static_cast<std::size_t>(cause)] = std::string(name);
    return i;
  }();
  return info;
}

std::string disconnectCauseName(DisconnectCause c) {
  const auto name = engine::enumInfo<DisconnectCause>().nameOf(static_cast<int>(c));
  return name.empty() ? std::to_string(static_cast<std::int32_t>(c)) : std::string(name);
}

void setProperty(Properties& props, std::string key, engine::Value value) {
  for (auto& [k, v] : props)
    if (k == key) {
      v = std::move(value);
      return;
    }
  props.emplace_back(std::move(key), std::move(value));
}

// The pointer leads into the list itself, so it is good only until the list grows or is destroyed.
// Null when the key is absent.
const engine::Value* findProperty(const Properties& props, std::string_view key) {
  for (auto& [k, v] : props)
    if (k == key) return &v;
  return nullptr;
}

void mergeProperties(Properties& into, const Properties& changes) {
  // A few keys: a look along the list is cheapest. Many: an index, so that a message of
  // thousands of keys costs a pass over them rather than their square.
  if (changes.size() <= 8) {
    for (auto& [k, v] : changes) setProperty(into, k, v);
    return;
  }
  // Room for every change up front: the entries never move, so the index's views stay good.
  into.reserve(into.size() + changes.size());
  // The views point at the keys inside `into`. A short string keeps its characters within the
  // entry, so moving an entry would leave its view dangling.
  std::unordered_map<std::string_view, std::size_t> at;
  at.reserve(into.size() + changes.size());
  // emplace keeps the first index of a repeated key, the same entry setProperty would pick.
  for (std::size_t i = 0; i < into.size(); ++i) at.emplace(into[i].first, i);
  for (auto& [k, v] : changes) {
    if (auto it = at.find(k); it != at.end()) {
      into[it->second].second = v;
    } else {
      into.emplace_back(k, v);
      // New keys join the index too, so a key repeated within the changes replaces its earlier
      // value: a=1, a=2 leaves one entry, a=2.
      at.emplace(into.back().first, into.size() - 1);
    }
  }
}

std::string Player::toString() const {
  std::string s = "#";
  s += std::to_string(actorNumber);
  s += " '";
  s += nickName;
  s += '\'';
  return s;
}

std::string playerText(const PlayerRef& p) { return p ? p->toString() : std::string(); }

}  // namespace korvel::net
