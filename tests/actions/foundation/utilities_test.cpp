#include "korvel/actions/foundation/utilities.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

#include "korvel/engine/reflection.hpp"

namespace korvel::actions {
namespace {

using U = KorvelArts_Utilities;
using engine::Vector3;
using Strings = std::vector<std::string>;

// ---- text ----

TEST(UtilitiesText, SlicesByMarkers) {
  // The results are computed while the table is built and compared in one loop below; `fn` names
  // the function when a row fails.
  struct Case {
    const char* fn;
    std::string got, want;
  };
  // LastIndexOfSecond returns what follows the second-to-last marker, with the remaining markers
  // removed. For "a.b.c" that is "b.c", then "bc". For "a--x---b" the last marker is at 5 and the
  // one before it at 1, leaving "x---b", from which the first "--" is removed to give "x-b".
  const Case cases[] = {
      {"Between", U::Between("x[a]y", "[", "]"), "a"},
      {"Between", U::Between("]x[", "[", "]"), ""},
      {"Between", U::Between("x[]y", "[", "]"), ""},
      {"Between", U::Between("[a]b]", "[", "]"), "a]b"},  // first a, last b
      {"Between", U::Between("<<a>>", "<<", ">>"), "a"},
      {"Between", U::Between("a]", "[", "]"), ""},
      {"Before", U::Before("a.b.c", "."), "a"},
      {"Before", U::Before("abc", "."), ""},
      {"After", U::After("a.b", "."), "b"},
      {"After", U::After("a.", "."), ""},
      {"After", U::After("a.b.c", "."), "c"},
      {"After", U::After("abc", "."), ""},
      {"LastIndexOfSecond", U::LastIndexOfSecond("a.b.c", "."), "bc"},
      {"LastIndexOfSecond", U::LastIndexOfSecond("a.b", "."), ""},
      {"LastIndexOfSecond", U::LastIndexOfSecond(".a", "."), ""},
      {"LastIndexOfSecond", U::LastIndexOfSecond("x..y", "."), "y"},
      {"LastIndexOfSecond", U::LastIndexOfSecond("a--b--c", "--"), "bc"},
      // The second-to-last lies wholly before the last: the one at 1 overlaps the last at 2.
      {"LastIndexOfSecond", U::LastIndexOfSecond("a---b", "--"), ""},
      {"LastIndexOfSecond", U::LastIndexOfSecond("a--x---b", "--"), "x-b"},  // removal runs left to right
      {"LastIndexOfSecond", U::LastIndexOfSecond("a.b.c", ""), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.fn;
}

// Spaces, commas, semicolons and dots all separate words, and the result is joined with single
// spaces. Words are compared without regard to case, also in Cyrillic, and the spelling met first
// is the one that stays.
TEST(UtilitiesText, RemoveDuplicateWordsKeepsFirstSpelling) {
  EXPECT_EQ(U::RemoveDuplicateWords("Red red, Blue.red"), "Red Blue");
  EXPECT_EQ(U::RemoveDuplicateWords("  ,;. "), "");
  EXPECT_EQ(U::RemoveDuplicateWords("one;;two,,one two"), "one two");
  EXPECT_EQ(U::RemoveDuplicateWords("\xD0\x9A\xD0\xBE\xD1\x82 \xD0\xBA\xD0\xBE\xD1\x82"), "\xD0\x9A\xD0\xBE\xD1\x82");
}

TEST(UtilitiesText, RemoveDigitsTakesEveryScriptsDigits) {
  EXPECT_EQ(U::RemoveDigits("abc123"), "abc");
  EXPECT_EQ(U::RemoveDigits("a\xD9\xA3" "b"), "ab");           // Arabic-Indic three
  EXPECT_EQ(U::RemoveDigits("x\xEF\xBC\x91y"), "xy");          // full-width one
  EXPECT_EQ(U::RemoveDigits("\xC2\xB2"), "\xC2\xB2");          // superscript two is no decimal digit
  EXPECT_EQ(U::RemoveDigits("\xFF" "7\xFE"), "\xFF\xFE");      // stray bytes stay as they were
}

TEST(UtilitiesText, GetNthIndexCountsFromOne) {
  EXPECT_EQ(U::GetNthIndex("a-b-c", '-', 2), 3);
  EXPECT_EQ(U::GetNthIndex("a-b-c", '-', 1), 1);
  // There are only two dashes, so asking for a third gives -1, the same answer as for a count of
  // zero or below.
  EXPECT_EQ(U::GetNthIndex("a-b-c", '-', 3), -1);
  EXPECT_EQ(U::GetNthIndex("a-b-c", '-', 0), -1);
  EXPECT_EQ(U::GetNthIndex("a-b-c", '-', -1), -1);
  // The accented letter takes two bytes, so the text is laid out as a at 0, the letter at 1, b at
  // 3 and the letter again at 4. Counting characters would give 3.
  EXPECT_EQ(U::GetNthIndex("a\xC3\xA9" "b\xC3\xA9", U'\u00E9', 2), 4);  // byte offset
}

TEST(UtilitiesText, ListLookups) {
  const Strings a{"x", "y", "z"}, b{"x", "q", "z", "w"};
  EXPECT_EQ(U::FindIndex(a, "z"), 2);
  EXPECT_EQ(U::FindIndex(a, "Z"), -1);
  EXPECT_EQ(U::FindIndex({}, "x"), -1);
  // Counts the positions at which both lists hold the same text: 0 and 2 here. The extra "w" has
  // no partner and is not counted.
  EXPECT_EQ(U::SimilarIndexes(a, b), 2);
  EXPECT_EQ(U::SimilarIndexes(b, {}), 0);
}

// ---- natural order ----

TEST(UtilitiesSort, NumberCompareOrdersTheLastCommonPiece) {
  const U::NumberCompare cmp;
  struct Case {
    const char *a, *b;
    int want;
  };
  // The word value of -1 explains three of these rows: "Lap x" goes before "Lap 0", after "Lap
  // -5", and ties with "Lap -1". The two twenty-digit numbers both stop at the same limit, which
  // makes them equal although their last digits differ.
  const Case cases[] = {
      {"Item 2", "Item 10", -1},
      {"Item 10", "Item 2", 1},
      {"Item 7", "Item 07", 0},
      {"Lap x", "Lap 0", -1},     // a word counts as -1 against a number
      {"Lap 0", "Lap x", 1},
      {"Lap -5", "Lap x", -1},
      {"Lap x", "Lap -1", 0},
      {"alpha", "Beta", -1},      // neither has digits: the culture's comparison
      {"Item", "Item 2", 0},      // one piece each side: "Item" against "Item"
      {"2b", "10", -1},           // not a whole number: its leading digits
      {"v10", "v9", 1},
      {"-3x", "1", -1},
      {"99999999999999999999", "5", 1},  // saturates
      {"99999999999999999999", "99999999999999999998", 0},
      {"\xD9\xA3", "2", 1},       // Arabic-Indic three
  };
  for (const auto& c : cases) EXPECT_EQ(cmp.Compare(c.a, c.b), c.want) << c.a << " vs " << c.b;
}

TEST(UtilitiesSort, StringCompareTakesTheFirstPiece) {
  const U::StringCompare cmp;
  // Only "Item" is looked at, so the numbers that follow make no difference. Sort needs this tie
  // to hand the decision to the number comparison.
  EXPECT_EQ(cmp.Compare("Item 10", "Item 2"), 0);
  EXPECT_EQ(cmp.Compare("apple z", "Banana a"), -1);  // culture-aware, not byte order
  EXPECT_EQ(cmp.Compare("Zed", "apple"), 1);
}

TEST(UtilitiesSort, NaturalOrderWordsThenNumbers) {
  EXPECT_EQ(U::Sort(Strings{"Item 10", "Item 2", "Apple"}), (Strings{"Apple", "Item 2", "Item 10"}));
  // The words group first: "Apple", "banana", then the three laps. Among the laps, x counts as -1
  // and so goes before 1 and 3.
  EXPECT_EQ(U::Sort(Strings{"Lap 3", "Lap x", "Lap 1", "banana", "Apple"}),
            (Strings{"Apple", "banana", "Lap x", "Lap 1", "Lap 3"}));
  const std::array<std::string, 3> array{"b 2", "a", "b 1"};
  EXPECT_EQ(U::Sort(array), (Strings{"a", "b 1", "b 2"}));
  EXPECT_EQ(U::Sort(Strings{}), Strings{});
}

TEST(UtilitiesSort, EqualElementsKeepTheirInputOrder) {
  // Equal under both comparers: same first piece, same number.
  EXPECT_EQ(U::Sort(Strings{"b 01", "a", "b 1", "b +1"}), (Strings{"a", "b 01", "b 1", "b +1"}));
  // The same ties as above in a different input order. The result changes with the input, which a
  // fixed tie-break on spelling would not allow.
  EXPECT_EQ(U::Sort(Strings{"b +1", "b 1", "a", "b 01"}), (Strings{"a", "b +1", "b 1", "b 01"}));
  // Many equal keys: a merge that took from the right on ties would reorder them.
  Strings many;
  // Produces "k 5", "k 05" and "k 005" in turn. All forty are equal to the comparers, so the
  // sorted list must be the input itself.
  for (int i = 0; i < 40; ++i) many.push_back("k " + std::string(static_cast<std::size_t>(i % 3), '0') + "5");
  EXPECT_EQ(U::Sort(many), many);
}

TEST(UtilitiesSort, OrderThatIsNotTransitiveStillGivesEveryElementOnce) {
  // "x 5 1" > "x 3" > "x 2 9" > "x 5 1": the last-common-piece rule is not transitive.
  Strings cyclic;
  // Traced: "x 5 1" and "x 3" share two pieces, so 5 beats 3. "x 3" and "x 2 9" also share two, so
  // 3 beats 2. "x 2 9" and "x 5 1" share three, so 9 beats 1 and the circle closes.
  for (int i = 0; i < 30; ++i) cyclic.insert(cyclic.end(), {"x 5 1", "x 3", "x 2 9"});
  auto sorted = U::Sort(cyclic);
  // No single order is right for such a list, so both sides are sorted by plain text. What is
  // checked is that nothing was lost or repeated.
  std::sort(sorted.begin(), sorted.end());
  std::sort(cyclic.begin(), cyclic.end());
  EXPECT_EQ(sorted, cyclic);
}

TEST(UtilitiesSort, CultureOverloadOrdersCyrillicByLetter) {
  const auto* ru = engine::Culture::find("ru-RU");
  ASSERT_NE(ru, nullptr);
  // Cyrillic letters compare by letter, ignoring case, in the Russian culture.
  EXPECT_EQ(U::Sort(Strings{"\xD0\x91 1", "\xD0\xB0 2"}, *ru), (Strings{"\xD0\xB0 2", "\xD0\x91 1"}));
}

// ---- numbers ----

TEST(UtilitiesNumbers, SmallFunctions) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(U::NANCheck(nan), 0.0f);
  EXPECT_EQ(U::NANCheck(2.5f), 2.5f);
  // Only NaN is replaced by zero; infinities pass through.
  EXPECT_EQ(U::NANCheck(-INFINITY), -INFINITY);
  EXPECT_FLOAT_EQ(U::NormalizedRemapping(5, 0, 10, 0, 100), 50);
  // 15 lies one and a half times along the range 0 to 10, and the same share of the way from 100
  // down to 0 is -50. The target range may run backwards.
  EXPECT_FLOAT_EQ(U::NormalizedRemapping(15, 0, 10, 100, 0), -50);  // no clamping
  EXPECT_EQ(U::GetMinNumber(std::vector<float>{3, -1, 2}), -1);
  EXPECT_EQ(U::GetMinNumber({}), 0);
  // Both results are the first argument divided by the third: 10 / 20 = 0.5 and 11 / 20 = 0.55.
  EXPECT_FLOAT_EQ(U::FramesToSeconds(10, 10, 20), 0.5f);
  EXPECT_FLOAT_EQ(U::FramesToSeconds(11, 10, 20), 0.55f);
}

TEST(UtilitiesNumbers, SecondsToFramesTruncatesTowardZero) {
  struct Case {
    float second, current, rate;
    int want;
  };
  // Fractions are cut, not rounded, so 0.99 gives 0 and -1.5 gives -1. A plain cast from float to
  // int is undefined for NaN and for values outside the int range, so those rows pin down 0 and
  // the two int limits.
  const Case cases[] = {
      {1.5f, 0, 30, 45},
      {0.99f, 0, 1, 0},
      {-1.5f, 0, 1, -1},
      {2, 2, 30, 60},
      {std::numeric_limits<float>::quiet_NaN(), 0, 30, 0},
      {1e30f, 0, 30, std::numeric_limits<int>::max()},
      {-1e30f, 0, 30, std::numeric_limits<int>::min()},
  };
  for (const auto& c : cases) EXPECT_EQ(U::SecondsToFrames(c.second, c.current, c.rate), c.want) << c.second;
}

TEST(UtilitiesNumbers, ClosestDistanceKeepsTheEarliestOnTies) {
  const std::vector<Vector3> points{{5, 5, 5}, {1, 0, 0}, {-1, 0, 0}};
  // The second and third points are both at distance 1, and the earlier one wins. An
  // implementation that replaced the best on equal distance would return the third.
  EXPECT_EQ(U::ClosestDistance(points, Vector3{}), (Vector3{1, 0, 0}));
  // An empty list gives the zero value and not the position passed in, which is why that position
  // is not zero here.
  EXPECT_EQ(U::ClosestDistance(std::vector<Vector3>{}, Vector3{3, 3, 3}), Vector3{});
  EXPECT_EQ(U::ClosestDistance(std::vector<float>{3, 1, -1}, 0), 1);
  EXPECT_EQ(U::ClosestDistance(std::vector<float>{3, -1, 1}, 0), -1);
  EXPECT_EQ(U::ClosestDistance(std::vector<float>{}, 7), 0);
  // A NaN distance compares false with everything, so it must not be allowed to hold first place:
  // 4 has to win although it comes later.
  EXPECT_EQ(U::ClosestDistance(std::vector<float>{std::numeric_limits<float>::quiet_NaN(), 4}, 0), 4);
}

// ---- animators ----

class UtilitiesAnimator : public ::testing::Test {
 protected:
  // The world has to be declared first: the two references below are initialized from it, in
  // declaration order.
  engine::World world;
  engine::GameObject& hero = world.createObject("Hero");
  engine::Animator& animator = hero.addComponent<engine::Animator>();
  void SetUp() override {
    // The first layer added gets index 0 and the second index 1. The second argument is the state
    // the layer starts in.
    animator.addLayer("Base Layer", "Idle");
    animator.addLayer("Upper", "Aim");
    animator.addParameter("Speed");
  }
};

TEST_F(UtilitiesAnimator, CurrentStateNameComesFromTheTable) {
  // Each entry is a state name followed by a marker with its layer number; the name is the text
  // before the marker.
  const Strings names{"Idle 'L0", "Run 'L0", "Aim 'L1", "NoMarker"};
  // The lookup fills this table, keyed by the hash of the layer name, a dot and the state name.
  // The current state's hash is then looked up in it.
  std::map<int, std::string> table;
  EXPECT_EQ(U::GetCurrentAnimatorStateName(names, table, animator, 0), "Idle");
  EXPECT_EQ(table.at(engine::Animator::StringToHash("Base Layer.Run")), "Run");
  EXPECT_EQ(table.at(engine::Animator::StringToHash("Base Layer.")), "");  // a name without " 'L"
  EXPECT_EQ(U::GetCurrentAnimatorStateName(names, table, animator, 1), "Aim");
  // "Jump" is playing but is not among the names, so its hash finds nothing and the result is
  // empty text. A layer index that does not exist gives the same answer.
  animator.Play("Jump");
  EXPECT_EQ(U::GetCurrentAnimatorStateName(names, table, animator, 0), "");
  EXPECT_EQ(U::GetCurrentAnimatorStateName(names, table, animator, 5), "");
}

TEST_F(UtilitiesAnimator, LayerAndParameterLookups) {
  EXPECT_EQ(U::GetCurrentAnimationLayer(animator, "Aim"), 1);
  EXPECT_EQ(U::GetCurrentAnimationLayer(animator, "Idle"), 0);
  EXPECT_EQ(U::GetCurrentAnimationLayer(animator, "Walk"), -1);
  // Both layers now play a state called "Idle". The short name finds layer 0, while the full path
  // with the layer name in front singles out layer 1.
  animator.Play("Idle", 1);
  EXPECT_EQ(U::GetCurrentAnimationLayer(animator, "Idle"), 0);  // the lowest
  EXPECT_EQ(U::GetCurrentAnimationLayer(animator, "Upper.Idle"), 1);

  EXPECT_TRUE(U::DoesParameterExist(hero, "Speed"));
  EXPECT_FALSE(U::DoesParameterExist(hero, "speed"));
  // An object without an animator has no parameters, so the answer is false and not an error.
  EXPECT_FALSE(U::DoesParameterExist(world.createObject("Plain"), "Speed"));
}

// ---- scene messaging ----

class MessageProbe final : public engine::Component {
 public:
  int pings = 0;
  void Ping() {
    ++pings;
    // A receiver that adds root objects while the scene is being walked.
    if (spawn) world().createObject("Spawned").addComponent<MessageProbe>();
  }
  // Off by default, so only the test that turns it on grows the scene during a walk.
  bool spawn = false;
  std::string className() const override { return "MessageProbe"; }
  // Messages are sent by name; this entry is what connects the text "Ping" to the method.
  static void describe(engine::ComponentBuilder<MessageProbe>& b) { b.method("Ping", &MessageProbe::Ping); }
};

// The engine's types and the probe.
struct ProbeTypes : engine::TypeRegistry {
  // A registry with the engine's own types plus the probe, so that the world in the fixture below
  // knows both.
  ProbeTypes() {
    engine::registerEngineTypes(*this);
    component<MessageProbe>();
  }
};

class UtilitiesMessaging : public ::testing::Test {
 protected:
  // Declared before the world, which receives its address, and therefore destroyed after it.
  ProbeTypes types;
  engine::World world{engine::WorldOptions{.types = &types}};
  engine::GameObject& root = world.createObject("Root");
  engine::GameObject& child = world.createObject("Child", &root);
  engine::GameObject& hiddenChild = world.createObject("Hidden", &root);
  engine::GameObject& inactiveRoot = world.createObject("Off");
  MessageProbe& rootProbe = root.addComponent<MessageProbe>();
  MessageProbe& childProbe = child.addComponent<MessageProbe>();
  MessageProbe& hiddenProbe = hiddenChild.addComponent<MessageProbe>();
  MessageProbe& offProbe = inactiveRoot.addComponent<MessageProbe>();
  // Switches off one child and one root after the probes are attached, giving one object for each
  // case: active root, active child, inactive child and inactive root.
  void SetUp() override {
    hiddenChild.setActive(false);
    inactiveRoot.setActive(false);
  }
};

// The child is active yet gets nothing: sending goes to the root objects and does not descend.
TEST_F(UtilitiesMessaging, SendReachesActiveRootsOnly) {
  U::SendMessageToAll(world, "Ping", SendMessageOptions::DontRequireReceiver);
  EXPECT_EQ(rootProbe.pings, 1);
  EXPECT_EQ(childProbe.pings, 0);
  EXPECT_EQ(hiddenProbe.pings, 0);
  EXPECT_EQ(offProbe.pings, 0);
}

// Broadcasting descends from each active root, but an inactive child is skipped even when its
// parent is active.
TEST_F(UtilitiesMessaging, BroadcastReachesActiveSubtrees) {
  U::BroadcastMessageToAll(world, "Ping", SendMessageOptions::DontRequireReceiver);
  EXPECT_EQ(rootProbe.pings, 1);
  EXPECT_EQ(childProbe.pings, 1);
  EXPECT_EQ(hiddenProbe.pings, 0);
  EXPECT_EQ(offProbe.pings, 0);
}

TEST_F(UtilitiesMessaging, RequiredReceiverMissingIsLogged) {
  // This is the only active root without a probe, so requiring a receiver logs exactly one error.
  // The inactive root is not visited and adds none.
  world.createObject("Bare");
  U::SendMessageToAll(world, "Ping", SendMessageOptions::DontRequireReceiver);
  EXPECT_TRUE(world.log.entries().empty());
  U::SendMessageToAll(world, "Ping", SendMessageOptions::RequireReceiver);
  EXPECT_EQ(world.log.lines(), Strings{"error: SendMessage Ping has no receiver!"});
}

TEST_F(UtilitiesMessaging, RootsAddedDuringTheWalkWaitForTheNextOne) {
  rootProbe.spawn = true;
  U::SendMessageToAll(world, "Ping", SendMessageOptions::DontRequireReceiver);
  // Makes sure the new root really exists; its count of zero then means it was left out of the
  // walk in progress.
  ASSERT_NE(world.find("Spawned"), nullptr);
  EXPECT_EQ(world.find("Spawned")->getComponent<MessageProbe>()->pings, 0);
}

// ---- wait routine ----

TEST(UtilitiesWait, WaitsItsTimeThenEnds) {
  engine::World w;
  auto wait = U::WaitForSeconds(0.5f);
  // The first step asks the caller to wait for the given time. Each later step reports the end, so
  // the routine does no timing of its own.
  auto first = wait->step(w);
  EXPECT_EQ(first.kind, engine::Routine::Yield::Seconds);
  EXPECT_DOUBLE_EQ(first.seconds, 0.5);
  EXPECT_EQ(wait->step(w).kind, engine::Routine::Yield::Done);
  EXPECT_EQ(wait->step(w).kind, engine::Routine::Yield::Done);  // not restartable
}

TEST(UtilitiesWait, EndsOnTheFrameItsTimeIsUp) {
  // Reports the frame time at which the wrapped routine ends.
  struct Watch final : engine::Routine {
    std::unique_ptr<engine::Routine> inner;
    double* endedAt;
    Yield step(engine::World& w) override {
      auto y = inner->step(w);
      if (y.kind == Yield::Done) *endedAt = w.time.time;
      return y;
    }
  };
  engine::World world;  // 60 frames a second
  // Negative means the routine has not ended yet; the loop below also uses it to stop.
  double endedAt = -1;
  auto watch = std::make_unique<Watch>();
  watch->inner = U::WaitForSeconds(0.5f);
  watch->endedAt = &endedAt;
  world.startRoutine(std::move(watch));
  // The limit of 60 frames is one second of world time, twice the wait, so a routine that never
  // ended would fail the check and not hang the test.
  for (int frame = 0; frame < 60 && endedAt < 0; ++frame) world.step();
  // The tolerance is half a frame, so ending one frame early or late fails.
  EXPECT_NEAR(endedAt, 0.5, 1.0 / 120);
}

// ---- connectivity ----

// A one-connection HTTP server on the loopback interface that answers with `reply` (or keeps
// the connection silent when it is empty).
class LocalServer {
 public:
  explicit LocalServer(std::string reply) : reply_(std::move(reply)) {
    // The address is zeroed, so the port is 0 and the system picks a free one; getsockname then
    // reads back which. Tests can run side by side without agreeing on a port.
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd_, 1) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      throw std::runtime_error("cannot listen on the loopback interface");
    port_ = ntohs(addr.sin_port);
    // Started last, once the socket is listening and the other members are set, because the thread
    // uses them at once.
    thread_ = std::thread([this] { serve(); });
  }
  ~LocalServer() {
    // The order matters. The flag ends the silent loop, the shutdown wakes a thread still waiting
    // in accept, and only after the join is the descriptor closed, so the thread cannot use a
    // number that has been given away.
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
  void serve() {
    const int client = ::accept(fd_, nullptr, nullptr);
    // Reached when the destructor shuts the socket down before anyone has connected.
    if (client < 0) return;
    std::string request;
    char buf[512];
    // Reads up to the blank line that ends the request headers, or until the peer stops sending.
    // Closing with unread data could reset the connection and lose the reply.
    while (request.find("\r\n\r\n") == std::string::npos) {
      const auto n = ::recv(client, buf, sizeof buf, 0);
      if (n <= 0) break;
      request.append(buf, static_cast<std::size_t>(n));
    }
    // An empty reply keeps the connection open without a byte, so the probe can only end through
    // its own timeout.
    if (!reply_.empty()) ::send(client, reply_.data(), reply_.size(), MSG_NOSIGNAL);
    else
      while (!stop_) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ::close(client);
  }
  std::string reply_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Lets the system assign a free port, notes its number and releases it, which gives a port where a
// connection is refused.
int closedPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), len);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);  // nothing listens there now
  return ntohs(addr.sin_port);
}

