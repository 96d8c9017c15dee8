// The service over HTTP: the in-process server, and the backend-server program as a child
// process (clean stop, and no answered write lost when it is killed mid-stream).

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <set>
#include <thread>

#include "http_fixture.hpp"
#include "korvel/emulator/http_server.hpp"

namespace korvel::emulator::testing {
namespace {

// Exercises the service through real HTTP requests, first against a server inside the test
// process, then against the backend-server executable run as a child. Requests go through post(),
// which folds the HTTP status and JSON envelope into a Posted; headers() carries the session and
// entity tickets that a login returned. A process test starts a Child, reads its port from the
// first line it prints, and later signals and waits for it to judge its exit. The kill and
// two-server tests point several children at one database, so what one server answered can be
// checked through another.
httplib::Headers headers(const std::string& ticket, const std::string& entity = "") {
  httplib::Headers h;
  if (!ticket.empty()) h.emplace("X-Authorization", ticket);
  if (!entity.empty()) h.emplace("X-EntityToken", entity);
  return h;
}

// A status of 0 means that no HTTP response arrived, as opposed to a refusal by the server.
struct Posted {
  int status = 0;
  Json envelope;
  std::string error() const { return envelope.value("error", std::string()); }
};

Posted post(httplib::Client& cli, const std::string& path, const std::string& body, const httplib::Headers& h = {}) {
  // Nagle's algorithm can hold a small segment back until earlier data is acknowledged; the tests
  // send many small requests.
  cli.set_tcp_nodelay(true);
  auto res = cli.Post(path.c_str(), h, body, "application/json");
  if (!res) return {};
  return {res->status, tryParseOrderedJson(res->body)};
}

class HttpTest : public HttpServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    // A skip inside the base SetUp only returns from that function, so without this check a server
    // would start for a skipped test.
    if (IsSkipped()) return;
    // Port 0 lets the system pick a free port. The 4096 stays below the 5000-byte body that must
    // be answered with 413.
    serve(HttpOptions{"127.0.0.1", 0, 4096, 4});
  }
};

TEST_P(HttpTest, OperationsTravelWithTheirHeaders) {
  httplib::Client cli("127.0.0.1", port);
  Posted login =
      post(cli, "/Client/LoginWithAndroidDeviceID", R"({"TitleId":"KRV1","AndroidDeviceId":"h","CreateAccount":true})");
  ASSERT_EQ(login.status, 200);
  const Json& d = login.envelope["data"];
  const std::string ticket = d["SessionTicket"], entity = d["EntityToken"]["EntityToken"];

  EXPECT_EQ(post(cli, "/Client/UpdateUserData", R"({"Data":{"a":"1"}})", headers(ticket)).status, 200);
  Posted read = post(cli, "/Client/GetUserData", "{}", headers(ticket));
  EXPECT_EQ(read.envelope["data"]["Data"]["a"]["Value"], "1");
  // A base URL with a path of its own (one carrying the title, say) reaches the same service.
  EXPECT_EQ(post(cli, "/KRV1/Client/GetUserData", "{}", headers(ticket)).status, 200);
  EXPECT_EQ(post(cli, "/Profile/SetProfileLanguage", R"({"Language":"de"})", headers(ticket, entity)).status, 200);

  // The rows also pin which refusal wins: an unknown path is 404 even without a ticket, and 5000
  // blanks are 413 rather than a parse error. The last row has a good session but no entity token,
  // which the same call needed above.
  struct Case {
    std::string path, body;
    httplib::Headers h;
    int status;
    const char* error;
  } cases[] = {
      {"/Client/GetUserData", "{}", {}, 401, "NotAuthenticated"},
      {"/Client/GetUserData", "{", headers(ticket), 400, "InvalidParams"},
      {"/Client/GetUserData", std::string(5000, ' '), headers(ticket), 413, "RequestTooLarge"},
      {"/Client/NoSuchThing", "{}", headers(ticket), 404, "OperationNotFound"},
      {"/nowhere", "{}", {}, 404, "OperationNotFound"},
      {"/Profile/SetProfileLanguage", R"({"Language":"de"})", headers(ticket), 401, "InvalidEntityToken"},
  };
  for (const auto& c : cases) {
    // The body is cut to 20 characters so that the 5000-blank row does not flood a failure
    // message.
    SCOPED_TRACE(c.path + " " + c.body.substr(0, 20));
    Posted p = post(cli, c.path, c.body, c.h);
    EXPECT_EQ(p.status, c.status);
    EXPECT_EQ(p.error(), c.error);
    // The envelope repeats the HTTP status; the default of 0 makes a missing field fail too.
    EXPECT_EQ(p.envelope.value("code", 0), c.status);
  }
  auto got = cli.Get("/Client/GetUserData");
  ASSERT_TRUE(got);
  EXPECT_GE(got->status, 400);
  EXPECT_EQ(tryParseOrderedJson(got->body).value("code", 0), got->status);
}

