/*
 * Puts machines together for the account tests and turns registered action types into short lines
 * of text that tests can compare. Both rely on the shared catalogue, where typeNamed throws for an
 * unknown name.
 */
#include "account_support.hpp"

#include <stdexcept>
#include <string_view>

namespace korvel::actions::account_test {

Machine AccountFixture::start(const fsm::ActionType& type, const json& params, const Prepare& prepare) {
  return machineOf(type, [&](Machine& m) {
    if (prepare) prepare(m);
    m.loadAll(params);
  });
}

void AccountFixture::textArray(Machine& m, const std::string& name, const std::vector<std::string>& items) {
  auto& v = m.variable(name, engine::VarType::Array, engine::VarType::String);
  std::vector<engine::Value> values(items.begin(), items.end());
  // A failed assertion returns from this helper only; the calling test goes on.
  ASSERT_TRUE(v.set(engine::ArrayValue{engine::VarType::String, std::move(values)})) << name;
}

const fsm::ActionType& typeNamed(const std::string& name) {
  const auto* type = korvel::testing::catalogue().actions.find(name);
  if (!type) throw std::out_of_range("no action " + name);
  return *type;
}

Lines describe(const fsm::ActionType& type) {
  Lines out;
  for (const auto& p : type.params) {
    std::string d = p.name + ":" + p.kind() + ":";
    // Any section other than Request and Response is shown as misc.
    d += p.section == fsm::Section::Request ? "in" : p.section == fsm::Section::Response ? "out" : "misc";
    if (p.required) d += "*";
    if (!p.objectType.empty()) {
      // Cuts the namespace prefix by its length: KorvelAssets.ClientModels.UserDataRecord is shown
      // as <UserDataRecord>.
      d += "<" + p.objectType.substr(std::string_view("KorvelAssets.ClientModels.").size()) + ">";
      EXPECT_TRUE(p.variableOnly) << type.name << "." << p.name;
    }
    if (p.enumInfo) d += "{" + p.enumInfo->name + "}";
    EXPECT_FALSE(p.tooltip.empty()) << type.name << "." << p.name;
    out.push_back(d);
  }
  return out;
}

}  // namespace korvel::actions::account_test
