/*
 * Builds JSON scene documents and turns the events their state machines receive into log lines
 * that a test can filter. A listener moves to "Got" on a declared event, and the action there
 * writes one line from the event's name, its data and the proxy's last message player. The
 * catalogue must hold that action for a scene naming it to load, so devices that use these
 * listeners start from bridgeCatalogue.
 */
#include "network/net_scenes.hpp"

#include "korvel/catalogue/catalogue.hpp"

namespace korvel::test {

namespace {

class TestNetHeard final : public fsm::Action {
 public:
  static void parameters(fsm::ParamBuilder<TestNetHeard>&) {}
  void onEnter() override {
    std::string line = fsm().name + " heard " + fsm::eventName(fsm().lastEvent());
    const auto& d = fsm().eventData();
    if (!d.stringData.empty()) line += " '" + d.stringData + "'";
    if (!d.values.empty()) line += " " + std::to_string(d.values.size()) + " values";
    // The sender is optional: without a proxy, or while it holds no player, the line ends after
    // the event's data.
    if (auto* go = world().find(network::kNetProxyObject))
      if (auto* p = go->getComponent<network::FsmNetProxy>(); p && p->lastMessageNetPlayer)
        line += " from " + p->lastMessageNetPlayer->toString();
    world().log.info(line);
    finish();
  }
};

}  // namespace

const fsm::Catalogue& bridgeCatalogue() {
  // Built on the first call and held in a heap object that is never deleted, so the reference
  // stays valid even during static destruction.
  static const fsm::Catalogue& c = *[] {
    auto* made = new host::Catalogue;
    registerAll(*made);
    made->actions.add<TestNetHeard>("test");
    return made;
  }();
  return c;
}

json listener(const std::string& name, const std::vector<std::string>& events, json variables) {
  json decl = json::array(), global = json::object();
  for (auto& e : events) {
    decl.push_back({{"name", e}, {"global", true}});
    global[e] = "Got";
  }
  return {{"type", "Fsm"},
          {"name", name},
          {"variables", std::move(variables)},
          {"events", decl},
          {"startState", "Idle"},
          {"states", json::array({{{"name", "Idle"}}, {{"name", "Got"}, {"actions", json::array({{{"type", "TestNetHeard"}}})}}})},
          {"globalTransitions", global}};
}

json object(const std::string& name, json components, json children) {
  json o = {{"name", name}, {"components", std::move(components)}};
  if (!children.empty()) o["children"] = std::move(children);
  return o;
}

json proxyScene(const std::string& name, const std::vector<std::string>& events, json extraObjects, json proxy,
                json prefabs) {
  json p = {{"type", "FsmNetProxy"}};
  // Fields given in `proxy` replace equal keys, so {"debug", false} is simply added beside "type".
  p.update(proxy);
  json objects = json::array({
      object("Fsm Net Proxy", json::array({{{"type", "NetworkView"}, {"viewID", 1}, {"ownershipTransfer", "Request"}},
                                           p, listener("Proxy", {})})),
      object("RPC_Fast", json::array({listener("Fast", events)})),
      object("Other", json::array({listener("Ear", events)})),
  });
  for (auto& o : extraObjects) objects.push_back(o);
  return {{"name", name}, {"objects", objects}, {"prefabs", std::move(prefabs)}};
}

std::vector<std::string> linesWith(const std::vector<std::string>& lines, const std::string& part) {
  std::vector<std::string> out;
  for (auto& l : lines)
    if (l.find(part) != std::string::npos) out.push_back(l);
  return out;
}

// The spaces around the word must match the text that TestNetHeard::onEnter writes.
std::vector<std::string> heard(const engine::World& w) { return linesWith(NetRun::lines(w), " heard "); }

}  // namespace korvel::test
