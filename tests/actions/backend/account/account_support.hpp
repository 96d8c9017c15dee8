#pragma once
// What the account and data tests share: machines whose parameters are set by name in their
// document form, a signed-in client, and a compact description of an action's parameter list.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/fsm/action.hpp"
#include "support/backend_fixture.hpp"

namespace korvel::actions::account_test {

using korvel::testing::Lines;
using korvel::testing::Machine;
using nlohmann::json;

class AccountFixture : public korvel::testing::BackendFixture {
 public:
  using Prepare = std::function<void(Machine&)>;

  // A machine around a new A whose parameters are set by name; `vars` names variables to make
  // first (name -> type, and element type for arrays), so that {"var": name} can bind them.
  template <class A>
  Machine start(const json& params, const Prepare& prepare = {}) {
    return machine<A>([&](A&, Machine& m) {
      if (prepare) prepare(m);
      for (const auto& [name, value] : params.items()) m.load(name, value);
    });
  }

  // An array variable of text with the given elements.
  static void textArray(Machine& m, const std::string& name, const std::vector<std::string>& items) {
    auto& v = m.variable(name, engine::VarType::Array, engine::VarType::String);
    std::vector<engine::Value> values(items.begin(), items.end());
    ASSERT_TRUE(v.set(engine::ArrayValue{engine::VarType::String, std::move(values)})) << name;
  }
};

// The registered type of an action by name; fails the test when it is not registered.
inline const fsm::ActionType& typeNamed(const std::string& name) {
  const auto* type = korvel::testing::catalogue().actions.find(name);
  if (!type) throw std::out_of_range("no action " + name);
  return *type;
}

// "name:kind:section", "*" when required, "<Holder>" for holder parameters (which must accept
// only variables), "{Enumeration}" for enum variables; every parameter must carry a tooltip.
inline Lines describe(const fsm::ActionType& type) {
  Lines out;
  for (const auto& p : type.params) {
    std::string d = p.name + ":" + p.kind() + ":";
    d += p.section == fsm::Section::Request ? "in" : p.section == fsm::Section::Response ? "out" : "misc";
    if (p.required) d += "*";
    if (!p.objectType.empty()) {
      d += "<" + p.objectType.substr(std::string_view("KorvelAssets.ClientModels.").size()) + ">";
      EXPECT_TRUE(p.variableOnly) << type.name << "." << p.name;
    }
    if (p.enumInfo) d += "{" + p.enumInfo->name + "}";
    EXPECT_FALSE(p.tooltip.empty()) << type.name << "." << p.name;
    out.push_back(d);
  }
  return out;
}

inline Lines concat(Lines a, const Lines& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

inline const Lines kClosing = {"error:string:misc", "log:plain bool:misc", "errorEvent:event:misc"};

}  // namespace korvel::actions::account_test
