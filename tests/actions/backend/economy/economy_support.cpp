/*
 * Holds the compiled helpers of the economy tests: one runs an action and captures its request
 * body, one writes a machine variable, and expectParameters looks types up in the catalogue and
 * compares their describe text with the expected lists.
 */
#include "economy_support.hpp"

namespace korvel::testing::economy {

json EconomyFixture::sent(const fsm::ActionType& type, const json& params) {
  // Clearing first makes the count of one below cover this action alone.
  script->clearRequests();
  machineOf(type, [&](Machine& m) { m.loadAll(params); });
  frames(1);
  EXPECT_EQ(script->requests().size(), 1u);
  return lastBody();
}

void EconomyFixture::set(Machine& m, const std::string& name, const engine::Value& v) {
  EXPECT_TRUE(m.fsm().findVariable(name)->set(v)) << name;
}

Lines describe(const fsm::ActionType& type) {
  Lines out;
  for (const auto& p : type.params) {
    std::string d = p.name + ":" + p.kind() + ":";
    d += p.section == fsm::Section::Request ? "in" : p.section == fsm::Section::Response ? "out" : "misc";
    if (p.required) d += "*";
    if (!p.objectType.empty()) {
      // KorvelAssets.JsonObject becomes JsonObject. Without a dot, rfind gives npos, and npos + 1
      // wraps to 0, which keeps the whole name.
      auto dot = p.objectType.rfind('.');
      d += "<" + p.objectType.substr(dot + 1) + ">";
    }
    EXPECT_FALSE(p.tooltip.empty()) << type.name << "." << p.name;
    out.push_back(d);
  }
  return out;
}

void expectParameters(const std::vector<std::pair<const char*, Lines>>& cases) {
  for (const auto& [name, expected] : cases) {
    const auto* type = catalogue().actions.find(name);
    ASSERT_NE(type, nullptr) << name;
    EXPECT_EQ(type->category, "backend") << name;
    EXPECT_EQ(describe(*type), expected) << name;
  }
}

}  // namespace korvel::testing::economy
