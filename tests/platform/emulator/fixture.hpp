#pragma once
// A service on an in-memory database with a hand-moved clock and cheap password hashing, and
// helpers that call it the way a client does and read the envelope back. The helpers are
// compiled once, in fixture.cpp.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "platform/emulator/service.hpp"
#include "support/json.hpp"

namespace korvel::emulator::testing {

using Json = nlohmann::ordered_json;
using korvel::testing::dumpJson;
using korvel::testing::parseOrderedJson;
using korvel::testing::tryParseOrderedJson;

// A fresh directory under the system's temporary directory, removed afterwards.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path file(const std::string& name, const std::string& content) const;

 private:
  std::filesystem::path path_;
};

struct Answer {
  int http = 0;
  Json envelope;
  bool ok() const;
  std::string error() const;
  std::string message() const;
  const Json& data() const;
};

std::string exampleTitleFile();

Options testOptions(std::shared_ptr<ManualClock> clock, std::string db = ":memory:");

struct Player {
  std::string ticket, id, entityToken, entityId;
};

class ServiceTest : public ::testing::Test {
 protected:
  ServiceTest();
  ~ServiceTest() override;

  std::shared_ptr<ManualClock> clock;
  std::unique_ptr<Service> service;

  Answer raw(const std::string& op, const std::string& body, const std::string& ticket = "",
             const std::string& family = "Client", const std::string& entity = "");
  Answer call(const std::string& op, const Json& body, const std::string& ticket = "");
  Answer as(const Player& p, const std::string& op, const Json& body = Json::object());
  // The answer's data, failing the test when the call was refused.
  Json ok(const Answer& a);

  static Player player(const Json& login);
  // Logs in with a device identifier, creating the account the first time.
  Player device(const std::string& deviceId, const std::string& title = "KRV1");
};

}  // namespace korvel::emulator::testing
