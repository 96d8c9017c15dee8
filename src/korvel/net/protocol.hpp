#pragma once
// The messages between a client and the hub. Every message starts with one code byte; what
// follows is written with Writer's fixed fields and tagged values (docs/network.md lists each
// layout). The hub stamps every message it forwards with the true sender and the send time.

#include <cstdint>

#include "korvel/net/codec.hpp"
#include "korvel/net/types.hpp"

namespace korvel::net::proto {

// Client to hub.
enum class Op : std::uint8_t {
  Connect = 1,          // str gameVersion, str userId, str nickName
  Disconnect,           //
  JoinLobby,            //
  LeaveLobby,           //
  CreateRoom,           // str name ("" = the hub chooses), RoomOptions
  JoinRoom,             // str name, u8 createIfMissing, RoomOptions
  JoinRandomRoom,       //
  LeaveRoom,            //
  FindFriends,          // u32 n, n × str userId
  Rpc,                  // u8 target (NetworkTarget, or kToPlayer), i32 targetActor, then the call
  Serialize,            // u8 reliable, i32 viewId, then the stream bytes
  Instantiate,          // the creation (see kInstantiate layout in docs)
  Destroy,              // i32 instantiation view id
  RequestOwnership,     // i32 viewId
  TransferOwnership,    // i32 viewId, i32 newOwner
  SetRoomProperties,    // Properties
  SetPlayerProperties,  // Properties
};

// Hub to client.
enum class Ev : std::uint8_t {
  Connected = 1,            // u32 serverTimeBase
  ConnectFailed,            // i32 cause
  CustomAuthFailed,         // str message
  Disconnected,             // i32 cause (0: asked for)
  JoinedLobby,              //
  LeftLobby,                //
  RoomList,                 // RoomInfo list
  RoomListUpdate,           // RoomInfo list
  Joined,                   // u8 created, room state, players
  CreateFailed,             // i32 code, str message
  JoinFailed,               // i32 code, str message
  RandomJoinFailed,         // i32 code, str message
  LeftRoom,                 //
  PlayerEntered,            // player
  PlayerLeft,               // i32 actor
  MasterSwitched,           // i32 actor
  Rpc,                      // i32 sender, i32 time, then the call
  Serialize,                // i32 sender, i32 time, i32 viewId, then the stream bytes
  Instantiate,              // i32 sender, i32 time, then the creation
  Destroy,                  // i32 instantiation view id
  OwnershipRequest,         // i32 viewId, i32 requester
  OwnershipChanged,         // i32 viewId, i32 newOwner
  RoomPropertiesChanged,    // Properties
  PlayerPropertiesChanged,  // i32 actor, Properties
  FriendList,               // u32 n, n × (str userId, u8 online, str room)
};

// The target byte of an Rpc for a call to one player.
inline constexpr std::uint8_t kToPlayer = 0xFF;

// Error codes of refused room operations (the service's own numbers).
inline constexpr std::int32_t kGameDoesNotExist = 32758;
inline constexpr std::int32_t kGameFull = 32765;
inline constexpr std::int32_t kGameClosed = 32764;
inline constexpr std::int32_t kGameIdAlreadyExists = 32766;
inline constexpr std::int32_t kNoRandomMatchFound = 32760;
inline constexpr std::int32_t kOperationNotAllowed = -3;

// Shared record layouts.
void writeProperties(Writer& w, const Properties& p);
bool readProperties(Reader& r, Properties& p);
std::size_t encodedSize(const Properties& p);  // bytes writeProperties writes
void writeRoomOptions(Writer& w, const RoomOptions& o);
bool readRoomOptions(Reader& r, RoomOptions& o);
void writeRoomInfo(Writer& w, const RoomInfo& i);
bool readRoomInfo(Reader& r, RoomInfo& i);
void writePlayer(Writer& w, const Player& p);  // actor, nick, user id, properties
bool readPlayer(Reader& r, Player& p);

// A bounded count read before a list: each entry of the list takes at least `minBytes`.
bool readCount(Reader& r, std::uint32_t& n, std::size_t minBytes = 1);

}  // namespace korvel::net::proto
