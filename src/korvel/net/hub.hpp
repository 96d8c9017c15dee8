#pragma once
// The server side of the realtime network: sessions, the lobby, rooms with their players and
// master client, routing of remote calls and serialisation updates, the buffer of calls kept
// for players who join later, networked creations and the ownership of network views.
//
// The hub trusts nothing a client says about who it is: every forwarded message is stamped
// with the sender's actor number from the hub's own session table, creations may only use the
// sender's own view identifiers, serialisation updates are accepted only from a view's owner,
// and ownership moves only when the current owner hands it to a player of the room.

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <queue>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "korvel/net/codec.hpp"
#include "korvel/net/types.hpp"

namespace korvel::net {

// The hub's view of one connected device (the transport's end of a connection).
class Peer {
 public:
  virtual ~Peer() = default;
  // One message for the device: `head` then `body`, as one message. `reliable` is false for
  // the messages that loss may drop (the hub has already decided they pass).
  virtual void deliver(ByteView head, ByteView body) = 0;
  // A message loss may drop (an unreliable serialisation update): a transport with an
  // unreliable channel sends it there.
  virtual void deliverUnreliable(ByteView head, ByteView body) { deliver(head, body); }
  // The device's clock in seconds, for send times.
  virtual double clock() const = 0;

 private:
  friend class Hub;
  int session_ = -1;
};

// What one device may make the hub keep or send, so that no peer can exhaust the hub or make
// a message that disconnects another. docs/relay.md lists each bound with its refusal.
struct HubLimits {
  std::size_t maxMessage = 64 * 1024;  // the largest list or room state the hub sends
  std::size_t maxName = 128;           // bytes of a game version, user id, nick name, room name, key
  std::size_t maxRoomProperties = 16 * 1024;   // a room's custom properties, encoded
  std::size_t maxPlayerProperties = 4 * 1024;  // a player's, encoded
  std::size_t maxBufferedPerPlayer = 1000;     // calls and creations kept for later joiners
  std::size_t maxBufferedBytesPerPlayer = 256 * 1024;
  std::size_t maxBufferedPerRoom = 5000;
  std::size_t maxBufferedBytesPerRoom = 1024 * 1024;
  std::size_t maxRooms = 10000;
  std::size_t maxEmptyRoomsPerPlayer = 4;  // rooms kept empty after this player left them last
  int maxEmptyRoomTtl = 300000;            // milliseconds an empty room may be kept
};

struct HubOptions {
  int latencyFrames = 0;  // read by the loopback transport
  double loss = 0;        // share of unreliable serialisation updates dropped, per recipient
  unsigned seed = 1;
  int maxCcu = 0;  // concurrent users; 0 = no limit
  std::uint32_t serverTimeBase = 0;  // milliseconds added to the devices' clocks
  // Custom authentication: a refusal message for a user, or nothing to let them in.
  std::function<std::optional<std::string>(const std::string& userId)> authenticate;
  HubLimits limits;
  // Where the hub says why it refused or dropped something (the relay's log); nowhere when unset.
  std::function<void(const std::string&)> log;
};

class Hub {
 public:
  explicit Hub(HubOptions options = {});
  ~Hub();
  Hub(const Hub&) = delete;
  Hub& operator=(const Hub&) = delete;

  const HubOptions& options() const { return options_; }

  // Transport side.
  void attach(Peer& peer);
  void detach(Peer& peer);  // the connection is gone: leave the room, go offline
  void receive(Peer& peer, ByteView message);

  // Server-side end of a connection (tests, operators): the client sees a connection failure.
  void drop(Peer& peer, DisconnectCause cause);
  bool dropUser(const std::string& userId, DisconnectCause cause);  // false when not connected

  // Inspection.
  struct RoomState {
    std::string name, gameVersion;
    RoomOptions options;  // with the current custom properties
    std::vector<int> actors;  // in join order
    int masterActor = 0;
    std::size_t buffered = 0;  // calls and creations kept for later joiners
  };
  std::vector<RoomState> rooms() const;
  int connectedCount() const;
  std::uint32_t serverTime(const Peer& peer) const;

 private:
  struct Session;
  struct Room;
  struct Member;
  struct Buffered;
  struct ViewRecord;

  Session* sessionOf(Peer& peer);
  void send(Session& s, ByteView head, ByteView body = {}, bool reliable = true);
  void sendEmpty(Session& s, std::uint8_t ev);
  void fail(Session& s, std::uint8_t ev, std::int32_t code, std::string_view message);

  void onConnect(Session& s, Reader& r);
  void onDisconnect(Session& s, DisconnectCause cause, bool notify);
  void onCreateRoom(Session& s, Reader& r);
  void onJoinRoom(Session& s, Reader& r);
  void onJoinRandom(Session& s);
  void onRpc(Session& s, Reader& r);
  void onSerialize(Session& s, Reader& r);
  void onInstantiate(Session& s, Reader& r);
  void onDestroy(Session& s, Reader& r);
  void onRequestOwnership(Session& s, Reader& r);
  void onTransferOwnership(Session& s, Reader& r);
  void onSetRoomProperties(Session& s, Reader& r);
  void onSetPlayerProperties(Session& s, Reader& r);
  void onFindFriends(Session& s, Reader& r);

  Room* createRoom(Session& s, std::uint8_t failEv, std::string name, RoomOptions options);
  void eraseRoom(Room& room);
  Room* findRoom(const std::string& version, std::string_view name);
  void enterRoom(Session& s, Room& room, bool created);
  void writeJoined(Bytes& out, const Room& room, const Session& joiner, bool created, int actor, int master);
  bool mayBuffer(Session& s, Room& room, std::size_t bytes);
  void keep(Room& room, int actor, bool instantiation, int viewId, ByteView tail);
  void recountBuffer(Room& room);
  bool withinBounds(Session& s, Properties& into, const Properties& changes, std::size_t limit, const char* whose);
  bool nameTooLong(std::string_view name) const { return name.size() > options_.limits.maxName; }
  void note(const std::string& line) const {
    if (options_.log) options_.log(line);
  }
  void leaveRoom(Session& s, bool notifyLeaver);
  void removeInstantiation(Room& room, int instantiationId);
  Member* member(Room& room, int actor);
  int effectiveOwner(Room& room, int viewId);
  void writeHeader(Bytes& out, std::uint8_t ev, const Session& sender);
  void sendRoomList(Session& s, std::uint8_t ev);
  void flushLobby();
  void expireRooms(double now);

  HubOptions options_;
  std::vector<std::unique_ptr<Session>> sessions_;  // index = Peer::session_
  std::list<std::unique_ptr<Room>> rooms_;          // in creation order
  std::unordered_map<std::string, Room*> roomIndex_;  // by game version and name
  // Empty rooms kept for their time to live, soonest end first; an entry whose room has been
  // joined or ended since is stale and skipped.
  struct Expiry {
    double at;
    std::uint64_t room, ticket;
    bool operator>(const Expiry& o) const { return at > o.at; }
  };
  std::priority_queue<Expiry, std::vector<Expiry>, std::greater<>> expiries_;
  std::unordered_map<std::uint64_t, Room*> roomsById_;
  std::uint64_t nextRoomId_ = 1, nextTicket_ = 1, nextSession_ = 1;
  std::mt19937 random_;
  std::uniform_real_distribution<double> unit_{0.0, 1.0};
  int roomCounter_ = 0;
  bool lobbyDirty_ = false;
  double clock_ = 0;  // latest device clock seen
  Bytes scratch_;     // reused message buffer
};

}  // namespace korvel::net
