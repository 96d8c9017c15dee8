#pragma once
// FsmNetProxy: the one scene component between the networking client and the state machines.
// Every client callback becomes a named global event; connection-state changes are watched
// each frame; player arrivals and departures wait on a stack and are raised one per frame;
// state-machine events travel to other players as the remote calls "rpc" and "rpc_s".
// It lives on the scene object named "Fsm Net Proxy", beside its own network view.

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "korvel/engine/reflection.hpp"
#include "korvel/fsm/fsm.hpp"
#include "korvel/net/network_view.hpp"


namespace korvel::network {

inline constexpr std::string_view kNetProxyObject = "Fsm Net Proxy";
inline constexpr std::string_view kFastObject = "RPC_Fast";

// A deferred player-connection callback. An engine object, so that state machines can read the
// stack through the proxy's fields.
class NetCallbackInfo final : public engine::Object {
 public:
  NetCallbackInfo(net::PlayerRef player, std::string callbackEvent)
      : Player(std::move(player)), CallbackEvent(std::move(callbackEvent)) {}
  std::string className() const override { return "NetCallbackInfo"; }
  net::PlayerRef Player;
  std::string CallbackEvent;
};

// What the proxy keeps for the life of the process: per device, shared by every instance.
struct NetProxyShared {
  explicit NetProxyShared(engine::World&) {}
  std::string lastAuthenticationDebugMessage;
  bool lastAuthenticationFailed = false;
};

class FsmNetProxy final : public net::Behaviour {
 public:
  FsmNetProxy();

  std::vector<std::shared_ptr<NetCallbackInfo>> NetCallbacksStack;  // last in, first out
  bool debug = true;
  net::ConnectionState lastConnectionState = net::ConnectionState::Disconnected;
  net::PlayerRef lastMessageNetPlayer;
  net::DisconnectCause lastDisconnectCause = net::DisconnectCause::None;
  engine::GameObjectRef rpcFast;
  std::vector<std::string> rpcFastNames = {"RPC/Fire",     "RPC/Dead", "RPC/Swap",      "RPC/Reload",
                                           "RPC/FireTank", "RPC/Chat", "RPC/KillPlayer"};
  std::weak_ptr<fsm::Fsm> playerFSM;
  fsm::FsmEventTarget eventTarget;
  bool LogMessageInfo = false;

  const std::string& lastAuthenticationDebugMessage() const;
  bool lastAuthenticationFailed() const;

  // Sending state-machine events to other players through the proxy's own network view.
  void NetRpcBroacastFsmEvent(net::NetworkTarget target, const std::string& globalEventName);
  void NetRpcBroacastFsmEventWithString(net::NetworkTarget target, const std::string& globalEventName,
                                        const std::string& stringData);
  void NetRpcBroadcastFsmEvent(const net::Player& target, const std::string& globalEventName);
  void NetRpcFsmBroadcastEventWithString(const net::Player& target, const std::string& globalEventName,
                                         const std::string& stringData);

  // Receiving them.
  void rpc(const std::string& globalEventName, const net::MessageInfo& info);
  void rpc_s(const std::string& globalEventName, const std::string& stringData, const net::MessageInfo& info);
  net::RpcResult onRpc(std::string_view method, std::span<const engine::Value> args,
                       const net::MessageInfo& info) override;

  // Sends the event to every state machine alive now, in the runtime's order.
  static void BroadCastToAll(engine::World& world, fsm::EventId fsmEvent);
  bool ValidatePreFlightCheckOnGameObject(engine::GameObject* go);
  static bool HasFsmNetworkingSynchVariables(const fsm::Fsm& fsm);
  std::vector<fsm::Fsm*> GetFsmsWithNetworkSynchedVariables() const;
  static std::vector<fsm::Fsm*> GetFsmsWithNetworkSynchedVariables(engine::GameObject& go);
  void SanitizeGameObject(engine::GameObject* go);

  // Client callbacks.
  void onCustomAuthenticationFailed(const std::string& message) override;
  void onNetPlayerConnected(const net::PlayerRef& player) override;
  void onNetPlayerDisconnected(const net::PlayerRef& player) override;
  void onJoinedRoom() override;
  void onCreatedRoom() override;
  void onNetCreateRoomFailed(int code, const std::string& message) override;
  void onNetJoinRoomFailed(int code, const std::string& message) override;
  void onNetRandomJoinFailed(int code, const std::string& message) override;
  void onLeftRoom() override;
  void onReceivedRoomList() override;
  void onReceivedRoomListUpdate() override;
  void onMasterClientSwitched(const net::PlayerRef& player) override;
  void onConnectedToNet() override;
  void onConnectedToMaster() override;
  void onDisconnectedFromNet() override;
  void onConnectionFail(net::DisconnectCause cause) override;
  void onFailedToConnectToNet(net::DisconnectCause cause) override;
  void onJoinedLobby() override;
  void onLeftLobby() override;
  void onNetMaxCccuReached() override;
  void onNetCustomRoomPropertiesChanged(const net::Properties& changed) override;
  void onNetPlayerPropertiesChanged(const net::PlayerRef& player, const net::Properties& changed) override;
  void onUpdatedFriendList() override;
  void onOwnershipRequest(net::NetworkView* view, const net::PlayerRef& requester) override;

  void whenAwake() override;
  void update() override;
  static void describe(engine::ComponentBuilder<FsmNetProxy>& b);

 private:
  void startUpCheck();
  void watchConnectionState();
  void stepCallbackStack();
  void broadcast(std::string_view event);
  void say(const std::string& line);  // a debug line
  bool sendRpc(std::string_view method, std::span<const engine::Value> args, net::NetworkTarget target,
               const net::Player* player);
  fsm::EventDataRef dataFromFast(std::string stringData = {});
  // The World's key for a received name; kNoEvent when no machine knows it.
  fsm::EventId receivedEvent(const std::string& name);
  bool checked_ = false;
  std::string lastEventName_;  // remote events come in runs of one name
  fsm::EventId lastEventId_ = fsm::kNoEvent;
};

}  // namespace korvel::network
