/*
 * Converts between nanosecond timestamps and RFC 3339 text. Parsing runs a Scanner once from left
 * to right, gathering the fields and the offset, and then checks the calendar and clock ranges
 * before doing any arithmetic. A malformed date or time is therefore reported ahead of an
 * impossible one such as month 13.
 */
#include "core/serde/timestamp.h"

#include <fmt/format.h>

namespace corvexa::serde::detail {
namespace {

constexpr std::string_view kInvalid = "input contains invalid characters";
constexpr std::string_view kPremature = "premature end of input";
constexpr std::string_view kOutOfRange = "input is out of range";
constexpr std::string_view kTrailing = "trailing input";

// A cursor over the text that remembers why a read failed. digits() and literal() check for the
// end themselves; peek() and skip() do not, so callers test at_end() first.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  // Reads exactly `count` digits. For two digits, "7" at the end is premature, while "7:" is
  // invalid.
  bool digits(int count, int& out) {
    out = 0;
    for (int i = 0; i < count; ++i) {
      if (pos_ == text_.size()) return fail(kPremature);
      const char c = text_[pos_];
      if (c < '0' || c > '9') return fail(kInvalid);
      out = out * 10 + (c - '0');
      ++pos_;
    }
    return true;
  }
  bool literal(std::string_view accepted) {
    if (pos_ == text_.size()) return fail(kPremature);
    if (accepted.find(text_[pos_]) == std::string_view::npos) return fail(kInvalid);
    ++pos_;
    return true;
  }
  bool at_end() const { return pos_ == text_.size(); }
  char peek() const { return text_[pos_]; }
  void skip() { ++pos_; }
  bool fail(std::string_view why) {
    error_ = why;
    return false;
  }
  std::string_view error() const { return error_; }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
  std::string_view error_;
};

}  // namespace

std::string format_rfc3339(Timestamp t) {
  using namespace std::chrono;
  // floor, not truncation, keeps the time of day non-negative before 1970: -1 ns falls on
  // 1969-12-31 at 23:59:59.999999999.
  const auto day = floor<days>(t);
  const year_month_day ymd(day);
  const auto ns = (t - day).count();
  const auto secs = ns / 1'000'000'000;
  const auto frac = ns % 1'000'000'000;
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                                secs / 3600, secs / 60 % 60, secs % 60);
  // 500,000,000 gives ".500", 250,000 gives ".000250" and 1,500 gives ".000001500".
  if (frac != 0) {
    if (frac % 1'000'000 == 0) {
      fmt::format_to(std::back_inserter(out), ".{:03}", frac / 1'000'000);
    } else if (frac % 1'000 == 0) {
      fmt::format_to(std::back_inserter(out), ".{:06}", frac / 1'000);
    } else {
      fmt::format_to(std::back_inserter(out), ".{:09}", frac);
    }
  }
  out += 'Z';
  return out;
}

std::expected<Timestamp, std::string> parse_rfc3339(std::string_view text) {
  using namespace std::chrono;
  Scanner s(text);
  int y, mo, d, h, mi, sec;
  if (!(s.digits(4, y) && s.literal("-") && s.digits(2, mo) && s.literal("-") && s.digits(2, d) &&
        s.literal("Tt ") && s.digits(2, h) && s.literal(":") && s.digits(2, mi) && s.literal(":") &&
        s.digits(2, sec))) {
    return std::unexpected(std::string(s.error()));
  }
  long long nanos = 0;
  if (!s.at_end() && s.peek() == '.') {
    s.skip();
    int digits = 0;
    while (!s.at_end() && s.peek() >= '0' && s.peek() <= '9') {
      if (digits < 9) nanos = nanos * 10 + (s.peek() - '0');
      ++digits;
      s.skip();
    }
    if (digits == 0) {
      return std::unexpected(std::string(s.at_end() ? kPremature : kInvalid));
    }
    // Scales a short fraction to nanoseconds: ".25" is read as 25 and multiplied by ten seven
    // times, giving 250,000,000.
    for (int i = digits; i < 9; ++i) nanos *= 10;
  }
  int offset_minutes = 0;
  if (s.at_end()) return std::unexpected(std::string(kPremature));
  if (s.peek() == 'Z' || s.peek() == 'z') {
    s.skip();
  } else {
    // The sign is taken before literal() consumes it; a character other than '+' or '-' fails
    // there.
    const int sign = s.peek() == '-' ? -1 : 1;
    int oh, om;
    if (!(s.literal("+-") && s.digits(2, oh) && s.literal(":") && s.digits(2, om))) {
      return std::unexpected(std::string(s.error()));
    }
    if (oh > 23 || om > 59) return std::unexpected(std::string(kOutOfRange));
    offset_minutes = sign * (oh * 60 + om);
  }
  if (!s.at_end()) return std::unexpected(std::string(kTrailing));

  const year_month_day ymd{year(y), month(static_cast<unsigned>(mo)), day(static_cast<unsigned>(d))};
  // Second 60 passes here for the leap-second step below; ok() rejects dates such as February 30.
  if (!ymd.ok() || h > 23 || mi > 59 || sec > 60) return std::unexpected(std::string(kOutOfRange));
  if (sec == 60) {  // a leap second: the last nanosecond of the second before it
    sec = 59;
    nanos = 999'999'999;
  }
  // Years 0000 to 9999 exceed what 64-bit nanoseconds can hold, so the sum is made in 128 bits and
  // compared before narrowing. The offset is subtracted to reach UTC: 12:00+02:00 becomes 10:00.
  const __int128 days_since_epoch = sys_days(ymd).time_since_epoch().count();
  const __int128 total = (days_since_epoch * 86400 + h * 3600 + mi * 60 + sec - offset_minutes * 60) *
                             1'000'000'000 +
                         nanos;
  if (total > INT64_MAX || total < INT64_MIN) return std::unexpected(std::string(kOutOfRange));
  return Timestamp(nanoseconds(static_cast<std::int64_t>(total)));
}

Timestamp now_utc() { return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()); }

}  // namespace corvexa::serde::detail
