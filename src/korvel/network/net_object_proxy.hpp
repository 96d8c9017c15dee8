#pragma once
// The networked object proxy (FsmNetGameObjectProxy): tells an object's state machines that the
// object was created over the network, sends state-machine events to the copies of the same
// object on the other devices ("rpc", "rpc_s", "rpc_d") and turns the received calls into
// events, raised bool flags or stored data. FsmNetView carries a state machine's synchronised
// variables from the owner to the others, in a fixed order.

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "korvel/engine/reflection.hpp"
#include "korvel/fsm/fsm.hpp"
#include "korvel/net/network_view.hpp"

namespace korvel::network {

KORVEL_ENUM(FsmNetVarTypes, Bool, Int, Float, String, Vector2, Vector3, Quaternion, Rect, Color)

// One synchronised variable: its name, its kind and a reference to the live variable (only the
// reference of its kind is set).
struct FsmNetVariableDefinition {
  std::string name;
  FsmNetVarTypes type = FsmNetVarTypes::Bool;
  fsm::Variable* FsmBoolPointer = nullptr;
  fsm::Variable* FsmIntPointer = nullptr;
  fsm::Variable* FsmFloatPointer = nullptr;
  fsm::Variable* FsmStringPointer = nullptr;
  fsm::Variable* FsmVector2Pointer = nullptr;
  fsm::Variable* FsmVector3Pointer = nullptr;
  fsm::Variable* FsmQuaternionPointer = nullptr;
  fsm::Variable* FsmRectPointer = nullptr;
  fsm::Variable* FsmColorPointer = nullptr;

  // The one that is set.
  fsm::Variable* pointer() const {
    switch (type) {
      case FsmNetVarTypes::Bool: return FsmBoolPointer;
      case FsmNetVarTypes::Int: return FsmIntPointer;
      case FsmNetVarTypes::Float: return FsmFloatPointer;
      case FsmNetVarTypes::String: return FsmStringPointer;
      case FsmNetVarTypes::Vector2: return FsmVector2Pointer;
      case FsmNetVarTypes::Vector3: return FsmVector3Pointer;
      case FsmNetVarTypes::Quaternion: return FsmQuaternionPointer;
      case FsmNetVarTypes::Rect: return FsmRectPointer;
      case FsmNetVarTypes::Color: return FsmColorPointer;
    }
    return nullptr;
  }
};

// The references of the table point into the observed state machine, which can be destroyed on
// its own: the view holds each machine weakly and never touches the entries of one that is gone.
// Such entries travel as "nothing" (the receivers keep their values), and received values for
// them are read and dropped, so the stream keeps its layout for the rest of what the view
// observes.
class FsmNetView final : public engine::Component, public net::Observable {
 public:
  fsm::Fsm* observed() const;
  // Stores the state machine, then builds the variable table.
  void setObserved(fsm::Fsm* fsm);
  void SetUpFsmVariableToSynch();

  std::vector<FsmNetVariableDefinition> variableLOT;

  // Writes every table entry in order on the owner's device, reads them back on the others.
  void onSerializeNetworkView(net::Stream& stream, const net::MessageInfo& info) override;

  static void describe(engine::ComponentBuilder<FsmNetView>& b);

 private:
  // Calls f(entry, live) for every table entry in order while f returns true; `live` is false
  // for an entry whose state machine is gone (or that this view did not build).
  template <class F>
  void eachEntry(F&& f) const;
  template <class F>
  void eachRun(F&& f) const;
  void write(net::Writer& w) const;
  void read(net::Reader& r) const;

  std::weak_ptr<fsm::Fsm> _observed;
  // The machine each run of table entries belongs to: entries before `end` and after the
  // previous run's end. The table is only ever appended to.
  struct Run {
    std::weak_ptr<fsm::Fsm> fsm;
    std::size_t end;
  };
  std::vector<Run> runs_;
};

// The data of the last "rpc_d" any object proxy of the device received.
struct ObjectProxyShared {
  explicit ObjectProxyShared(engine::World&) {}
  std::vector<engine::Value> lastrpc_d_data;
};

class FsmNetGameObjectProxy final : public net::Behaviour {
 public:
  bool debug = true;
  bool LogMessageInfo = true;
  std::weak_ptr<fsm::Fsm> fsmProxy;
  // The address help() shows; a document may set it ("helpUrl"), it is not one of the fields.
  std::string helpUrl = "docs/network.md#networked-object-proxy";

  static const std::vector<engine::Value>& lastrpc_d_data(engine::World& world);

  // Sending to the copies of this object, through its own network view.
  void NetRpcSendFsmEvent(net::NetworkTarget target, const std::string& globalEventName);
  void NetRpcSendFsmEventWithString(net::NetworkTarget target, const std::string& globalEventName,
                                    const std::string& stringData);
  void NetRpcSendFsmEventWithData(net::NetworkTarget target, const std::string& globalEventName,
                                  const fsm::FsmVarList& data);

  // Receiving.
  net::RpcResult onRpc(std::string_view method, std::span<const engine::Value> args,
                       const net::MessageInfo& info) override;
  void onNetInstantiate(const net::MessageInfo& info) override;
  void sendNetInstantiationFsmEvent();
  // There is no browser on a headless device: the address goes to the log.
  void help();

  void cloneInto(engine::Component& copy) const override;
  static void describe(engine::ComponentBuilder<FsmNetGameObjectProxy>& b);

 protected:
  void whenEnabled() override;

 private:
  void startUp();
  void sendToObject(fsm::EventId event, fsm::EventDataRef data, bool children);
  // The World's key of a received event name; kNoEvent when no machine here knows it.
  fsm::EventId receivedEvent(std::string_view name) const;
  bool raiseFlag(std::string_view flag);
  bool send(std::string_view method, std::span<const engine::Value> args, net::NetworkTarget target);

  // Where `fsmProxy` was set in the document: a state machine by name, on this object (empty
  // path) or on another; looked up when the component starts.
  std::string proxyPath_, proxyName_;
  bool started_ = false;
};

}  // namespace korvel::network
