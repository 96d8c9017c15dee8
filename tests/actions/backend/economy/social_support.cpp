/*
 * Turns an action type's declared parameters into comparable text and drives actions against
 * scripted back-end replies. The fixture methods queue the scripted outcome first, then build a
 * machine whose parameters are loaded by name, then advance frames and inspect the request, the
 * log lines and the visited states. The script and the log belong to the fixture, so each check
 * clears the one it reads before starting a machine.
 */
#include "social_support.hpp"

namespace korvel::testing {

Lines describeParameters(const fsm::ActionType& type) {
  Lines out;
  for (const auto& p : type.params) {
    std::string d = p.name + ":" + p.kind() + ":";
    // The pieces are joined in a fixed order: a required request parameter x of kind k holding
    // class T gives "x:k:in*<T>".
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

Lines withClosing(Lines in) {
  for (const char* c : {"error:string:misc", "log:plain bool:misc", "errorEvent:event:misc"}) in.push_back(c);
  return in;
}

std::string successLine(const std::string& phrase) { return "TARQLog - " + phrase + " was successful (Client)!"; }

std::string errorLine(const std::string& phrase, const std::string& error) {
  return "TARQLog - There was an error " + phrase + " (Client)! The error is: '" + error + "'!";
}

Machine SocialFixture::start(const fsm::ActionType& type, const nlohmann::json& params, const Prepare& prepare) {
  return machineOf(type, [&](Machine& m) {
    // Variables must exist before loadAll, since parameters may bind to them by name.
    if (prepare) prepare(m);
    m.loadAll(params);
  });
}

nlohmann::json SocialFixture::requestOf(const fsm::ActionType& type, const char* operation,
                                        const nlohmann::json& params, const char* answer) {
  script->clearRequests();
  script->reply(operation, answer);
  start(type, params);
  frames(1);
  EXPECT_EQ(script->requests().size(), 1u) << operation;
  // EXPECT does not stop the function, so this return keeps last() from being called with no
  // request; the caller then gets JSON null.
  if (script->requests().empty()) return nullptr;
  EXPECT_EQ(script->last().operation, operation);
  return script->last().json();
}

void SocialFixture::expectLines(const fsm::ActionType& type, const char* operation, const char* reply,
                                const std::string& success, const std::string& failure, const char* errorName) {
  world->log.clear();
  script->reply(operation, reply);
  // With errorEvent set here too, visiting only FINISHED proves that a success does not send it.
  auto ok = start(type, {{"log", true}, {"errorEvent", "ERR"}});
  answer();
  EXPECT_EQ(infoLines(), Lines{success}) << operation;
  EXPECT_EQ(ok.visited(), Lines{"FINISHED"}) << operation;

  world->log.clear();
  script->fail(operation, errorName);
  // log is left unset, so the failure line is expected even without it.
  auto bad = start(type, {{"errorEvent", "ERR"}, {"error", {{"var", "error"}}}},
                   [](Machine& m) { m.variable("error", engine::VarType::String); });
  answer();
  EXPECT_EQ(infoLines(), Lines{failure}) << operation;
  EXPECT_EQ(bad.text("error"), errorName) << operation;
  EXPECT_EQ(bad.visited(), Lines{"ERR"}) << operation;
  EXPECT_FALSE(bad.finished()) << operation;
}

}  // namespace korvel::testing
