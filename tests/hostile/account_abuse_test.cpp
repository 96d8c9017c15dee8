// Players who turn the service's own operations against others, against the real server over
// loopback: guessing someone's password from many addresses, asking who has an account, filling
// the disk through one free account, minting currency. Guessers connect from addresses of their
// own in 127.0.0.0/8, as clients on other machines would.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "hostile/hostile_fixture.hpp"
#include "support/json.hpp"

namespace korvel::hostile {
namespace {

using testing::dumpJson;

// One request from the loopback address `from`: the answer's status and envelope, or status 0.
Answer postFrom(const std::string& from, int port, const std::string& path, const std::string& body) {
  Answer a;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return a;
  sockaddr_in src{};
  src.sin_family = AF_INET;
  inet_pton(AF_INET, from.c_str(), &src.sin_addr);
  sockaddr_in dst{};
  dst.sin_family = AF_INET;
  dst.sin_port = htons(static_cast<std::uint16_t>(port));
  inet_pton(AF_INET, "127.0.0.1", &dst.sin_addr);
  timeval limit{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&src), sizeof src) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&dst), sizeof dst) != 0) {
    ::close(fd);
    return a;
  }
  const std::string request = "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" +
                              "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string reply;
  char buf[4096];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) reply.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  if (reply.rfind("HTTP/1.1 ", 0) != 0) return a;
  a.status = std::stoi(reply.substr(9, 3));
  const auto bodyAt = reply.find("\r\n\r\n");
  a.body = bodyAt == std::string::npos ? "" : reply.substr(bodyAt + 4);
  a.envelope = testing::tryParseOrderedJson(a.body);
  return a;
}

std::string loginBody(const std::string& password) {
  return dumpJson(Json{{"TitleId", "KRV1"}, {"Username", "victim"}, {"Password", password}});
}

TEST_P(HostileClients, GuessingFromManyAddressesNeverLocksTheOwnerOut) {
  ASSERT_TRUE(post("/Client/RegisterBackendUser",
                   dumpJson(Json{{"TitleId", "KRV1"}, {"Username", "victim"}, {"Email", "victim@example.com"},
                                 {"Password", "correct horse"}}))
                  .ok());
  ASSERT_EQ(postFrom("127.0.0.1", port, "/Client/LoginWithBackend", loginBody("correct horse")).status, 200);

  // 120 guessers, one guess each, 100 ms apart: past ten failures the account is slowed for
  // addresses that never logged in to it, so few guesses reach a password check at all.
  int checked = 0, slowed = 0;
  for (int i = 0; i < 120; ++i) {
    clock->advance(std::chrono::milliseconds(100));
    const Answer a = postFrom("127.0.1." + std::to_string(i + 1), port, "/Client/LoginWithBackend", loginBody("guess"));
    checked += a.error() == "InvalidUsernameOrPassword";
    slowed += a.error() == "TooManyLoginAttempts";
    if (i % 30 == 0)  // the owner, from their usual address, throughout
      EXPECT_EQ(postFrom("127.0.0.1", port, "/Client/LoginWithBackend", loginBody("correct horse")).status, 200) << i;
  }
  EXPECT_EQ(checked + slowed, 120);
  EXPECT_LE(checked, 16);  // ten, then one per growing interval in 12 s
  EXPECT_EQ(postFrom("127.0.0.1", port, "/Client/LoginWithBackend", loginBody("correct horse")).status, 200);
  expectStillServing();
}

TEST_P(HostileClients, NoAnswerTellsWhetherAnAddressPlays) {
  ASSERT_TRUE(post("/Client/RegisterBackendUser",
                   dumpJson(Json{{"TitleId", "KRV1"}, {"Username", "known"}, {"Email", "known@example.com"},
                                 {"Password", "correct horse"}}))
                  .ok());
  auto recover = [&](const char* email) {
    return post("/Client/SendAccountRecoveryEmail", dumpJson(Json{{"TitleId", "KRV1"}, {"Email", email}}));
  };
  const Answer known = recover("known@example.com"), unknown = recover("nobody@example.com");
  EXPECT_EQ(known.status, 200);
  EXPECT_EQ(known.body, unknown.body);

  const Answer theirs = as(alice, "GetAccountInfo", {{"Email", "known@example.com"}});
  const Answer nobodys = as(alice, "GetAccountInfo", {{"Email", "nobody@example.com"}});
  EXPECT_EQ(theirs.error(), "AccountNotFound");
  EXPECT_EQ(theirs.body, nobodys.body);
}

TEST_P(HostileClients, OneFreeAccountCannotFillTheDisk) {
  const Json before = snapshot(bob);
  // 900 KB values, each request within the body limit: the store takes one, refuses the next.
  const std::string big(900'000, 'x');
  EXPECT_TRUE(as(alice, "UpdateUserData", {{"Data", {{"a", big}}}}).ok());
  int refused = 0;
  for (int i = 0; i < 20; ++i) {
    const Answer a = as(alice, "UpdateUserData", {{"Data", {{"k" + std::to_string(i), big}}}});
    refused += a.error() == "DataLimitExceeded";
  }
  EXPECT_EQ(refused, 20);
  // Many small keys stop at the key bound.
  Json keys = Json::object();
  for (int i = 0; i < 1500; ++i) keys["s" + std::to_string(i)] = "v";
  EXPECT_EQ(as(alice, "UpdateUserData", {{"Data", keys}}).error(), "DataLimitExceeded");
  // What a read answers stays within the store's bound.
  const Answer read = as(alice, "GetUserData");
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read.data()["Data"].size(), 1u);
  EXPECT_LT(read.body.size(), std::size_t{1} << 21);
  EXPECT_EQ(snapshot(bob), before);
  expectStillServing();
}

TEST_P(HostileClients, AClientCannotMintCurrency) {
  const Json before = snapshot(alice);
  const Answer a = as(alice, "AddUserVirtualCurrency", {{"VirtualCurrency", "GC"}, {"Amount", 1000000}});
  EXPECT_EQ(a.error(), "APINotEnabledForGameClientAccess");
  EXPECT_EQ(a.status, 403);
  EXPECT_EQ(snapshot(alice), before);
}

}  // namespace
}  // namespace korvel::hostile
