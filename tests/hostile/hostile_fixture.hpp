#pragma once
// backend-server's own parts (the service on a database file or a PostgreSQL database, the HTTP server on loopback)
// facing clients that do not play by the rules. Each test gets a fresh database and two
// players; `snapshot` reads what a player owns, so a test can check that a refused request
// changed nothing. Compiled once, in hostile_fixture.cpp.

#include <gtest/gtest.h>

#include <chrono>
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

// Raw sockets, for clients that break the rules of HTTP itself.
int connectTo(int port);
void sendAll(int fd, const std::string& bytes);
// What the server sends until it closes, a whole JSON answer has come, or `quiet` passes
// without a byte.
std::string readAnswer(int fd, std::chrono::milliseconds quiet = std::chrono::seconds(3));
// Everything until the server closes or `quiet` passes; `closed` tells which.
std::string readAll(int fd, std::chrono::milliseconds quiet, bool* closed = nullptr);
// The error name in a raw answer's envelope, or "".
std::string errorOf(const std::string& answer);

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
