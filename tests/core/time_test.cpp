/*
 * Checks the conversion between timestamps, held as signed 64-bit nanoseconds since 1970, and RFC
 * 3339 text. One table of instants is run in both directions, so the writer and the reader have to
 * agree on it exactly. The reader accepts more spellings than the writer produces, and those are
 * checked by writing the parsed instant back in canonical UTC form. Refused input is compared by
 * its exact error text, which tells cut-off, malformed, out-of-range and trailing input apart.
 */
#include "core/time.h"

#include <gtest/gtest.h>

#include <limits>

namespace corvexa::core {
namespace {

using std::chrono::nanoseconds;

// Builds a timestamp from a raw nanosecond count, negative for instants before 1970.
Timestamp at(std::int64_t nanos) { return Timestamp{nanoseconds{nanos}}; }

struct FormatCase {
  std::int64_t nanos;
  const char* text;
};

// Instants and their canonical text, covering the fraction widths, dates
// before 1970, leap days and both ends of the range.
const FormatCase kFormatCases[] = {
    {0, "1970-01-01T00:00:00Z"},
    {1'740'821'400'000'000'000, "2025-03-01T09:30:00Z"},
    {1'740'821'400'123'000'000, "2025-03-01T09:30:00.123Z"},
    {1'740'821'400'100'000'000, "2025-03-01T09:30:00.100Z"},
    {1'740'821'400'123'456'000, "2025-03-01T09:30:00.123456Z"},
    {1'740'821'400'000'001'000, "2025-03-01T09:30:00.000001Z"},
    {1'740'821'400'123'456'789, "2025-03-01T09:30:00.123456789Z"},
    {1'740'821'400'000'000'001, "2025-03-01T09:30:00.000000001Z"},
    {-1, "1969-12-31T23:59:59.999999999Z"},
    {-2'208'988'800'000'000'000, "1900-01-01T00:00:00Z"},
    {1'709'208'000'000'000'000, "2024-02-29T12:00:00Z"},
    {951'782'400'000'000'000, "2000-02-29T00:00:00Z"},
    {std::numeric_limits<std::int64_t>::min(), "1677-09-21T00:12:43.145224192Z"},
    {std::numeric_limits<std::int64_t>::max(), "2262-04-11T23:47:16.854775807Z"},
};

// The fraction is written with 0, 3, 6 or 9 digits, the fewest that lose nothing: 100'000'000 ns
// gives .100, 1'000 ns gives .000001 and 1 ns needs all nine. Before 1970 the seconds round down
// and the fraction still counts forward, so -1 becomes 23:59:59 plus 999999999 ns on the previous
// day. The two int64 limits catch arithmetic that overflows on the way to or from whole seconds.
TEST(Rfc3339, FormatsAndReadsBackCanonicalText) {
  for (const auto& c : kFormatCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(format_rfc3339(at(c.nanos)), c.text);
    const auto parsed = parse_rfc3339(c.text);
    ASSERT_TRUE(parsed.has_value()) << parsed.error().display();
    EXPECT_EQ(parsed->time_since_epoch().count(), c.nanos);
  }
}

TEST(Rfc3339, OffsetFormWritesPlusZeroWithTheSameFractionRules) {
  EXPECT_EQ(format_rfc3339_offset(at(0)), "1970-01-01T00:00:00+00:00");
  EXPECT_EQ(format_rfc3339_offset(at(1'740'821'400'123'456'000)), "2025-03-01T09:30:00.123456+00:00");
  EXPECT_EQ(parse_rfc3339("2025-03-01T09:30:00.123456+00:00")->time_since_epoch().count(),
            1'740'821'400'123'456'000);
}

// A fixed width keeps the text the same length, zero fraction included, where the canonical form
// would drop or shorten it.
TEST(Rfc3339, NanosFormAlwaysWritesNineFractionDigits) {
  EXPECT_EQ(format_rfc3339_nanos(at(0)), "1970-01-01T00:00:00.000000000Z");
  EXPECT_EQ(format_rfc3339_nanos(at(1'740'821'400'250'000'000)), "2025-03-01T09:30:00.250000000Z");
  EXPECT_EQ(format_rfc3339_nanos(at(-1)), "1969-12-31T23:59:59.999999999Z");
}

TEST(Rfc3339, ReadsAnyOffsetSeparatorAndFractionLength) {
  struct Case {
    const char* input;
    const char* utc;
  };
  // The offset is subtracted to reach UTC, and the date may change with it: 22:00 at -05:30 on 31
  // December is 22:00 plus 5:30, so 03:30 on 1 January. The separator may be T, t or a space, and
  // z may be lower case.
  const Case cases[] = {
      {"2025-03-01T09:30:00+02:00", "2025-03-01T07:30:00Z"},
      {"2024-12-31T22:00:00-05:30", "2025-01-01T03:30:00Z"},
      {"2025-01-01T00:30:00+01:00", "2024-12-31T23:30:00Z"},
      {"2025-03-01T09:30:00-00:00", "2025-03-01T09:30:00Z"},
      {"2025-03-01t09:30:00z", "2025-03-01T09:30:00Z"},
      {"2025-03-01 09:30:00Z", "2025-03-01T09:30:00Z"},
      {"1969-12-31T23:59:59.5Z", "1969-12-31T23:59:59.500Z"},
      {"2025-03-01T09:30:00.1Z", "2025-03-01T09:30:00.100Z"},
      // Digits past nanoseconds are dropped, not rounded.
      {"2025-03-01T09:30:00.1234567899Z", "2025-03-01T09:30:00.123456789Z"},
      // A leap second is the last instant of the second before it.
      {"2016-12-31T23:59:60Z", "2016-12-31T23:59:59.999999999Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const auto parsed = parse_rfc3339(c.input);
    ASSERT_TRUE(parsed.has_value()) << parsed.error().display();
    EXPECT_EQ(format_rfc3339(*parsed), c.utc);
  }
}

TEST(Rfc3339, RefusesMalformedTextWithItsReason) {
  struct Case {
    const char* input;
    const char* error;
  };
  // The reason depends on where reading stops. "+02" ends before its minutes and is premature,
  // while "+0200" has a 0 where the colon belongs and is invalid. Ranges follow the calendar: 1900
  // is no leap year although 2000 is, and second 60 is read while 61 is not. The fractions ending
  // in 808 and 191 lie one nanosecond beyond the latest and earliest instants that fit.
  const Case cases[] = {
      {"", "premature end of input"},
      {"2025-03-01", "premature end of input"},
      {"2025-03-01T09:30:00", "premature end of input"},
      {"2025-03-01T09:30:00.", "premature end of input"},
      {"2025-03-01T09:30:00+02", "premature end of input"},
      {"2025-03-01T09:30:00.Z", "input contains invalid characters"},
      {"2025/03/01T09:30:00Z", "input contains invalid characters"},
      {"2025-03-01X09:30:00Z", "input contains invalid characters"},
      {"2025-03-01T09:30:00+0200", "input contains invalid characters"},
      {"25-03-01T09:30:00Z", "input contains invalid characters"},
      {"2025-13-01T00:00:00Z", "input is out of range"},
      {"2025-00-01T00:00:00Z", "input is out of range"},
      {"2023-02-29T00:00:00Z", "input is out of range"},
      {"1900-02-29T00:00:00Z", "input is out of range"},
      {"2025-04-31T00:00:00Z", "input is out of range"},
      {"2025-03-01T24:00:00Z", "input is out of range"},
      {"2025-03-01T09:60:00Z", "input is out of range"},
      {"2025-03-01T09:30:61Z", "input is out of range"},
      {"2025-03-01T09:30:00+24:00", "input is out of range"},
      {"2262-04-11T23:47:16.854775808Z", "input is out of range"},
      {"1677-09-21T00:12:43.145224191Z", "input is out of range"},
      {"1600-01-01T00:00:00Z", "input is out of range"},
      {"2025-03-01T09:30:00Zjunk", "trailing input"},
      {"2025-03-01T09:30:00+02:00 ", "trailing input"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const auto parsed = parse_rfc3339(c.input);
    // Fatal on purpose, since reading the error of a successful result is not allowed.
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error().display(), c.error);
  }
}

TEST(Rfc3339, CurrentTimeSurvivesTheRoundTrip) {
  const Timestamp now = now_utc();
  // The clock may yield any fraction, so this holds only if formatting drops no digit that the
  // timestamp carries.
  EXPECT_EQ(parse_rfc3339(format_rfc3339(now)), now);
}

}  // namespace
}  // namespace corvexa::core
