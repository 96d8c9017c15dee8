// net-relay: the realtime hub as a server that devices reach over UDP (fsmrun run --relay).

#include <CLI/CLI.hpp>

#include "../common/cli.hpp"

#include <atomic>
#include <csignal>
#include <iostream>

#include "korvel/net/relay.hpp"
#include "korvel/version.hpp"
#include "ticket_check.hpp"

namespace {
// Written by the signal handler and read by the loop in main. It is atomic so that the loop is
// sure to see the change.
std::atomic<bool> stopping{false};
// Sets the flag and nothing more, because very little may be done inside a signal handler; the
// shutdown and the printing are left to main.
extern "C" void onSignal(int) { stopping = true; }
}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"net-relay: the realtime network hub as a UDP server", "net-relay"};
  app.set_version_flag("--version", korvel::versionLine("net-relay"));
  // Most options write straight into this struct, so one that is not given keeps the default set
  // there.
  korvel::net::RelayServerOptions o;
  app.add_option("--port", o.port, "UDP port to listen on (0: the system chooses)")
      ->required()
      ->check(korvel::cli::number(0, 65535, true));
  app.add_option("--bind", o.bind, "address to listen on (default 127.0.0.1; 0.0.0.0 for every interface)");
  app.add_option("--max-peers", o.maxPeers, "connections served at once (default 64)")->check(korvel::cli::number(1, 4000, true));
  app.add_option("--timeout-ms", o.timeoutMs, "drop a peer silent this long, in milliseconds (default 10000)")
      ->check(korvel::cli::number(100, 600000, true));
  app.add_option("--max-queue", o.maxQueuedBytes,
                 "bytes that may wait for one peer before it is disconnected as too slow (default 4 MiB)")
      ->check(korvel::cli::number(1024, 1 << 30, true));
  app.add_option("--max-ccu", o.hub.maxCcu, "concurrent users of the service (default no limit)")
      ->check(korvel::cli::number(0, 1e9, true));
  // Held as text during the parse; the check is built from it afterwards, inside the try block,
  // where a failure can be reported.
  std::string auth;
  app.add_option("--auth", auth, "back-end URL: a device's session ticket is checked there before it may connect");
  app.add_option("--max-peers-per-address", o.maxPeersPerAddress, "connections from one IP address (default 32)")
      ->check(korvel::cli::number(1, 4000, true));
  app.add_option("--max-handshakes", o.maxHandshakes, "half-open connections at once (default 32)")
      ->check(korvel::cli::number(1, 4000, true));
  app.add_option("--handshake-timeout-ms", o.handshakeTimeoutMs,
                 "forget a half-open connection silent this long, in milliseconds (default 2000)")
      ->check(korvel::cli::number(100, 60000, true));
  app.add_option("--threads", o.threads, "threads serving the connections, on the one port (default 1)")
      ->check(korvel::cli::number(1, 16, true));
  app.add_option("--max-room-ttl-ms", o.hub.limits.maxEmptyRoomTtl,
                 "the longest an empty room is kept, whatever it asks, in milliseconds (default 300000)")
      ->check(korvel::cli::number(0, 86400000, true));
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return korvel::cli::parseFailed(app, e, argc, argv);
  }
  try {
    // Must be set before the server is constructed from o. Without --auth, o.auth keeps its
    // default.
    if (!auth.empty()) o.auth = korvel::relayapp::backendTicketCheck(auth);
    korvel::net::RelayServer server(o);
    std::signal(SIGTERM, onSignal);
    std::signal(SIGINT, onSignal);
    // server.port() is printed instead of o.port, which would still be 0 when the system chose the
    // port. endl also flushes, so a program reading through a pipe sees the line at once.
    std::cout << "net-relay: listening on " << o.bind << ":" << server.port() << std::endl;
    while (!stopping) server.service(50);
    // Runs on the main thread after the loop has seen the flag, so it is free of the limits on
    // signal handlers.
    server.shutdown(1000);
    std::cout << "net-relay: stopped" << std::endl;
  } catch (const std::exception& e) {
    std::cerr << "net-relay: " << e.what() << '\n';
    // 1 for a failure while starting or serving; bad options have already returned 2 through
    // parseFailed.
    return 1;
  }
  return 0;
}
