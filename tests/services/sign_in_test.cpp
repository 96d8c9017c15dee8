// Sign-in for a server authorisation code, and the device identifier with its MD5 digests.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "korvel/devices/android/android_bridge.hpp"
#include "korvel/devices/signin/signin_service.hpp"
#include "korvel/fsm/fsm.hpp"
#include "services/services_support.hpp"
#include "korvel/services/sign_in.hpp"

namespace korvel::services {
namespace {

using nlohmann::json;
using test::Phone;
using ::testing::HasSubstr;
using ::testing::Not;

// Both entry points run over the same vectors. They differ only for the empty text: md5Hex("")
// gives the digest starting d41d8cd9, while getMd5Hash("") gives an empty string.
TEST(Md5, MatchesTheReferenceVectors) {
  const std::vector<std::pair<std::string, std::string>> vectors = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (auto& [text, digest] : vectors) {
    EXPECT_EQ(md5Hex(text), digest) << text;
    EXPECT_EQ(GetAndroidID::getMd5Hash(text), text.empty() ? "" : digest) << "empty text stays empty";
  }
}

// A device whose data folder holds (or not) the network-address file.
class DeviceIdentity : public ::testing::Test {
 protected:
  // The test's name and the seed make up the folder name, so tests in one run don't share files.
  void SetUp() override {
    folder = std::filesystem::temp_directory_path() /
             ("korvel-identity-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A folder left by an interrupted run can have the same name. It goes first, because some
    // tests rely on there being no address file.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
  }
  void TearDown() override { std::filesystem::remove_all(folder); }
  // Mirrors the device path /sys/class/net/wlan0/address under the data folder. The stream is a
  // temporary, so the content is flushed and closed before the caller goes on.
  void writeAddress(const std::string& content) {
    std::filesystem::create_directories(folder / "sys/class/net/wlan0");
    std::ofstream(folder / "sys/class/net/wlan0/address") << content;
  }
  // Puts GetAndroidID and the given AndroidDevice settings on one object, "Id". The device's
  // dataPath is the test's folder, so a file from writeAddress is what the bridge finds.
  json scene(json android) {
    android["type"] = "AndroidDevice";
    return test::device(json::array({{{"name", "Id"}, {"components", json::array({{{"type", "GetAndroidID"}}, android})}}}),
                        {{"dataPath", folder.string()}});
  }
  std::filesystem::path folder;
};

// A filled telephony id wins. With the flag false, the per-device id is used only after a refused
// telephony read; with it true, only after an empty one. In the other cases here the network
// address is the source.
TEST_F(DeviceIdentity, PicksItsSourceInTheOrderOfPreference) {
  struct Case {
    const char* name;
    json android;
    bool oldBehavior;
    std::string source;
  };
  // The source is the first line of the address file without its colons: "02:00:00:aa:bb:cc"
  // becomes "020000aabbcc", and "second line" must not reach the digest.
  const std::string mac = "020000aabbcc";
  const std::vector<Case> cases = {
      {"telephony", {{"telephonyId", "358240051111110"}, {"androidId", "a1"}}, false, "358240051111110"},
      {"telephony read refused", {{"telephonyId", {{"fails", true}}}, {"androidId", "a1"}}, false, "a1"},
      {"refused, no per-device id", {{"telephonyId", {{"fails", true}}}}, false, mac},
      {"empty telephony skips the per-device id", {{"telephonyId", ""}, {"androidId", "a1"}}, false, mac},
      {"absent telephony skips it too", {{"androidId", "a1"}}, false, mac},
      {"old: empty telephony uses the per-device id", {{"telephonyId", ""}, {"androidId", "a1"}}, true, "a1"},
      {"old: a refused read goes to the address", {{"telephonyId", {{"fails", true}}}, {"androidId", "a1"}}, true, mac},
  };
  writeAddress("02:00:00:aa:bb:cc\nsecond line\n");
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new World per case, so no bridge state carries over from the case before.
    Phone p(scene(c.android));
    EXPECT_EQ(GetAndroidID::generateDeviceUniqueIdentifier(p.world, c.oldBehavior), md5Hex(c.source));
    // This count must hold after a refused telephony read as well, where the lookup is cut short.
    EXPECT_EQ(devices::AndroidBridge::of(p.world).liveObjects(), 0) << "every bridge object is released";
  }
}

// The fallback source is a text of thirty-two "0" characters, and the identifier is the MD5 digest
// of that text, not the zeros themselves. The first block has no address file; the second has one
// with no content.
TEST_F(DeviceIdentity, AnUnreadableOrEmptyAddressFileGivesThirtyTwoZeros) {
  const std::string zeros = md5Hex("00000000000000000000000000000000");
  {
    Phone p(scene(json::object()));
    EXPECT_EQ(GetAndroidID::generateDeviceUniqueIdentifier(p.world, false), zeros);
  }
  writeAddress("");
  {
    Phone p(scene(json::object()));
    EXPECT_EQ(GetAndroidID::generateDeviceUniqueIdentifier(p.world, false), zeros);
  }
}

// The calls go through the type registry with arguments as engine values. By name only the flag is
// passed, whereas the direct calls in the other tests also pass the World.
TEST_F(DeviceIdentity, IsCallableByNameAndStableAcrossCalls) {
  writeAddress("02:00:00:aa:bb:cc");
  Phone p(scene(json::object()));
  auto& id = p.component<GetAndroidID>("Id");
  auto* type = p.world.types().find(typeid(id));
  ASSERT_NE(type, nullptr);
  const std::vector<engine::Value> args{engine::Value(false)};
  auto first = type->method("generateDeviceUniqueIdentifier")->call(id, args);
  auto second = type->method("generateDeviceUniqueIdentifier")->call(id, args);
  ASSERT_TRUE(first.ok()) << first.error;
  EXPECT_EQ(first.value, engine::Value(md5Hex("020000aabbcc")));
  EXPECT_EQ(first.value, second.value);
  const std::vector<engine::Value> text{engine::Value(std::string("abc"))};
  EXPECT_EQ(type->method("getMd5Hash")->call(id, text).value, engine::Value(std::string("900150983cd24fb0d6963f7d28e17f72")));
}

// The same failure shows up in two ways: a direct call throws BridgeError, while a call by name
// returns an empty string and logs the error.
TEST_F(DeviceIdentity, ABrokenBridgeThrowsToCodeAndIsLoggedForCallsByName) {
  Phone p(scene({{"failingCalls", json::array({"getSystemService"})}}));
  EXPECT_THROW(GetAndroidID::generateDeviceUniqueIdentifier(p.world, false), devices::BridgeError);
  auto& id = p.component<GetAndroidID>("Id");
  const std::vector<engine::Value> args{engine::Value(true)};
  auto r = p.world.types().find(typeid(id))->method("generateDeviceUniqueIdentifier")->call(id, args);
  EXPECT_EQ(r.value, engine::Value(std::string()));
  // Both calls ran in this World, so a single line also shows that the direct call logged nothing
  // itself.
  ASSERT_EQ(p.lines().size(), 1u);
  EXPECT_THAT(p.lines()[0], HasSubstr("error: GetAndroidID: java.lang.RuntimeException: getSystemService failed"));
  EXPECT_EQ(devices::AndroidBridge::of(p.world).liveObjects(), 0);
}

// A device path is mapped below the data folder. One that climbs out with ".." gives an empty path
// instead of a host file.
TEST_F(DeviceIdentity, TheAddressFileIsReadOnlyInsideTheDataFolder) {
  Phone p(scene(json::object()));
  auto& bridge = devices::AndroidBridge::of(p.world);
  EXPECT_EQ(bridge.hostPathOf("/sys/class/net/wlan0/address"), folder / "sys/class/net/wlan0/address");
  EXPECT_EQ(bridge.hostPathOf("/../../etc/passwd"), std::filesystem::path());
}

// ---- sign-in ----

json signInScene(const std::string& action, json signIn, const std::string& next = "Done") {
  signIn["type"] = "GameServicesSignIn";
  json states = json::array(
      {{{"name", "SignIn"},
        {"actions", json::array({{{"type", action},
                                  {"serverAuthCode", {{"var", "code"}}},
                                  {"error", {{"var", "error"}}},
                                  {"errorEvent", "SIGN IN FAILED"}}})},
        {"transitions", {{"FINISHED", next}, {"SIGN IN FAILED", "Failed"}, {"LEAVE", "Elsewhere"}}}},
       {{"name", "Done"}},
       {{"name", "Failed"}},
       {{"name", "Elsewhere"}, {"transitions", {{"SIGN IN FAILED", "Failed"}}}}});
  json vars = json::array({{{"name", "code"}, {"type", "string"}, {"value", ""}},
                           {{"name", "error"}, {"type", "string"}, {"value", "untouched"}}});
  return test::device(json::array({test::machineObject(states, vars, json::array({signIn}))}),
                      {{"uniqueIdentifier", "dev-42"}});
}

// With a user already signed in the action finishes while entering, so one frame is enough to
// reach "Done". The client is still configured and activated on this path, though nothing is
// signed out or authenticated.
TEST(LoginGoogle, SignedInAlreadyFinishesInTheEnterStepWithTheCode) {
  Phone p(signInScene("LoginGoogle", {{"signedIn", true}, {"serverAuthCode", "4/code-xyz"}}));
  p.step();  // the machine starts and enters
  EXPECT_EQ(p.state(), "Done");
  EXPECT_EQ(p.var("code"), engine::Value(std::string("4/code-xyz")));
  auto& client = devices::SignInService::of(p.world);
  EXPECT_EQ(client.signOuts(), 0);
  EXPECT_EQ(client.authentications(), 0);
  EXPECT_EQ(client.configuration(), (devices::SignInConfiguration{{"profile"}, true, false}));
  EXPECT_TRUE(client.debugLog());
  EXPECT_TRUE(client.active());
}

// The first frame only sends the requests, so the machine still waits in "SignIn"; the second
// delivers the answer. No code is scripted here, so it is built from the device identifier:
// "dev-42" gives "auth-dev-42".
TEST(LoginGoogle, SignsOutAuthenticatesAndObtainsTheCodeOnALaterFrame) {
  Phone p(signInScene("LoginGoogle", json::object()));
  auto& client = devices::SignInService::of(p.world);
  p.step();
  EXPECT_EQ(p.state(), "SignIn");
  EXPECT_EQ(client.signOuts(), 1);
  EXPECT_EQ(client.authentications(), 1);
  p.step();
  EXPECT_EQ(p.state(), "Done");
  EXPECT_EQ(p.var("code"), engine::Value(std::string("auth-dev-42")));  // derived from the device
  for (auto& line : p.lines()) EXPECT_THAT(line, Not(HasSubstr("auth-dev-42"))) << "the code is never logged";
}

// Both actions treat a refusal alike: the error event leads to "Failed", and neither variable is
// written. Of the two frames, the first asks and the second brings the answer.
TEST(LoginGoogle, AFailedAuthenticationFiresTheErrorEventAndLeavesErrorAlone) {
  for (const char* action : {"LoginGoogle", "DisconnectGoogle"}) {
    SCOPED_TRACE(action);
    Phone p(signInScene(action, {{"authenticate", "Failed"}}));
    p.step(2);
    EXPECT_EQ(p.state(), "Failed");
    EXPECT_EQ(p.var("error"), engine::Value(std::string("untouched")));
    EXPECT_EQ(p.var("code"), engine::Value(std::string("")));
  }
}

TEST(LoginGoogle, AnAnswerAfterTheStateWasLeftStillCounts) {
  // Nothing cancels the authentication: the player ends up signed in, so the code is written;
  // a failure's event reaches the machine in whatever state it is now.
  struct Case {
    const char* action;
    json signIn;
    const char* state;
    const char* code;
  } cases[] = {
      {"LoginGoogle", json::object(), "Elsewhere", "auth-dev-42"},
      {"DisconnectGoogle", json::object(), "Elsewhere", "auth-dev-42"},
      {"LoginGoogle", {{"authenticate", "Failed"}}, "Failed", ""},
      {"DisconnectGoogle", {{"authenticate", "Failed"}}, "Failed", ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(std::string(c.action) + " " + c.signIn.dump());
    Phone p(signInScene(c.action, c.signIn));
    p.step();
    auto& fsm = *p.world.find("A")->getComponent<fsm::Fsm>();
    fsm.sendEvent(fsm::FsmSystem::of(p.world).events.intern("LEAVE"));
    EXPECT_EQ(p.state(), "Elsewhere");
    p.step(2);
    EXPECT_EQ(p.state(), c.state);
    EXPECT_EQ(p.var("code"), engine::Value(std::string(c.code)));
  }
}

// Being signed in makes LoginGoogle finish on entry, but this action still authenticates and so
// waits a frame for the answer.
TEST(DisconnectGoogle, AuthenticatesEvenWhenSignedInAndNeverSignsOut) {
  Phone p(signInScene("DisconnectGoogle", {{"signedIn", true}, {"authenticate", json::array({"Succeeded"})}}));
  auto& client = devices::SignInService::of(p.world);
  p.step();
  EXPECT_EQ(p.state(), "SignIn");
  EXPECT_EQ(client.authentications(), 1);
  EXPECT_EQ(client.signOuts(), 0);
  p.step();
  EXPECT_EQ(p.state(), "Done");
  EXPECT_EQ(p.var("code"), engine::Value(std::string("auth-dev-42")));
}

}  // namespace
}  // namespace korvel::services