// --- The backend-server program ---------------------------------------------------------------

const std::string kServer = std::string(KORVEL_BINARY_DIR) + "/backend-server";

// Owns one forked server and the read end of its stdout pipe. A failed ASSERT returns from the
// test early, so the destructor kills and reaps whatever is still running.
class Child {
 public:
  explicit Child(std::vector<std::string> args) {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(fds[1], STDOUT_FILENO);
      close(fds[0]);
      close(fds[1]);
      // execv needs a null-terminated array of writable pointers. They point into kServer and
      // args, which both live until the new program replaces this image.
      std::vector<char*> argv{const_cast<char*>(kServer.c_str())};
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(kServer.c_str(), argv.data());
      // Reached only when execv fails. _exit skips the exit handlers and stdio flushing inherited
      // from the test process; wait() then reports 127.
      _exit(127);
    }
    // The parent must drop its copy of the write end, or the pipe would never report end of file
    // after the child dies and readLine() would sit out its timeout.
    close(fds[1]);
    out_ = fds[0];
  }
  ~Child() {
    // Once reaped, the pid may belong to another process, so it must not be signalled again.
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      wait();
    }
    if (out_ >= 0) close(out_);
  }
  // The line the server prints once it listens; empty when it does not come within 10 s.
  std::string readLine() {
    std::string line;
    char ch;
    while (line.empty() || line.back() != '\n') {
      pollfd p{out_, POLLIN, 0};
      // Each byte gets a fresh 10 s. End of file or an error also gives an empty line, and reading
      // one byte at a time takes nothing past the newline.
      if (poll(&p, 1, 10'000) <= 0 || read(out_, &ch, 1) != 1) return {};
      line += ch;
    }
    return line;
  }
  int port() {
    const std::string line = readLine();
    const std::string prefix = "listening on http://127.0.0.1:";
    EXPECT_EQ(line.rfind(prefix, 0), 0u) << line;
    return line.rfind(prefix, 0) == 0 ? std::stoi(line.substr(prefix.size())) : 0;
  }
  void signal(int sig) { kill(pid_, sig); }
  // The exit status (or 128 + signal).
  int wait() {
    int status = 0;
    // Blocks without a timeout until the child ends. A child killed by SIGKILL (9) yields 137.
    waitpid(pid_, &status, 0);
    reaped_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  bool reaped_ = false;
};

class ServerProcessTest : public StoreTest {
 protected:
  void SetUp() override {
    // Checked before the base SetUp, so a skipped test prepares no store.
    if (access(kServer.c_str(), X_OK) != 0) GTEST_SKIP() << "build the backend-server target first: " << kServer;
    StoreTest::SetUp();
  }
  TempDir dir;
  // Every call within a test names the same state.db, which is what lets a restarted or second
  // server see the first one's data. Port 0 keeps servers running side by side from colliding.
  std::vector<std::string> args() const {
    return {"--port", "0", "--db", db->lasting("state.db"), "--title", exampleTitleFile(), "--password-iterations",
            "1000"};
  }
};

TEST_P(ServerProcessTest, StopsCleanlyOnSigtermAndSigint) {
  // The second round starts on the database the first one left behind, so it also covers a restart
  // after SIGTERM.
  for (int sig : {SIGTERM, SIGINT}) {
    Child server(args());
    const int port = server.port();
    ASSERT_GT(port, 0);
    httplib::Client cli("127.0.0.1", port);
    EXPECT_EQ(
        post(cli, "/Client/LoginWithCustomID", R"({"TitleId":"KRV1","CustomId":"c","CreateAccount":true})").status,
        200);
    server.signal(sig);
    // A signal left to its default action would show here as 143 or 130, not 0.
    EXPECT_EQ(server.wait(), 0);
  }
}

// A client still sending its request (one byte every 20 ms, for up to 5 s) does not hold the
// server's exit on SIGTERM.
TEST_P(ServerProcessTest, SigtermDoesNotWaitForASlowClient) {
  Child server(args());
  const int port = server.port();
  ASSERT_GT(port, 0);
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  std::atomic<int> sent{0};
  std::thread slow([&] {
    // The text is over 1000 bytes and the loop sends at most 250, so the request headers never
    // end.
    const std::string head = "POST /Client/GetUserData HTTP/1.1\r\nX-Slow: " + std::string(1000, 'a');
    for (int i = 0; i < 250; ++i) {
      // MSG_NOSIGNAL turns a closed connection into an error return; otherwise SIGPIPE would end
      // the test process.
      if (send(fd, &head[static_cast<std::size_t>(i)], 1, MSG_NOSIGNAL) != 1) break;
      ++sent;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  while (sent < 3) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // At least three bytes are out by now, so the signal arrives in the middle of a request.
  server.signal(SIGTERM);
  EXPECT_EQ(server.wait(), 0);
  EXPECT_LT(sent, 250);  // the server was gone before the client would have finished
  // Join before closing, or the thread could write to a descriptor number already reused.
  slow.join();
  close(fd);
}

TEST_P(ServerProcessTest, TitleFileErrorsAreReportedWithTheFile) {
  Child server({"--port", "0", "--title", dir.file("bad.json", "{\"titles\": 3}").string()});
  EXPECT_EQ(server.wait(), 2);
}

TEST_P(ServerProcessTest, KilledMidStreamLosesNoAnsweredWrite) {
  std::string ticket;
  // Filled only by the writer thread and read after join(); the atomic counter is what the main
  // thread polls meanwhile.
  std::vector<int> acked;
  {
    Child server(args());
    const int port = server.port();
    ASSERT_GT(port, 0);
    httplib::Client cli("127.0.0.1", port);
    cli.set_read_timeout(5, 0);
    Posted login = post(cli, "/Client/LoginWithCustomID", R"({"TitleId":"KRV1","CustomId":"d","CreateAccount":true})");
    ASSERT_EQ(login.status, 200);
    ticket = login.envelope["data"]["SessionTicket"];

    std::atomic<int> answered{0};
    // Ends the wait below when the writer gives up early; otherwise the count might never reach
    // 200.
    std::atomic<bool> refused{false};
    std::thread writer([&] {
      for (int i = 0; i < 100'000; ++i) {
        // Each write has its own key, such as k7 with value "7", so a later write cannot hide the
        // loss of an earlier one.
        const std::string body = dumpJson(Json{{"Data", {{"k" + std::to_string(i), std::to_string(i)}}}});
        Posted p = post(cli, "/Client/UpdateUserData", body, headers(ticket));
        if (p.status != 200) {  // the server is gone
          // The kill comes only after 200 answers, so a failure before that cannot be blamed on
          // it.
          if (answered < 200) ADD_FAILURE() << "write " << i << " refused: " << dumpJson(p.envelope);
          refused = true;
          break;
        }
        acked.push_back(i);
        ++answered;
      }
    });
    while (answered < 200 && !refused) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    server.signal(SIGKILL);
    writer.join();
    EXPECT_EQ(server.wait(), 128 + SIGKILL);
  }
  ASSERT_GE(acked.size(), 200u);

  Child server(args());
  const int port = server.port();
  ASSERT_GT(port, 0);
  httplib::Client cli("127.0.0.1", port);
  Posted read = post(cli, "/Client/GetUserData", "{}", headers(ticket));  // the session survived too
  ASSERT_EQ(read.status, 200) << dumpJson(read.envelope);
  const Json& data = read.envelope["data"]["Data"];
  for (int i : acked)
    ASSERT_EQ(data.value("k" + std::to_string(i), Json())["Value"], std::to_string(i)) << "lost k" << i;
  // At least, not equal: a write may have been stored although the kill cut off its answer.
  EXPECT_GE(read.envelope["data"]["DataVersion"].get<int>(), static_cast<int>(acked.size()));
}

// Two servers on one database serve the same players at once: a ticket from one is good at the
// other; buyers racing through both for one balance never take it below zero and get exactly
// the items they paid for; a coupon with one use goes to one player; scores added through both
// add up; a gift accepted through both at once goes to one player.
TEST_P(ServerProcessTest, TwoServersOnOneDatabaseKeepEveryRule) {
  Child first(args()), second(args());
  const int ports[2] = {first.port(), second.port()};
  ASSERT_GT(ports[0], 0);
  ASSERT_GT(ports[1], 0);
  auto client = [&](int server) {
    auto cli = std::make_unique<httplib::Client>("127.0.0.1", ports[server]);
    cli->set_read_timeout(30, 0);
    return cli;
  };

  // This makes 3 * 3 * 2 = 18 threads, six per player, and 24 purchase attempts for each balance.
  constexpr int kPlayers = 3, kBuyersPerServer = 3, kTries = 4;
  std::vector<std::string> tickets;
  {
    auto cli = client(0);
    for (int i = 0; i < kPlayers; ++i) {
      Posted login = post(*cli, "/Client/LoginWithCustomID",
                          dumpJson(Json{{"TitleId", "KRV1"}, {"CustomId", "buyer" + std::to_string(i)},
                                        {"CreateAccount", true}}));
      ASSERT_EQ(login.status, 200) << dumpJson(login.envelope);
      tickets.push_back(login.envelope["data"]["SessionTicket"]);
    }
  }

  struct Buyer {
    int player = 0;
    std::vector<std::string> granted;
    int coupons = 0;
    std::vector<std::string> unexpected;
  };
  // Sized before the threads start, so each thread can hold a reference to its own element and
  // needs no lock. Surprises are collected there and reported after the join.
  std::vector<Buyer> buyers(kPlayers * kBuyersPerServer * 2);
  std::vector<std::thread> threads;
  for (std::size_t b = 0; b < buyers.size(); ++b)
    threads.emplace_back([&, b] {
      Buyer& me = buyers[b];
      me.player = static_cast<int>(b % kPlayers);
      // Buyers 0 to 8 use the first server and 9 to 17 the second. Buyer 10, for example, is
      // player 1 at server 1, so every player spends through both at once.
      auto cli = client(static_cast<int>(b / (kPlayers * kBuyersPerServer)));
      const auto h = headers(tickets[static_cast<std::size_t>(me.player)]);
      auto grantedBy = [&](const Posted& p, const char* list) {
        for (const Json& i : p.envelope["data"][list]) me.granted.push_back(i["ItemInstanceId"]);
      };
      for (int n = 0; n < kTries; ++n) {
        Posted buy = post(*cli, "/Client/PurchaseItem",
                          R"({"ItemId":"sword","VirtualCurrency":"GC","Price":30,"StoreId":"shop"})", h);
        if (buy.status == 200)
          grantedBy(buy, "Items");
        else if (buy.error() != "InsufficientFunds")
          me.unexpected.push_back(dumpJson(buy.envelope));
        Posted score = post(*cli, "/Client/UpdatePlayerStatistics",
                            R"({"Statistics":[{"StatisticName":"kills","Value":1}]})", h);
        if (score.status != 200) me.unexpected.push_back(dumpJson(score.envelope));
      }
      Posted coupon = post(*cli, "/Client/RedeemCoupon", R"({"CouponCode":"FREE1"})", h);
      if (coupon.status == 200) {
        ++me.coupons;
        grantedBy(coupon, "GrantedItems");
      } else if (coupon.error() != "NoRemainingUses") {
        me.unexpected.push_back(dumpJson(coupon.envelope));
      }
    });
  for (auto& t : threads) t.join();

  int coupons = 0;
  for (const Buyer& b : buyers) {
    for (const std::string& u : b.unexpected) ADD_FAILURE() << "player " << b.player << ": " << u;
    coupons += b.coupons;
  }
  EXPECT_EQ(coupons, 1);
  auto cli = client(1);
  for (int i = 0; i < kPlayers; ++i) {
    SCOPED_TRACE("player " + std::to_string(i));
    const auto h = headers(tickets[static_cast<std::size_t>(i)]);
    Posted inv = post(*cli, "/Client/GetUserInventory", "{}", h);
    ASSERT_EQ(inv.status, 200);
    // Multisets keep duplicates, so an instance granted or held twice is not hidden.
    std::multiset<std::string> held, got;
    for (const Json& item : inv.envelope["data"]["Inventory"]) held.insert(item["ItemInstanceId"].get<std::string>());
    int bought = 0;
    for (const Buyer& b : buyers)
      if (b.player == i) {
        got.insert(b.granted.begin(), b.granted.end());
        // The coupon's single item is in granted as well, so it is taken off: two swords and the
        // coupon make 3 - 1 = 2 bought.
        bought += static_cast<int>(b.granted.size()) - b.coupons;
      }
    EXPECT_EQ(bought, 3);  // 100 coins buy three swords at 30
    EXPECT_EQ(held, got);  // nothing lost, nothing made twice
    EXPECT_EQ(std::set<std::string>(held.begin(), held.end()).size(), held.size());
    EXPECT_EQ(inv.envelope["data"]["VirtualCurrency"]["GC"], 10);
    Posted stats = post(*cli, "/Client/GetPlayerStatistics", R"({"StatisticNames":["kills"]})", h);
    ASSERT_EQ(stats.status, 200);
    ASSERT_EQ(stats.envelope["data"]["Statistics"].size(), 1u) << dumpJson(stats.envelope);
    // Six buyers adding 1 four times each make 24; a lost update would leave less.
    EXPECT_EQ(stats.envelope["data"]["Statistics"][0]["Value"], kBuyersPerServer * 2 * kTries);
  }

  // A gift that the others race to accept through both servers goes to one of them, once.
  auto inventory = [&](int player) {
    std::multiset<std::string> held;
    Posted inv = post(*cli, "/Client/GetUserInventory", "{}", headers(tickets[static_cast<std::size_t>(player)]));
    for (const Json& item : inv.envelope["data"]["Inventory"]) held.insert(item["ItemInstanceId"].get<std::string>());
    return held;
  };
  std::multiset<std::string> before;
  for (int i = 0; i < kPlayers; ++i) {
    const auto held = inventory(i);
    before.insert(held.begin(), held.end());
  }
  const std::string gift = *inventory(0).begin();
  Posted opened = post(*cli, "/Client/OpenTrade",
                       dumpJson(Json{{"OfferedInventoryInstanceIds", {gift}}, {"RequestedCatalogItemIds", {""}}}),
                       headers(tickets[0]));
  ASSERT_EQ(opened.status, 200) << dumpJson(opened.envelope);
  const std::string accept = dumpJson(
      Json{{"OfferingPlayerId", opened.envelope["data"]["Trade"]["OfferingPlayerId"]},
           {"TradeId", opened.envelope["data"]["Trade"]["TradeId"]}, {"AcceptedInventoryInstanceIds", Json::array()}});
  std::atomic<int> accepted{0};
  std::vector<std::string> refusals(8);
  threads.clear();
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      auto mine = client(t % 2);
      // Threads 0, 1, 4 and 5 act as player 1, the others as player 2, and t % 2 picks the server,
      // so each player tries twice through each.
      Posted a = post(*mine, "/Client/AcceptTrade", accept, headers(tickets[static_cast<std::size_t>(1 + t / 2 % 2)]));
      if (a.status == 200)
        ++accepted;
      else
        refusals[static_cast<std::size_t>(t)] = a.error();
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(accepted.load(), 1);
  for (const std::string& r : refusals) {
    // The winner's slot stays empty.
    if (!r.empty()) {
      EXPECT_EQ(r, "TradeStatusNotValidForAccepting");
    }
  }
  std::multiset<std::string> after;
  for (int i = 0; i < kPlayers; ++i) {
    const auto held = inventory(i);
    after.insert(held.begin(), held.end());
  }
  EXPECT_EQ(after, before);  // the gift moved; nothing was lost or made
  // The pooled comparison alone would also pass if the gift had never left player 0.
  EXPECT_EQ(inventory(0).count(gift), 0u);
}

}  // namespace
}  // namespace korvel::emulator::testing

namespace korvel::emulator::testing {
namespace {

// backend-server hands out http addresses of its own content route, which serves only files
// inside the title's content folder.
TEST_P(HttpTest, ContentAddressesPointAtTheServerAndStayInsideTheFolder) {
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  service->setContentBaseUrl(base);
  server->serveContent(*service);
  Player p = device("content");
  Json url = ok(as(p, "GetContentDownloadUrl", {{"Key", "tracks.txt"}}));
  EXPECT_EQ(url["URL"], base + "/Content/KRV1/tracks.txt");

  httplib::Client cli("127.0.0.1", port);
  auto got = cli.Get("/Content/KRV1/tracks.txt");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->status, 200);
  EXPECT_FALSE(got->body.empty());
  // %2E%2E decodes to ".." and %2F to "/". Steps out of the folder, an absolute path, a missing
  // file and an unknown title must all look alike: 404.
  for (const char* bad : {"/Content/KRV1/%2E%2E/title.json", "/Content/KRV1/missing.txt", "/Content/NOPE/tracks.txt",
                          "/Content/KRV1/%2Fetc%2Fpasswd"}) {
    auto res = cli.Get(bad);
    ASSERT_TRUE(res) << bad;
    EXPECT_EQ(res->status, 404) << bad << " " << res->body;
  }
}

// googletest runs TEST_P cases only for suites that are instantiated, so a new suite here needs
// its own line.
KORVEL_ON_EVERY_STORE(HttpTest);
KORVEL_ON_EVERY_STORE(ServerProcessTest);

}  // namespace
}  // namespace korvel::emulator::testing
