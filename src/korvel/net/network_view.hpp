#pragma once
// The network view of an object (its identity across devices, its owner, what it observes and
// how it sends it) and the base of components that take part in networking.
//
// Document form: {"type": "NetworkView", "viewID": n, "observed": [{"type": "Fsm", "name":
// "<state machine name>"}, {"type": "Transform"}…], "synchronization": "Off|Reliable|
// Unreliable|UnreliableOnChange", "ownershipTransfer": "Fixed|Takeover|Request"}.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "korvel/engine/game_object.hpp"
#include "korvel/engine/reflection.hpp"
#include "korvel/net/client.hpp"

namespace korvel::net {

class NetworkView final : public engine::Component {
 public:
  // Set in the document. Scene views take fixed identifiers (1..999); networked creations get
  // theirs from the client.
  int viewID = 0;
  ViewSynchronization synchronization = ViewSynchronization::UnreliableOnChange;
  OwnershipOption ownershipTransfer = OwnershipOption::Fixed;

  // Set by the network.
  int ownerActorNr = 0;    // 0: the room's (the master client acts for it)
  int creatorActorNr = 0;  // 0: a scene view
  int instantiationId = 0; // the first view identifier of the networked creation; 0 for scene views
  int group = 0;
  std::vector<engine::Value> instantiationData;

  Client* client() const;
  bool isMine() const;
  bool isSceneView() const { return creatorActorNr == 0; }
  PlayerRef owner() const;
  void requestOwnership();
  void transferOwnership(int actorNumber);

  // What the view observes, in order. An entry names a component of the view's own object
  // and is looked up on first use (copies of templates get their own components).
  std::size_t observedCount() const { return observed_.size(); }
  engine::Component* observed(std::size_t index);
  void setObserved(std::size_t index, engine::Component& component);
  void observe(engine::Component& component);

  // "View 1001 on 'Player(Clone)'".
  std::string toString() const;

  void awake() override;
  void onDestroy() override;
  void cloneInto(engine::Component& copy) const override;
  static void describe(engine::ComponentBuilder<NetworkView>& b);

 private:
  friend class Client;
  struct Entry {
    std::string type, name;
    std::weak_ptr<engine::Component> component;
    bool looked = false;
  };
  bool registered_ = false;
  bool reportedBadUpdate_ = false;
  bool sentOnce_ = false;
  Bytes lastSent_;
  int lastUpdateSender_ = 0;  // the newest update taken: who sent it, and the hub's stamp
  std::uint32_t lastUpdateTime_ = 0;
  std::vector<Entry> observed_;
  Client* client_ = nullptr;  // the device's client, from waking on (a device keeps one for life)
  bool awake_ = false;
};

// Result of offering a remote call to a component.
enum class RpcResult { NotMine, Handled, BadArguments };

// A component that hears the client's callbacks while it is enabled, receives the remote
// calls of its object's network view and is told when its object was created over the network.
class Behaviour : public engine::Component, public Callbacks {
 public:
  Client* client() const;
  NetworkView* networkView() const;  // the first on this object

  // A remote call for this object's view. NotMine when this component has no such method.
  virtual RpcResult onRpc(std::string_view /*method*/, std::span<const engine::Value> /*args*/,
                          const MessageInfo& /*info*/) {
    return RpcResult::NotMine;
  }
  virtual void onNetInstantiate(const MessageInfo& /*info*/) {}

  void awake() final;
  void onEnable() final;
  void onDisable() final;
  void onDestroy() final;

 protected:
  // Lifecycle hooks for subclasses: waking, enabling and destruction also register with the client.
  virtual void whenAwake() {}
  virtual void whenEnabled() {}
  virtual void whenDisabled() {}
  virtual void whenDestroyed() {}

 private:
  Client* client_ = nullptr;  // from waking on (a device keeps one client for life)
  bool awake_ = false;
  Client* listeningTo_ = nullptr;
  mutable std::weak_ptr<NetworkView> view_;
};

// Typed arguments of a remote call: true when `args` are exactly of these kinds, each pointer
// then pointing at its argument.
template <class... T>
bool rpcArgs(std::span<const engine::Value> args, const T*&... out) {
  if (args.size() != sizeof...(T)) return false;
  std::size_t i = 0;
  ((out = args[i++].template as<T>()), ...);
  return ((out != nullptr) && ...);
}

}  // namespace korvel::net
