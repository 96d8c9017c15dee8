#pragma once
// What the economy action tests share: a machine around an action with its parameters set by
// name in their document form, the short description of a declared parameter list, and
// holders of records decoded from wire text. The helpers are compiled once, in
// economy_support.cpp.

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "korvel/actions/foundation/conversions.hpp"
#include "korvel/backend/records.hpp"
#include "support/backend_fixture.hpp"

namespace korvel::testing::economy {

namespace cm = KorvelAssets::ClientModels;
using nlohmann::json;

class EconomyFixture : public BackendFixture {
 public:
  // A machine around a new A: `configure(action, machine)` binds what the test reads, then the
  // constants of `params` are set by name in their document form.
  template <class A, class F>
  TypedMachine<A> start(const json& params, F&& configure) {
    return machine<A>([&](A& a, Machine& m) {
      configure(a, m);
      m.loadAll(params);
    });
  }
  template <class A>
  TypedMachine<A> start(const json& params) {
    return machine<A>([&](A&, Machine& m) { m.loadAll(params); });
  }

  // The body of the one request a new A sends on entry.
  template <class A>
  json sent(const json& params) {
    return sent(detail::actionTypeOf<A>(), params);
  }
  json sent(const fsm::ActionType& type, const json& params);

  // A holder of class H wrapping the record decoded from `wire`.
  template <class H>
  static std::shared_ptr<H> holder(std::string_view wire) {
    auto r = backend::decode<typename H::Record>(wire);
    EXPECT_TRUE(r) << r.error().message();
    return H::create(std::make_shared<typename H::Record>(std::move(r.value())));
  }
  template <class H>
  static engine::Value holderValue(std::string_view wire) {
    return engine::Value(engine::ObjectRef(holder<H>(wire)));
  }
  // An object array of holders of class H, one per wire record.
  template <class H>
  static engine::Value holderArray(std::initializer_list<std::string_view> wires) {
    engine::ArrayValue a{engine::VarType::Object, {}};
    for (auto w : wires) a.items.push_back(holderValue<H>(w));
    return engine::Value(std::move(a));
  }

  // Sets a machine variable (made by a binding) to `v`.
  static void set(Machine& m, const std::string& name, const engine::Value& v);
};

// "name:kind:section", "*" when required, "<Holder>" for holder parameters.
Lines describe(const fsm::ActionType& type);

using korvel::testing::concat;
using korvel::testing::kClosing;

// Checks the declared parameters of registered actions.
void expectParameters(const std::vector<std::pair<const char*, Lines>>& cases);

}  // namespace korvel::testing::economy
