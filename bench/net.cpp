// The network's hot paths: "rpc_s" remote events through the hub to one receiving state machine
// (the fast path of the network proxy), and the serialisation of a synchronised-variable table.
// Goals: at least 1,000,000 messages a second; at most 2 microseconds to write a 100-variable
// table and read it back on another device.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "korvel/catalogue/catalogue.hpp"
#include "korvel/network/net_object_proxy.hpp"
#include "korvel/network/net_proxy.hpp"
#include "korvel/engine/world.hpp"
#include "korvel/fsm/fsm.hpp"
#include "korvel/fsm/loader.hpp"
#include "korvel/net/hub.hpp"
#include "korvel/net/loopback.hpp"

namespace {

using namespace korvel;

long long hits = 0;

// Counts the remote events that reached the fast state machine.
class BenchHit final : public fsm::Action {
 public:
  static void parameters(fsm::ParamBuilder<BenchHit>&) {}
  void onEnter() override {
    ++hits;
    finish();
  }
};

// The system's types and the benchmark's action.
const host::Catalogue& benchCatalogue() {
  static const host::Catalogue& c = *[] {
    auto* made = new host::Catalogue;
    registerAll(*made);
    made->actions.add<BenchHit>("bench");
    return made;
  }();
  return c;
}

const char* kScene = R"({"name": "%s", "objects": [
  {"name": "Fsm Net Proxy", "components": [
    {"type": "NetworkView", "viewID": 1},
    {"type": "FsmNetProxy", "debug": false, "LogMessageInfo": false},
    {"type": "Fsm", "name": "Proxy", "startState": "Idle", "states": [{"name": "Idle"}]}]},
  {"name": "RPC_Fast", "components": [
    {"type": "Fsm", "name": "Fast", "events": [{"name": "RPC/Fire", "global": true}], "startState": "Idle",
     "states": [{"name": "Idle"}, {"name": "Hit", "actions": [{"type": "BenchHit"}]}],
     "globalTransitions": {"RPC/Fire": "Hit"}}]},
  {"name": "Other", "components": [
    {"type": "Fsm", "name": "Ear", "startState": "Idle", "states": [{"name": "Idle"}]}]}
]})";

std::unique_ptr<engine::World> device(const std::string& name, const std::shared_ptr<net::Hub>& hub) {
  engine::WorldOptions o;
  o.device.sceneName = name;
  o.types = &benchCatalogue();
  auto w = std::make_unique<engine::World>(std::move(o));
  w->log.keepEntries(false);
  net::attachLoopback(*w, hub);
  std::string doc = kScene;
  doc.replace(doc.find("%s"), 2, name);
  fsm::loadScene(benchCatalogue(), *w, nlohmann::json::parse(doc), name + ".json");
  return w;
}

void enter(engine::World& w, engine::World& other, const std::string& user) {
  auto& c = *w.service<net::Client>();
  c.connect("bench", user, user);
  for (int i = 0; i < 5 && !c.isConnected(); ++i) w.step(), other.step();
  c.joinOrCreateRoom("bench", {});
  for (int i = 0; i < 5 && !c.inRoom(); ++i) w.step(), other.step();
}

void BM_RpcStringFastPath(benchmark::State& state) {
  auto hub = std::make_shared<net::Hub>();
  auto a = device("a", hub);
  auto b = device("b", hub);
  enter(*a, *b, "alice");
  enter(*b, *a, "bob");
  for (int i = 0; i < 5; ++i) a->step(), b->step();
  // A batch is many more events than one frame normally carries.
  fsm::FsmSystem::of(*b).transitionLimit = 1 << 30;
  auto& sender = *a->find("Fsm Net Proxy")->getComponent<network::FsmNetProxy>();
  const std::string event = "RPC/Fire", text = "bang";
  const int batch = static_cast<int>(state.range(0));
  hits = 0;
  for (auto _ : state) {
    for (int i = 0; i < batch; ++i) sender.NetRpcBroacastFsmEventWithString(net::NetworkTarget::Others, event, text);
    b->step();  // delivers the batch at the start of the frame
  }
  if (hits != static_cast<long long>(state.iterations()) * batch) state.SkipWithError("events were lost");
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * batch);
}
BENCHMARK(BM_RpcStringFastPath)->Arg(1000);

