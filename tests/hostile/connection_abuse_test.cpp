// Clients that abuse the connection rather than the request: bodies past the limit (sized or
// chunked), requests that trickle in, and more connections than the server takes. The server
// refuses in its envelope, stores nothing, and keeps serving everyone else.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "hostile/hostile_fixture.hpp"
#include "support/json.hpp"

namespace korvel::hostile {
namespace {

using namespace std::chrono_literals;

std::string head(const std::string& path, const std::string& ticket, const std::string& extra) {
  return "POST " + path + " HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nX-Authorization: " + ticket + "\r\n" +
         extra + "\r\n";
}

TEST_P(HostileClients, BodiesPastTheLimitAreRefusedWhateverTheirFraming) {
  const Json before = snapshot(bob);
  const std::string big = R"({"Data":{"k":")" + std::string(2 << 20, 'x') + "\"}}";
  {  // Sized: refused on its length, before the body arrives.
    const int fd = connectTo(port);
    sendAll(fd, head("/Client/UpdateUserData", bob.ticket, "Content-Length: " + std::to_string(big.size()) + "\r\n"));
    const std::string a = readAnswer(fd);
    EXPECT_EQ(a.substr(0, 12), "HTTP/1.1 413") << a.substr(0, 200);
    EXPECT_EQ(errorOf(a), "RequestTooLarge");
    ::close(fd);
  }
  {  // Chunked: the chunks count against the limit as they arrive.
    const int fd = connectTo(port);
    sendAll(fd, head("/Client/UpdateUserData", bob.ticket, "Transfer-Encoding: chunked\r\n"));
    std::string answer;
    for (std::size_t at = 0; at < big.size() && answer.empty(); at += 64 * 1024) {
      const std::string piece = big.substr(at, 64 * 1024);
      char size[32];
      std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
      sendAll(fd, size + piece + "\r\n");
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 0) > 0) answer = readAnswer(fd);
    }
    if (answer.empty()) {
      sendAll(fd, "0\r\n\r\n");
      answer = readAnswer(fd);
    }
    EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 413") << answer.substr(0, 200);
    EXPECT_EQ(errorOf(answer), "RequestTooLarge");
    ::close(fd);
  }
  EXPECT_EQ(snapshot(bob), before);
  expectStillServing();
}

TEST_P(HostileClients, RequestsThatTrickleInHoldUpNobodyElse) {
  // Twenty clients send a request a few bytes at a time, far slower than anyone honest.
  std::atomic<bool> done{false};
  std::vector<std::thread> slow;
  for (int i = 0; i < 20; ++i)
    slow.emplace_back([&] {
      const int fd = connectTo(port);
      if (fd < 0) return;
      const std::string request = head("/Client/GetUserData", bob.ticket, "Content-Length: 2\r\n") + "{}";
      for (std::size_t at = 0; at < request.size() && !done; ++at) {
        sendAll(fd, request.substr(at, 1));
        std::this_thread::sleep_for(50ms);
      }
      ::close(fd);
    });
  std::this_thread::sleep_for(200ms);
  // Meanwhile, more honest requests than the server has handler threads are all answered.
  for (int i = 0; i < 24; ++i) expectStillServing();
  done = true;
  for (auto& t : slow) t.join();
}

TEST_P(HostileClients, ManyIdleConnectionsLeaveTheServerServing) {
  std::vector<int> idle;
  for (int i = 0; i < 300; ++i)
    if (int fd = connectTo(port); fd >= 0) idle.push_back(fd);
  EXPECT_GT(idle.size(), 0u);
  expectStillServing();
  for (int fd : idle) ::close(fd);
  expectStillServing();
}

}  // namespace
}  // namespace korvel::hostile
