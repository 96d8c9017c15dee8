#pragma once
// A service on an in-memory database with a hand-moved clock and cheap password hashing, and
// helpers that call it the way a client does and read the envelope back.

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/emulator/service.hpp"

namespace korvel::emulator::testing {

using Json = nlohmann::ordered_json;

struct Answer {
  int http = 0;
  Json envelope;
  bool ok() const { return envelope.value("code", 0) == 200; }
  std::string error() const { return envelope.value("error", std::string()); }
  std::string message() const { return envelope.value("errorMessage", std::string()); }
  const Json& data() const { return envelope.at("data"); }
};

inline Options testOptions(std::shared_ptr<ManualClock> clock, std::string db = ":memory:") {
  Options o;
  o.dbPath = std::move(db);
  o.clock = std::move(clock);
  o.passwordIterations = 1000;
  return o;
}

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

  struct Player {
    std::string ticket, id, entityToken, entityId;
  };
  // Logs in with a device identifier, creating the account the first time.
  Player device(const std::string& deviceId, const std::string& title = "KRV1") {
    Answer a = call("LoginWithAndroidDeviceID",
                    {{"TitleId", title}, {"AndroidDeviceId", deviceId}, {"CreateAccount", true}});
    EXPECT_TRUE(a.ok()) << a.envelope.dump();
    if (!a.ok()) return {};
    const Json& d = a.data();
    return {d["SessionTicket"], d["BackendId"], d["EntityToken"]["EntityToken"],
            d["EntityToken"]["Entity"]["Id"]};
  }
};

}  // namespace korvel::emulator::testing
