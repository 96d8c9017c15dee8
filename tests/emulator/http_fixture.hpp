#pragma once
// The service of ServiceTest behind an HTTP server of its own on loopback, stopped after the
// test.

#include <memory>
#include <thread>

#include "fixture.hpp"
#include "korvel/emulator/http_server.hpp"

namespace korvel::emulator::testing {

class HttpServiceTest : public ServiceTest {
 protected:
  void serve(HttpOptions o) {
    server = std::make_unique<HttpServer>(*service, std::move(o));
    port = server->bind();
    thread = std::thread([this] { server->run(); });
  }
  void TearDown() override {
    if (server) server->stop();
    if (thread.joinable()) thread.join();
    ServiceTest::TearDown();
  }
  std::unique_ptr<HttpServer> server;
  std::thread thread;
  int port = 0;
};

}  // namespace korvel::emulator::testing
