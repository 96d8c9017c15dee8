// backend-server: the local back-end service over HTTP.
//
//   backend-server [--host 127.0.0.1] [--port 8080] [--title FILE] [--db FILE|URL] [--session-hours 24] ...
//   (backend-server --help lists every option)
//
// Prints "listening on http://HOST:PORT" once it accepts requests (with --port 0 the port is
// a free one, chosen by the system) and stops cleanly on SIGTERM or SIGINT.

#include <pthread.h>

#include <CLI/CLI.hpp>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <thread>

#include "korvel/emulator/http_server.hpp"
#include "korvel/emulator/service.hpp"
#include "korvel/emulator/title_file.hpp"
#include "korvel/version.hpp"

int main(int argc, char** argv) {
  using namespace korvel::emulator;
  CLI::App app{"The local back-end service (accounts, sessions and data) over HTTP"};
  app.set_version_flag("--version", korvel::versionLine("backend-server"));
  HttpOptions http;
  Options options;
  std::string titleFile;
  double sessionHours = 24;
  unsigned iterations = options.passwordIterations;
  app.add_option("--host", http.host, "Address to listen on")->capture_default_str();
  app.add_option("--port", http.port, "Port to listen on (0: any free port)")->capture_default_str();
  app.add_option("--title", titleFile, "Title file (JSON); without one every title is served, empty");
  app.add_option("--db", options.dbPath,
                 "Database: a file (state survives restarts), :memory:, or a postgresql:// URL that several servers "
                 "may share (a password is better given in PGPASSWORD than in the URL)")
      ->capture_default_str();
  app.add_option("--read-connections", options.readConnections, "Database connections reading in parallel")
      ->capture_default_str();
  app.add_option("--session-hours", sessionHours, "How long a login's session lasts")->capture_default_str();
  app.add_option("--max-body", http.maxBodyBytes, "Largest request body accepted, in bytes")->capture_default_str();
  app.add_option("--threads", http.threads, "Requests handled at once")->capture_default_str();
  app.add_option("--max-headers", http.maxHeaders, "Most header lines a request may have")->capture_default_str();
  app.add_option("--max-header-bytes", http.maxHeaderBytes, "Largest request line and headers together, in bytes")
      ->capture_default_str();
  double requestSeconds = 10, idleSeconds = 5;
  app.add_option("--request-timeout", requestSeconds, "Seconds a request may take to arrive whole")
      ->capture_default_str();
  app.add_option("--idle-timeout", idleSeconds, "Seconds a kept-alive connection may sit idle")->capture_default_str();
  app.add_option("--password-iterations", iterations, "PBKDF2 rounds for new password hashes")->capture_default_str();
  double failedLoginMinutes = 15;
  app.add_option("--failed-logins-per-account", options.failedLogins.perAccount,
                 "Failed logins of one account from one address before that address is refused for a while, "
                 "and from new addresses before the account is slowed (0: no limit)")
      ->capture_default_str();
  app.add_option("--failed-logins-per-address", options.failedLogins.perAddress,
                 "Failed logins from one address before its logins are refused for a while (0: no limit)")
      ->capture_default_str();
  app.add_option("--failed-login-minutes", failedLoginMinutes, "How long failed logins are counted")
      ->capture_default_str();
  CLI11_PARSE(app, argc, argv);
  if (failedLoginMinutes <= 0) {
    std::cerr << "backend-server: --failed-login-minutes must be positive\n";
    return 2;
  }
  options.failedLogins.window = std::chrono::milliseconds(static_cast<long long>(failedLoginMinutes * 60'000));
  if (!titleFile.empty()) options.titleFile = titleFile;
  if (sessionHours <= 0) {
    std::cerr << "backend-server: --session-hours must be positive\n";
    return 2;
  }
  if (requestSeconds <= 0 || idleSeconds <= 0) {
    std::cerr << "backend-server: --request-timeout and --idle-timeout must be positive\n";
    return 2;
  }
  http.requestTimeout = std::chrono::milliseconds(static_cast<long long>(requestSeconds * 1000));
  http.idleTimeout = std::chrono::milliseconds(static_cast<long long>(idleSeconds * 1000));
  options.sessionTtl = std::chrono::milliseconds(static_cast<long long>(sessionHours * 3'600'000));
  options.passwordIterations = iterations;

  // The signals are taken by one thread of our own (sigwait), never by a handler that
  // interrupts a request: every thread started from here on inherits the blocked mask.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  try {
    Service service(options);
    HttpServer server(service, http);
    const int port = server.bind();
    service.setContentBaseUrl("http://" + http.host + ":" + std::to_string(port));
    server.serveContent(service);
    std::thread waiter([&] {
      int sig = 0;
      sigwait(&signals, &sig);
      server.stop();
    });
    std::printf("listening on http://%s:%d\n", http.host.c_str(), port);
    std::fflush(stdout);
    server.run();
    // run() returned without a signal only when the listener failed; wake the waiter.
    pthread_kill(waiter.native_handle(), SIGTERM);
    waiter.join();
    std::printf("stopped\n");
    return 0;
  } catch (const TitleFileError& e) {
    std::cerr << "backend-server: " << e.what() << "\n";
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "backend-server: " << e.what() << "\n";
    return 1;
  }
}
