#pragma once
// backend-server's own parts (the service on a database file or a PostgreSQL database, the HTTP server on loopback)
// facing clients that do not play by the rules. Each test gets a fresh database and two
// players; `snapshot` reads what a player owns, so a test can check that a refused request
// changed nothing. Compiled once, in hostile_fixture.cpp.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "korvel/emulator/clock.hpp"
#include "korvel/emulator/http_server.hpp"
#include "korvel/emulator/service.hpp"
#include "emulator/fixture.hpp"

namespace korvel::hostile {

using Json = nlohmann::ordered_json;

struct Answer {
  int status = 0;  // 0: no answer at all
  Json envelope;
  std::string body;
  bool ok() const { return status == 200; }
  std::string error() const;
  const Json& data() const;
};

struct Player {
  std::string ticket, id, entity;
};

// Runs on each store (see emulator::testing::StoreTest).
class HostileClients : public emulator::testing::StoreTest {
 protected:
  HostileClients();
  ~HostileClients() override;
  void SetUp() override;
  void TearDown() override;

  // POST {path} with the body as it stands and the given headers.
  Answer post(const std::string& path, const std::string& body, const std::string& ticket = "",
              const std::string& extraHeaderName = "", const std::string& extraHeaderValue = "");
  Answer as(const Player& p, const std::string& op, const Json& body = Json::object());
  Player login(const std::string& customId);
  // Everything the player owns and has stored, as the service reports it.
  Json snapshot(const Player& p);
  // A plain request still answers: the server was not knocked over.
  void expectStillServing();

  std::string dir;
  std::shared_ptr<emulator::ManualClock> clock;
  std::unique_ptr<emulator::Service> service;
  std::unique_ptr<emulator::HttpServer> server;
  std::thread thread;
  int port = 0;
  Player alice, bob;
};

}  // namespace korvel::hostile
