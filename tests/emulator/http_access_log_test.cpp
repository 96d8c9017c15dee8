// The access log: one entry per answered request, with the operation, status, error name and
// player, and never a ticket or a password; and the line formats a log collector reads.

#include <httplib.h>

#include <mutex>
#include <string>
#include <vector>

#include "http_fixture.hpp"

namespace korvel::emulator::testing {
namespace {

class HttpAccessLogTest : public HttpServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    if (IsSkipped()) return;
    HttpOptions o;
    o.threads = 2;
    o.accessLog = [this](const AccessEntry& e) {
      std::lock_guard<std::mutex> guard(lock);
      lines.push_back(formatAccessLine(e, false));
      json.push_back(formatAccessLine(e, true));
    };
    serve(std::move(o));
  }
  std::mutex lock;
  std::vector<std::string> lines, json;
};

TEST_P(HttpAccessLogTest, EachRequestIsOneLineWithoutItsSecrets) {
  httplib::Client cli("127.0.0.1", port);
  const std::string password = "correct-horse-battery";
  auto registered = cli.Post("/Client/RegisterBackendUser",
                             R"({"TitleId":"KRV1","Username":"logged","Email":"l@example.com","Password":")" + password +
                                 R"("})",
                             "application/json");
  ASSERT_TRUE(registered);
  const Json data = tryParseOrderedJson(registered->body)["data"];
  const std::string ticket = data["SessionTicket"], player = data["BackendId"];
  auto read = cli.Post("/Client/GetUserData", httplib::Headers{{"X-Authorization", ticket}}, "{}", "application/json");
  ASSERT_TRUE(read);
  auto wrong = cli.Post("/Client/LoginWithBackend", R"({"TitleId":"KRV1","Username":"logged","Password":"nope"})",
                        "application/json");
  ASSERT_TRUE(wrong);
  server->stop();
  thread.join();

  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(lines[0].starts_with("POST /Client/RegisterBackendUser 200 - ")) << lines[0];
  EXPECT_TRUE(lines[1].starts_with("POST /Client/GetUserData 200 - ")) << lines[1];
  EXPECT_NE(lines[1].find(" player=" + player), std::string::npos) << lines[1];
  EXPECT_TRUE(lines[2].starts_with("POST /Client/LoginWithBackend 401 InvalidUsernameOrPassword ")) << lines[2];
  for (const auto& l : json) {
    const Json entry = tryParseOrderedJson(l);
    ASSERT_TRUE(entry.is_object()) << l;
    for (const char* key : {"method", "target", "status", "error", "ms", "player", "peer"})
      EXPECT_TRUE(entry.contains(key)) << key << " in " << l;
  }
  for (const auto& l : lines) {
    EXPECT_EQ(l.find(ticket), std::string::npos) << l;
    EXPECT_EQ(l.find(password), std::string::npos) << l;
    EXPECT_EQ(l.find("nope"), std::string::npos) << l;
  }
}

TEST(AccessLine, TextIsEscapedInJson) {
  AccessEntry e;
  e.method = "POST";
  e.target = "/a\"b\\c\x01";
  e.status = 400;
  e.error = "InvalidRequest";
  e.milliseconds = 1.5;
  e.peer = "::1";
  EXPECT_EQ(formatAccessLine(e, false), "POST /a\"b\\c\x01 400 InvalidRequest 1.50ms peer=::1");
  const Json parsed = tryParseOrderedJson(formatAccessLine(e, true));
  ASSERT_TRUE(parsed.is_object());
  EXPECT_EQ(parsed["target"], "/a\"b\\c\x01");
  EXPECT_EQ(parsed["status"], 400);
}

KORVEL_ON_EVERY_STORE(HttpAccessLogTest);

}  // namespace
}  // namespace korvel::emulator::testing
