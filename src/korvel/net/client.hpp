#pragma once
// The realtime networking client of one device: connection, lobby, rooms, players, friends,
// remote calls by network view, serialisation of what views observe, networked creation
// through a template cache or a template pool, and ownership of views. Everything the hub
// sends arrives in poll(), at the start of a frame, and reaches the components through the
// Callbacks they register; nothing re-enters the runtime from elsewhere.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "korvel/engine/math.hpp"
#include "korvel/engine/value.hpp"
#include "korvel/net/codec.hpp"
#include "korvel/net/types.hpp"

namespace korvel::engine {
class World;
class GameObject;
class Component;
}  // namespace korvel::engine

namespace korvel::net {

class NetworkView;
class Behaviour;

// What the components hear from the client. Every method has an empty default.
class Callbacks {
 public:
  virtual ~Callbacks() = default;
  virtual void onConnectedToNet() {}
  virtual void onConnectedToMaster() {}
  virtual void onDisconnectedFromNet() {}
  virtual void onConnectionFail(DisconnectCause) {}
  virtual void onFailedToConnectToNet(DisconnectCause) {}
  virtual void onCustomAuthenticationFailed(const std::string& /*message*/) {}
  virtual void onNetMaxCccuReached() {}
  virtual void onJoinedLobby() {}
  virtual void onLeftLobby() {}
  virtual void onReceivedRoomList() {}
  virtual void onReceivedRoomListUpdate() {}
  virtual void onCreatedRoom() {}
  virtual void onNetCreateRoomFailed(int /*code*/, const std::string& /*message*/) {}
  virtual void onNetJoinRoomFailed(int /*code*/, const std::string& /*message*/) {}
  virtual void onNetRandomJoinFailed(int /*code*/, const std::string& /*message*/) {}
  virtual void onJoinedRoom() {}
  virtual void onLeftRoom() {}
  virtual void onNetPlayerConnected(const PlayerRef&) {}
  virtual void onNetPlayerDisconnected(const PlayerRef&) {}
  virtual void onMasterClientSwitched(const PlayerRef&) {}
  virtual void onNetCustomRoomPropertiesChanged(const Properties& /*changed*/) {}
  // `player` is absent when the changed player is not (or no longer) known here.
  virtual void onNetPlayerPropertiesChanged(const PlayerRef& /*player*/, const Properties& /*changed*/) {}
  virtual void onUpdatedFriendList() {}
  // On the owner's device, for a view whose ownership is given on request.
  virtual void onOwnershipRequest(NetworkView* /*view*/, const PlayerRef& /*requester*/) {}
  virtual void onOwnershipTransfered(NetworkView& /*view*/, const PlayerRef& /*newOwner*/,
                                     const PlayerRef& /*previousOwner*/) {}
};

// One side of a serialisation cycle: the owner writes what its view observes, the others read
// it back in the same order.
class Stream {
 public:
  explicit Stream(Writer& w) : writer_(&w) {}
  explicit Stream(Reader& r) : reader_(&r) {}
  bool isWriting() const { return writer_ != nullptr; }
  Writer& writer() { return *writer_; }
  Reader& reader() { return *reader_; }

 private:
  Writer* writer_ = nullptr;
  Reader* reader_ = nullptr;
};

// A component a network view can observe.
class Observable {
 public:
  virtual ~Observable() = default;
  virtual void onSerializeNetworkView(Stream& stream, const MessageInfo& info) = 0;
};

// Creates and destroys networked objects in place of copying templates.
class TemplatePool {
 public:
  virtual ~TemplatePool() = default;
  virtual engine::GameObject* create(const std::string& prefabId, const engine::Vector3& position,
                                     const engine::Quaternion& rotation) = 0;
  virtual void destroy(engine::GameObject& object) = 0;
};

// The client's end of a transport.
class Link {
 public:
  class Sink {
   public:
    virtual ~Sink() = default;
    virtual void onMessage(ByteView message) = 0;
  };
  virtual ~Link() = default;
  virtual void send(ByteView message) = 0;
  // Hands every message that is due to `sink`, in arrival order. Messages that arrive while
  // it runs wait for the next poll.
  virtual void poll(Sink& sink) = 0;
};

class Client final : private Link::Sink {
 public:
  Client(engine::World& world, std::unique_ptr<Link> link);
  ~Client() override;
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  engine::World& world() const { return world_; }

  // Settings.
  int serializationRate = 10;  // serialisation cycles per second
  // Whether to cache, per object, the components that receive remote calls. The client always
  // keeps them per object (they register when they wake), so the setting changes nothing.
  bool cacheRpcTargets = false;
  std::string cloudRegion = "eu";
  std::string chatAppId;

  // Connection.
  ConnectionState connectionState() const { return state_; }
  bool isConnected() const { return state_ == ConnectionState::Connected; }
  const std::string& gameVersion() const { return gameVersion_; }
  // `sessionTicket`: the device's back-end session, for a relay that checks who connects.
  bool connect(const std::string& gameVersion, const std::string& userId, const std::string& nickName,
               const std::string& sessionTicket = {});
  void disconnect();
  // Server time in milliseconds (wraps), as the hub stamps messages.
  std::int32_t serverTime() const;

  // Lobby.
  bool joinLobby();
  bool leaveLobby();
  bool insideLobby() const { return inLobby_; }
  const std::vector<RoomInfo>& roomList() const { return roomList_; }

