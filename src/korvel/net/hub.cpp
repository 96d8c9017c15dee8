#include "korvel/net/hub.hpp"

#include <algorithm>
#include <cmath>

#include "korvel/net/protocol.hpp"

namespace korvel::net {

using proto::Ev;
using proto::Op;

struct Hub::Session {
  Peer* peer = nullptr;
  bool connected = false;
  std::string gameVersion, userId, nickName;
  bool inLobby = false;
  Room* room = nullptr;
  int actor = 0;
  Properties properties;
};

struct Hub::Member {
  int actor;
  Session* session;
};

struct Hub::Buffered {
  int sender;
  bool instantiation;
  int viewId;  // the call's view, or the creation's first view
  Bytes message;
};

struct Hub::ViewRecord {
  int owner = 0;    // 0: the room's (the master client acts for it)
  int creator = 0;  // 0: a scene view
  int instantiationId = 0;
};

struct Hub::Room {
  std::string name, gameVersion;
  RoomOptions options;
  std::vector<Member> members;  // in join order
  int nextActor = 1;
  int master = 0;
  std::vector<Buffered> buffer;
  std::unordered_map<int, ViewRecord> views;
  double emptySince = -1;
  bool cleanup() const { return options.cleanupCacheOnLeave.value_or(true); }
  bool full() const { return options.maxPlayers != 0 && members.size() >= options.maxPlayers; }
};

namespace {
std::uint8_t code(Ev e) { return static_cast<std::uint8_t>(e); }
}  // namespace

Hub::Hub(HubOptions options) : options_(std::move(options)), random_(options_.seed) {}
Hub::~Hub() {
  for (auto& s : sessions_)
    if (s && s->peer) s->peer->session_ = -1;
}

// ---- transport side ----

void Hub::attach(Peer& peer) {
  if (peer.session_ >= 0) return;
  auto s = std::make_unique<Session>();
  s->peer = &peer;
  for (std::size_t i = 0; i < sessions_.size(); ++i)
    if (!sessions_[i]) {
      peer.session_ = static_cast<int>(i);
      sessions_[i] = std::move(s);
      return;
    }
  peer.session_ = static_cast<int>(sessions_.size());
  sessions_.push_back(std::move(s));
}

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
  for (auto& s : sessions_) n += s && s->connected ? 1 : 0;
  return n;
}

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

void Hub::receive(Peer& peer, ByteView message) {
  Session* s = sessionOf(peer);
  if (!s) return;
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
  flushLobby();
}

void Hub::drop(Peer& peer, DisconnectCause cause) {
  Session* s = sessionOf(peer);
  if (!s || !s->connected) return;
  onDisconnect(*s, cause, true);
  flushLobby();
}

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
  if (s.connected) return;
  std::string version, user, nick;
  if (!r.str(version) || !r.str(user) || !r.str(nick)) return;
  scratch_.clear();
  Writer w(scratch_);
  if (options_.maxCcu > 0 && connectedCount() >= options_.maxCcu) {
    w.u8(code(Ev::ConnectFailed));
    w.i32(static_cast<std::int32_t>(DisconnectCause::MaxCcuReached));
    send(s, scratch_);
    return;
  }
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

Hub::Room& Hub::createRoom(Session& s, std::string name, RoomOptions options) {
  auto room = std::make_unique<Room>();
  room->name = std::move(name);
  room->gameVersion = s.gameVersion;
  room->options = std::move(options);
  rooms_.push_back(std::move(room));
  return *rooms_.back();
}

namespace {
template <class Rooms>
auto findRoom(Rooms& rooms, const std::string& version, std::string_view name) -> decltype(rooms.front().get()) {
  for (auto& r : rooms)
    if (r->gameVersion == version && r->name == name) return r.get();
  return nullptr;
}
}  // namespace

void Hub::onCreateRoom(Session& s, Reader& r) {
  std::string name;
  RoomOptions options;
  if (!r.str(name) || !proto::readRoomOptions(r, options)) return;
  if (s.room) return fail(s, code(Ev::CreateFailed), proto::kOperationNotAllowed, "Already in a room.");
  if (name.empty()) {
    do name = "room-" + std::to_string(++roomCounter_);
    while (findRoom(rooms_, s.gameVersion, name));
  } else if (findRoom(rooms_, s.gameVersion, name)) {
    return fail(s, code(Ev::CreateFailed), proto::kGameIdAlreadyExists, "A game with the specified id already exist.");
  }
  enterRoom(s, createRoom(s, std::move(name), std::move(options)), true);
}