// A state machine with 100 synchronised variables of every kind, observed by a FsmNetView.
struct Table {
  engine::World world{engine::WorldOptions{.types = &benchCatalogue()}};
  network::FsmNetView* view = nullptr;
  fsm::Fsm* fsm = nullptr;
  explicit Table(int salt = 0) {
    auto& go = world.createObject("Tank");
    auto& f = go.addComponent<fsm::Fsm>();
    fsm = &f;
    f.name = "Hull";
    using engine::VarType;
    const float k = static_cast<float>(salt);
    const std::pair<VarType, engine::Value> kinds[] = {
        {VarType::Bool, engine::Value(salt == 0)},
        {VarType::Int, engine::Value(123456 + salt)},
        {VarType::Float, engine::Value(3.25f + k)},
        {VarType::String, engine::Value(salt == 0 ? "armour-plate" : "armour-plait")},
        {VarType::Vector2, engine::Value(engine::Vector2{1 + k, 2})},
        {VarType::Vector3, engine::Value(engine::Vector3{1, 2 + k, 3})},
        {VarType::Quaternion, engine::Value(engine::Quaternion{0, 0.7f, k, 0.7f})},
        {VarType::Rect, engine::Value(engine::Rect{0, 0, 10 + k, 20})},
        {VarType::Color, engine::Value(engine::Color{0.5f, 0.25f, 1, 1 - k})},
        {VarType::Int, engine::Value(7 + salt)},
    };
    for (int i = 0; i < 100; ++i) {
      auto& [type, value] = kinds[i % 10];
      std::string name = "v";
      name += std::to_string(i);
      f.addVariable(std::move(name), type, value).networkSync = true;
    }
    world.log.keepEntries(false);
    view = &go.addComponent<network::FsmNetView>();
    view->setObserved(&f);
  }
};

void BM_SerializeTable100(benchmark::State& state) {
  Table t;
  net::Bytes bytes;
  bytes.reserve(4096);
  for (auto _ : state) {
    bytes.clear();
    net::Writer w(bytes);
    net::Stream s(w);
    t.view->onSerializeNetworkView(s, {});
    benchmark::DoNotOptimize(bytes.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_SerializeTable100);

void BM_DeserializeTable100(benchmark::State& state) {
  Table t;
  net::Bytes bytes;
  net::Writer w(bytes);
  net::Stream out(w);
  t.view->onSerializeNetworkView(out, {});
  for (auto _ : state) {
    net::Reader r(bytes);
    net::Stream s(r);
    t.view->onSerializeNetworkView(s, {});
    benchmark::DoNotOptimize(r.ok());
  }
}
BENCHMARK(BM_DeserializeTable100);

// The goal's case: the owner writes its table and another device reads it into its own; the
// receiver's variables are checked to hold the sender's values.
void BM_Table100WriteAndRead(benchmark::State& state) {
  Table sender, receiver(1);
  net::Bytes bytes;
  bytes.reserve(4096);
  bool ok = true;
  for (auto _ : state) {
    bytes.clear();
    net::Writer w(bytes);
    net::Stream out(w);
    sender.view->onSerializeNetworkView(out, {});
    net::Reader r(bytes);
    net::Stream in(r);
    receiver.view->onSerializeNetworkView(in, {});
    ok = ok && r.ok() && r.atEnd();
  }
  auto& mine = sender.fsm->variables();
  auto& theirs = receiver.fsm->variables();
  for (std::size_t i = 0; i < mine.size(); ++i) ok = ok && engine::equal(mine[i]->value(), theirs[i]->value());
  if (!ok) state.SkipWithError("the table did not arrive whole");
}
BENCHMARK(BM_Table100WriteAndRead);

}  // namespace

BENCHMARK_MAIN();