  // Rooms. Each returns false (with a warning in the log) when the client cannot ask now;
  // the answer otherwise arrives as a callback.
  bool createRoom(const std::string& name, const RoomOptions& options);  // "" lets the hub choose
  bool joinRoom(const std::string& name);
  bool joinOrCreateRoom(const std::string& name, const RoomOptions& options);
  bool joinRandomRoom();
  bool leaveRoom();
  bool inRoom() const { return room_.has_value(); }
  struct Room {
    std::string name;
    RoomOptions options;  // with the current custom properties
    std::vector<PlayerRef> players;  // in join order, the local player included
    int masterActor = 0;
  };
  const Room* room() const { return room_ ? &*room_ : nullptr; }
  bool setRoomProperties(const Properties& changes);
  bool setPlayerProperties(const Properties& changes);

  // Players.
  const PlayerRef& localPlayer() const { return local_; }
  PlayerRef player(int actorNumber) const;
  std::vector<PlayerRef> otherPlayers() const;
  PlayerRef masterClient() const;
  bool isMasterClient() const;

  // Friends: absent until a list has arrived.
  bool findFriends(const std::vector<std::string>& userIds);
  const std::optional<std::vector<FriendInfo>>& friends() const { return friends_; }

  // Remote calls through a view, to a network target or to one player.
  bool rpc(NetworkView& view, std::string_view method, NetworkTarget target, std::span<const engine::Value> args);
  bool rpc(NetworkView& view, std::string_view method, const Player& target, std::span<const engine::Value> args);

  // Networked creation: from the template pool when one is set, otherwise from the template
  // cache (filled from the document's prefabs on first use). Null (with an error in the log)
  // when it cannot be made.
  engine::GameObject* instantiate(const std::string& prefab, const engine::Vector3& position,
                                  const engine::Quaternion& rotation, int group,
                                  std::span<const engine::Value> data = {});
  bool destroy(engine::GameObject& object);
  void setTemplatePool(TemplatePool* pool) { pool_ = pool; }
  TemplatePool* templatePool() const { return pool_; }
  bool hasCachedTemplate(const std::string& name) const;
  void cacheTemplate(const std::string& name, engine::GameObject& original);

  // Views.
  NetworkView* view(int viewId) const;
  void registerView(NetworkView& view);
  void unregisterView(NetworkView& view);
  bool instantiating() const { return instantiating_ > 0; }
  void requestOwnership(NetworkView& view);
  void transferOwnership(NetworkView& view, int actorNumber);

  // Listeners hear the callbacks while registered (components: while enabled).
  void addListener(Callbacks& listener);
  void removeListener(Callbacks& listener);
  // The components of an object that receive its view's remote calls, in the order they woke.
  void addReceiver(Behaviour& receiver);
  void removeReceiver(Behaviour& receiver);

  // Frame work: deliveries at the start of a frame, serialisation at its end.
  void poll();
  void sendUpdates();

  // For tools (the inspector): hears every message this client sends (outgoing) or receives,
  // as the bytes on the wire, before it is handled.
  using TrafficObserver = std::function<void(bool outgoing, ByteView message)>;
  void setTrafficObserver(TrafficObserver observer) { traffic_ = std::move(observer); }

 private:
  void onMessage(ByteView message) override;
  template <class F>
  void notify(F&& f);
  void send();  // sends out_
  bool require(bool condition, std::string_view what, std::string_view why);

  void handleJoined(Reader& r);
  void handleRpc(Reader& r);
  void handleSerialize(Reader& r);
  void handleInstantiate(Reader& r);
  void handleOwnershipRequest(Reader& r);
  void handleOwnershipChanged(Reader& r);
  void leftRoom();
  void refreshMasterFlags();

  engine::GameObject* createObject(const std::string& prefab, const engine::Vector3& position,
                                   const engine::Quaternion& rotation);
  bool setUpViews(engine::GameObject& object, const std::vector<int>& ids, int owner, int group,
                  std::span<const engine::Value> data, const std::string& prefab);
  void destroyLocal(engine::GameObject& object);
  void callInstantiate(engine::GameObject& object, const MessageInfo& info);
  bool sendRpc(NetworkView& view, std::string_view method, std::uint8_t target, int actor,
               std::span<const engine::Value> args);
  void serialize(NetworkView& view);
  int allocateViewId();

  engine::World& world_;
  std::unique_ptr<Link> link_;
  TrafficObserver traffic_;
  ConnectionState state_ = ConnectionState::Disconnected;
  std::string gameVersion_;
  std::uint32_t serverTimeBase_ = 0;
  bool inLobby_ = false;
  std::vector<RoomInfo> roomList_;
  std::optional<Room> room_;
  PlayerRef local_;
  std::optional<std::vector<FriendInfo>> friends_;
  std::map<int, NetworkView*> views_;
  std::map<std::string, std::weak_ptr<engine::GameObject>, std::less<>> templates_;
  TemplatePool* pool_ = nullptr;
  int instantiating_ = 0;
  int nextViewSlot_ = 1;
  double nextSerialize_ = 0;
  std::vector<Callbacks*> listeners_;
  std::unordered_map<const engine::GameObject*, std::vector<Behaviour*>> receivers_;
  Bytes out_;                          // outgoing message being built
  Bytes stream_;                       // serialisation scratch
  std::vector<NetworkView*> cycleViews_;
  std::vector<engine::Value> args_;    // arguments of the remote call being delivered
};

}  // namespace korvel::net
