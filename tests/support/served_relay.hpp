#pragma once
// A relay server served on its own thread, for tests that reach it over loopback UDP.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "korvel/net/relay.hpp"

namespace korvel::testing {

class ServedRelay {
 public:
  explicit ServedRelay(net::RelayServerOptions o = {}) {
    o.bind = "127.0.0.1";
    server_ = std::make_unique<net::RelayServer>(std::move(o));
    server_->log = [this](const std::string& line) {
      std::lock_guard lock(mutex_);
      lines_.push_back(line);
    };
    thread_ = std::thread([this] {
      while (!stop_) server_->service(2);
      if (shutdown_) server_->shutdown(500);
    });
  }
  ~ServedRelay() { stop(false); }
  ServedRelay(const ServedRelay&) = delete;
  ServedRelay& operator=(const ServedRelay&) = delete;

  // Stops serving: with a shutdown every peer is told; without, the relay just goes silent.
  void stop(bool shutdown) {
    if (!thread_.joinable()) return;
    shutdown_ = shutdown;
    stop_ = true;
    thread_.join();
  }
  std::uint16_t port() const { return server_->port(); }
  // How many of the relay's log lines contain `part`.
  int logged(const std::string& part) {
    std::lock_guard lock(mutex_);
    int n = 0;
    for (auto& l : lines_) n += l.find(part) != std::string::npos ? 1 : 0;
    return n;
  }

 private:
  std::unique_ptr<net::RelayServer> server_;
  std::thread thread_;
  std::atomic<bool> stop_{false}, shutdown_{false};
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace korvel::testing
