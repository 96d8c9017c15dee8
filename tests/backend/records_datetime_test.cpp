/*
 * Checks DateTime as a count of milliseconds since the Unix epoch, converted from and to ISO text
 * and civil fields. A parameter table pairs each text with its expected count, or with nullopt
 * where parse() must refuse it. The remaining tests cover parse()'s per-thread state, the exact
 * text toIso() writes, and field extraction and arithmetic. Dates before 1970 appear throughout
 * because negative counts are where rounding goes wrong.
 */
#include "korvel/backend/datetime.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>

namespace korvel::backend {
namespace {

struct ParseCase {
  const char* text;
  std::optional<std::int64_t> unixMillis;  // nullopt: must be refused
};

class DateTimeParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(DateTimeParse, ReadsOrRefuses) {
  const auto& c = GetParam();
  const auto d = DateTime::parse(c.text);
  if (!c.unixMillis) {
    // The streamed part is evaluated only when the expectation fails, that is when d holds a
    // value, so the dereference is valid.
    EXPECT_FALSE(d.has_value()) << c.text << " -> " << d->toIso();
  } else {
    ASSERT_TRUE(d.has_value()) << c.text;
    EXPECT_EQ(d->unixMillis(), *c.unixMillis) << c.text;
  }
}

// 20,788 days after the epoch plus 10 hours: (20,788 * 86,400 + 36,000) * 1000.
constexpr std::int64_t k20261201T10 = 1'796'119'200'000;  // 2026-12-01T10:00:00Z

// An offset is subtracted to reach UTC: 12:30 at +02:30 and 07:00 at -0300 are both 10:00Z. One to
// nine fraction digits are accepted and cut to milliseconds, while none after the dot, or ten, is
// refused. Hour 24 and second 60 are refused too. Year 0 is valid, giving a large negative count.
INSTANTIATE_TEST_SUITE_P(
    Table, DateTimeParse,
    ::testing::Values(
        ParseCase{"2026-12-01T10:00:00Z", k20261201T10},
        ParseCase{"2026-12-01T10:00:00", k20261201T10},  // no zone: UTC
        ParseCase{"2026-12-01t10:00:00z", k20261201T10},
        ParseCase{"2026-12-01 10:00:00Z", k20261201T10},
        ParseCase{"2026-12-01T10:00:00+00:00", k20261201T10},
        ParseCase{"2026-12-01T12:30:00+02:30", k20261201T10},
        ParseCase{"2026-12-01T07:00:00-0300", k20261201T10},
        ParseCase{"2026-12-01T11:00:00+01", k20261201T10},
        ParseCase{"2026-12-01T10:00:00.5Z", k20261201T10 + 500},
        ParseCase{"2026-12-01T10:00:00.123Z", k20261201T10 + 123},
        ParseCase{"2026-12-01T10:00:00.1239999Z", k20261201T10 + 123},  // cut, not rounded
        ParseCase{"2026-12-01T10:00:00.123456789+00:00", k20261201T10 + 123},
        ParseCase{"1970-01-01T00:00:00Z", 0},
        ParseCase{"1969-12-31T23:59:59.999Z", -1},
        ParseCase{"2024-02-29T00:00:00Z", 1'709'164'800'000},
        ParseCase{"2023-02-29T00:00:00Z", std::nullopt},
        ParseCase{"2026-13-01T00:00:00Z", std::nullopt},
        ParseCase{"2026-12-01T24:00:00Z", std::nullopt},
        ParseCase{"2026-12-01T10:60:00Z", std::nullopt},
        ParseCase{"2026-12-01T10:00:60Z", std::nullopt},
        ParseCase{"2026-12-01T10:00:00.Z", std::nullopt},
        ParseCase{"2026-12-01T10:00:00.1234567890Z", std::nullopt},
        ParseCase{"2026-12-01T10:00:00+25:00", std::nullopt},
        ParseCase{"2026-12-01T10:00:00+01:", std::nullopt},
        ParseCase{"2026-12-01T10:00:00Zjunk", std::nullopt},
        ParseCase{"2026-12-01", std::nullopt},
        ParseCase{"12/01/2026 10:00:00", std::nullopt},
        ParseCase{"", std::nullopt},
        // The form this side writes, read on its own short path: every position still checked.
        ParseCase{"2026-12-01T10:00:00.000Z", k20261201T10},
        ParseCase{"2026-12-01T10:00:00.999Z", k20261201T10 + 999},
        ParseCase{"2026-12-01T10:00:0x.123Z", std::nullopt},
        ParseCase{"2026-12-01T10:00:00.12xZ", std::nullopt},
        ParseCase{"2026-1a-01T10:00:00Z", std::nullopt},
        ParseCase{"2026-12-01T10-00:00Z", std::nullopt},
        ParseCase{"2026-12-01T10:00:00.123Y", std::nullopt},
        ParseCase{"2026-12-01T10:00:00ZZ", std::nullopt},
        ParseCase{"2026-12-01T25:00:00Z", std::nullopt},
        ParseCase{"2026-12-01T10:00:60.000Z", std::nullopt},
        ParseCase{"2026-12-32T10:00:00Z", std::nullopt},
        ParseCase{"2026-12-01T10:00:00.123z", k20261201T10 + 123},
        ParseCase{"0000-01-01T00:00:00Z", -62'167'219'200'000}));

// The day of the last date read is remembered per thread: a thread's first date must still be
// checked, also one whose fields are all zero.
TEST(DateTime, FirstDateOfAThreadIsChecked) {
  // A new thread is needed because this one may already have parsed dates. join() finishes before
  // refused is read, so the flag needs no lock.
  bool refused = false;
  std::thread([&] { refused = !DateTime::parse("0000-00-00T00:00:00Z").has_value(); }).join();
  EXPECT_TRUE(refused);
  // The same text again on the test's own thread, where an earlier date may already be remembered.
  EXPECT_FALSE(DateTime::parse("0000-00-00T00:00:00Z").has_value());
}

TEST(DateTime, CanonicalText) {
  EXPECT_EQ(DateTime::fromCivil(2026, 12, 1, 10).toIso(), "2026-12-01T10:00:00Z");
  // Milliseconds are written only when they are not zero, and padded to three digits: 7 gives
  // ".007".
  EXPECT_EQ(DateTime::fromCivil(2026, 12, 1, 10, 0, 0, 7).toIso(), "2026-12-01T10:00:00.007Z");
  EXPECT_EQ(DateTime{}.toIso(), "1970-01-01T00:00:00Z");
  // Splitting must round towards the past: -1 ms is .999 of the previous second, on the previous
  // day, not a negative fraction of 1970.
  EXPECT_EQ(DateTime::fromUnixMillis(-1).toIso(), "1969-12-31T23:59:59.999Z");
  for (const char* text : {"2026-12-01T10:00:00Z", "0001-01-01T00:00:00Z",
                           "9999-12-31T23:59:59.999Z", "2000-02-29T12:34:56.789Z"})
    EXPECT_EQ(DateTime::parse(text)->toIso(), text);
}

// The date lies before the epoch, so every field is derived from a negative count.
TEST(DateTime, CivilFieldsAndArithmetic) {
  const DateTime d = DateTime::fromCivil(1969, 7, 20, 20, 17, 40, 5);
  const auto c = d.civil();
  EXPECT_EQ(c.year, 1969);
  EXPECT_EQ(c.month, 7u);
  EXPECT_EQ(c.day, 20u);
  EXPECT_EQ(c.hour, 20u);
  EXPECT_EQ(c.minute, 17u);
  EXPECT_EQ(c.second, 40u);
  EXPECT_EQ(c.millisecond, 5u);
  EXPECT_EQ(c.weekday, 0u);  // a Sunday

  // 20:17:40.005 plus 4 hours is 00:17:40.005 the next day, so the day moves to 21 while the
  // difference stays 14,400,000 ms.
  const DateTime later = d + std::chrono::hours{4};
  EXPECT_EQ(later - d, std::chrono::milliseconds{4 * 3600 * 1000});
  EXPECT_LT(d, later);
  EXPECT_EQ(later.civil().day, 21u);
}

}  // namespace
}  // namespace korvel::backend
