// backend-server: the local back-end service over HTTP.
//
//   backend-server [--host 127.0.0.1] [--port 8080] [--title FILE] [--db FILE|URL] [--session-hours 24] ...
//   (backend-server --help lists every option)
//
// Prints "listening on http://HOST:PORT" once it accepts requests (with --port 0 the port is
// a free one, chosen by the system) and stops cleanly on SIGTERM or SIGINT.

#include <pthread.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <chrono>
#include <condition_variable>

#include "../common/cli.hpp"
#include <csignal>
#include <cstdio>
#include <ctime>
#include <deque>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <mutex>
#include <string>
#include <thread>

#include "korvel/emulator/http_server.hpp"
#include "korvel/emulator/service.hpp"
#include "korvel/emulator/title_file.hpp"
#include "korvel/version.hpp"

namespace {

// Log lines go to standard error from a thread of their own through a bounded queue: a reader
// of the log that stalls (a full pipe) costs lines, counted and reported, never a request.
class LogWriter {
 public:
  // The thread gets its own copy of the shared_ptr and never sees the LogWriter itself. Being
  // detached, it may still be inside a write when the LogWriter is gone, and Shared then lives
  // until the thread lets go of it.
  LogWriter() : shared_(std::make_shared<Shared>()) {
    std::thread([s = shared_] { loop(*s); }).detach();
  }
  ~LogWriter() {
    // Lines already queued are written, waiting a moment at most: a writer blocked on a pipe
    // no one reads must not keep the process from ending (it owns its share of the state).
    std::unique_lock<std::mutex> guard(shared_->lock);
    // Both sides wait on one condition variable. Setting done wakes loop(), which drains the queue
    // and answers with finished; wait_for gives up the lock meanwhile, as loop() needs it to do
    // either.
    shared_->done = true;
    shared_->ready.notify_all();
    shared_->ready.wait_for(guard, std::chrono::seconds(1), [&] { return shared_->finished; });
  }
  // A copy would share the queue, and the first of the two destroyed would end the writing thread
  // for both.
  LogWriter(const LogWriter&) = delete;
  LogWriter& operator=(const LogWriter&) = delete;

  // May be called from several threads at once. A caller waits for the mutex but not for the log's
  // reader, since loop() lets go of the mutex before it writes.
  void line(std::string text) {
    {
      std::lock_guard<std::mutex> guard(shared_->lock);
      // With 4096 lines queued, the new line is counted and discarded while the queued ones stay.
      // No notify is needed here: a queue that is not empty already satisfies the condition loop()
      // waits for.
      if (shared_->lines.size() >= kMaxLines) {
        ++shared_->dropped;
        return;
      }
      shared_->lines.push_back(std::move(text));
    }
    shared_->ready.notify_all();
  }

