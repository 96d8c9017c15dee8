#pragma once
// What the economy action tests share: a machine around an action with its parameters set by
// name in their document form, the short description of a declared parameter list, and
// holders of records decoded from wire text.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "actions/foundation/conversions.hpp"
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
      for (const auto& [name, value] : params.items()) m.load(name, value);
    });
  }
  template <class A>
  TypedMachine<A> start(const json& params) {
    return start<A>(params, [](A&, Machine&) {});
  }

  // The body of the one request a new A sends on entry.
  template <class A>
  json sent(const json& params) {
    script->clearRequests();
    start<A>(params);
    frames(1);
    EXPECT_EQ(script->requests().size(), 1u);
    return lastBody();
  }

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
  static void set(Machine& m, const std::string& name, const engine::Value& v) {
    EXPECT_TRUE(m.fsm().findVariable(name)->set(v)) << name;
  }

};

// "name:kind:section", "*" when required, "<Holder>" for holder parameters.
inline Lines describe(const fsm::ActionType& type) {
  Lines out;
  for (const auto& p : type.params) {
    std::string d = p.name + ":" + p.kind() + ":";
    d += p.section == fsm::Section::Request ? "in" : p.section == fsm::Section::Response ? "out" : "misc";
    if (p.required) d += "*";
    if (!p.objectType.empty()) {
      auto dot = p.objectType.rfind('.');
      d += "<" + p.objectType.substr(dot + 1) + ">";
    }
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

// Checks the declared parameters of registered actions.
inline void expectParameters(const std::vector<std::pair<const char*, Lines>>& cases) {
  for (const auto& [name, expected] : cases) {
    const auto* type = catalogue().actions.find(name);
    ASSERT_NE(type, nullptr) << name;
    EXPECT_EQ(type->category, "backend") << name;
    EXPECT_EQ(describe(*type), expected) << name;
  }
}

}  // namespace korvel::testing::economy
