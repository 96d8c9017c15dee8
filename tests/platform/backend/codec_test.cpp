/*
 * Encodes a login result holding text, a nested record and a date, then decodes and encodes it
 * again; equal texts show that nothing written was lost.
 */
#include "platform/backend/records.hpp"

#include <gtest/gtest.h>

namespace korvel::backend {
namespace {

TEST(Codec, LoginResultRoundTrip) {
  LoginResult r;
  r.BackendId = "B1";
  r.SettingsForUser = UserSettings{.NeedsAttribution = true};
  r.LastLoginTime = DateTime::fromCivil(2026, 12, 1, 10);
  const std::string text = encode(r);
  auto back = decode<LoginResult>(text);
  ASSERT_TRUE(back.ok()) << back.error().message();
  EXPECT_EQ(encode(back.value()), text);
}

}  // namespace
}  // namespace korvel::backend
