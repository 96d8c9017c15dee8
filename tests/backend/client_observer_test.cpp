/*
 * Checks the observer hook of the backend client against a scripted transport: answers are queued,
 * calls are made, and one poll delivers them. The observer must get the operation, the request
 * text and the reply before the call's own callback runs. If it throws, the exception goes to the
 * log hook and the callback still runs.
 */
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "korvel/backend/client.hpp"
#include "korvel/backend/transport_scripted.hpp"

namespace korvel::backend {
namespace {

TEST(ClientObserver, HearsEachAnswerWithItsRequestBeforeTheCallback) {
  auto script = std::make_shared<ScriptedTransport>();
  Client client(script);
  std::vector<std::string> heard;
  client.setObserver([&](std::string_view op, std::string_view request, const Reply& r) {
    heard.push_back(std::string(op) + " " + std::string(request) + " " + (r.ok() ? std::string(r.data()) : r.error().name));
  });
  script->reply("GetTitleData", R"({"Data":{}})").fail("GetUserData", "AccountNotFound");
  client.call("Client", "GetTitleData", R"({"Keys":["a"]})", [&](const Reply&) { heard.push_back("callback"); });
  client.call("Profile", "GetUserData", "", [&](const Reply&) { heard.push_back("callback"); });
  client.poll();
  // The observer and the callbacks write to one list, so this comparison fixes their order as well
  // as their content. The second call passed an empty body, and the observer sees {} for it, the
  // text that is really sent.
  EXPECT_EQ(heard, (std::vector<std::string>{R"(Client/GetTitleData {"Keys":["a"]} {"Data":{}})", "callback",
                                             "Profile/GetUserData {} AccountNotFound", "callback"}));
}

TEST(ClientObserver, AThrowingObserverIsReportedAndTheCallbackStillRuns) {
  auto script = std::make_shared<ScriptedTransport>();
  Client client(script);
  std::vector<std::string> lines;
  client.setLogHook([&](std::string_view line) { lines.emplace_back(line); });
  client.setObserver([](std::string_view, std::string_view, const Reply&) { throw std::runtime_error("boom"); });
  script->reply("A");
  bool called = false;
  client.call("Client", "A", "{}", [&](const Reply&) { called = true; });
  client.poll();
  EXPECT_TRUE(called);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("boom"), std::string::npos);
}

}  // namespace
}  // namespace korvel::backend
