#pragma once
// What the tests of trading, matchmaking, events, friends and characters share: a machine built
// from parameters in their document form, the declared parameter list as text, and the lines
// every back-end action writes. The helpers are compiled once, in social_support.cpp.

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "support/backend_fixture.hpp"

namespace korvel::testing {

// "name:kind:section", "*" when required, "<Holder>" for holder parameters (JsonObject keeps
// its namespace). Every parameter must have a tooltip.
Lines describeParameters(const fsm::ActionType& type);

Lines withClosing(Lines in);

std::string successLine(const std::string& phrase);
std::string errorLine(const std::string& phrase, const std::string& error);

class SocialFixture : public BackendFixture {
 public:
  using Prepare = std::function<void(Machine&)>;

  // A machine around a new A whose parameters are set by name in their document form;
  // `prepare` may make the variables the parameters bind to.
  template <class A>
  TypedMachine<A> start(const nlohmann::json& params, const Prepare& prepare = {}) {
    return machine<A>([&](A&, Machine& m) {
      if (prepare) prepare(m);
      m.loadAll(params);
    });
  }
  Machine start(const fsm::ActionType& type, const nlohmann::json& params, const Prepare& prepare = {});

  // Runs A once against one scripted success and returns its request body.
  template <class A>
  nlohmann::json requestOf(const char* operation, const nlohmann::json& params, const char* answer = "{}") {
    return requestOf(detail::actionTypeOf<A>(), operation, params, answer);
  }
  nlohmann::json requestOf(const fsm::ActionType& type, const char* operation, const nlohmann::json& params,
                           const char* answer);

  // The error lines of the runtime (action errors), in order.
  Lines actionErrors() const { return errorLines(); }

  // Runs one action through a success with `log` set and through a failure, and checks the two
  // lines, the error text, the events and that a failure does not finish.
  template <class A>
  void expectLines(const char* operation, const char* reply, const std::string& success,
                   const std::string& failure, const char* errorName = "InvalidParams") {
    expectLines(detail::actionTypeOf<A>(), operation, reply, success, failure, errorName);
  }
  void expectLines(const fsm::ActionType& type, const char* operation, const char* reply,
                   const std::string& success, const std::string& failure, const char* errorName);
};

}  // namespace korvel::testing
