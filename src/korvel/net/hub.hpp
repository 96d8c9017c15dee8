#pragma once
// The server side of the realtime network: sessions, the lobby, rooms with their players and
// master client, routing of remote calls and serialisation updates, the buffer of calls kept
// for players who join later, networked creations and the ownership of network views.
//
// The hub trusts nothing a client says about who it is: every forwarded message is stamped
// with the sender's actor number from the hub's own session table, creations may only use the
// sender's own view identifiers, serialisation updates are accepted only from a view's owner,
// and ownership moves only when the current owner hands it to a player of the room.

#include <functional>
#include <memory>
#include <optional>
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

struct HubOptions {
  int latencyFrames = 0;  // read by the loopback transport
  double loss = 0;        // share of unreliable serialisation updates dropped, per recipient
  unsigned seed = 1;
  int maxCcu = 0;  // concurrent users; 0 = no limit
  std::uint32_t serverTimeBase = 0;  // milliseconds added to the devices' clocks
  // Custom authentication: a refusal message for a user, or nothing to let them in.
  std::function<std::optional<std::string>(const std::string& userId)> authenticate;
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

  Room& createRoom(Session& s, std::string name, RoomOptions options);
  void enterRoom(Session& s, Room& room, bool created);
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
  std::vector<std::unique_ptr<Room>> rooms_;        // in creation order
  std::mt19937 random_;
  std::uniform_real_distribution<double> unit_{0.0, 1.0};
  int roomCounter_ = 0;
  bool lobbyDirty_ = false;
  double clock_ = 0;  // latest device clock seen
  Bytes scratch_;     // reused message buffer
};

}  // namespace korvel::net