TEST(UtilitiesConnectivity, TrueOnlyWhenAPageAnswers) {
  struct Case {
    const char* what;
    std::string reply;
    bool want;
  };
  // Any status in the success range counts, even without a body, as 204 shows. An error status, an
  // answer that is not HTTP and no answer at all each count as no connection.
  const Case cases[] = {
      {"a page", "HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\nhello world", true},
      {"no content", "HTTP/1.1 204 No Content\r\n\r\n", true},
      {"not found", "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", false},
      {"not HTTP", "SSH-2.0-x\r\n", false},
      {"silence", "", false},
  };
  for (const auto& c : cases) {
    LocalServer server(c.reply);
    ConnectivitySettings settings;
    settings.address = server.url();
    // Kept short because the silent case waits for the whole of it.
    settings.timeoutMilliseconds = 300;
    EXPECT_EQ(U::CheckForInternetConnection(settings), c.want) << c.what;
  }
}

TEST(UtilitiesConnectivity, FalseWhenNothingListensAndUsesTheWorldsSetting) {
  engine::World world;
  // A reference into the world's own state: changing the address below affects the next probe
  // without passing the settings again.
  auto& settings = world.state<ConnectivitySettings>();
  settings.address = "http://127.0.0.1:" + std::to_string(closedPort()) + "/";
  settings.timeoutMilliseconds = 300;
  EXPECT_FALSE(U::CheckForInternetConnection(world));
  LocalServer server("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
  settings.address = server.url();
  EXPECT_TRUE(U::CheckForInternetConnection(world));
  settings.address = "file:///etc/hostname";  // only web addresses are probed
  EXPECT_FALSE(U::CheckForInternetConnection(world));
}

// ---- editor panels ----

TEST(UtilitiesEditor, RunTimeForms) {
  const engine::Rect r{0, 0, 10, 10};
  // At run time there is no panel to edit the mask in, so each overload returns the value it was
  // given, including -1 with all bits set.
  EXPECT_EQ(U::LayerMaskField("Mask", 0x15), 0x15);
  EXPECT_EQ(U::LayerMaskField(GuiContent{"Mask", "tip"}, -1), -1);
  EXPECT_EQ(U::LayerMaskField(r, "Mask", 8), 8);
  EXPECT_EQ(U::LayerMaskField(r, GuiContent{}, 0), 0);
  EXPECT_TRUE(U::PlayModeWarning());

  EXPECT_FLOAT_EQ(U::ProgressBar("hp", 25, 0, 100), 0.25f);
  // The share of the range is held between 0 and 1: 150 in 50 to 100 would be 2 and becomes 1. An
  // empty range, 3 to 3, gives 0 where a division would have a zero divisor.
  EXPECT_FLOAT_EQ(U::ProgressBar("hp", 150, 50, 100), 1.0f);
  EXPECT_FLOAT_EQ(U::ProgressBar("hp", -5, 0, 100), 0.0f);
  EXPECT_FLOAT_EQ(U::ProgressBar("hp", 5, 3, 3), 0.0f);

  EXPECT_EQ(U::ShowTexture(nullptr), engine::Vector2{});
}

TEST(UtilitiesEditor, TexturesAreFilledWithOneColour) {
  const engine::Color red{1, 0, 0, 1};
  for (const auto& tex : {U::DrawSquareTexture(3, 2, red), U::MakeTex(3, 2, red), U::MakeTex(engine::Vector2{3, 2}, red)}) {
    ASSERT_NE(tex, nullptr);
    EXPECT_EQ(tex->width, 3);
    EXPECT_EQ(tex->height, 2);
    // Three by two makes six pixels. Each packs red, green, blue and alpha from the highest byte
    // down, so opaque red is FF 00 00 FF.
    EXPECT_EQ(tex->pixels, std::vector<std::uint32_t>(6, 0xFF0000FFu));
    EXPECT_EQ(U::ShowTexture(tex.get()), (engine::Vector2{3, 2}));
  }
  // Channels are limited to 0 to 1 and then scaled: 0.5 becomes 80, 2.0 becomes FF, and both -1.0
  // and 0 become 00.
  EXPECT_EQ(U::MakeTex(1, 1, engine::Color{0.5f, 2.0f, -1.0f, 0})->pixels.front(), 0x80FF0000u);
  // A zero or negative size still returns a texture object, just one without pixels, so callers
  // need no null check for it.
  for (const auto& tex : {U::DrawSquareTexture(0, 5, red), U::DrawSquareTexture(-3, 5, red), U::MakeTex(-1, -1, red)})
    EXPECT_TRUE(tex->pixels.empty());
}

}  // namespace
}  // namespace korvel::actions
