#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net_fixture.hpp"

namespace korvel::net {
namespace {

// The observer hears each message as it goes out and as it comes in, before it is handled.
TEST(TrafficObserver, HearsBothDirectionsInOrder) {
  test::NetRun run;
  auto& alice = run.device("alice");
  auto& bob = run.device("bob");
  std::vector<std::string> heard;
  auto record = [&](const char* who) {
    return [&heard, who](bool outgoing, ByteView m) {
      heard.push_back(std::string(who) + (outgoing ? " > " : " < ") + std::to_string(m.empty() ? -1 : m[0]));
    };
  };
  test::NetRun::client(alice).setTrafficObserver(record("alice"));
  test::NetRun::client(bob).setTrafficObserver(record("bob"));
  run.enter(alice, "alice", "arena");
  run.enter(bob, "bob", "arena");
  auto code = [](auto c) { return std::to_string(static_cast<int>(c)); };
  using proto::Ev;
  using proto::Op;
  const std::vector<std::string> start = {"alice > " + code(Op::Connect), "alice < " + code(Ev::Connected)};
  ASSERT_GE(heard.size(), start.size());
  EXPECT_EQ(std::vector<std::string>(heard.begin(), heard.begin() + 2), start);
  // Bob's arrival reaches alice as a message from the hub.
  EXPECT_NE(std::find(heard.begin(), heard.end(), "alice < " + code(Ev::PlayerEntered)), heard.end());
  EXPECT_NE(std::find(heard.begin(), heard.end(), "bob < " + code(Ev::Joined)), heard.end());

  // Without an observer nothing is heard.
  test::NetRun::client(alice).setTrafficObserver(nullptr);
  const auto before = heard.size();
  test::NetRun::client(alice).leaveRoom();
  run.step(2);
  for (std::size_t i = before; i < heard.size(); ++i) EXPECT_EQ(heard[i].rfind("bob", 0), 0u) << heard[i];
}

}  // namespace
}  // namespace korvel::net