void Hub::onJoinRoom(Session& s, Reader& r) {
  std::string name;
  std::uint8_t create;
  RoomOptions options;
  if (!r.str(name) || !r.u8(create) || !proto::readRoomOptions(r, options)) return;
  if (s.room) return fail(s, code(Ev::JoinFailed), proto::kOperationNotAllowed, "Already in a room.");
  Room* room = name.empty() ? nullptr : findRoom(rooms_, s.gameVersion, name);
  if (!room) {
    if (create && !name.empty()) return enterRoom(s, createRoom(s, std::move(name), std::move(options)), true);
    return fail(s, code(Ev::JoinFailed), proto::kGameDoesNotExist, "Game does not exist");
  }
  if (!room->options.isOpen) return fail(s, code(Ev::JoinFailed), proto::kGameClosed, "Game closed");
  if (room->full()) return fail(s, code(Ev::JoinFailed), proto::kGameFull, "Game full");
  enterRoom(s, *room, false);
}

void Hub::onJoinRandom(Session& s) {
  if (s.room) return fail(s, code(Ev::RandomJoinFailed), proto::kOperationNotAllowed, "Already in a room.");
  for (auto& room : rooms_)
    if (room->gameVersion == s.gameVersion && room->options.isVisible && room->options.isOpen && !room->full() &&
        !room->members.empty())
      return enterRoom(s, *room, false);
  fail(s, code(Ev::RandomJoinFailed), proto::kNoRandomMatchFound, "No match found");
}

Hub::Member* Hub::member(Room& room, int actor) {
  for (auto& m : room.members)
    if (m.actor == actor) return &m;
  return nullptr;
}

int Hub::effectiveOwner(Room& room, int viewId) {
  auto it = room.views.find(viewId);
  const int owner = it == room.views.end() ? 0 : it->second.owner;
  return owner == 0 ? room.master : owner;
}

void Hub::enterRoom(Session& s, Room& room, bool created) {
  s.actor = room.nextActor++;
  s.room = &room;
  s.inLobby = false;
  s.properties.clear();
  room.members.push_back({s.actor, &s});
  room.emptySince = -1;
  if (room.master == 0) room.master = s.actor;
  const bool publish = room.options.publishUserId.value_or(false);

  Bytes msg;
  Writer w(msg);
  w.u8(code(Ev::Joined));
  w.u8(created ? 1 : 0);
  w.str(room.name);
  proto::writeRoomOptions(w, room.options);
  w.i32(s.actor);
  w.i32(room.master);
  w.u32(static_cast<std::uint32_t>(room.members.size()));
  for (auto& m : room.members) {
    Player p(m.actor, m.session->nickName, publish || m.session == &s ? m.session->userId : std::string());
    p.customProperties = m.session->properties;
    proto::writePlayer(w, p);
  }
  send(s, msg);
  // What the room has kept for later joiners, in the order it happened.
  for (auto& b : room.buffer) send(s, b.message);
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
    if (room.options.emptyRoomTtl.value_or(0) > 0) {
      room.emptySince = clock_;
      return;
    }
    std::erase_if(rooms_, [&](auto& r) { return r.get() == &room; });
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
    std::vector<int> gone;
    for (auto& [id, v] : room.views)
      if (v.creator == actor && v.instantiationId == id) gone.push_back(id);
    std::sort(gone.begin(), gone.end());
    for (int id : gone) {
      removeInstantiation(room, id);
      toAll(code(Ev::Destroy), id);
    }
    std::erase_if(room.buffer, [&](const Buffered& b) { return b.sender == actor; });
  }
  // Views the leaver held go back to their creator, or to the room.
  std::vector<std::pair<int, int>> moved;
  for (auto& [id, v] : room.views)
    if (v.owner == actor) {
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
  std::erase_if(room.buffer, [&](const Buffered& b) {
    if (b.instantiation) return b.viewId == instantiationId;
    auto it = room.views.find(b.viewId);
    return it != room.views.end() && it->second.instantiationId == instantiationId;
  });
  std::erase_if(room.views, [&](auto& entry) { return entry.second.instantiationId == instantiationId; });
}

void Hub::expireRooms(double now) {
  std::erase_if(rooms_, [&](auto& r) {
    return r->members.empty() && r->emptySince >= 0 &&
           (now - r->emptySince) * 1000.0 >= static_cast<double>(r->options.emptyRoomTtl.value_or(0));
  });
}

