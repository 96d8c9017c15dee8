#pragma once
// What the account and data tests share: machines whose parameters are set by name in their
// document form, a signed-in client, and a compact description of an action's parameter list.
// The helpers are compiled once, in account_support.cpp.

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "korvel/fsm/action.hpp"
#include "support/backend_fixture.hpp"

namespace korvel::actions::account_test {

using korvel::testing::Lines;
using korvel::testing::Machine;
using nlohmann::json;

class AccountFixture : public korvel::testing::BackendFixture {
 public:
  using Prepare = std::function<void(Machine&)>;

  // A machine around a new A whose parameters are set by name; `prepare` makes the variables
  // first, so that {"var": name} can bind them.
  template <class A>
  Machine start(const json& params, const Prepare& prepare = {}) {
    return start(korvel::testing::detail::actionTypeOf<A>(), params, prepare);
  }
  Machine start(const fsm::ActionType& type, const json& params, const Prepare& prepare);

  // An array variable of text with the given elements.
  static void textArray(Machine& m, const std::string& name, const std::vector<std::string>& items);
};

// The registered type of an action by name; fails the test when it is not registered.
const fsm::ActionType& typeNamed(const std::string& name);

// "name:kind:section", "*" when required, "<Holder>" for holder parameters (which must accept
// only variables), "{Enumeration}" for enum variables; every parameter must carry a tooltip.
Lines describe(const fsm::ActionType& type);

using korvel::testing::concat;
using korvel::testing::kClosing;

}  // namespace korvel::actions::account_test