 private:
  // Counts lines, not bytes. The batch loop() is writing has already left the queue, so up to 4096
  // more lines can gather behind a stalled write.
  static constexpr std::size_t kMaxLines = 4096;
  // Everything the two sides share, with its fields read and written under lock. It is separate
  // from LogWriter so that it can outlive it.
  struct Shared {
    std::mutex lock;
    std::condition_variable ready;
    std::deque<std::string> lines;
    std::size_t dropped = 0;
    // The destructor sets done to ask for the end; loop() sets finished once nothing is left to
    // write.
    bool done = false, finished = false;
  };
  // Holds the lock except around the write. Each round takes the whole queue as one batch, so a
  // burst of lines costs few system calls.
  static void loop(Shared& s) {
    std::unique_lock<std::mutex> guard(s.lock);
    for (;;) {
      s.ready.wait(guard, [&] { return !s.lines.empty() || s.dropped > 0 || s.done; });
      // The wait has returned with nothing to write, so done must be set. Testing the queue rather
      // than done means that lines queued before the end are still taken.
      if (s.lines.empty() && s.dropped == 0) break;
      std::string out;
      // exchange reads the count and zeroes it under the lock, so a dropped line is reported in
      // one batch and not again in the next.
      if (s.dropped > 0)
        out = "log: " + std::to_string(std::exchange(s.dropped, 0)) + " lines dropped (the log was not read fast enough)\n";
      for (; !s.lines.empty(); s.lines.pop_front()) out += s.lines.front() + '\n';
      // The write can block for as long as the pipe stays full. With the lock still held, request
      // threads would block in line() and the destructor's one-second limit would not hold.
      guard.unlock();
      // write may accept part of the buffer: if 4,096 of 10,000 bytes go out, the next call starts
      // at 4,096 with 5,904 left.
      for (std::size_t at = 0; at < out.size();) {
        const ssize_t n = ::write(STDERR_FILENO, out.data() + at, out.size() - at);
        // On an error the rest of this batch is given up, and the thread goes on to the next one
        // instead of ending.
        if (n <= 0) break;
        at += static_cast<std::size_t>(n);
      }
      // The wait, the queue test and the setting of finished all rely on the lock being held
      // again.
      guard.lock();
    }
    s.finished = true;
    s.ready.notify_all();
  }
  std::shared_ptr<Shared> shared_;
};

// UTC time with milliseconds in ISO 8601 form. For example, 1,234 ms after the epoch gives
// 1970-01-01T00:00:01.234Z.
std::string utcNow() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm tm{};
  // gmtime_r fills the caller's own tm; gmtime would return a static one shared by the threads
  // that log.
  gmtime_r(&t, &tm);
  char buf[40];
  // tm_year counts from 1900 and tm_mon from 0, hence the additions. A four-digit year makes 24
  // characters, which with the closing null fit in the 40 bytes.
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms));
  return buf;
}

// The order matters: levels are compared with < and <=, from least to most severe, and Off stands
// above Error so that no line reaches it.
enum class Level { Debug, Info, Warn, Error, Off };

}  // namespace

