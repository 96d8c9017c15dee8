#pragma once
// Vocabulary of the realtime networking client: connection states, recipients of remote
// calls, disconnect causes, players, room options and the information that comes with every
// message. Shared by the client, the hub and the wire protocol.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "korvel/engine/enums.hpp"
#include "korvel/engine/object.hpp"
#include "korvel/engine/value.hpp"

namespace korvel::net {

// The client's connection state (32-bit on the wire of the game's data).
KORVEL_ENUM(ConnectionState, Disconnected, Connecting, Connected, Disconnecting,
            InitializingApplication)

// Recipients of a remote call.
KORVEL_ENUM(NetworkTarget, All, Others, MasterClient, AllBuffered, OthersBuffered, AllViaServer,
            AllBufferedViaServer)

// How a network view sends the state of what it observes.
KORVEL_ENUM(ViewSynchronization, Off, Reliable, Unreliable, UnreliableOnChange)

// Who may change a network view's owner: nobody, anyone at once, or the owner on request.
KORVEL_ENUM(OwnershipOption, Fixed, Takeover, Request)

std::string_view connectionStateName(ConnectionState s);  // empty for a value outside the list
std::string_view networkTargetName(NetworkTarget t);

// Why a connection ended or could not be made. The numbers are the service's own codes.
enum class DisconnectCause : std::int32_t {
  None = 0,
  SecurityExceptionOnConnect = 1022,
  ExceptionOnConnect = 1023,
  Exception = 1026,
  InternalReceiveException = 1039,
  DisconnectByClientTimeout = 1040,
  DisconnectByServerTimeout = 1041,
  DisconnectByServerUserLimit = 1042,
  DisconnectByServerLogic = 1043,
  AuthenticationTicketExpired = 32753,
  InvalidRegion = 32756,
  MaxCcuReached = 32757,
  InvalidAuthentication = 32767,
};
std::string disconnectCauseName(DisconnectCause c);  // the number as text for an unknown code
// Its names by number, so documents and listings use them like any other enumeration (the
// numbers between the codes have no name).
const engine::EnumInfo& korvelEnumInfo(DisconnectCause*);

// Custom properties of a room or a player, in the order they were set.
using Properties = std::vector<std::pair<std::string, engine::Value>>;
// Sets or replaces one entry, keeping the place of an existing key.
void setProperty(Properties& props, std::string key, engine::Value value);
const engine::Value* findProperty(const Properties& props, std::string_view key);
void mergeProperties(Properties& into, const Properties& changes);

// A player of the current room (or the local player before joining one). An engine object, so
// that state machines can hold one in an object variable.
class Player final : public engine::Object {
 public:
  Player() = default;
  Player(int actorNumber, std::string nickName, std::string userId)
      : actorNumber(actorNumber), nickName(std::move(nickName)), userId(std::move(userId)) {}
  std::string className() const override { return "NetPlayer"; }
  std::string objectName() const override { return nickName; }

  int actorNumber = -1;  // -1 until the player is in a room
  std::string nickName;
  std::string userId;  // empty for remote players unless the room publishes user identifiers
  bool isLocal = false;
  bool isMasterClient = false;
  Properties customProperties;

  // The text form log lines use: "#2 'Bob'".
  std::string toString() const;
};
using PlayerRef = std::shared_ptr<Player>;

// The text form of a possibly absent player ("" when absent).
std::string playerText(const PlayerRef& p);

struct RoomOptions {
  std::uint8_t maxPlayers = 0;  // 0: no limit
  bool isVisible = true;
  bool isOpen = true;
  Properties customRoomProperties;
  std::vector<std::string> customRoomPropertiesForLobby;
  std::optional<int> playerTtl;      // milliseconds; absent: the service's default (0)
  std::optional<int> emptyRoomTtl;   // milliseconds; absent: the service's default (0)
  std::optional<bool> cleanupCacheOnLeave;  // absent: true
  std::optional<bool> publishUserId;        // absent: false
  std::vector<std::string> plugins;
};

// A room as the lobby lists it.
struct RoomInfo {
  std::string name;
  int playerCount = 0;
  std::uint8_t maxPlayers = 0;
  bool isOpen = true;
  bool isVisible = true;
  Properties customProperties;  // only the keys the room lists for the lobby
};

struct FriendInfo {
  std::string userId;
  bool isOnline = false;
  std::string room;  // empty when not in a room
  bool isInRoom() const { return isOnline && !room.empty(); }
};

class NetworkView;

// What comes with a networked creation and with every remote call.
struct MessageInfo {
  std::int32_t sentServerTime = 0;  // server time in milliseconds (wraps)
  PlayerRef sender;
  NetworkView* view = nullptr;

  // Seconds: the send time read as an unsigned number, so a wrapped clock stays positive.
  double timestamp() const { return static_cast<std::uint32_t>(sentServerTime) / 1000.0; }
  bool isEmpty() const { return !sender && !view && sentServerTime == 0; }
};

// View identifiers: scene views take 1..kViewsPerActor-1 from the document; a networked
// creation by actor n gets identifiers n*kViewsPerActor + 1 .. (n+1)*kViewsPerActor - 1.
inline constexpr int kViewsPerActor = 1000;
inline int actorOfViewId(int viewId) { return viewId / kViewsPerActor; }

}  // namespace korvel::net
