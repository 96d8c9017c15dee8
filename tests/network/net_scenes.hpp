#pragma once
// Scene documents for the bridge tests: a "Fsm Net Proxy" object with its network view, the
// "RPC_Fast" object and another object, each with a state machine that logs the events it hears.
// The helpers are compiled once, in net_scenes.cpp.

#include <string>
#include <vector>

#include "korvel/network/net_proxy.hpp"
#include "korvel/fsm/fsm.hpp"
#include "net/net_fixture.hpp"

namespace korvel::test {

using nlohmann::json;

// The whole system and "TestNetHeard", an action that logs "<machine> heard <event>[ '<text>']
// [ from <player>]", the player being the network proxy's last message player when there is a
// proxy. The listeners below use it.
const fsm::Catalogue& bridgeCatalogue();

// Devices for the bridge tests: they know TestNetHeard.
struct BridgeRun : NetRun {
  explicit BridgeRun(net::HubOptions options = {}) : NetRun(bridgeCatalogue(), std::move(options)) {}
};

// A state machine that logs every one of `events` it receives (all declared global).
json listener(const std::string& name, const std::vector<std::string>& events, json variables = json::array());

json object(const std::string& name, json components, json children = json::array());

// The proxy object, "RPC_Fast" (machine "Fast") and "Other" (machine "Ear"); both listeners
// hear `events`. `proxy` adds fields to the FsmNetProxy component.
json proxyScene(const std::string& name, const std::vector<std::string>& events, json extraObjects = json::array(),
                json proxy = json::object(), json prefabs = json::array());

// The lines of a log that contain `part`.
std::vector<std::string> linesWith(const std::vector<std::string>& lines, const std::string& part);

// The lines of a device's log in which a listener heard an event.
std::vector<std::string> heard(const engine::World& w);

}  // namespace korvel::test