// ---- lobby ----

void Hub::sendRoomList(Session& s, std::uint8_t ev) {
  scratch_.clear();
  Writer w(scratch_);
  w.u8(ev);
  std::vector<const Room*> listed;
  for (auto& r : rooms_)
    if (r->gameVersion == s.gameVersion && r->options.isVisible && !r->members.empty()) listed.push_back(r.get());
  w.u32(static_cast<std::uint32_t>(listed.size()));
  for (auto* r : listed) {
    RoomInfo info{r->name, static_cast<int>(r->members.size()), r->options.maxPlayers, r->options.isOpen,
                  r->options.isVisible, {}};
    for (auto& key : r->options.customRoomPropertiesForLobby)
      if (auto* v = findProperty(r->options.customRoomProperties, key)) setProperty(info.customProperties, key, *v);
    proto::writeRoomInfo(w, info);
  }
  send(s, scratch_);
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
  const ByteView call = r.rest();
  Reader peek(call);
  std::int32_t viewId;
  if (!peek.i32(viewId)) return;
  Room& room = *s.room;

  writeHeader(scratch_, code(Ev::Rpc), s);
  bool self = true, others = true, buffered = false;
  Member* one = nullptr;
  if (target == proto::kToPlayer) {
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
  if (one) {
    send(*one->session, scratch_, call);
    return;
  }
  for (auto& m : room.members)
    if (m.session == &s ? self : others) send(*m.session, scratch_, call);
  if (buffered) {
    Buffered b{s.actor, false, viewId, scratch_};
    b.message.insert(b.message.end(), call.begin(), call.end());
    room.buffer.push_back(std::move(b));
  }
}

void Hub::onSerialize(Session& s, Reader& r) {
  std::uint8_t reliable;
  std::int32_t viewId;
  if (!s.room || !r.u8(reliable) || !r.i32(viewId)) return;
  Room& room = *s.room;
  if (effectiveOwner(room, viewId) != s.actor) return;  // only the owner speaks for a view
  writeHeader(scratch_, code(Ev::Serialize), s);
  Writer(scratch_).i32(viewId);
  const ByteView body = r.rest();
  for (auto& m : room.members) {
    if (m.session == &s) continue;
    if (!reliable && options_.loss > 0 && unit_(random_) < options_.loss) continue;
    send(*m.session, scratch_, body, reliable != 0);
  }
}

void Hub::onInstantiate(Session& s, Reader& r) {
  if (!s.room) return;
  Room& room = *s.room;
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
    if (std::count(ids.begin(), ids.end(), v)) return;
    id = v;
  }
  for (int id : ids) room.views[id] = ViewRecord{s.actor, s.actor, ids.front()};
  writeHeader(scratch_, code(Ev::Instantiate), s);
  for (auto& m : room.members)
    if (m.session != &s) send(*m.session, scratch_, creation);
  Buffered b{s.actor, true, ids.front(), scratch_};
  b.message.insert(b.message.end(), creation.begin(), creation.end());
  room.buffer.push_back(std::move(b));
}

void Hub::onDestroy(Session& s, Reader& r) {
  std::int32_t id;
  if (!s.room || !r.i32(id)) return;
  Room& room = *s.room;
  auto it = room.views.find(id);
  if (it == room.views.end() || it->second.instantiationId != id) return;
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
  for (auto& m : room.members) send(*m.session, scratch_);
}

void Hub::onSetRoomProperties(Session& s, Reader& r) {
  Properties changes;
  if (!s.room || !proto::readProperties(r, changes)) return;
  mergeProperties(s.room->options.customRoomProperties, changes);
  scratch_.clear();
  Writer w(scratch_);
  w.u8(code(Ev::RoomPropertiesChanged));
  proto::writeProperties(w, changes);
  for (auto& m : s.room->members) send(*m.session, scratch_);
  lobbyDirty_ = true;
}

void Hub::onSetPlayerProperties(Session& s, Reader& r) {
  Properties changes;
  if (!s.room || !proto::readProperties(r, changes)) return;
  mergeProperties(s.properties, changes);
  scratch_.clear();
  Writer w(scratch_);
  w.u8(code(Ev::PlayerPropertiesChanged));
  w.i32(s.actor);
  proto::writeProperties(w, changes);
  for (auto& m : s.room->members) send(*m.session, scratch_);
}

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
