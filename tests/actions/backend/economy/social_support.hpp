#pragma once
// What the tests of trading, matchmaking, events, friends and characters share: a machine built
// from parameters in their document form, the declared parameter list as text, and the lines
// every back-end action writes.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "support/backend_fixture.hpp"

namespace korvel::testing {

// "name:kind:section", "*" when required, "<Holder>" for holder parameters (JsonObject keeps
// its namespace). Every parameter must have a tooltip.
inline Lines describeParameters(const fsm::ActionType& type) {
  Lines out;
  for (const auto& p : type.params) {
    std::string d = p.name + ":" + p.kind() + ":";
    d += p.section == fsm::Section::Request ? "in" : p.section == fsm::Section::Response ? "out" : "misc";
    if (p.required) d += "*";
    if (!p.objectType.empty()) {
      std::string cls = p.objectType;
      const std::string prefix = "KorvelAssets.ClientModels.";
      if (cls.starts_with(prefix)) cls = cls.substr(prefix.size());
      d += "<" + cls + ">";
      EXPECT_TRUE(p.variableOnly) << type.name << "." << p.name;
    }
    EXPECT_FALSE(p.tooltip.empty()) << type.name << "." << p.name;
    out.push_back(d);
  }
  return out;
}

inline Lines withClosing(Lines in) {
  for (const char* c : {"error:string:misc", "log:plain bool:misc", "errorEvent:event:misc"}) in.push_back(c);
  return in;
}

inline std::string successLine(const std::string& phrase) { return "TARQLog - " + phrase + " was successful (Client)!"; }
inline std::string errorLine(const std::string& phrase, const std::string& error) {
  return "TARQLog - There was an error " + phrase + " (Client)! The error is: '" + error + "'!";
}

class SocialFixture : public BackendFixture {
 public:
  using Prepare = std::function<void(Machine&)>;

  // A machine around a new A whose parameters are set by name in their document form;
  // `prepare` may make the variables the parameters bind to.
  template <class A>
  TypedMachine<A> start(const nlohmann::json& params, const Prepare& prepare = {}) {
    return machine<A>([&](A&, Machine& m) {
      if (prepare) prepare(m);
      for (const auto& [name, value] : params.items()) m.load(name, value);
    });
  }

  // Runs A once against one scripted success and returns its request body.
  template <class A>
  nlohmann::json requestOf(const char* operation, const nlohmann::json& params, const char* answer = "{}") {
    script->clearRequests();
    script->reply(operation, answer);
    start<A>(params);
    frames(1);
    EXPECT_EQ(script->requests().size(), 1u) << operation;
    if (script->requests().empty()) return nullptr;
    EXPECT_EQ(script->last().operation, operation);
    return script->last().json();
  }

  // The error lines of the runtime (action errors), in order.
  Lines actionErrors() const { return errorLines(); }

  // Runs one action through a success with `log` set and through a failure, and checks the two
  // lines, the error text, the events and that a failure does not finish.
  template <class A>
  void expectLines(const char* operation, const char* reply, const std::string& success,
                   const std::string& failure, const char* errorName = "InvalidParams") {
    world->log.clear();
    script->reply(operation, reply);
    auto ok = start<A>({{"log", true}, {"errorEvent", "ERR"}});
    answer();
    EXPECT_EQ(infoLines(), Lines{success}) << operation;
    EXPECT_EQ(ok.visited(), Lines{"FINISHED"}) << operation;

    world->log.clear();
    script->fail(operation, errorName);
    auto bad = start<A>({{"errorEvent", "ERR"}, {"error", {{"var", "error"}}}},
                        [](Machine& m) { m.variable("error", engine::VarType::String); });
    answer();
    EXPECT_EQ(infoLines(), Lines{failure}) << operation;
    EXPECT_EQ(bad.text("error"), errorName) << operation;
    EXPECT_EQ(bad.visited(), Lines{"ERR"}) << operation;
    EXPECT_FALSE(bad.finished()) << operation;
  }
};


}  // namespace korvel::testing
