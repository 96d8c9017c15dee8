// net-relay: the realtime hub as a server that devices reach over UDP (fsmrun run --relay).

#include <CLI/CLI.hpp>

#include <atomic>
#include <csignal>
#include <iostream>

#include "korvel/net/relay.hpp"
#include "korvel/version.hpp"

namespace {
std::atomic<bool> stopping{false};
extern "C" void onSignal(int) { stopping = true; }
}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"net-relay: the realtime network hub as a UDP server"};
  app.set_version_flag("--version", korvel::versionLine("net-relay"));
  korvel::net::RelayServerOptions o;
  app.add_option("--port", o.port, "UDP port to listen on (0: the system chooses)")->required();
  app.add_option("--bind", o.bind, "address to listen on (default all)");
  app.add_option("--max-peers", o.maxPeers, "connections served at once (default 64)")->check(CLI::Range(1, 4000));
  app.add_option("--timeout-ms", o.timeoutMs, "drop a peer silent this long, in milliseconds (default 10000)")
      ->check(CLI::Range(100, 600000));
  app.add_option("--max-queue", o.maxQueuedBytes,
                 "bytes that may wait for one peer before it is disconnected as too slow (default 4 MiB)")
      ->check(CLI::Range(1024, 1 << 30));
  app.add_option("--max-ccu", o.hub.maxCcu, "concurrent users of the service (default no limit)")
      ->check(CLI::NonNegativeNumber);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e) == 0 ? 0 : 1;
  }
  try {
    korvel::net::RelayServer server(o);
    std::signal(SIGTERM, onSignal);
    std::signal(SIGINT, onSignal);
    std::cout << "net-relay: listening on " << o.bind << ":" << server.port() << std::endl;
    while (!stopping) server.service(50);
    server.shutdown(1000);
    std::cout << "net-relay: stopped" << std::endl;
  } catch (const std::exception& e) {
    std::cerr << "net-relay: " << e.what() << '\n';
    return 1;
  }
  return 0;
}
