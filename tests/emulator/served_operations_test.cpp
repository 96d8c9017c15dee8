// The service answers every operation of the client's list, each with the authentication the
// list gives it, and nothing the list does not know.

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "fixture.hpp"
#include "korvel/backend/records_operations.hpp"

namespace korvel::emulator::testing {
namespace {

using backend::OperationAuth;

// Operations of the client's list that the service does not answer yet, on purpose. Each entry
// says why; an operation that starts being served must leave this table.
const std::map<std::string, std::string> kNotServedYet = {};

std::string key(const backend::OperationInfo& op) { return std::string(op.family) + "/" + std::string(op.name); }

const char* authName(OperationAuth a) {
  switch (a) {
    case OperationAuth::None: return "None";
    case OperationAuth::Session: return "Session";
    case OperationAuth::Entity: return "Entity";
  }
  return "?";
}

TEST(ServedOperations, EveryListedOperationIsServedWithItsAuthentication) {
  Service service(testOptions(std::make_shared<ManualClock>()));
  std::map<std::string, OperationAuth> served;
  for (const auto& op : service.operations()) served.emplace(key(op), op.auth);

  std::set<std::string> listed;
  for (const auto& op : backend::kOperations) {
    listed.insert(key(op));
    auto it = served.find(key(op));
    if (kNotServedYet.count(key(op))) {
      EXPECT_EQ(it, served.end()) << key(op) << " is served now: take it out of kNotServedYet";
      continue;
    }
    ASSERT_NE(it, served.end()) << key(op) << " is in the client's list but not served";
    EXPECT_EQ(authName(it->second), std::string(authName(op.auth))) << key(op);
  }
  for (const auto& [name, auth] : served) EXPECT_TRUE(listed.count(name)) << name << " is served but not listed";
}

// What the dispatch does with each operation's authentication, called without any: operations
// that need a session ticket or an entity token are refused before their handler runs, each by
// its own name; the others reach their handler (and refuse the empty request in their words).
TEST(ServedOperations, DispatchAsksForTheListedAuthentication) {
  Service service(testOptions(std::make_shared<ManualClock>()));
  for (const auto& op : backend::kOperations) {
    if (kNotServedYet.count(key(op))) continue;
    SCOPED_TRACE(key(op));
    backend::ServiceCall call;
    call.family = std::string(op.family);
    call.operation = std::string(op.name);
    call.body = "{}";
    const auto reply = service.handle(call);
    const Json envelope = parseOrderedJson(reply.body);
    const std::string error = envelope.value("error", "");
    switch (op.auth) {
      case OperationAuth::None:
        EXPECT_NE(error, "NotAuthenticated");
        EXPECT_NE(error, "InvalidEntityToken");
        break;
      case OperationAuth::Session:
        EXPECT_EQ(error, "NotAuthenticated") << envelope.dump();
        break;
      case OperationAuth::Entity:
        EXPECT_EQ(error, "InvalidEntityToken") << envelope.dump();
        break;
    }
  }
}

}  // namespace
}  // namespace korvel::emulator::testing
