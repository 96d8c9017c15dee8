/*
 * Turns network callbacks, connection changes and received calls into state-machine events, and
 * sends events to other devices as the calls "rpc" and "rpc_s". Most callbacks store what they
 * carry, then broadcast a fixed event name; players joining or leaving are queued, and update()
 * releases one per step. Received calls enter through onRpc(), which records the sender and then
 * broadcasts the event or hands it to the one fast machine found on waking. The last part finds
 * machines with synchronised variables and puts an FsmNetView between each observed one and its
 * network view.
 */
#include "korvel/network/net_proxy.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "korvel/network/net_object_proxy.hpp"
#include "korvel/engine/world.hpp"
#include "korvel/network/registration.hpp"

namespace korvel::network {

using engine::GameObject;
using engine::Value;
using fsm::Fsm;
using net::ConnectionState;
using net::MessageInfo;
using net::NetworkTarget;
using net::PlayerRef;
using net::RpcResult;

// The update hook drives the start-up check, the connection watch and the callback queue, so none
// of them runs without it. `eventTarget` starts as a broadcast to everyone, the sender and
// children included; the broadcasts below do not read it.
FsmNetProxy::FsmNetProxy() {
  useHooks(engine::kHookUpdate);
  eventTarget.target = fsm::FsmEventTarget::Target::BroadcastAll;
  eventTarget.excludeSelf = false;
  eventTarget.sendToChildren = true;
}

// The authentication result lives in the World's state and not in the component, so all proxies of
// one World report the same message and flag.
const std::string& FsmNetProxy::lastAuthenticationDebugMessage() const {
  return world().state<NetProxyShared>().lastAuthenticationDebugMessage;
}

bool FsmNetProxy::lastAuthenticationFailed() const { return world().state<NetProxyShared>().lastAuthenticationFailed; }

// Silenced by `debug` alone; the lines about remote calls depend on `LogMessageInfo` instead, and
// a few others are written whatever the two flags say.
void FsmNetProxy::say(const std::string& line) {
  if (debug) world().log.info(line);
}

// Interning gives the fixed local event names a key even if no machine has declared them yet.
// Names that arrive from other devices go through receivedEvent() instead, which does not add
// them.
void FsmNetProxy::broadcast(std::string_view event) {
  auto& system = fsm::FsmSystem::of(world());
  system.broadcast(system.events.intern(event));
}

// ---- start-up ----

void FsmNetProxy::whenAwake() {
  auto* fast = world().find(kFastObject);
  // Kept even when the object carries no state machine: received events then still name it as
  // their sender, while `playerFSM` stays empty and fast events fall back to the broadcast.
  rpcFast = fast ? fast->sharedFromThis() : engine::GameObjectRef{};
  if (auto* f = fast ? fast->getComponent<Fsm>() : nullptr)
    playerFSM = std::static_pointer_cast<Fsm>(f->shared_from_this());
  else
    world().log.warning("Fsm Net proxy: no scene object 'RPC_Fast' with a state machine: fast remote events go to "
                        "every state machine instead");
}

// Reports and changes nothing: the missing component is not added. It must sit on the same object
// as the machine, since parents and children are not searched.
void FsmNetProxy::startUpCheck() {
  for (auto* f : GetFsmsWithNetworkSynchedVariables())
    if (!f->gameObject().getComponent<FsmNetGameObjectProxy>())
      world().log.error("Missing FsmNetGameObjectProxy on GameObject '" + f->gameObject().name + "' with Fsm '" +
                        f->name + "' containing variables supposed to be synched over the network");
}

void FsmNetProxy::update() {
  // The check runs in the first frame step, once every state machine of the scene has started
  // (the runtime lists only started ones), before any of them has stepped.
  if (!checked_) {
    // Set before the check, which therefore runs once in the component's life; machines that
    // appear later are not covered by it.
    checked_ = true;
    startUpCheck();
  }
  // The connection event goes out before a queued player event of the same step.
  watchConnectionState();
  stepCallbackStack();
}

// Compares the client's state with the one seen on the previous step and broadcasts an event only
// on a difference. A state that is entered and left between two steps is therefore never
// announced: going from Disconnected through Connecting to Connected within one step yields just
// the CONNECTED event. A device without a client counts as Disconnected.
void FsmNetProxy::watchConnectionState() {
  auto* c = client();
  const auto now = c ? c->connectionState() : ConnectionState::Disconnected;
  if (now == lastConnectionState) return;
  say("Network.connectionState changed from '" + std::string(net::connectionStateName(lastConnectionState)) +
      "' to '" + std::string(net::connectionStateName(now)) + "'");
  // Stored after the log line, which still needs the old value, and before the broadcast, so that
  // a machine reacting to the event reads the new state.
  lastConnectionState = now;
  switch (now) {
    case ConnectionState::Disconnected: broadcast("NET / STATE : DISCONNECTED"); break;
    case ConnectionState::Connecting: broadcast("NET / STATE : CONNECTING"); break;
    case ConnectionState::Connected: broadcast("NET / STATE : CONNECTED"); break;
    case ConnectionState::Disconnecting: broadcast("NET / STATE : DISCONNECTING"); break;
    case ConnectionState::InitializingApplication: broadcast("NET / STATE : INITIALIZING APPLICATION"); break;
  }
}

// Takes the newest entry first and only one per step. If players A and B connect in the same
// frame, B is announced in the next step and A in the one after, provided nothing else is queued
// meanwhile.
void FsmNetProxy::stepCallbackStack() {
  if (NetCallbacksStack.empty()) return;
  // The entry is moved out and removed before the broadcast, so this step keeps its own hold on it
  // and callbacks queued in reaction to the event do not disturb it.
  const auto entry = std::move(NetCallbacksStack.back());
  NetCallbacksStack.pop_back();
  // Must precede the broadcast: machines find out which player the event is about by reading this
  // field.
  lastMessageNetPlayer = entry->Player;
  world().log.info("Processing Callback Stack: " + entry->CallbackEvent + "\nfor player:" + net::playerText(entry->Player));
  broadcast(entry->CallbackEvent);
}

// ---- callbacks ----

void FsmNetProxy::onCustomAuthenticationFailed(const std::string& message) {
  // Both values are stored before the event goes out, so a machine that handles it can already
  // read the reason.
  auto& shared = world().state<NetProxyShared>();
  shared.lastAuthenticationDebugMessage = message;
  shared.lastAuthenticationFailed = true;
  say("Fsm Net proxy: OnCustomAuthenticationFailed: " + message);
  broadcast("NET / CUSTOM AUTHENTICATION FAILED");
}

// Queued and not broadcast at once, because `lastMessageNetPlayer` holds a single player. With one
// entry per step each event goes out beside its own player, even when several join together.
void FsmNetProxy::onNetPlayerConnected(const PlayerRef& player) {
  say("Fsm Net proxy: OnNetPlayerConnected: " + net::playerText(player));
  NetCallbacksStack.push_back(std::make_shared<NetCallbackInfo>(player, "NET / NET PLAYER CONNECTED"));
}

void FsmNetProxy::onNetPlayerDisconnected(const PlayerRef& player) {
  say("Fsm Net proxy:OnPlayerDisconnected: " + net::playerText(player));
  NetCallbacksStack.push_back(std::make_shared<NetCallbackInfo>(player, "NET / NET PLAYER DISCONNECTED"));
}

void FsmNetProxy::onJoinedRoom() {
  say("Fsm Net proxy:OnJoinedRoom: " + fmt::format("{}", static_cast<float>(world().time.timeSinceLevelLoad)));
  // Sends the event to each machine in turn through BroadCastToAll() and not through the system's
  // broadcast, which the other callbacks use.
  BroadCastToAll(world(), fsm::FsmSystem::of(world()).events.intern("NET / JOINED ROOM"));
  world().log.info("post NET / JOINED ROOM broadcasting");
}

void FsmNetProxy::onCreatedRoom() {
  say("Fsm Net proxy:OnCreatedRoom: ");
  broadcast("NET / CREATED ROOM");
}

void FsmNetProxy::onNetCreateRoomFailed(int, const std::string&) {
  say("Fsm Net proxy:OnNetCreateRoomFailed");
  broadcast("NET / NET CREATE ROOM FAILED");
}

void FsmNetProxy::onNetJoinRoomFailed(int, const std::string&) {
  say("Fsm Net proxy:OnNetJoinRoomFailed");
  broadcast("NET / NET JOIN ROOM FAILED");
}

void FsmNetProxy::onNetRandomJoinFailed(int, const std::string&) {
  say("Fsm Net proxy:OnNetRandomJoinFailed");
  broadcast("NET / NET RANDOM JOIN FAILED");
}

void FsmNetProxy::onLeftRoom() {
  say("Fsm Net proxy:OnLeftRoom (local)");
  broadcast("NET / LEFT ROOM");
}

void FsmNetProxy::onReceivedRoomList() {
  say("Fsm Net proxy:OnReceivedRoomList");
  broadcast("NET / RECEIVED ROOM LIST");
}

void FsmNetProxy::onReceivedRoomListUpdate() {
  say("Fsm Net proxy:OnReceivedRoomListUpdate");
  broadcast("NET / RECEIVED ROOM LIST UPDATE");
}

void FsmNetProxy::onMasterClientSwitched(const PlayerRef& player) {
  say("Fsm Net proxy:OnMasterClientSwitched: " + net::playerText(player));
  // Set directly and not queued, so this event can overtake player events still waiting in the
  // stack.
  lastMessageNetPlayer = player;
  broadcast("NET / MASTER CLIENT SWITCHED");
}

void FsmNetProxy::onConnectedToNet() {
  say("Fsm Net proxy:OnConnectedToNet");
  broadcast("NET / CONNECTED TO NET");
}

void FsmNetProxy::onConnectedToMaster() {
  say("Fsm Net proxy:OnConnectedToMaster");
  broadcast("NET / CONNECTED TO MASTER");
}

void FsmNetProxy::onDisconnectedFromNet() {
  say("Fsm Net proxy:OnDisconnectedFromNet");
  broadcast("NET / DISCONNECTED FROM NET");
}

void FsmNetProxy::onConnectionFail(net::DisconnectCause cause) {
  say("Fsm Net proxy:OnConnectionFail " + net::disconnectCauseName(cause));
  // Stored ahead of the event so that its handlers can read the cause; onFailedToConnectToNet()
  // shares the field, which keeps the latest of either.
  lastDisconnectCause = cause;
  broadcast("NET / CONNECTION FAIL");
}

void FsmNetProxy::onFailedToConnectToNet(net::DisconnectCause cause) {
  say("Fsm Net proxy:OnFailedToConnectToNet " + net::disconnectCauseName(cause));
  lastDisconnectCause = cause;
  broadcast("NET / FAILED TO CONNECT TO NET");
}

void FsmNetProxy::onJoinedLobby() {
  say("Fsm Net proxy:OnJoinedLobby");
  broadcast("NET / JOINED LOBBY");
}

void FsmNetProxy::onLeftLobby() {
  say("Fsm Net proxy:OnLeftLobby");
  broadcast("NET / LEFT LOBBY");
}

void FsmNetProxy::onNetMaxCccuReached() {
  say("Fsm Net proxy:OnNetMaxCccuReached");
  broadcast("NET / MAX CCCU REACHED");
}

void FsmNetProxy::onNetCustomRoomPropertiesChanged(const net::Properties&) {
  say("Fsm Net proxy:OnNetCustomRoomPropertiesChanged");
  broadcast("NET / CUSTOM ROOM PROPERTIES CHANGED");
}

void FsmNetProxy::onNetPlayerPropertiesChanged(const PlayerRef& player, const net::Properties&) {
  say("Fsm Net proxy:OnNetPlayerPropertiesChanged:" + net::playerText(player));
  lastMessageNetPlayer = player;  // none when the callback names no known player
  broadcast("NET / PLAYER PROPERTIES CHANGED");
}

void FsmNetProxy::onUpdatedFriendList() {
  say("Fsm Net proxy:OnUpdatedFriendList ");
  broadcast("NET / FRIEND LIST UPDATED");
}

// A request without a view or a known requester is logged and otherwise ignored.
void FsmNetProxy::onOwnershipRequest(net::NetworkView* view, const PlayerRef& requester) {
  say("OnOwnershipRequest(): Player " + net::playerText(requester) + " requests ownership of: " +
      (view ? view->toString() : std::string()) + ".");
  // Granted to whoever asks; the hub applies it only because this device owns the view, and
  // only for a player of the room.
  if (view && requester) view->transferOwnership(requester->actorNumber);
}

// ---- sending ----

bool FsmNetProxy::sendRpc(std::string_view method, std::span<const Value> args, NetworkTarget target,
                          const net::Player* player) {
  // Every send passes through here and needs both a client and a network view on this object. If
  // either is missing the call is dropped with an error in the log that says which one, the client
  // being named first.
  auto* c = client();
  auto* v = networkView();
  if (!c || !v) {
    world().log.error("FsmNetProxy on '" + gameObject().name +
                      (c ? "' has no NetworkView" : "': this device has no network client") +
                      ": remote events cannot be sent");
    return false;
  }
  // A given player takes precedence and `target` is then ignored.
  return player ? c->rpc(*v, method, *player, args) : c->rpc(*v, method, target, args);
}

// The method name and the argument list must match what onRpc() unpacks on the other side: "rpc"
// carries the event name alone, "rpc_s" the name and then the text. Event "OPEN" with text "door"
// travels as "rpc_s" with {"OPEN", "door"}.
void FsmNetProxy::NetRpcBroacastFsmEvent(NetworkTarget target, const std::string& globalEventName) {
  if (LogMessageInfo)
    world().log.info("RPC to send global Fsm Event:" + globalEventName + " to target:" +
                     std::string(net::networkTargetName(target)));
  const Value args[] = {Value(globalEventName)};
  sendRpc("rpc", args, target, nullptr);
}

void FsmNetProxy::NetRpcBroacastFsmEventWithString(NetworkTarget target, const std::string& globalEventName,
                                                   const std::string& stringData) {
  if (LogMessageInfo)
    world().log.info("RPC to send string:" + stringData + "  with global Fsm Event:" + globalEventName +
                     " to target:" + std::string(net::networkTargetName(target)));
  const Value args[] = {Value(globalEventName), Value(stringData)};
  sendRpc("rpc_s", args, target, nullptr);
}

void FsmNetProxy::NetRpcBroadcastFsmEvent(const net::Player& target, const std::string& globalEventName) {
  if (LogMessageInfo)
    world().log.info("RPC to send global Fsm Event:" + globalEventName + " to player:" + target.toString());
  const Value args[] = {Value(globalEventName)};
  // `All` merely fills the parameter here; the player pointer decides who receives the call.
  sendRpc("rpc", args, NetworkTarget::All, &target);
}

void FsmNetProxy::NetRpcFsmBroadcastEventWithString(const net::Player& target, const std::string& globalEventName,
                                                    const std::string& stringData) {
  if (LogMessageInfo)
    world().log.info("RPC to send string:" + stringData + " with global Fsm Event:" + globalEventName +
                     " to player:" + target.toString());
  const Value args[] = {Value(globalEventName), Value(stringData)};
  sendRpc("rpc_s", args, NetworkTarget::All, &target);
}

// ---- receiving ----

fsm::EventDataRef FsmNetProxy::dataFromFast(std::string stringData) {
  // Each received event gets fresh data whose sender is the fast-event object, or an empty
  // reference when the scene has none. The device that really sent it is found in
  // `lastMessageNetPlayer`.
  auto d = std::make_shared<fsm::EventData>();
  d->stringData = std::move(stringData);
  d->sentBy = rpcFast;
  return d;
}

// Remembers the last name and its key, so a run of the same event costs one lookup. A failed
// lookup is not trusted as a cached answer: the name is searched again each time, so it starts
// working once a machine declares it.
fsm::EventId FsmNetProxy::receivedEvent(const std::string& name) {
  // Names from other devices are only looked up: a name no machine here declared adds nothing
  // to the World's table (and could not cause a transition anyway).
  if (lastEventId_ == fsm::kNoEvent || name != lastEventName_) {
    lastEventName_ = name;
    lastEventId_ = fsm::FsmSystem::of(world()).events.find(name);
  }
  return lastEventId_;
}

// Unpacks the two calls this component knows. Wrong arguments are refused before anything is
// logged or stored, and any other method name is answered with NotMine.
net::RpcResult FsmNetProxy::onRpc(std::string_view method, std::span<const Value> args, const MessageInfo& info) {
  if (method == "rpc") {
    const std::string* name;
    if (!net::rpcArgs(args, name)) return RpcResult::BadArguments;
    rpc(*name, info);
    return RpcResult::Handled;
  }
  if (method == "rpc_s") {
    const std::string *name, *text;
    if (!net::rpcArgs(args, name, text)) return RpcResult::BadArguments;
    rpc_s(*name, *text, info);
    return RpcResult::Handled;
  }
  return RpcResult::NotMine;
}

void FsmNetProxy::rpc(const std::string& globalEventName, const MessageInfo& info) {
  if (LogMessageInfo) world().log.info(net::playerText(info.sender));
  // Updated even if the event name turns out to be unknown here and nothing is broadcast.
  lastMessageNetPlayer = info.sender;
  const auto event = receivedEvent(globalEventName);
  if (event == fsm::kNoEvent) return;
  fsm::FsmSystem::of(world()).broadcast(event, dataFromFast());
}

// Delivers the event either to the fast machine alone or to every machine. The first needs the
// name to be in `rpcFastNames`, compared whole and case-sensitively, and `playerFSM` to be still
// alive; if one of these fails, the broadcast is used.
void FsmNetProxy::rpc_s(const std::string& globalEventName, const std::string& stringData, const MessageInfo& info) {
  if (LogMessageInfo)
    world().log.info((info.sender ? info.sender->nickName : std::string()) + " sent RPC string:" + stringData +
                     " from Fsm Event:" + globalEventName);
  lastMessageNetPlayer = info.sender;
  const auto event = receivedEvent(globalEventName);
  if (event == fsm::kNoEvent) return;
  auto data = dataFromFast(stringData);
  const bool fast = std::find(rpcFastNames.begin(), rpcFastNames.end(), globalEventName) != rpcFastNames.end();
  auto target = playerFSM.lock();
  if (fast && target && target->alive()) {
    // The return that follows keeps a fast event from also being broadcast, and makes it sound to
    // move `data` in both places.
    target->sendEvent(event, std::move(data));
    return;
  }
  // Without the fast-event object the event still arrives, at every state machine.
  fsm::FsmSystem::of(world()).broadcast(event, std::move(data));
}

// ---- state machines with synchronised variables ----

void FsmNetProxy::BroadCastToAll(engine::World& world, fsm::EventId fsmEvent) {
  // Walks a copy of the list, so machines added while events are being sent do not alter the loop;
  // one that has died in the meantime is skipped.
  const auto snapshot = fsm::FsmSystem::of(world).all();
  for (auto* f : snapshot)
    if (f->alive()) f->sendEvent(fsmEvent);
}

// False is returned for a null object only. A missing FsmNetGameObjectProxy is logged as an error,
// but the result is still true, so callers cannot learn of it from the return value.
bool FsmNetProxy::ValidatePreFlightCheckOnGameObject(GameObject* go) {
  if (!go) return false;
  if (!go->getComponent<FsmNetGameObjectProxy>())
    world().log.error(
        "Instanciating a GameObject with realtime network require that you add a 'FsmNetGameObjectProxy' component "
        "to the gameObject");
  return true;
}

// True as soon as one variable of a listed kind is marked for synchronisation; the order of the
// kinds has no effect on the result.
bool FsmNetProxy::HasFsmNetworkingSynchVariables(const Fsm& fsm) {
  using engine::VarType;
  // Rectangles are not consulted here (the synchronisation itself carries them).
  for (VarType kind : {VarType::Float, VarType::Int, VarType::Vector2, VarType::Vector3, VarType::Quaternion,
                       VarType::Color, VarType::Bool, VarType::String})
    for (auto& v : fsm.variables())
      if (v->type == kind && v->networkSync) return true;
  return false;
}

// Searches the whole World, whereas the overload taking an object looks at that object and its
// active descendants. Each machine is listed once, in the order it was met.
std::vector<Fsm*> FsmNetProxy::GetFsmsWithNetworkSynchedVariables() const {
  std::vector<Fsm*> out;
  for (auto* f : fsm::FsmSystem::of(world()).all())
    if (HasFsmNetworkingSynchVariables(*f) && std::find(out.begin(), out.end(), f) == out.end()) out.push_back(f);
  return out;
}

namespace {
// `go` and its descendants that are active in the scene, depth first.
template <class F>
void eachActive(GameObject& go, F&& f) {
  // An inactive object ends the walk for its whole branch, so nothing below it is visited.
  if (!go.alive() || !go.activeInHierarchy()) return;
  f(go);
  for (std::size_t i = 0; i < go.children().size(); ++i) eachActive(*go.children()[i], f);
}
}  // namespace

// Reads the components directly and not the runtime's list, so machines that have not started yet
// are found too.
std::vector<Fsm*> FsmNetProxy::GetFsmsWithNetworkSynchedVariables(GameObject& go) {
  std::vector<Fsm*> out;
  eachActive(go, [&](GameObject& o) {
    for (auto* f : o.getComponents<Fsm>())
      if (HasFsmNetworkingSynchVariables(*f) && std::find(out.begin(), out.end(), f) == out.end()) out.push_back(f);
  });
  return out;
}

// Works in two passes over the active part of the object's tree. The first logs an error for each
// synchronised machine that no view observes, and repairs nothing. The second replaces each
// observed machine that has synchronised variables by a new FsmNetView, so that its variables are
// sent.
void FsmNetProxy::SanitizeGameObject(GameObject* go) {
  if (!go) return;
  std::vector<net::NetworkView*> views;
  eachActive(*go, [&](GameObject& o) {
    for (auto* v : o.getComponents<net::NetworkView>()) views.push_back(v);
  });
  const auto synched = GetFsmsWithNetworkSynchedVariables(*go);
  world().log.info("found fsm to observe : " + std::to_string(synched.size()));

  for (auto* f : synched) {
    bool observed = false;
    // Once a match is found the inner condition fails at once, so the remaining views are passed
    // over without being searched.
    for (auto* v : views)
      for (std::size_t i = 0; i < v->observedCount() && !observed; ++i) observed = v->observed(i) == f;
    if (!observed)
      world().log.error(fmt::format(
          "Fsm component '{0}' on gameObject '{1}' has variable checked for network synching, but no NetView "
          "component is observing this fsm",
          f->name, f->gameObject().name));
  }
  // Every position of every list is visited: an observed state machine at any place is
  // switched, so what counts as observed above is also what gets synchronised.
  for (auto* v : views)
    for (std::size_t i = 0; i < v->observedCount(); ++i) {
      // A position holding anything but a state machine, such as an FsmNetView from an earlier
      // call, gives null here and is left as it is.
      auto* f = dynamic_cast<Fsm*>(v->observed(i));
      if (!f || std::find(synched.begin(), synched.end(), f) == synched.end()) continue;
      // Added to the object that carries the network view, which need not be the one that carries
      // the machine. Each replaced position gets its own FsmNetView.
      auto& netView = v->gameObject().addComponent<FsmNetView>();
      world().log.info("switching observed <" + std::to_string(i) + ">");
      // The variable table is built before the view is told to observe the new component, so it is
      // never observed with an empty observed machine.
      netView.setObserved(f);
      v->setObserved(i, netView);
    }
}

// ---- registration ----

void FsmNetProxy::describe(engine::ComponentBuilder<FsmNetProxy>& b) {
  // Builds a new array on each read, oldest entry first; the last item is the one the next step
  // will process.
  b.property("NetCallbacksStack", [](const FsmNetProxy& p) {
    engine::ArrayValue stack{engine::VarType::Object, {}};
    for (auto& e : p.NetCallbacksStack) stack.items.emplace_back(engine::ObjectRef(e));
    return stack;
  });
  b.field("debug", &FsmNetProxy::debug);
  b.property("lastConnectionState", [](const FsmNetProxy& p) { return p.lastConnectionState; });
  b.property("lastMessageNetPlayer", [](const FsmNetProxy& p) { return engine::ObjectRef(p.lastMessageNetPlayer); });
  b.property("lastDisconnectCause", [](const FsmNetProxy& p) { return p.lastDisconnectCause; });
  b.property("lastAuthenticationDebugMessage", [](const FsmNetProxy& p) { return p.lastAuthenticationDebugMessage(); });
  b.property("lastAuthenticationFailed", [](const FsmNetProxy& p) { return p.lastAuthenticationFailed(); });
  b.property("rpcFast", [](const FsmNetProxy& p) { return p.rpcFast; });
  b.field("rpcFastNames", &FsmNetProxy::rpcFastNames);
  // A machine that is gone or no longer alive is shown as an empty reference.
  b.property("playerFSM", [](const FsmNetProxy& p) {
    auto f = p.playerFSM.lock();
    return f && f->alive() ? engine::ObjectRef(f) : engine::ObjectRef();
  });
  b.property("eventTarget", [](const FsmNetProxy& p) { return p.eventTarget; });
  b.field("LogMessageInfo", &FsmNetProxy::LogMessageInfo);
  // Only the two senders that take a group target are registered by name; those addressed to a
  // single player are reachable from C++ alone.
  b.method("NetRpcBroacastFsmEvent", &FsmNetProxy::NetRpcBroacastFsmEvent);
  b.method("NetRpcBroacastFsmEventWithString", &FsmNetProxy::NetRpcBroacastFsmEventWithString);
}

// The enumerations are registered with the component because its properties and methods use them
// as types.
void registerNetProxy(fsm::Catalogue& c) {
  c.component<FsmNetProxy>();
  c.enumeration<net::ConnectionState>();
  c.enumeration<net::DisconnectCause>();
  c.enumeration<net::NetworkTarget>();
}

}  // namespace korvel::network