// Returns 0 after a clean stop, 2 for bad options or a bad title file and 1 for other failures.
// The order of the steps is fixed: options first, then the signal mask, then whatever starts
// threads.
int main(int argc, char** argv) {
  using namespace korvel::emulator;
  CLI::App app{"The local back-end service (accounts, sessions and data) over HTTP", "backend-server"};
  app.set_version_flag("--version", korvel::versionLine("backend-server"));
  HttpOptions http;
  Options options;
  std::string titleFile;
  double sessionHours = 24;
  // Starts from the default in Options so that --help shows the real value, and is copied back
  // after the parse.
  unsigned iterations = options.passwordIterations;
  app.add_option("--host", http.host, "Address to listen on")->capture_default_str();
  app.add_option("--port", http.port, "Port to listen on (0: any free port)")
      ->capture_default_str()
      ->check(korvel::cli::number(0, 65535, true));
  app.add_option("--title", titleFile, "Title file (JSON); without one every title is served, empty");
  app.add_option("--db", options.dbPath,
                 "Database: a file (state survives restarts), :memory:, or a postgresql:// URL that several servers "
                 "may share (a password is better given in PGPASSWORD than in the URL)")
      ->capture_default_str();
  app.add_option("--read-connections", options.readConnections, "Database connections reading in parallel")
      ->capture_default_str()
      ->check(korvel::cli::number(1, 256, true));
  // Not limited to whole numbers: 0.5 gives sessions of half an hour.
  app.add_option("--session-hours", sessionHours, "How long a login's session lasts")
      ->capture_default_str()
      ->check(korvel::cli::number(0.001, 24 * 366));
  app.add_option("--max-body", http.maxBodyBytes, "Largest request body accepted, in bytes")
      ->capture_default_str()
      ->check(korvel::cli::number(1, 1 << 30, true));
  app.add_option("--threads", http.threads, "Requests handled at once")->capture_default_str()->check(korvel::cli::number(1, 1024, true));
  app.add_option("--max-headers", http.maxHeaders, "Most header lines a request may have")
      ->capture_default_str()
      ->check(korvel::cli::number(1, 10000, true));
  app.add_option("--max-header-bytes", http.maxHeaderBytes, "Largest request line and headers together, in bytes")
      ->capture_default_str()
      ->check(korvel::cli::number(256, 1 << 24, true));
  // Seconds as typed, turned into milliseconds after the parse. The lower bound of 0.001 on each
  // option is one millisecond, so a valid value does not become a timeout of zero.
  double requestSeconds = 10, idleSeconds = 5, writeSeconds = 5;
  app.add_option("--write-timeout", writeSeconds,
                 "Seconds an answer may wait with the client taking none of it before the connection is closed")
      ->capture_default_str()
      ->check(korvel::cli::number(0.001, 86400));
  app.add_option("--password-threads", http.passwordThreads,
                 "Requests that hash a password handled at once (0: one per core)")
      ->capture_default_str()
      ->check(korvel::cli::number(0, 1024, true));
  app.add_option("--password-queue-per-address", http.maxPasswordQueuePerPeer,
                 "Requests that hash a password one address may have waiting; more are refused for a moment")
      ->capture_default_str()
      ->check(korvel::cli::number(0, 1e6, true));
  app.add_option("--password-queue-per-account", http.maxPasswordQueuePerAccount,
                 "Requests that hash a password for one account that may be waiting; more are refused for a moment")
      ->capture_default_str()
      ->check(korvel::cli::number(0, 1e6, true));
  app.add_option("--request-timeout", requestSeconds, "Seconds a request may take to arrive whole")
      ->capture_default_str()
      ->check(korvel::cli::number(0.001, 86400));
  app.add_option("--idle-timeout", idleSeconds, "Seconds a kept-alive connection may sit idle")
      ->capture_default_str()
      ->check(korvel::cli::number(0.001, 86400));
  app.add_option("--password-iterations", iterations, "PBKDF2 rounds for new password hashes")
      ->capture_default_str()
      ->check(korvel::cli::number(1, 100'000'000, true));
  double failedLoginMinutes = 15;
  app.add_option("--failed-logins-per-account", options.failedLogins.perAccount,
                 "Failed logins of one account from one address before that address is refused for a while, "
                 "and from new addresses before the account is slowed (0: no limit)")
      ->capture_default_str()
      ->check(korvel::cli::number(0, 1e9, true));
  app.add_option("--failed-logins-per-address", options.failedLogins.perAddress,
                 "Failed logins from one address before its logins are refused for a while (0: no limit)")
      ->capture_default_str()
      ->check(korvel::cli::number(0, 1e9, true));
  app.add_option("--failed-login-minutes", failedLoginMinutes, "How long failed logins are counted")
      ->capture_default_str()
      ->check(korvel::cli::number(0.001, 60 * 24 * 366));
  Level logLevel = Level::Info;
  const std::map<std::string, Level> levels{
      {"debug", Level::Debug}, {"info", Level::Info}, {"warn", Level::Warn}, {"error", Level::Error}, {"off", Level::Off}};
  // The transformer turns a name, in upper or lower case, into its enum value, so the default for
  // the help text is given by name.
  app.add_option("--log-level", logLevel,
                 "Least severe log lines written to standard error: debug, info (one line per request), warn, error, "
                 "off")
      ->transform(CLI::CheckedTransformer(levels, CLI::ignore_case))
      ->default_str("info");
  std::string logFormat = "text";
  app.add_option("--log-format", logFormat, "Log lines as text or as one JSON object per line")
      ->check(CLI::IsMember({"text", "json"}))
      ->capture_default_str();
  try {
    // --help and --version also leave the parser as exceptions; parseFailed tells them from errors
    // and returns 0 for them.
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return korvel::cli::parseFailed(app, e, argc, argv);
  }
  if (failedLoginMinutes <= 0) {
    std::cerr << "backend-server: --failed-login-minutes must be positive\n";
    return 2;
  }
  // The default of 15 minutes becomes 900,000 ms.
  options.failedLogins.window = std::chrono::milliseconds(static_cast<long long>(failedLoginMinutes * 60'000));
  if (!titleFile.empty()) options.titleFile = titleFile;
  if (sessionHours <= 0) {
    std::cerr << "backend-server: --session-hours must be positive\n";
    return 2;
  }
  // Written as !(x > 0) because every comparison with NaN is false: x <= 0 would let NaN through
  // to the integer conversions below.
  if (!(requestSeconds > 0) || !(idleSeconds > 0) || !(writeSeconds > 0) || requestSeconds > 86'400 ||
      idleSeconds > 86'400 || writeSeconds > 86'400) {
    std::cerr << "backend-server: --request-timeout, --idle-timeout and --write-timeout must be between 0 and 86400 "
                 "seconds\n";
    return 2;
  }
  // 0.25 seconds becomes 250 ms; a fraction of a millisecond is cut off.
  http.writeTimeout = std::chrono::milliseconds(static_cast<long long>(writeSeconds * 1000));
  http.requestTimeout = std::chrono::milliseconds(static_cast<long long>(requestSeconds * 1000));
  http.idleTimeout = std::chrono::milliseconds(static_cast<long long>(idleSeconds * 1000));
  // 24 hours becomes 86,400,000 ms.
  options.sessionTtl = std::chrono::milliseconds(static_cast<long long>(sessionHours * 3'600'000));
  options.passwordIterations = iterations;

  // The signals are taken by one thread of our own (sigwait), never by a handler that
  // interrupts a request: every thread started from here on inherits the blocked mask.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  // Must come before the log's thread and the server are created. A thread without this mask could
  // be handed the signal, whose default action ends the process at once.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  // Writing to a pipe or socket whose other end has closed then fails with EPIPE instead of
  // killing the process.
  std::signal(SIGPIPE, SIG_IGN);

  // Declared outside the try block so that it is destroyed after the server and the service: the
  // access log callback holds a reference to it. With level off it stays empty and no thread is
  // started.
  std::optional<LogWriter> log;
  if (logLevel <= Level::Error) {
    log.emplace();
    const bool json = logFormat == "json";
    // Set before the HttpServer is constructed, since http is handed over there.
    http.accessLog = [&log, json, logLevel](const AccessEntry& entry) {
      // A request the service failed on is an error; every other answer is information.
      const Level level = entry.status >= 500 ? Level::Error : Level::Info;
      // With --log-level warn, a 404 counts as information and is skipped, while a 503 is an error
      // and is written.
      if (level < logLevel) return;
      const char* name = level == Level::Error ? "error" : "info";
      std::string line = formatAccessLine(entry, json);
      // The JSON line is taken to begin with its opening brace, so inserting at index 1 puts time
      // and level first in the object. The trailing comma relies on at least one field following.
      if (json)
        line.insert(1, "\"time\":\"" + utcNow() + "\",\"level\":\"" + name + "\",");
      else
        line = utcNow() + " " + name + " " + line;
      log->line(std::move(line));
    };
  }

  try {
    // Created before the server, which is given a reference to it, and so destroyed after it.
    Service service(options);
    HttpServer server(service, http);
    // With --port 0 the real port is known only from here on. The content URL and the printed
    // address both need it, so binding comes before either and before run().
    const int port = server.bind();
    service.setContentBaseUrl("http://" + http.host + ":" + std::to_string(port));
    server.serveContent(service);
    // sigwait needs the signals to be blocked, as they have been since before this thread started.
    // Whichever of the two arrives first leads to stop(), which lets run() below return.
    std::thread waiter([&] {
      int sig = 0;
      sigwait(&signals, &sig);
      server.stop();
    });
    std::printf("listening on http://%s:%d\n", http.host.c_str(), port);
    // Standard output to a pipe is buffered in full; without the flush, a program waiting for this
    // line would not see it while the server runs.
    std::fflush(stdout);
    server.run();
    // run() returned without a signal only when the listener failed; wake the waiter.
    pthread_kill(waiter.native_handle(), SIGTERM);
    // The thread uses server and signals, so it must end before they go out of scope, and
    // destroying a std::thread that was not joined terminates the program. If a real signal
    // already ended the wait, the extra SIGTERM stays blocked and does no harm to the exit code.
    waiter.join();
    std::printf("stopped\n");
    return 0;
  } catch (const TitleFileError& e) {
    std::cerr << "backend-server: " << e.what() << "\n";
    // The same code as for bad options, as the title file is input too. Handlers are tried in
    // order, so this one stands before the general one.
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "backend-server: " << e.what() << "\n";
    return 1;
  }
}
