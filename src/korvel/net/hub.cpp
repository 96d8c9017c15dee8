/*
 * Runs the hub's side of a room-based multiplayer session: `receive` decodes each message from a
 * peer, a handler changes sessions and rooms, and events go straight back out through the peers. A
 * peer holds the index of its session slot, while rooms live in a list in creation order with one
 * index by version and name and another by id. The hub has no clock of its own; time moves only as
 * peers with their own clocks send messages. Handlers mark the lobby list stale and the outer
 * entry points send it once. Many events are built in the shared `scratch_`, so a header left
 * there must be used before anything else writes to it.
 */
#include "korvel/net/hub.hpp"

#include <algorithm>
#include <cmath>

#include "korvel/net/protocol.hpp"

namespace korvel::net {

using proto::Ev;
using proto::Op;

// A session outlives a disconnect and ends only with `detach`, so the same peer can connect again
// in the same slot. `room` is null and `actor` is 0 whenever the session is in no room, and
// `properties` last only as long as the stay in one.
struct Hub::Session {
  Peer* peer = nullptr;
  bool connected = false;
  std::string gameVersion, userId, nickName;
  bool inLobby = false;
  Room* room = nullptr;
  int actor = 0;
  Properties properties;
  std::uint64_t serial = 0;
  std::vector<std::uint64_t> kept;  // rooms kept empty after this session left them last
};

// The session pointer stays good because `detach` takes the session out of its room before it
// frees the slot.
struct Hub::Member {
  int actor;
  Session* session;
};

// The message is the complete event, header included, and is replayed to later joiners byte for
// byte. They therefore see the original sender and the original server time.
struct Hub::Buffered {
  int sender;
  bool instantiation;
  int viewId;  // the call's view, or the creation's first view
  Bytes message;
};

// A record is made when a view is created or, for a scene view, at its first transfer. A view
// without a record counts as the room's.
struct Hub::ViewRecord {
  int owner = 0;    // 0: the room's (the master client acts for it)
  int creator = 0;  // 0: a scene view
  int instantiationId = 0;
};

// The master is 0 exactly while the room has no members, apart from the short steps inside
// entering and leaving.
struct Hub::Room {
  std::string name, gameVersion;
  RoomOptions options;
  std::vector<Member> members;  // in join order
  // Rises with every entry and is never wound back, so someone who leaves and returns gets a new
  // number, and old buffered messages can't be taken for theirs.
  int nextActor = 1;
  int master = 0;
  std::vector<Buffered> buffer;
  std::unordered_map<int, ViewRecord> views;
  double emptySince = -1;
  std::uint64_t id = 0;
  // The room's own place in the hub's list, for erasing it without a search. List iterators stay
  // valid while other rooms come and go.
  std::list<std::unique_ptr<Room>>::iterator self;
  std::string key;                 // in the hub's index
  std::uint64_t expiryTicket = 0;  // of the pending expiry while empty
  std::uint64_t keeper = 0;        // the session that left it empty
  std::size_t bufferBytes = 0;
  std::unordered_map<int, std::pair<std::size_t, std::size_t>> bufferedBy;  // actor: calls, bytes
  // A room that doesn't say otherwise is cleaned up after each leaver.
  bool cleanup() const { return options.cleanupCacheOnLeave.value_or(true); }
  // A `maxPlayers` of 0 means no bound.
  bool full() const { return options.maxPlayers != 0 && members.size() >= options.maxPlayers; }
};

namespace {
std::uint8_t code(Ev e) { return static_cast<std::uint8_t>(e); }
// The zero byte keeps version and name apart: without it, version "1" with name "23" and version
// "12" with name "3" would share the key "123". Equal names under different versions are different
// rooms.
std::string roomKey(std::string_view version, std::string_view name) {
  std::string k(version);
  k += '\0';
  k += name;
  return k;
}
}  // namespace

Hub::Hub(HubOptions options) : options_(std::move(options)), random_(options_.seed) {}
// A peer may outlive the hub, so it is left marked as unattached rather than with an index into
// slots that are gone.
Hub::~Hub() {
  for (auto& s : sessions_)
    if (s && s->peer) s->peer->session_ = -1;
}

// ---- transport side ----

void Hub::attach(Peer& peer) {
  // Attaching twice changes nothing.
  if (peer.session_ >= 0) return;
  auto s = std::make_unique<Session>();
  s->peer = &peer;
  // Slots are reused but serials are not, so a room's `keeper` can't be mistaken for a later
  // session in the same slot.
  s->serial = nextSession_++;
  // The first freed slot is used again. Slots are never removed from the vector, since that would
  // shift the indices other peers hold: with slots 0, 1 and 2 and slot 1 freed, the next peer gets
  // 1 while 0 and 2 stay put.
  for (std::size_t i = 0; i < sessions_.size(); ++i)
    if (!sessions_[i]) {
      peer.session_ = static_cast<int>(i);
      sessions_[i] = std::move(s);
      return;
    }
  peer.session_ = static_cast<int>(sessions_.size());
  sessions_.push_back(std::move(s));
}

// Leaving comes first, while the session still exists, because the room holds a pointer to it. The
// lobby is flushed last, when the closed session can no longer be among the receivers.
void Hub::detach(Peer& peer) {
  Session* s = sessionOf(peer);
  if (!s) return;
  if (s->room) leaveRoom(*s, false);
  s->peer = nullptr;  // nothing more goes to a closed connection
  sessions_[static_cast<std::size_t>(peer.session_)].reset();
  peer.session_ = -1;
  flushLobby();
}

Hub::Session* Hub::sessionOf(Peer& peer) {
  if (peer.session_ < 0 || static_cast<std::size_t>(peer.session_) >= sessions_.size()) return nullptr;
  return sessions_[static_cast<std::size_t>(peer.session_)].get();
}

std::uint32_t Hub::serverTime(const Peer& peer) const {
  return options_.serverTimeBase + static_cast<std::uint32_t>(std::llround(peer.clock() * 1000.0));
}

int Hub::connectedCount() const {
  int n = 0;
  // Peers that are attached but haven't completed Connect don't count towards the limit on
  // connections.
  for (auto& s : sessions_) n += s && s->connected ? 1 : 0;
  return n;
}

// Head and body stay separate so that one header can go in front of a received body for many
// members without joining the two each time.
void Hub::send(Session& s, ByteView head, ByteView body, bool reliable) {
  if (!s.peer) return;
  if (reliable) s.peer->deliver(head, body);
  else s.peer->deliverUnreliable(head, body);
}

void Hub::sendEmpty(Session& s, std::uint8_t ev) {
  const std::uint8_t b[1] = {ev};
  send(s, b);
}

void Hub::fail(Session& s, std::uint8_t ev, std::int32_t errorCode, std::string_view message) {
  scratch_.clear();
  Writer w(scratch_);
  w.u8(ev);
  w.i32(errorCode);
  w.str(message);
  send(s, scratch_);
}

void Hub::writeHeader(Bytes& out, std::uint8_t ev, const Session& sender) {
  out.clear();
  Writer w(out);
  w.u8(ev);
  w.i32(sender.actor);
  w.u32(sender.peer ? serverTime(*sender.peer) : options_.serverTimeBase);
}

// Messages from unattached peers are ignored, and so is everything but Connect until the session
// is connected. An unknown operation matches no case and has no effect.
void Hub::receive(Peer& peer, ByteView message) {
  Session* s = sessionOf(peer);
  if (!s) return;
  // Peers' clocks may disagree, so the hub's time only moves forward: after a message at 10.0
  // seconds, one from a peer at 9.2 leaves it at 10.0. Rooms are expired before the message is
  // handled, so a join can't find one whose time is already up.
  clock_ = std::max(clock_, peer.clock());
  expireRooms(clock_);
  Reader r(message);
  std::uint8_t op;
  if (!r.u8(op)) return;
  if (!s->connected && op != static_cast<std::uint8_t>(Op::Connect)) return;
  switch (static_cast<Op>(op)) {
    case Op::Connect: onConnect(*s, r); break;
    case Op::Disconnect: onDisconnect(*s, DisconnectCause::None, true); break;
    case Op::JoinLobby:
      // A session is in the lobby or in a room, not both; `enterRoom` clears the lobby flag from
      // the other side.
      if (s->room) break;
      s->inLobby = true;
      sendEmpty(*s, code(Ev::JoinedLobby));
      sendRoomList(*s, code(Ev::RoomList));
      break;
    case Op::LeaveLobby:
      if (!s->inLobby) break;
      s->inLobby = false;
      sendEmpty(*s, code(Ev::LeftLobby));
      break;
    case Op::CreateRoom: onCreateRoom(*s, r); break;
    case Op::JoinRoom: onJoinRoom(*s, r); break;
    case Op::JoinRandomRoom: onJoinRandom(*s); break;
    case Op::LeaveRoom:
      if (s->room) leaveRoom(*s, true);
      break;
    case Op::FindFriends: onFindFriends(*s, r); break;
    case Op::Rpc: onRpc(*s, r); break;
    case Op::Serialize: onSerialize(*s, r); break;
    case Op::Instantiate: onInstantiate(*s, r); break;
    case Op::Destroy: onDestroy(*s, r); break;
    case Op::RequestOwnership: onRequestOwnership(*s, r); break;
    case Op::TransferOwnership: onTransferOwnership(*s, r); break;
    case Op::SetRoomProperties: onSetRoomProperties(*s, r); break;
    case Op::SetPlayerProperties: onSetPlayerProperties(*s, r); break;
  }
  // Flushing after the handler means that a message touching the list several times costs the
  // lobby one update.
  flushLobby();
}

void Hub::drop(Peer& peer, DisconnectCause cause) {
  Session* s = sessionOf(peer);
  if (!s || !s->connected) return;
  onDisconnect(*s, cause, true);
  flushLobby();
}

// Ends the first connected session in slot order that carries this user id, and returns false when
// there is none.
bool Hub::dropUser(const std::string& userId, DisconnectCause cause) {
  for (auto& s : sessions_)
    if (s && s->connected && s->peer && s->userId == userId) {
      drop(*s->peer, cause);
      return true;
    }
  return false;
}

// ---- connection ----

void Hub::onConnect(Session& s, Reader& r) {
  // A second Connect on a live connection is ignored, so the identity can't change under a room
  // the session is in.
  if (s.connected) return;
  std::string version, user, nick;
  if (!r.str(version) || !r.str(user) || !r.str(nick)) return;
  scratch_.clear();
  Writer w(scratch_);
  // The checks run from cheap to costly: the authentication callback is asked only about names
  // within the limit and only when there is a place free.
  if (nameTooLong(version) || nameTooLong(user) || nameTooLong(nick)) {
    note("refused a connection: a game version, user id or nick name is over " +
         std::to_string(options_.limits.maxName) + " bytes");
    w.u8(code(Ev::ConnectFailed));
    w.i32(static_cast<std::int32_t>(DisconnectCause::DisconnectByServerLogic));
    send(s, scratch_);
    return;
  }
  // This session isn't marked connected yet, so it isn't in the count: with a limit of 20, the
  // twentieth finds 19 and passes, the next finds 20 and is refused. A limit of 0 means none.
  if (options_.maxCcu > 0 && connectedCount() >= options_.maxCcu) {
    w.u8(code(Ev::ConnectFailed));
    w.i32(static_cast<std::int32_t>(DisconnectCause::MaxCcuReached));
    send(s, scratch_);
    return;
  }
  // The callback returns a reason to refuse; an empty result lets the user in.
  if (options_.authenticate)
    if (auto refusal = options_.authenticate(user)) {
      w.u8(code(Ev::CustomAuthFailed));
      w.str(*refusal);
      send(s, scratch_);
      return;
    }
  s.connected = true;
  s.gameVersion = std::move(version);
  s.userId = std::move(user);
  s.nickName = std::move(nick);
  w.u8(code(Ev::Connected));
  w.u32(options_.serverTimeBase);
  send(s, scratch_);
}

// The leaver gets no LeftRoom here, only the Disconnected event with its cause. The room is left
// first, so the other members hear of it before the session is told.
void Hub::onDisconnect(Session& s, DisconnectCause cause, bool notify) {
  if (s.room) leaveRoom(s, false);
  s.inLobby = false;
  s.connected = false;
  if (!notify) return;
  scratch_.clear();
  Writer w(scratch_);
  w.u8(code(Ev::Disconnected));
  w.i32(static_cast<std::int32_t>(cause));
  send(s, scratch_);
}

// ---- rooms ----

Hub::Room* Hub::createRoom(Session& s, std::uint8_t failEv, std::string name, RoomOptions options) {
  // On failure the caller's own failure event is sent and null returned. On success the room is
  // registered but has no members and no expiry pending, so the caller must go on to `enterRoom`.
  // The name must already be known to be free.
  const auto& lim = options_.limits;
  if (nameTooLong(name)) {
    fail(s, failEv, proto::kOperationNotAllowed, "The room name is over " + std::to_string(lim.maxName) + " bytes.");
    return nullptr;
  }
  if (proto::encodedSize(options.customRoomProperties) > lim.maxRoomProperties) {
    fail(s, failEv, proto::kOperationNotAllowed,
         "The room's properties are over " + std::to_string(lim.maxRoomProperties) + " bytes.");
    return nullptr;
  }
  // Kept empty rooms are a courtesy: the oldest makes way before a new room is refused.
  while (rooms_.size() >= lim.maxRooms) {
    // Rooms are appended as they are created, so the first empty one found is the oldest by
    // creation, not the one empty for longest. Occupied rooms are never evicted.
    Room* oldest = nullptr;
    for (auto& r : rooms_)
      if (r->members.empty()) {
        oldest = r.get();
        break;
      }
    if (!oldest) {
      note("refused a room: " + std::to_string(lim.maxRooms) + " rooms already");
      fail(s, failEv, proto::kOperationNotAllowed, "The server has too many rooms.");
      return nullptr;
    }
    eraseRoom(*oldest);
  }
  auto room = std::make_unique<Room>();
  room->name = std::move(name);
  room->gameVersion = s.gameVersion;
  room->options = std::move(options);
  // How long a room asks to be kept is capped by the hub's own setting.
  if (room->options.emptyRoomTtl && *room->options.emptyRoomTtl > lim.maxEmptyRoomTtl)
    room->options.emptyRoomTtl = lim.maxEmptyRoomTtl;
  // Ids aren't reused, so one left over in the expiry queue or in a session's `kept` finds no room
  // instead of a wrong one.
  room->id = nextRoomId_++;
  room->key = roomKey(room->gameVersion, room->name);
  // The plain pointer is taken before ownership moves into the list, and the room's iterator can
  // be set only after that.
  Room* r = room.get();
  rooms_.push_back(std::move(room));
  r->self = std::prev(rooms_.end());
  roomIndex_.emplace(r->key, r);
  roomsById_.emplace(r->id, r);
  return r;
}

// The list entry goes last because it owns the room, whose key and id the first two lines still
// read. The room must have no members, or their sessions would point at freed memory. Its queued
// expiry stays behind and is skipped when it comes up.
void Hub::eraseRoom(Room& room) {
  roomIndex_.erase(room.key);
  roomsById_.erase(room.id);
  rooms_.erase(room.self);
}

Hub::Room* Hub::findRoom(const std::string& version, std::string_view name) {
  auto it = roomIndex_.find(roomKey(version, name));
  return it == roomIndex_.end() ? nullptr : it->second;
}

void Hub::onCreateRoom(Session& s, Reader& r) {
  std::string name;
  RoomOptions options;
  // A message that can't be read in full is dropped without an answer.
  if (!r.str(name) || !proto::readRoomOptions(r, options)) return;
  if (s.room) return fail(s, code(Ev::CreateFailed), proto::kOperationNotAllowed, "Already in a room.");
  // Unnamed rooms are called "room-1", "room-2" and so on, passing over names already taken in
  // this game version. The counter is shared by all versions.
  if (name.empty()) {
    do name = "room-" + std::to_string(++roomCounter_);
    while (findRoom(s.gameVersion, name));
  } else if (findRoom(s.gameVersion, name)) {
    return fail(s, code(Ev::CreateFailed), proto::kGameIdAlreadyExists, "A game with the specified id already exist.");
  }
  if (Room* room = createRoom(s, code(Ev::CreateFailed), std::move(name), std::move(options)))
    enterRoom(s, *room, true);
}

void Hub::onJoinRoom(Session& s, Reader& r) {
  std::string name;
  std::uint8_t create;
  RoomOptions options;
  if (!r.str(name) || !r.u8(create) || !proto::readRoomOptions(r, options)) return;
  if (s.room) return fail(s, code(Ev::JoinFailed), proto::kOperationNotAllowed, "Already in a room.");
  Room* room = name.empty() ? nullptr : findRoom(s.gameVersion, name);
  if (!room) {
    // Joining may also create, but not without a name. If the room exists already, the options
    // sent along are ignored.
    if (create && !name.empty()) {
      if (Room* made = createRoom(s, code(Ev::JoinFailed), std::move(name), std::move(options)))
        enterRoom(s, *made, true);
      return;
    }
    return fail(s, code(Ev::JoinFailed), proto::kGameDoesNotExist, "Game does not exist");
  }
  if (!room->options.isOpen) return fail(s, code(Ev::JoinFailed), proto::kGameClosed, "Game closed");
  if (room->full()) return fail(s, code(Ev::JoinFailed), proto::kGameFull, "Game full");
  enterRoom(s, *room, false);
}

void Hub::onJoinRandom(Session& s) {
  if (s.room) return fail(s, code(Ev::RandomJoinFailed), proto::kOperationNotAllowed, "Already in a room.");
  // Goes through rooms in creation order, so older ones fill up first. Rooms kept empty are passed
  // over here, though they can still be joined by name.
  for (auto& room : rooms_)
    if (room->gameVersion == s.gameVersion && room->options.isVisible && room->options.isOpen && !room->full() &&
        !room->members.empty())
      return enterRoom(s, *room, false);
  fail(s, code(Ev::RandomJoinFailed), proto::kNoRandomMatchFound, "No match found");
}

// The pointer is into the member vector and holds only until someone enters or leaves.
Hub::Member* Hub::member(Room& room, int actor) {
  for (auto& m : room.members)
    if (m.actor == actor) return &m;
  return nullptr;
}

// Gives the actor who may act for a view. With master 2, a view that has no record or whose owner
// is 0 yields 2, and it follows the master when that changes.
int Hub::effectiveOwner(Room& room, int viewId) {
  auto it = room.views.find(viewId);
  const int owner = it == room.views.end() ? 0 : it->second.owner;
  return owner == 0 ? room.master : owner;
}

// Written before the joiner is a member, hence the count of members plus one, the joiner's own
// entry at the end, and the actor and master passed in as they are about to be. The joiner sees
// their own user id in any case, but others' ids only if the room publishes them.
void Hub::writeJoined(Bytes& out, const Room& room, const Session& joiner, bool created, int actor, int master) {
  const bool publish = room.options.publishUserId.value_or(false);
  out.clear();
  Writer w(out);
  w.u8(code(Ev::Joined));
  w.u8(created ? 1 : 0);
  w.str(room.name);
  proto::writeRoomOptions(w, room.options);
  w.i32(actor);
  w.i32(master);
  w.u32(static_cast<std::uint32_t>(room.members.size() + 1));
  for (auto& m : room.members) {
    Player p(m.actor, m.session->nickName, publish ? m.session->userId : std::string());
    p.customProperties = m.session->properties;
    proto::writePlayer(w, p);
  }
  proto::writePlayer(w, Player(actor, joiner.nickName, joiner.userId));
}

void Hub::enterRoom(Session& s, Room& room, bool created) {
  // The room's whole state goes to the joiner in one message: a room grown past what one
  // message holds takes nobody more, rather than sending what would disconnect the joiner.
  Bytes msg;
  // Nothing has changed yet, so a refusal below leaves an existing room as it was. In an empty
  // room whose next actor is 4, the message names 4 both as the joiner and as master.
  writeJoined(msg, room, s, created, room.nextActor, room.master == 0 ? room.nextActor : room.master);
  if (msg.size() > options_.limits.maxMessage) {
    // A room made for this join has no members and no expiry, so it has to be removed here.
    if (created) eraseRoom(room);
    fail(s, code(created ? Ev::CreateFailed : Ev::JoinFailed), proto::kGameFull,
         "The room's state is over the message limit.");
    return;
  }
  s.actor = room.nextActor++;
  s.room = &room;
  s.inLobby = false;
  s.properties.clear();
  room.members.push_back({s.actor, &s});
  room.emptySince = -1;
  // Cancels the pending expiry: the queued entry still carries the old ticket and no longer
  // matches.
  room.expiryTicket = 0;
  room.keeper = 0;
  if (room.master == 0) room.master = s.actor;
  const bool publish = room.options.publishUserId.value_or(false);
  send(s, msg);
  // What the room has kept for later joiners, in the order it happened.
  for (auto& b : room.buffer) send(s, b.message);
  // Sent after the buffered creations, whose headers name the creator. Only views that have since
  // changed hands need a correction, including those now owned by 0, the room.
  for (auto& [id, v] : room.views)
    if (v.owner != v.creator) {
      msg.clear();
      Writer o(msg);
      o.u8(code(Ev::OwnershipChanged));
      o.i32(id);
      o.i32(v.owner);
      send(s, msg);
    }

  msg.clear();
  Writer e(msg);
  e.u8(code(Ev::PlayerEntered));
  proto::writePlayer(e, Player(s.actor, s.nickName, publish ? s.userId : std::string()));
  for (auto& m : room.members)
    if (m.session != &s) send(*m.session, msg);
  lobbyDirty_ = true;
}

// Needs `s.room` to be set. The leaver is taken out of the members first, so every event below
// reaches only those who remain. The room may be gone on return, and callers must not touch it
// afterwards.
void Hub::leaveRoom(Session& s, bool notifyLeaver) {
  Room& room = *s.room;
  const int actor = s.actor;
  std::erase_if(room.members, [&](const Member& m) { return m.session == &s; });
  s.room = nullptr;
  s.actor = 0;
  s.properties.clear();
  if (notifyLeaver) sendEmpty(s, code(Ev::LeftRoom));
  lobbyDirty_ = true;

  if (room.members.empty()) {
    room.master = 0;
    // The room's lifetime is given in milliseconds and the hub's clock in seconds. This branch
    // returns before the cleanup further down, so a room kept empty still has its buffered calls
    // for whoever joins next.
    if (room.options.emptyRoomTtl.value_or(0) > 0) {
      room.emptySince = clock_;
      room.expiryTicket = nextTicket_++;
      room.keeper = s.serial;
      expiries_.push({clock_ + *room.options.emptyRoomTtl / 1000.0, room.id, room.expiryTicket});
      // One player keeps only a few rooms waiting: the oldest of theirs ends first.
      std::erase_if(s.kept, [&](std::uint64_t id) {
        auto it = roomsById_.find(id);
        return it == roomsById_.end() || it->second->keeper != s.serial;
      });
      s.kept.push_back(room.id);
      while (s.kept.size() > options_.limits.maxEmptyRoomsPerPlayer) {
        eraseRoom(*roomsById_.at(s.kept.front()));
        s.kept.erase(s.kept.begin());
      }
      return;
    }
    eraseRoom(room);
    return;
  }

  Bytes msg;
  auto toAll = [&](std::uint8_t ev, int a, std::optional<int> b = std::nullopt) {
    msg.clear();
    Writer w(msg);
    w.u8(ev);
    w.i32(a);
    if (b) w.i32(*b);
    for (auto& m : room.members) send(*m.session, msg);
  };
  toAll(code(Ev::PlayerLeft), actor);

  if (room.cleanup()) {
    // The ids are collected first because `removeInstantiation` erases from the map being walked.
    // Matching a view's id with its instantiation id picks one view per creation, so each gets a
    // single Destroy. What counts is who created it, even if someone else owns it by now.
    std::vector<int> gone;
    for (auto& [id, v] : room.views)
      if (v.creator == actor && v.instantiationId == id) gone.push_back(id);
    // An unordered map has no dependable order; sorting makes the events come out the same in each
    // run.
    std::sort(gone.begin(), gone.end());
    for (int id : gone) {
      removeInstantiation(room, id);
      toAll(code(Ev::Destroy), id);
    }
    // What is left are the leaver's calls on views that stay, such as scene views or those of
    // other players.
    std::erase_if(room.buffer, [&](const Buffered& b) { return b.sender == actor; });
    recountBuffer(room);
  }
  // Views the leaver held go back to their creator, or to the room.
  std::vector<std::pair<int, int>> moved;
  for (auto& [id, v] : room.views)
    if (v.owner == actor) {
      // If the creator isn't in the room, or is the leaver, the owner becomes 0 and the master
      // acts for the view.
      v.owner = member(room, v.creator) ? v.creator : 0;
      moved.emplace_back(id, v.owner);
    }
  std::sort(moved.begin(), moved.end());
  for (auto& [id, owner] : moved) toAll(code(Ev::OwnershipChanged), id, owner);

  if (room.master == actor) {
    int lowest = room.members.front().actor;
    for (auto& m : room.members) lowest = std::min(lowest, m.actor);
    room.master = lowest;
    toAll(code(Ev::MasterSwitched), lowest);
  }
}

void Hub::removeInstantiation(Room& room, int instantiationId) {
  // The buffer is pruned before the views, since a kept call is matched through its view's record.
  // If views 1001 and 1002 were created together, the creation is known as 1001, and removing it
  // also drops the calls kept for 1002.
  std::erase_if(room.buffer, [&](const Buffered& b) {
    if (b.instantiation) return b.viewId == instantiationId;
    auto it = room.views.find(b.viewId);
    return it != room.views.end() && it->second.instantiationId == instantiationId;
  });
  std::erase_if(room.views, [&](auto& entry) { return entry.second.instantiationId == instantiationId; });
  recountBuffer(room);
}

// Runs only when a message arrives, so an expired room lingers until some peer next sends
// something.
void Hub::expireRooms(double now) {
  while (!expiries_.empty() && expiries_.top().at <= now) {
    const Expiry e = expiries_.top();
    expiries_.pop();
    auto it = roomsById_.find(e.room);
    // Entries are never taken out of the queue early, only checked here. A room kept for 60
    // seconds empties at 10 with ticket 3, is joined at 30 and empties again at 50 with ticket 4.
    // The entry due at 70 finds ticket 4 and is skipped, and the room lasts until 110.
    if (it != roomsById_.end() && it->second->expiryTicket == e.ticket && it->second->members.empty())
      eraseRoom(*it->second);
  }
}

// ---- lobby ----

void Hub::sendRoomList(Session& s, std::uint8_t ev) {
  // As many rooms as one message holds, oldest first: a list that outgrew the message limit
  // would otherwise cost every device in the lobby its connection.
  Bytes entries, one;
  std::uint32_t count = 0;
  // Five bytes go to the event code and the count. The test keeps the unsigned subtraction from
  // wrapping when the limit is smaller than that.
  const std::size_t space = options_.limits.maxMessage > 5 ? options_.limits.maxMessage - 5 : 0;
  for (auto& r : rooms_) {
    if (r->gameVersion != s.gameVersion || !r->options.isVisible || r->members.empty()) continue;
    RoomInfo info{r->name, static_cast<int>(r->members.size()), r->options.maxPlayers, r->options.isOpen,
                  r->options.isVisible, {}};
    // The lobby sees only the properties the room has chosen to show, and a chosen key that isn't
    // set is left out.
    for (auto& key : r->options.customRoomPropertiesForLobby)
      if (auto* v = findProperty(r->options.customRoomProperties, key)) setProperty(info.customProperties, key, *v);
    // Each entry is encoded on its own to learn its size before it is added. The count precedes
    // the entries but is known only afterwards, so they are gathered apart and sent as the body.
    one.clear();
    Writer o(one);
    proto::writeRoomInfo(o, info);
    if (entries.size() + one.size() > space) break;
    entries.insert(entries.end(), one.begin(), one.end());
    ++count;
  }
  scratch_.clear();
  Writer w(scratch_);
  w.u8(ev);
  w.u32(count);
  send(s, scratch_, entries);
}

void Hub::flushLobby() {
  if (!lobbyDirty_) return;
  lobbyDirty_ = false;
  for (auto& s : sessions_)
    if (s && s->connected && s->inLobby) sendRoomList(*s, code(Ev::RoomListUpdate));
}

void Hub::onFindFriends(Session& s, Reader& r) {
  std::uint32_t n;
  if (!proto::readCount(r, n, 4)) return;
  std::vector<std::string> ids(n);
  for (auto& id : ids)
    if (!r.str(id)) return;
  scratch_.clear();
  Writer w(scratch_);
  w.u8(code(Ev::FriendList));
  w.u32(n);
  for (auto& id : ids) {
    const Session* found = nullptr;
    // An empty id is reported offline, even if a connected user has an empty id too. The answer
    // keeps the order of the request.
    for (auto& other : sessions_)
      if (other && other->connected && !id.empty() && other->userId == id) {
        found = other.get();
        break;
      }
    w.str(id);
    w.u8(found ? 1 : 0);
    w.str(found && found->room && found->room->options.isVisible ? found->room->name : std::string());
  }
  send(s, scratch_);
}

// ---- in the room ----

void Hub::onRpc(Session& s, Reader& r) {
  std::uint8_t target;
  std::int32_t targetActor;
  if (!s.room || !r.u8(target) || !r.i32(targetActor)) return;
  // The call is passed on as it came; only its view id is read, because `removeInstantiation`
  // needs it to find kept calls.
  const ByteView call = r.rest();
  Reader peek(call);
  std::int32_t viewId;
  if (!peek.i32(viewId)) return;
  Room& room = *s.room;

  writeHeader(scratch_, code(Ev::Rpc), s);
  bool self = true, others = true, buffered = false;
  Member* one = nullptr;
  if (target == proto::kToPlayer) {
    // A call to a player who has left is dropped without an answer.
    one = member(room, targetActor);
    if (!one) return;
  } else {
    switch (static_cast<NetworkTarget>(target)) {
      case NetworkTarget::All:
      case NetworkTarget::AllViaServer: break;
      case NetworkTarget::Others: self = false; break;
      case NetworkTarget::MasterClient: one = member(room, room.master); break;
      case NetworkTarget::AllBuffered:
      case NetworkTarget::AllBufferedViaServer: buffered = true; break;
      case NetworkTarget::OthersBuffered:
        self = false;
        buffered = true;
        break;
      default: return;
    }
  }
  // Calls to one player or to the master are never kept for later joiners. A master who calls the
  // master gets the call back from here.
  if (one) {
    send(*one->session, scratch_, call);
    return;
  }
  // Asked before anything is sent, since a refusal disconnects the sender and may destroy `room`;
  // returning at once is the only thing left to do.
  if (buffered && !mayBuffer(s, room, scratch_.size() + call.size())) return;
  for (auto& m : room.members)
    if (m.session == &s ? self : others) send(*m.session, scratch_, call);
  if (buffered) keep(room, s.actor, false, viewId, call);
}

void Hub::onSerialize(Session& s, Reader& r) {
  std::uint8_t reliable;
  std::int32_t viewId;
  if (!s.room || !r.u8(reliable) || !r.i32(viewId)) return;
  Room& room = *s.room;
  // This also discards updates still on their way from a former owner after the view has been
  // handed on.
  if (effectiveOwner(room, viewId) != s.actor) return;  // only the owner speaks for a view
  writeHeader(scratch_, code(Ev::Serialize), s);
  Writer(scratch_).i32(viewId);
  const ByteView body = r.rest();
  for (auto& m : room.members) {
    if (m.session == &s) continue;
    // The loss is drawn for each receiver separately, so one update may reach some members and
    // miss others. Reliable updates draw no random number.
    if (!reliable && options_.loss > 0 && unit_(random_) < options_.loss) continue;
    send(*m.session, scratch_, body, reliable != 0);
  }
}

void Hub::onInstantiate(Session& s, Reader& r) {
  if (!s.room) return;
  Room& room = *s.room;
  // The creation is relayed as received; the reads that follow only check it and collect the view
  // ids. Nothing is recorded until all of it has passed.
  const ByteView creation = r.rest();
  std::string_view prefab;
  float f;
  std::int32_t group;
  std::uint32_t n;
  if (!r.str(prefab)) return;
  for (int i = 0; i < 7; ++i)
    if (!r.f32(f)) return;
  if (!r.i32(group) || !proto::readCount(r, n, 4) || n == 0) return;
  std::vector<int> ids(n);
  for (auto& id : ids) {
    std::int32_t v;
    if (!r.i32(v)) return;
    // Creations use only the sender's own identifiers, each once.
    if (actorOfViewId(v) != s.actor || v % kViewsPerActor == 0 || room.views.count(v)) return;
    // Slots not yet filled hold 0, which can't match because the check above refuses an id of 0.
    // For the ids 5 and 5, the second finds the first already stored and the message is dropped.
    if (std::count(ids.begin(), ids.end(), v)) return;
    id = v;
  }
  writeHeader(scratch_, code(Ev::Instantiate), s);
  if (!mayBuffer(s, room, scratch_.size() + creation.size())) return;
  // The first id names the whole creation in every record, and `onDestroy` accepts only that one.
  for (int id : ids) room.views[id] = ViewRecord{s.actor, s.actor, ids.front()};
  for (auto& m : room.members)
    if (m.session != &s) send(*m.session, scratch_, creation);
  keep(room, s.actor, true, ids.front(), creation);
}

bool Hub::mayBuffer(Session& s, Room& room, std::size_t bytes) {
  const auto& lim = options_.limits;
  // Each test includes the call about to be kept: with a limit of 3 calls, the third gives 2 + 1
  // and passes, the fourth gives 3 + 1 and is over. The byte count covers header and body, as
  // `keep` will add them.
  const auto& mine = room.bufferedBy[s.actor];
  const char* over = mine.first + 1 > lim.maxBufferedPerPlayer              ? "calls kept for one player"
                     : mine.second + bytes > lim.maxBufferedBytesPerPlayer ? "bytes kept for one player"
                     : room.buffer.size() + 1 > lim.maxBufferedPerRoom     ? "calls kept for one room"
                     : room.bufferBytes + bytes > lim.maxBufferedBytesPerRoom ? "bytes kept for one room"
                                                                             : nullptr;
  if (!over) return true;
  // Kept calls go to every later joiner: a player who would keep more than the bound is
  // disconnected with the reason, rather than the room growing until joiners are.
  note("disconnected user '" + s.userId + "': over the limit of " + over + " in room '" + room.name + "'");
  // Takes the player out of the room, which may erase it, and overwrites `scratch_`. After false,
  // the caller must use neither.
  onDisconnect(s, DisconnectCause::DisconnectByServerLogic, true);
  return false;
}

// Expects the event's header still in `scratch_` and joins the tail to it. `mayBuffer` must have
// agreed first, as no limit is checked here.
void Hub::keep(Room& room, int actor, bool instantiation, int viewId, ByteView tail) {
  Buffered b{actor, instantiation, viewId, scratch_};
  b.message.insert(b.message.end(), tail.begin(), tail.end());
  auto& mine = room.bufferedBy[actor];
  ++mine.first;
  mine.second += b.message.size();
  room.bufferBytes += b.message.size();
  room.buffer.push_back(std::move(b));
}

// Counts afresh from what remains, so any erasure from the buffer must be followed by this, or
// players would be held to calls no longer kept.
void Hub::recountBuffer(Room& room) {
  room.bufferBytes = 0;
  room.bufferedBy.clear();
  for (auto& b : room.buffer) {
    auto& mine = room.bufferedBy[b.sender];
    ++mine.first;
    mine.second += b.message.size();
    room.bufferBytes += b.message.size();
  }
}

void Hub::onDestroy(Session& s, Reader& r) {
  std::int32_t id;
  if (!s.room || !r.i32(id)) return;
  Room& room = *s.room;
  auto it = room.views.find(id);
  if (it == room.views.end() || it->second.instantiationId != id) return;
  // Besides the owner, the master may destroy any player's creation. The sender isn't sent the
  // event.
  if (s.actor != effectiveOwner(room, id) && s.actor != room.master) return;
  removeInstantiation(room, id);
  scratch_.clear();
  Writer w(scratch_);
  w.u8(code(Ev::Destroy));
  w.i32(id);
  for (auto& m : room.members)
    if (m.session != &s) send(*m.session, scratch_);
}

void Hub::onRequestOwnership(Session& s, Reader& r) {
  std::int32_t viewId;
  if (!s.room || !r.i32(viewId)) return;
  Room& room = *s.room;
  // Nothing changes hands here: the owner, or the master for a room's view, is told who asks, and
  // the view moves if they answer with a transfer.
  const int owner = effectiveOwner(room, viewId);
  Member* m = member(room, owner);
  if (!m || owner == s.actor) return;
  scratch_.clear();
  Writer w(scratch_);
  w.u8(code(Ev::OwnershipRequest));
  w.i32(viewId);
  w.i32(s.actor);
  send(*m->session, scratch_);
}

void Hub::onTransferOwnership(Session& s, Reader& r) {
  std::int32_t viewId, newOwner;
  if (!s.room || !r.i32(viewId) || !r.i32(newOwner)) return;
  Room& room = *s.room;
  // Only the current owner hands a view on, and only to a player of the room.
  if (effectiveOwner(room, viewId) != s.actor || !member(room, newOwner)) return;
  room.views[viewId].owner = newOwner;  // a scene view gets its record here
  scratch_.clear();
  Writer w(scratch_);
  w.u8(code(Ev::OwnershipChanged));
  w.i32(viewId);
  w.i32(newOwner);
  // The sender is told as well, so all members learn of the new owner from the same event.
  for (auto& m : room.members) send(*m.session, scratch_);
}

void Hub::onSetRoomProperties(Session& s, Reader& r) {
  Properties changes;
  if (!s.room || !proto::readProperties(r, changes)) return;
  // The merged result is already stored when this returns true. Members are sent only the changes,
  // the sender included.
  if (!withinBounds(s, s.room->options.customRoomProperties, changes, options_.limits.maxRoomProperties, "room"))
    return;
  scratch_.clear();
  Writer w(scratch_);
  w.u8(code(Ev::RoomPropertiesChanged));
  proto::writeProperties(w, changes);
  for (auto& m : s.room->members) send(*m.session, scratch_);
  // The lobby list may show some of these properties.
  lobbyDirty_ = true;
}

void Hub::onSetPlayerProperties(Session& s, Reader& r) {
  Properties changes;
  if (!s.room || !proto::readProperties(r, changes)) return;
  if (!withinBounds(s, s.properties, changes, options_.limits.maxPlayerProperties, "player")) return;
  scratch_.clear();
  Writer w(scratch_);
  w.u8(code(Ev::PlayerPropertiesChanged));
  w.i32(s.actor);
  proto::writeProperties(w, changes);
  for (auto& m : s.room->members) send(*m.session, scratch_);
}

// Checks the changes and, if they fit, also applies them to `into`. On false, `into` is untouched
// and the reason goes to the log note only, not to the sender.
bool Hub::withinBounds(Session& s, Properties& into, const Properties& changes, std::size_t limit,
                       const char* whose) {
  for (auto& [k, v] : changes)
    if (nameTooLong(k)) {
      note("refused " + std::string(whose) + " properties from user '" + s.userId + "': a key is over " +
           std::to_string(options_.limits.maxName) + " bytes");
      return false;
    }
  // The limit applies to the merged result, hence the copy: with a limit of 1000 bytes and 900
  // held, new keys adding 200 are refused, though the changes alone would fit.
  Properties merged = into;
  mergeProperties(merged, changes);
  if (proto::encodedSize(merged) > limit) {
    note("refused " + std::string(whose) + " properties from user '" + s.userId + "': they would be over " +
         std::to_string(limit) + " bytes");
    return false;
  }
  into = std::move(merged);
  return true;
}

// Returns copies, so the result stays usable as the hub moves on. Rooms kept empty are included,
// with no actors and master 0.
std::vector<Hub::RoomState> Hub::rooms() const {
  std::vector<RoomState> out;
  for (auto& r : rooms_) {
    RoomState st{r->name, r->gameVersion, r->options, {}, r->master, r->buffer.size()};
    for (auto& m : r->members) st.actors.push_back(m.actor);
    out.push_back(std::move(st));
  }
  return out;
}

}  // namespace korvel::net
