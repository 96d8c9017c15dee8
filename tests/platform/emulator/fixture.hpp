#pragma once
// A service on an in-memory database with a hand-moved clock and cheap password hashing, and
// helpers that call it the way a client does and read the envelope back.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <string>

#include "platform/emulator/service.hpp"

namespace korvel::emulator::testing {

using Json = nlohmann::ordered_json;

// A fresh directory under the system's temporary directory, removed afterwards.
class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    path_ = std::filesystem::temp_directory_path() / ("korvel-emulator-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path file(const std::string& name, const std::string& content) const {
    std::ofstream(path_ / name, std::ios::binary) << content;
    return path_ / name;
  }

 private:
  std::filesystem::path path_;
};

struct Answer {
  int http = 0;
  Json envelope;
  bool ok() const { return envelope.value("code", 0) == 200; }
  std::string error() const { return envelope.value("error", std::string()); }
  std::string message() const { return envelope.value("errorMessage", std::string()); }
  const Json& data() const { return envelope.at("data"); }
};

inline std::string exampleTitleFile() { return std::string(KORVEL_SOURCE_DIR) + "/examples/title.json"; }

inline Options testOptions(std::shared_ptr<ManualClock> clock, std::string db = ":memory:") {
  Options o;
  o.dbPath = std::move(db);
  o.clock = std::move(clock);
  o.passwordIterations = 1000;
  o.titleFile = exampleTitleFile();
  return o;
}

struct Player {
  std::string ticket, id, entityToken, entityId;
};

class ServiceTest : public ::testing::Test {
 protected:
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::unique_ptr<Service> service = std::make_unique<Service>(testOptions(clock));

  Answer raw(const std::string& op, const std::string& body, const std::string& ticket = "",
             const std::string& family = "Client", const std::string& entity = "") {
    backend::ServiceCall call;
    call.family = family;
    call.operation = op;
    call.body = body;
    call.sessionTicket = ticket;
    call.entityToken = entity;
    auto reply = service->handle(call);
    Answer a;
    a.http = reply.httpCode;
    a.envelope = Json::parse(reply.body);
    EXPECT_EQ(a.http, a.envelope.value("code", 0)) << reply.body;
    return a;
  }
  Answer call(const std::string& op, const Json& body, const std::string& ticket = "") {
    return raw(op, body.dump(), ticket);
  }
  Answer as(const Player& p, const std::string& op, const Json& body = Json::object()) {
    return call(op, body, p.ticket);
  }
  // The answer's data, failing the test when the call was refused.
  Json ok(const Answer& a) {
    EXPECT_TRUE(a.ok()) << a.envelope.dump();
    return a.ok() ? a.data() : Json::object();
  }

  static Player player(const Json& login) {
    return {login["SessionTicket"], login["BackendId"], login["EntityToken"]["EntityToken"],
            login["EntityToken"]["Entity"]["Id"]};
  }
  // Logs in with a device identifier, creating the account the first time.
  Player device(const std::string& deviceId, const std::string& title = "KRV1") {
    return player(ok(call("LoginWithAndroidDeviceID",
                          {{"TitleId", title}, {"AndroidDeviceId", deviceId}, {"CreateAccount", true}})));
  }
};

}  // namespace korvel::emulator::testing
