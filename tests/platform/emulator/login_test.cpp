/*
 * Logs in twice with one device identifier through the service fixture and checks that the second
 * login finds the account the first one made.
 */
#include "fixture.hpp"

namespace korvel::emulator::testing {
namespace {

using LoginTest = ServiceTest;

TEST_F(LoginTest, DeviceLoginCreatesThenFindsTheAccount) {
  Answer first = call("LoginWithAndroidDeviceID",
                      {{"TitleId", "KRV1"}, {"AndroidDeviceId", "dev-1"}, {"CreateAccount", true},
                       {"OS", "14"}, {"AndroidDevice", "Pixel"}, {"CustomTags", {{"app_version", "1.0"}}}});
  ASSERT_TRUE(first.ok()) << first.envelope.dump();
  const Json& d = first.data();
  EXPECT_TRUE(d["NewlyCreated"].get<bool>());
  EXPECT_FALSE(d.contains("LastLoginTime"));
  EXPECT_EQ(d["SessionTicket"].get<std::string>().size(), 64u);
  EXPECT_TRUE(d["SettingsForUser"]["NeedsAttribution"].get<bool>());
  EXPECT_EQ(d["EntityToken"]["Entity"]["Type"], "title_player_account");

  clock->advance(std::chrono::minutes(5));
  // Creation is turned off, so success means the account was found. The reported last login must
  // be the first login's time, not the present one five minutes later, and the session ticket must
  // be a new one.
  Answer second = call("LoginWithAndroidDeviceID",
                       {{"TitleId", "KRV1"}, {"AndroidDeviceId", "dev-1"}, {"CreateAccount", false}});
  ASSERT_TRUE(second.ok());
  EXPECT_FALSE(second.data()["NewlyCreated"].get<bool>());
  EXPECT_EQ(second.data()["BackendId"], d["BackendId"]);
  EXPECT_EQ(second.data()["LastLoginTime"], "2026-01-01T00:00:00Z");
  EXPECT_NE(second.data()["SessionTicket"], d["SessionTicket"]);
}

}  // namespace
}  // namespace korvel::emulator::testing
