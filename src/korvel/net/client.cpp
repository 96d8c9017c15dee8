/*
 * Turns requests from the game into operation messages for a link, and turns the messages the link
 * delivers into room state, view changes and listener callbacks. Requests fill the shared buffer
 * out_ and send it; lobby, room, ownership and property state then changes only when the matching
 * event reaches onMessage(). Networked creation and destruction differ: they act on the local
 * scene at once and tell the others by message. Registered views sit in views_ by identifier,
 * through which incoming calls, updates, destructions and ownership changes find their object.
 * room_ is set on joining and reset on leaving, and events about a room are dropped while it is
 * empty.
 */
#include "korvel/net/client.hpp"

#include <algorithm>
#include <cmath>

#include "korvel/engine/world.hpp"
#include "korvel/net/loopback.hpp"
#include "korvel/net/network_view.hpp"
#include "korvel/net/protocol.hpp"

namespace korvel::net {

using engine::GameObject;
using engine::Value;
using proto::Ev;
using proto::Op;

namespace {
std::uint8_t code(Op o) { return static_cast<std::uint8_t>(o); }

// The network views of an object and its descendants, in hierarchy order.
void collectViews(GameObject& go, std::vector<NetworkView*>& out) {
  // An object's own views come before those of its children, depth first. Sender and receiver pair
  // identifiers with views by position in this order, so changing it on one side would give views
  // the wrong identifiers.
  for (auto* v : go.getComponents<NetworkView>()) out.push_back(v);
  for (auto& child : go.children()) collectViews(*child, out);
}
}  // namespace

Client::Client(engine::World& world, std::unique_ptr<Link> link)
    : world_(world), link_(recordedLink(world, std::move(link))), local_(std::make_shared<Player>()) {
  local_->isLocal = true;
}

Client::~Client() {
  // Views outlive nothing here: they are destroyed with the scene before the client.
  for (auto& [id, v] : views_) v->registered_ = false;
}

// ---- helpers ----

template <class F>
void Client::notify(F&& f) {
  // A snapshot: listeners may come and go while the callbacks run.
  const std::vector<Callbacks*> snapshot = listeners_;
  // The pointer is looked up in the live list before it is used, so a listener removed by an
  // earlier callback is not called. One added meanwhile is not in the snapshot and first hears the
  // next notification.
  for (auto* l : snapshot)
    if (std::find(listeners_.begin(), listeners_.end(), l) != listeners_.end()) f(*l);
}

// Expects a complete message in out_. The traffic hook sees the bytes before the link does.
void Client::send() {
  if (traffic_) traffic_(true, out_);
  link_->send(out_);
}

// Hands the condition back so that callers can test and log in one expression; the warning carries
// the current connection state.
bool Client::require(bool condition, std::string_view what, std::string_view why) {
  if (!condition)
    world_.log.warning("net: " + std::string(what) + " not possible: " + std::string(why) + " (state " +
                       std::string(connectionStateName(state_)) + ")");
  return condition;
}

// Milliseconds of world time added to the base received with the Connected event. The sum wraps at
// 32 bits: a base of 4294967000 and a world time of 1.5 s give 1204. Values may also come out
// negative, so compare two times by their wrapped difference, as handleSerialize() does.
std::int32_t Client::serverTime() const {
  return static_cast<std::int32_t>(serverTimeBase_ +
                                   static_cast<std::uint32_t>(std::llround(world_.time.time * 1000.0)));
}

void Client::addListener(Callbacks& l) {
  // Adding the same listener twice has no effect, so it gets each callback once and a single
  // removal is enough.
  if (std::find(listeners_.begin(), listeners_.end(), &l) == listeners_.end()) listeners_.push_back(&l);
}

void Client::removeListener(Callbacks& l) { std::erase(listeners_, &l); }

// Receivers are grouped by the address of their game object, which is how handleRpc() finds them
// from a view.
void Client::addReceiver(Behaviour& b) { receivers_[&b.gameObject()].push_back(&b); }

void Client::removeReceiver(Behaviour& b) {
  auto it = receivers_.find(&b.gameObject());
  if (it == receivers_.end()) return;
  std::erase(it->second, &b);
  // The entry goes with its last receiver, so the table keeps no address of an object that has
  // none left.
  if (it->second.empty()) receivers_.erase(it);
}

// ---- connection, lobby, rooms ----

bool Client::connect(const std::string& gameVersion, const std::string& userId, const std::string& nickName,
                     const std::string& sessionTicket) {
  // Leaving Disconnected at once makes a second call fail until an answer arrives. ConnectFailed,
  // CustomAuthFailed and Disconnected each put the state back, which allows a new attempt.
  if (!require(state_ == ConnectionState::Disconnected, "Connect", "already connected or connecting")) return false;
  state_ = ConnectionState::Connecting;
  gameVersion_ = gameVersion;
  local_->userId = userId;
  local_->nickName = nickName;
  out_.clear();
  Writer w(out_);
  w.u8(code(Op::Connect));
  w.str(gameVersion);
  w.str(userId);
  w.str(nickName);
  // Only a relay that checks tickets reads it; it is never kept or logged.
  if (!sessionTicket.empty()) w.str(sessionTicket);
  send();
  return true;
}

void Client::disconnect() {
  // Repeated calls are ignored without a warning, unlike the refusals of the other requests. The
  // room and lobby state stays until the Disconnected event clears it.
  if (state_ == ConnectionState::Disconnected || state_ == ConnectionState::Disconnecting) return;
  state_ = ConnectionState::Disconnecting;
  // An operation without a body is a single byte, so assign() replaces whatever the buffer held
  // and no Writer is needed.
  out_.assign(1, code(Op::Disconnect));
  send();
}

bool Client::joinLobby() {
  // Success here means that the request was sent. inLobby_ changes with the JoinedLobby event, so
  // the lobby must not be assumed on return.
  if (!require(isConnected() && !inRoom(), "JoinLobby", "not connected, or in a room")) return false;
  out_.assign(1, code(Op::JoinLobby));
  send();
  return true;
}

bool Client::leaveLobby() {
  if (!require(inLobby_, "LeaveLobby", "not in the lobby")) return false;
  out_.assign(1, code(Op::LeaveLobby));
  send();
  return true;
}

bool Client::createRoom(const std::string& name, const RoomOptions& options) {
  if (!require(isConnected() && !inRoom(), "CreateRoom", "not connected, or already in a room")) return false;
  out_.clear();
  Writer w(out_);
  w.u8(code(Op::CreateRoom));
  w.str(name);
  proto::writeRoomOptions(w, options);
  send();
  return true;
}

bool Client::joinRoom(const std::string& name) {
  if (!require(isConnected() && !inRoom(), "JoinRoom", "not connected, or already in a room")) return false;
  out_.clear();
  Writer w(out_);
  w.u8(code(Op::JoinRoom));
  w.str(name);
  // Zero asks to join only; joinOrCreateRoom() sends the same operation with a one. Default
  // options still follow, so both forms have the same layout.
  w.u8(0);
  proto::writeRoomOptions(w, RoomOptions{});
  send();
  return true;
}

bool Client::joinOrCreateRoom(const std::string& name, const RoomOptions& options) {
  if (!require(isConnected() && !inRoom(), "JoinOrCreateRoom", "not connected, or already in a room")) return false;
  out_.clear();
  Writer w(out_);
  w.u8(code(Op::JoinRoom));
  w.str(name);
  w.u8(1);
  proto::writeRoomOptions(w, options);
  send();
  return true;
}

bool Client::joinRandomRoom() {
  if (!require(isConnected() && !inRoom(), "JoinRandomRoom", "not connected, or already in a room")) return false;
  out_.assign(1, code(Op::JoinRandomRoom));
  send();
  return true;
}

bool Client::leaveRoom() {
  if (!require(inRoom(), "LeaveRoom", "not in a room")) return false;
  out_.assign(1, code(Op::LeaveRoom));
  send();
  return true;
}

bool Client::setRoomProperties(const Properties& changes) {
  // The local copy of the properties is left alone here; it is merged when RoomPropertiesChanged
  // comes back, so reading them right after this call gives the old values.
  if (!require(inRoom(), "SetRoomProperties", "not in a room")) return false;
  out_.clear();
  Writer w(out_);
  w.u8(code(Op::SetRoomProperties));
  proto::writeProperties(w, changes);
  send();
  return true;
}

bool Client::setPlayerProperties(const Properties& changes) {
  if (!require(inRoom(), "SetPlayerProperties", "not in a room")) return false;
  out_.clear();
  Writer w(out_);
  w.u8(code(Op::SetPlayerProperties));
  proto::writeProperties(w, changes);
  send();
  return true;
}

bool Client::findFriends(const std::vector<std::string>& userIds) {
  // Being in a room is no obstacle, unlike for the lobby and join requests. The answer replaces
  // friends_ as a whole when FriendList arrives.
  if (!require(isConnected(), "FindFriends", "not connected")) return false;
  out_.clear();
  Writer w(out_);
  w.u8(code(Op::FindFriends));
  w.u32(static_cast<std::uint32_t>(userIds.size()));
  for (auto& id : userIds) w.str(id);
  send();
  return true;
}

// ---- players ----

PlayerRef Client::player(int actor) const {
  // Yields null outside a room and for an actor who is not in it. Callers pass that null on to
  // callbacks and message information, so their receivers must expect it.
  if (!room_) return nullptr;
  for (auto& p : room_->players)
    if (p->actorNumber == actor) return p;
  return nullptr;
}

std::vector<PlayerRef> Client::otherPlayers() const {
  std::vector<PlayerRef> out;
  if (room_)
    for (auto& p : room_->players)
      if (!p->isLocal) out.push_back(p);
  return out;
}

PlayerRef Client::masterClient() const { return room_ ? player(room_->masterActor) : nullptr; }

// Compares actor numbers rather than the player's flag, so it is right even before
// refreshMasterFlags() has run.
bool Client::isMasterClient() const { return room_ && room_->masterActor == local_->actorNumber; }

// The flags are derived from masterActor and have to be recomputed after the master changes or a
// player object is added, as the join, entry and switch events do.
void Client::refreshMasterFlags() {
  if (!room_) return;
  for (auto& p : room_->players) p->isMasterClient = p->actorNumber == room_->masterActor;
}

// ---- remote calls ----

bool Client::sendRpc(NetworkView& view, std::string_view method, std::uint8_t target, int actor,
                     std::span<const Value> args) {
  if (!inRoom()) {
    world_.log.warning("net: remote call '" + std::string(method) + "' not sent: not in a room");
    return false;
  }
  // Views without a positive identifier cannot be addressed on other devices, because
  // registerView() keeps them out of the table.
  if (view.viewID <= 0) {
    world_.log.error("net: remote call '" + std::string(method) + "' not sent: '" + view.gameObject().name +
                     "' has a network view without an identifier");
    return false;
  }
  out_.clear();
  Writer w(out_);
  w.u8(code(Op::Rpc));
  // The actor number matters for a call to one player; the group targets pass 0. This method only
  // sends: in this class, methods are run from handleRpc().
  w.u8(target);
  w.i32(actor);
  w.i32(view.viewID);
  w.str(method);
  writeValues(w, args);
  send();
  return true;
}

bool Client::rpc(NetworkView& view, std::string_view method, NetworkTarget target, std::span<const Value> args) {
  return sendRpc(view, method, static_cast<std::uint8_t>(target), 0, args);
}

bool Client::rpc(NetworkView& view, std::string_view method, const Player& target, std::span<const Value> args) {
  return sendRpc(view, method, proto::kToPlayer, target.actorNumber, args);
}

// ---- views ----

NetworkView* Client::view(int viewId) const {
  auto it = views_.find(viewId);
  return it == views_.end() ? nullptr : it->second;
}

void Client::registerView(NetworkView& v) {
  // Identifiers of zero or less mean that none has been assigned yet, so such a view stays out of
  // the table without an error.
  if (v.registered_ || v.viewID <= 0) return;
  // The first holder of an identifier keeps it, since emplace() does not overwrite. The second
  // view stays unregistered, so it receives no calls or updates and is not serialized by
  // sendUpdates().
  auto [it, fresh] = views_.emplace(v.viewID, &v);
  if (!fresh) {
    world_.log.error("net: view identifier " + std::to_string(v.viewID) + " of '" + v.gameObject().path() +
                     "' is already used by '" + it->second->gameObject().path() + "'");
    return;
  }
  v.registered_ = true;
}

void Client::unregisterView(NetworkView& v) {
  if (!v.registered_) return;
  v.registered_ = false;
  // The entry is found through the current viewID, so a view must be unregistered before its
  // identifier changes; otherwise the old entry would go on pointing to it.
  auto it = views_.find(v.viewID);
  if (it != views_.end() && it->second == &v) views_.erase(it);
}

void Client::requestOwnership(NetworkView& v) {
  // Asking for a view already owned is a no-op. ownerActorNr does not change here but with the
  // OwnershipChanged event.
  if (!inRoom() || v.viewID <= 0 || v.isMine()) return;
  out_.clear();
  Writer w(out_);
  w.u8(code(Op::RequestOwnership));
  w.i32(v.viewID);
  send();
}

void Client::transferOwnership(NetworkView& v, int actor) {
  if (!inRoom() || v.viewID <= 0) return;
  // The hub applies it only when this device owns the view; everyone hears the outcome.
  out_.clear();
  Writer w(out_);
  w.u8(code(Op::TransferOwnership));
  w.i32(v.viewID);
  w.i32(actor);
  send();
}

// ---- networked creation ----

bool Client::hasCachedTemplate(const std::string& name) const {
  auto it = templates_.find(name);
  // Templates are held weakly, so an entry can exist whose object is gone; that counts as not
  // cached.
  return it != templates_.end() && !it->second.expired();
}

void Client::cacheTemplate(const std::string& name, GameObject& original) {
  templates_[name] = original.sharedFromThis();
}

GameObject* Client::createObject(const std::string& prefab, const engine::Vector3& position,
                                 const engine::Quaternion& rotation) {
  // Keeps instantiating_ above zero while an object is being made and lowers it on each way out,
  // including the early returns. A counter rather than a flag lets creations nest: the inner one
  // ending does not clear the outer one.
  struct Guard {
    int& n;
    Guard(int& n) : n(n) { ++n; }
    ~Guard() { --n; }
  } guard(instantiating_);
  // A pool replaces the template lookup entirely, including its cache, and has to place the object
  // itself.
  if (pool_) return pool_->create(prefab, position, rotation);
  std::shared_ptr<GameObject> original;
  if (auto it = templates_.find(prefab); it != templates_.end()) original = it->second.lock();
  // A cached template may have been freed or destroyed since it was stored; then it is searched
  // for again by name and the entry replaced.
  if (!original || !original->alive()) {
    GameObject* found = world_.findTemplate(prefab);
    if (!found) {
      world_.log.error("net: cannot create '" + prefab + "' over the network: no prefab of that name");
      return nullptr;
    }
    original = found->sharedFromThis();
    templates_[prefab] = original;
  }
  GameObject& made = world_.instantiate(*original);
  made.transform().setPosition(position);
  made.transform().setRotation(rotation);
  return &made;
}

// Each actor has its own range of identifiers, so devices can allocate without asking one another.
// With a kViewsPerActor of 1000, for instance, actor 2 would use 2001 to 2999. Returns 0, which is
// no valid identifier, when all slots are taken.
int Client::allocateViewId() {
  const int base = local_->actorNumber * kViewsPerActor;
  for (int tries = 0; tries < kViewsPerActor - 1; ++tries) {
    const int slot = nextViewSlot_;
    // Steps through 1 to kViewsPerActor - 1 and then starts again, leaving out slot 0. With 1000
    // views per actor, 998 leads to 999, and 999 % 999 + 1 leads back to 1. Going on from the last
    // slot puts off the reuse of an identifier just released.
    nextViewSlot_ = nextViewSlot_ % (kViewsPerActor - 1) + 1;
    if (!views_.count(base + slot)) return base + slot;
  }
  return 0;
}

bool Client::setUpViews(GameObject& object, const std::vector<int>& ids, int owner, int group,
                        std::span<const Value> data, const std::string& prefab) {
  std::vector<NetworkView*> views;
  collectViews(object, views);
  // Checked before any view is touched, so a failure leaves the object's views as they were. The
  // cause is a prefab whose hierarchy differs between the devices.
  if (views.size() != ids.size()) {
    world_.log.error("net: '" + prefab + "' has " + std::to_string(views.size()) + " network views here, but " +
                     std::to_string(ids.size()) + " were created");
    return false;
  }
  for (std::size_t i = 0; i < views.size(); ++i) {
    auto& v = *views[i];
    unregisterView(v);  // a pooled object comes back with its old identifier
    v.viewID = ids[i];
    v.ownerActorNr = owner;
    v.creatorActorNr = owner;
    // All views of one creation share the first identifier. With ids 2001 and 2002 both get 2001,
    // and only the first view has instantiationId equal to viewID. destroy(), leftRoom() and the
    // Destroy event use that equality to recognise the creation as a whole.
    v.instantiationId = ids.front();
    v.group = group;
    v.instantiationData.assign(data.begin(), data.end());
    // Clearing what was sent before makes the first update of a reused object go out even when its
    // bytes equal those of its former use.
    v.lastSent_.clear();
    v.sentOnce_ = false;
    registerView(v);
  }
  return true;
}

void Client::callInstantiate(GameObject& object, const MessageInfo& info) {
  // Only behaviours on the created object itself are told, not those on its children.
  for (auto* b : object.getComponents<Behaviour>()) b->onNetInstantiate(info);
}

GameObject* Client::instantiate(const std::string& prefab, const engine::Vector3& position,
                                const engine::Quaternion& rotation, int group, std::span<const Value> data) {
  if (!inRoom()) {
    world_.log.error("net: cannot create '" + prefab + "' over the network: not in a room");
    return nullptr;
  }
  GameObject* go = createObject(prefab, position, rotation);
  if (!go) return nullptr;
  std::vector<NetworkView*> views;
  collectViews(*go, views);
  if (views.empty()) {
    world_.log.error("net: cannot create '" + prefab + "' over the network: it has no NetworkView");
    destroyLocal(*go);
    return nullptr;
  }
  // Pooled views may still be registered under old identifiers. Releasing them first makes those
  // free for allocateViewId() below.
  for (auto* v : views) unregisterView(*v);
  std::vector<int> ids;
  for (std::size_t i = 0; i < views.size(); ++i) {
    const int id = allocateViewId();
    // Identifiers in ids are not in views_ until setUpViews() runs, so allocateViewId() can hand
    // out the same one twice. With one free slot left and two views, the second call comes round
    // to that slot again.
    if (id == 0 || std::find(ids.begin(), ids.end(), id) != ids.end()) {
      world_.log.error("net: cannot create '" + prefab + "' over the network: no free view identifiers");
      destroyLocal(*go);
      return nullptr;
    }
    ids.push_back(id);
  }
  // The result needs no check: one identifier was allocated for each view just collected.
  setUpViews(*go, ids, local_->actorNumber, group, data, prefab);

  out_.clear();
  Writer w(out_);
  w.u8(code(Op::Instantiate));
  w.str(prefab);
  w.f32(position.x);
  w.f32(position.y);
  w.f32(position.z);
  w.f32(rotation.x);
  w.f32(rotation.y);
  w.f32(rotation.z);
  w.f32(rotation.w);
  w.i32(group);
  w.u32(static_cast<std::uint32_t>(ids.size()));
  for (int id : ids) w.i32(id);
  writeValues(w, data);
  send();

  // Comes after send() because the behaviours may send calls for the new views. Those would
  // overwrite out_ while it was being filled, and must follow the creation message for the views
  // to be known elsewhere.
  callInstantiate(*go, MessageInfo{serverTime(), local_, views.front()});
  return go;
}

// Removes the object on this device without telling anyone. The views are unregistered first, so
// that their identifiers are free at once and messages still arriving no longer reach an object
// that is going away or back to the pool.
void Client::destroyLocal(GameObject& object) {
  std::vector<NetworkView*> views;
  collectViews(object, views);
  for (auto* v : views) unregisterView(*v);
  if (pool_) pool_->destroy(object);
  else world_.destroy(object);
}

bool Client::destroy(GameObject& object) {
  auto* v = object.getComponent<NetworkView>();
  // Accepts only the object that carries the first view of a networked creation; scene objects and
  // the further views of a creation are refused.
  if (!v || v->instantiationId == 0 || v->instantiationId != v->viewID) {
    world_.log.error("net: cannot destroy '" + object.name + "' over the network: it was not created over the network");
    return false;
  }
  if (!inRoom() || !(v->isMine() || isMasterClient())) {
    world_.log.error("net: cannot destroy '" + object.name +
                     "' over the network: this device is neither its owner nor the master client");
    return false;
  }
  out_.clear();
  Writer w(out_);
  w.u8(code(Op::Destroy));
  w.i32(v->instantiationId);
  send();
  // The local object goes without waiting for an answer. A Destroy event for the same identifier
  // then finds no view and does nothing.
  destroyLocal(object);
  return true;
}

// ---- serialisation ----

void Client::sendUpdates() {
  if (!inRoom() || serializationRate <= 0) return;
  const double now = world_.time.time;
  // The small tolerance keeps rounding from putting off a cycle by a whole frame when the clock
  // lands just below the due time.
  if (now + 1e-9 < nextSerialize_) return;
  // Counted from now rather than from the time that was due, so missed cycles are dropped instead
  // of made up in a burst. At a rate of 10, a frame at 2.13 s sets the next cycle to 2.23 s.
  nextSerialize_ = now + 1.0 / serializationRate;
  // A copy of the table (kept between cycles): observing components may change it.
  cycleViews_.clear();
  for (auto& [id, v] : views_) cycleViews_.push_back(v);
  for (std::size_t i = 0; i < cycleViews_.size(); ++i) {
    NetworkView* v = cycleViews_[i];
    if (!v->registered_) continue;  // gone from the table during this cycle
    if (v->alive() && v->synchronization != ViewSynchronization::Off && v->gameObject().activeInHierarchy() &&
        v->isMine())
      serialize(*v);
  }
}

// Gathers the state in stream_ and not in out_, because an observed component may send something
// itself while it is being asked. out_ is filled only after the last component has written.
void Client::serialize(NetworkView& v) {
  stream_.clear();
  Writer w(stream_);
  Stream s(w);
  const MessageInfo info{serverTime(), local_, &v};
  // Components write one after another with no marker between them, so the receiving view must
  // observe the same kinds in the same order. handleSerialize() mirrors this loop, and a change to
  // one needs the same change in the other.
  for (std::size_t i = 0; i < v.observedCount(); ++i) {
    auto* c = v.observed(i);
    if (!c) continue;
    if (auto* o = dynamic_cast<Observable*>(c)) {
      o->onSerializeNetworkView(s, info);
    } else if (auto* t = dynamic_cast<engine::Transform*>(c)) {
      w.writeVector3(t->localPosition);
      w.writeQuaternion(t->localRotation);
    }
  }
  if (stream_.empty()) return;
  // Unreliable views send in each cycle, since a lost update is mended by the next one. The other
  // modes send only when the bytes differ from the last sent, or when sentOnce_ has been reset to
  // force a full update.
  const bool onChange = v.synchronization != ViewSynchronization::Unreliable;
  if (onChange && v.sentOnce_ && stream_ == v.lastSent_) return;
  v.lastSent_ = stream_;
  v.sentOnce_ = true;
  out_.clear();
  Writer m(out_);
  m.u8(code(Op::Serialize));
  m.u8(v.synchronization == ViewSynchronization::Reliable ? 1 : 0);
  m.i32(v.viewID);
  m.raw(stream_);
  send();
}

// ---- deliveries ----

void Client::poll() { link_->poll(*this); }

// Within the switch, return means that the message was dealt with, and break leads to the
// malformed warning at the end. State is updated before the listeners are told, so their callbacks
// can read it and send new requests.
void Client::onMessage(ByteView message) {
  if (traffic_) traffic_(false, message);
  Reader r(message);
  std::uint8_t kind;
  if (!r.u8(kind)) return;
  switch (static_cast<Ev>(kind)) {
    case Ev::Connected: {
      std::uint32_t base;
      if (!r.u32(base)) break;
      serverTimeBase_ = base;
      state_ = ConnectionState::Connected;
      notify([](Callbacks& c) { c.onConnectedToNet(); });
      notify([](Callbacks& c) { c.onConnectedToMaster(); });
      return;
    }
    case Ev::ConnectFailed: {
      std::int32_t cause;
      if (!r.i32(cause)) break;
      state_ = ConnectionState::Disconnected;
      const auto c = static_cast<DisconnectCause>(cause);
      if (c == DisconnectCause::MaxCcuReached) notify([](Callbacks& l) { l.onNetMaxCccuReached(); });
      notify([c](Callbacks& l) { l.onFailedToConnectToNet(c); });
      return;
    }
    case Ev::CustomAuthFailed: {
      std::string message;
      if (!r.str(message)) break;
      state_ = ConnectionState::Disconnected;
      notify([&](Callbacks& l) { l.onCustomAuthenticationFailed(message); });
      notify([](Callbacks& l) { l.onDisconnectedFromNet(); });
      return;
    }
    case Ev::Disconnected: {
      std::int32_t cause;
      if (!r.i32(cause)) break;
      // The room is left first, so listeners get onLeftRoom before the connection callbacks and
      // while state_ is not yet Disconnected.
      if (inRoom()) leftRoom();
      inLobby_ = false;
      state_ = ConnectionState::Disconnected;
      const auto c = static_cast<DisconnectCause>(cause);
      if (c != DisconnectCause::None) notify([c](Callbacks& l) { l.onConnectionFail(c); });
      notify([](Callbacks& l) { l.onDisconnectedFromNet(); });
      return;
    }
    case Ev::JoinedLobby:
      inLobby_ = true;
      notify([](Callbacks& l) { l.onJoinedLobby(); });
      return;
    case Ev::LeftLobby:
      inLobby_ = false;
      notify([](Callbacks& l) { l.onLeftLobby(); });
      return;
    case Ev::RoomList:
    case Ev::RoomListUpdate: {
      std::uint32_t n;
      if (!proto::readCount(r, n, 15)) break;
      std::vector<RoomInfo> rooms(n);
      bool ok = true;
      // Once one entry fails, the rest are not read. roomList_ is replaced only when all entries
      // were read, so a damaged message leaves the old list in place.
      for (auto& info : rooms) ok = ok && proto::readRoomInfo(r, info);
      if (!ok) break;
      roomList_ = std::move(rooms);
      if (static_cast<Ev>(kind) == Ev::RoomList) notify([](Callbacks& l) { l.onReceivedRoomList(); });
      else notify([](Callbacks& l) { l.onReceivedRoomListUpdate(); });
      return;
    }
    // The handlers also return early for reasons that are no format error, such as an unknown
    // view. r.ok() tells the two apart, so only a failed read is reported as malformed.
    case Ev::Joined: handleJoined(r); if (r.ok()) return; break;
    case Ev::CreateFailed:
    case Ev::JoinFailed:
    case Ev::RandomJoinFailed: {
      std::int32_t errorCode;
      std::string text;
      if (!r.i32(errorCode) || !r.str(text)) break;
      const auto ev = static_cast<Ev>(kind);
      notify([&](Callbacks& l) {
        if (ev == Ev::CreateFailed) l.onNetCreateRoomFailed(errorCode, text);
        else if (ev == Ev::JoinFailed) l.onNetJoinRoomFailed(errorCode, text);
        else l.onNetRandomJoinFailed(errorCode, text);
      });
      return;
    }
    case Ev::LeftRoom:
      if (inRoom()) leftRoom();
      return;
    case Ev::PlayerEntered: {
      auto p = std::make_shared<Player>();
      if (!proto::readPlayer(r, *p)) break;
      // A well-formed room event may still arrive after the room was left; it is dropped without a
      // warning.
      if (!room_) return;
      room_->players.push_back(p);
      refreshMasterFlags();
      // A newcomer needs the whole state, not only what changes from now on.
      for (auto& [id, v] : views_) v->sentOnce_ = false;
      notify([&](Callbacks& l) { l.onNetPlayerConnected(p); });
      return;
    }
    case Ev::PlayerLeft: {
      std::int32_t actor;
      if (!r.i32(actor)) break;
      if (!room_) return;
      auto p = player(actor);
      if (!p) return;
      // The local p keeps the player alive for the callback after the removal. masterActor is not
      // touched here, even if the master left; that waits for MasterSwitched.
      std::erase(room_->players, p);
      notify([&](Callbacks& l) { l.onNetPlayerDisconnected(p); });
      return;
    }
    case Ev::MasterSwitched: {
      std::int32_t actor;
      if (!r.i32(actor)) break;
      if (!room_) return;
      room_->masterActor = actor;
      refreshMasterFlags();
      auto p = player(actor);
      notify([&](Callbacks& l) { l.onMasterClientSwitched(p); });
      return;
    }
    case Ev::Rpc: handleRpc(r); if (r.ok()) return; break;
    case Ev::Serialize: handleSerialize(r); if (r.ok()) return; break;
    case Ev::Instantiate: handleInstantiate(r); if (r.ok()) return; break;
    case Ev::Destroy: {
      std::int32_t id;
      if (!r.i32(id)) break;
      // Needs the first view of a creation, so an identifier of a scene view or of a further view
      // destroys nothing. An object already gone here is ignored as well.
      if (auto* v = view(id); v && v->instantiationId == id && inRoom()) destroyLocal(v->gameObject());
      return;
    }
    case Ev::OwnershipRequest: handleOwnershipRequest(r); if (r.ok()) return; break;
    case Ev::OwnershipChanged: handleOwnershipChanged(r); if (r.ok()) return; break;
    case Ev::RoomPropertiesChanged: {
      Properties changes;
      if (!proto::readProperties(r, changes)) break;
      if (!room_) return;
      mergeProperties(room_->options.customRoomProperties, changes);
      notify([&](Callbacks& l) { l.onNetCustomRoomPropertiesChanged(changes); });
      return;
    }
    case Ev::PlayerPropertiesChanged: {
      std::int32_t actor;
      Properties changes;
      if (!r.i32(actor) || !proto::readProperties(r, changes)) break;
      if (!room_) return;
      auto p = player(actor);
      if (p) mergeProperties(p->customProperties, changes);
      // Listeners are told even when the actor is not in the room; p is null then and nothing was
      // merged.
      notify([&](Callbacks& l) { l.onNetPlayerPropertiesChanged(p, changes); });
      return;
    }
    case Ev::FriendList: {
      std::uint32_t n;
      if (!proto::readCount(r, n, 9)) break;
      std::vector<FriendInfo> list(n);
      bool ok = true;
      for (auto& f : list) {
        // Starts at zero because after a failed entry the chain below no longer reads it, yet the
        // next line still uses it.
        std::uint8_t online = 0;
        ok = ok && r.str(f.userId) && r.u8(online) && r.str(f.room);
        f.isOnline = online != 0;
      }
      if (!ok) break;
      friends_ = std::move(list);
      notify([](Callbacks& l) { l.onUpdatedFriendList(); });
      return;
    }
    default:
      world_.log.warning("net: dropped a message of unknown kind " + std::to_string(kind));
      return;
  }
  world_.log.warning("net: dropped a malformed message (kind " + std::to_string(kind) + ")");
}

void Client::handleJoined(Reader& r) {
  // The room is built in a local variable and moved into room_ only after the last player has been
  // read, so a message cut short does not replace the current room.
  std::uint8_t created;
  Room room;
  std::int32_t localActor, master;
  std::uint32_t n;
  if (!r.u8(created) || !r.str(room.name) || !proto::readRoomOptions(r, room.options) || !r.i32(localActor) ||
      !r.i32(master) || !proto::readCount(r, n, 16))
    return;
  for (std::uint32_t i = 0; i < n; ++i) {
    auto p = std::make_shared<Player>();
    if (!proto::readPlayer(r, *p)) return;
    if (p->actorNumber == localActor) {
      // The local player stays the same object before, in and after rooms.
      local_->actorNumber = localActor;
      local_->customProperties = std::move(p->customProperties);
      p = local_;
    }
    room.players.push_back(std::move(p));
  }
  room.masterActor = master;
  room_ = std::move(room);
  inLobby_ = false;
  nextViewSlot_ = 1;
  // Zero makes the first sendUpdates() in the room due at once instead of after an interval left
  // from an earlier room.
  nextSerialize_ = 0;
  refreshMasterFlags();
  // The creator gets both callbacks, creation first.
  if (created) notify([](Callbacks& l) { l.onCreatedRoom(); });
  notify([](Callbacks& l) { l.onJoinedRoom(); });
}

void Client::leftRoom() {
  // Networked creations belong to the room: they go with it. Scene views stay, unowned.
  std::vector<GameObject*> created;
  for (auto& [id, v] : views_) {
    // Only gathered here, because destroyLocal() erases from views_ and would invalidate this
    // loop. Matching the key picks one view per creation, so no creation is destroyed twice.
    if (v->instantiationId != 0 && v->instantiationId == id) created.push_back(&v->gameObject());
    else if (v->isSceneView()) v->ownerActorNr = 0;
  }
  for (auto* go : created) destroyLocal(*go);
  room_.reset();
  // Listeners are told last, when the room is gone and the local player has been reset, so
  // onLeftRoom sees the final state.
  local_->actorNumber = -1;
  local_->isMasterClient = false;
  local_->customProperties.clear();
  notify([](Callbacks& l) { l.onLeftRoom(); });
}

void Client::handleRpc(Reader& r) {
  std::int32_t sender, time, viewId;
  std::string_view method;
  if (!r.i32(sender) || !r.i32(time) || !r.i32(viewId) || !r.str(method) || !readValues(r, args_)) return;
  if (!room_) return;
  NetworkView* v = view(viewId);
  if (!v || !v->alive()) {
    world_.log.warning("net: remote call '" + std::string(method) + "' for view " + std::to_string(viewId) +
                       ", which does not exist on this device");
    return;
  }
  const MessageInfo info{time, player(sender), v};
  const std::span<const Value> args(args_);
  bool handled = false, bad = false;
  // The call is offered to each living receiver on the view's object, even after one has handled
  // it. Wrong arguments from one receiver are reported although another handled the call; the
  // missing-method error appears only if none did either.
  auto offer = [&](Behaviour& b) {
    switch (b.onRpc(method, args, info)) {
      case RpcResult::Handled: handled = true; break;
      case RpcResult::BadArguments: bad = true; break;
      case RpcResult::NotMine: break;
    }
  };
  // The receivers may destroy things: hold the object while offering.
  auto keep = v->gameObject().sharedFromThis();
  if (auto it = receivers_.find(keep.get()); it != receivers_.end()) {
    // By index: a receiver may wake another (removals wait for the end of the frame).
    auto& list = it->second;
    for (std::size_t i = 0; i < list.size(); ++i)
      if (list[i]->alive()) offer(*list[i]);
  }
  if (bad)
    world_.log.error("net: remote call '" + std::string(method) + "' for '" + keep->name + "' (view " +
                     std::to_string(viewId) + ") came with arguments of the wrong kind");
  else if (!handled)
    world_.log.error("net: remote call '" + std::string(method) + "' found no method of that name on '" + keep->name +
                     "' (view " + std::to_string(viewId) + ")");
}

void Client::handleSerialize(Reader& r) {
  std::int32_t sender, time, viewId;
  if (!r.i32(sender) || !r.i32(time) || !r.i32(viewId)) return;
  if (!room_) return;
  NetworkView* v = view(viewId);
  if (!v || !v->alive()) return;  // not (yet, or no longer) here: updates are not kept
  // Unreliable updates may arrive out of order: one stamped before the last taken from the
  // same sender is stale and would move the copy back.
  const auto stamp = static_cast<std::uint32_t>(time);
  // The difference is taken unsigned and read as signed, so it survives the wrap of the clock.
  // After 1000, a stamp of 990 gives -10 and is dropped; after 4294967290, a stamp of 5 gives 11
  // and is taken. Equal stamps pass, and a different sender is not compared at all, since a new
  // owner starts its own sequence.
  if (v->lastUpdateSender_ == sender && static_cast<std::int32_t>(stamp - v->lastUpdateTime_) < 0) return;
  v->lastUpdateSender_ = sender;
  v->lastUpdateTime_ = stamp;
  // A reader of its own keeps a mismatch in the observed data apart from the message header. It is
  // reported below, once per view, rather than as a malformed message by onMessage().
  Reader body(r.rest());
  Stream s(body);
  const MessageInfo info{time, player(sender), v};
  for (std::size_t i = 0; i < v->observedCount() && body.ok(); ++i) {
    auto* c = v->observed(i);
    if (!c) continue;
    if (auto* o = dynamic_cast<Observable*>(c)) {
      o->onSerializeNetworkView(s, info);
    } else if (auto* t = dynamic_cast<engine::Transform*>(c)) {
      engine::Vector3 p;
      engine::Quaternion q;
      // Both values must be read before either is stored, so a short update does not move the
      // object without turning it.
      if (body.readVector3(p) && body.readQuaternion(q)) {
        t->localPosition = p;
        t->localRotation = q;
      }
    }
  }
  if (!body.ok() && !v->reportedBadUpdate_) {
    v->reportedBadUpdate_ = true;  // once per view: updates come several times a second
    world_.log.warning("net: an update of " + v->toString() +
                       " does not match what this device's view observes; reading stopped there");
  }
}

void Client::handleInstantiate(Reader& r) {
  std::int32_t sender, time, group;
  std::string prefab;
  engine::Vector3 pos;
  engine::Quaternion rot;
  std::uint32_t n;
  if (!r.i32(sender) || !r.i32(time) || !r.str(prefab) || !r.f32(pos.x) || !r.f32(pos.y) || !r.f32(pos.z) ||
      !r.f32(rot.x) || !r.f32(rot.y) || !r.f32(rot.z) || !r.f32(rot.w) || !r.i32(group) || !proto::readCount(r, n, 4))
    return;
  std::vector<int> ids(n);
  for (auto& id : ids) {
    std::int32_t v;
    if (!r.i32(v)) return;
    id = v;
  }
  std::vector<Value> data;
  if (!readValues(r, data) || !room_ || ids.empty()) return;
  GameObject* go = createObject(prefab, pos, rot);
  if (!go) return;
  if (!setUpViews(*go, ids, sender, group, data, prefab)) {
    // The object already exists when the count of views turns out wrong, so it is removed again
    // rather than left without identifiers.
    destroyLocal(*go);
    return;
  }
  callInstantiate(*go, MessageInfo{time, player(sender), view(ids.front())});
}

void Client::handleOwnershipRequest(Reader& r) {
  std::int32_t viewId, requester;
  if (!r.i32(viewId) || !r.i32(requester)) return;
  NetworkView* v = view(viewId);
  // Only the current owner decides. The requester may already have left, so who can be null: a
  // takeover is then ignored, while listeners still hear of a request and must check.
  if (!v || !v->isMine()) return;
  auto who = player(requester);
  switch (v->ownershipTransfer) {
    case OwnershipOption::Fixed: return;
    case OwnershipOption::Takeover:
      if (who) transferOwnership(*v, requester);
      return;
    case OwnershipOption::Request: notify([&](Callbacks& l) { l.onOwnershipRequest(v, who); }); return;
  }
}

void Client::handleOwnershipChanged(Reader& r) {
  std::int32_t viewId, owner;
  if (!r.i32(viewId) || !r.i32(owner)) return;
  NetworkView* v = view(viewId);
  if (!v) return;
  // The previous owner is looked up before the field is overwritten, as the callback needs both.
  auto previous = player(v->ownerActorNr);
  v->ownerActorNr = owner;
  // lastSent_ may stem from an earlier time of ownership here. If this device is now the owner,
  // the reset makes its next update go out in full even when nothing has changed.
  v->sentOnce_ = false;
  auto now = player(owner);
  notify([&](Callbacks& l) { l.onOwnershipTransfered(*v, now, previous); });
}

}  // namespace korvel::net
