/*
 * Gives text for the connection enumerations and for players, and treats a Properties list as a
 * small map that keeps insertion order. The writes here go through setProperty, whose linear
 * search keeps keys unique as long as they were unique before.
 */
#include "platform/net/types.hpp"

namespace korvel::net {

std::string_view connectionStateName(ConnectionState s) {
  return engine::enumInfo<ConnectionState>().nameOf(static_cast<int>(s));
}

std::string_view networkTargetName(NetworkTarget t) {
  return engine::enumInfo<NetworkTarget>().nameOf(static_cast<int>(t));
}

std::string disconnectCauseName(DisconnectCause c) {
  switch (c) {
    case DisconnectCause::None: return "None";
    case DisconnectCause::SecurityExceptionOnConnect: return "SecurityExceptionOnConnect";
    case DisconnectCause::ExceptionOnConnect: return "ExceptionOnConnect";
    case DisconnectCause::Exception: return "Exception";
    case DisconnectCause::InternalReceiveException: return "InternalReceiveException";
    case DisconnectCause::DisconnectByClientTimeout: return "DisconnectByClientTimeout";
    case DisconnectCause::DisconnectByServerTimeout: return "DisconnectByServerTimeout";
    case DisconnectCause::DisconnectByServerUserLimit: return "DisconnectByServerUserLimit";
    case DisconnectCause::DisconnectByServerLogic: return "DisconnectByServerLogic";
    case DisconnectCause::AuthenticationTicketExpired: return "AuthenticationTicketExpired";
    case DisconnectCause::InvalidRegion: return "InvalidRegion";
    case DisconnectCause::MaxCcuReached: return "MaxCcuReached";
    case DisconnectCause::InvalidAuthentication: return "InvalidAuthentication";
  }
  // A value the switch does not list comes out as its decimal number, so the text is never empty.
  return std::to_string(static_cast<std::int32_t>(c));
}

void setProperty(Properties& props, std::string key, engine::Value value) {
  for (auto& [k, v] : props)
    if (k == key) {
      // Overwriting in place keeps the entry's position; only a new key goes to the end.
      v = std::move(value);
      return;
    }
  props.emplace_back(std::move(key), std::move(value));
}

// The result points into `props`, so it must not outlive the list, and a later append may
// invalidate it.
const engine::Value* findProperty(const Properties& props, std::string_view key) {
  for (auto& [k, v] : props)
    if (k == key) return &v;
  return nullptr;
}

// Merging {b:3, c:4} into {a:1, b:2} gives {a:1, b:3, c:4}.
void mergeProperties(Properties& into, const Properties& changes) {
  for (auto& [k, v] : changes) setProperty(into, k, v);
}

std::string Player::toString() const {
  std::string s = "#";
  s += std::to_string(actorNumber);
  s += " '";
  s += nickName;
  s += '\'';
  return s;
}

// A null reference gives empty text, while a player without a name still gives "#3 ''".
std::string playerText(const PlayerRef& p) { return p ? p->toString() : std::string(); }

}  // namespace korvel::net
