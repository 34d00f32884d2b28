#include "core/time.h"

#include <fmt/core.h>

#include <array>
#include <limits>

namespace corvexa::core {

namespace chr = std::chrono;

Timestamp now_utc() {
  return chr::time_point_cast<chr::nanoseconds>(chr::system_clock::now());
}

namespace {

// `all_nine`: always nine fraction digits, else the shortest of none, 3, 6 or 9.
std::string format_with_offset(Timestamp t, std::string_view offset, bool all_nine = false) {
  // Split into whole seconds and nanoseconds by hand: near the ends of the
  // range, the day or second holding `t` is not itself a valid Timestamp.
  std::int64_t seconds = t.time_since_epoch().count() / 1'000'000'000;
  std::int64_t nanos = t.time_since_epoch().count() % 1'000'000'000;
  if (nanos < 0) {
    nanos += 1'000'000'000;
    seconds -= 1;
  }
  const chr::sys_seconds whole{chr::seconds{seconds}};
  const auto day = chr::floor<chr::days>(whole);
  const chr::year_month_day date{day};
  const chr::hh_mm_ss<chr::seconds> clock{whole - day};
  std::string fraction;
  if (all_nine) {
    fraction = fmt::format(".{:09}", nanos);
  } else if (nanos == 0) {
    // whole seconds: no fraction at all
  } else if (nanos % 1'000'000 == 0) {
    fraction = fmt::format(".{:03}", nanos / 1'000'000);
  } else if (nanos % 1'000 == 0) {
    fraction = fmt::format(".{:06}", nanos / 1'000);
  } else {
    fraction = fmt::format(".{:09}", nanos);
  }
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}{}", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                     clock.hours().count(), clock.minutes().count(), clock.seconds().count(),
                     fraction, offset);
}

// A read position in the text with the small steps the grammar needs.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}

  bool at_end() const { return pos_ == text_.size(); }
  char peek() const { return text_[pos_]; }
  void advance() { ++pos_; }

  // Reads exactly `count` decimal digits.
  std::expected<int, TimeError> digits(int count) {
    int value = 0;
    for (int i = 0; i < count; ++i) {
      if (at_end()) return std::unexpected(TimeError(TimeError::Kind::PrematureEnd));
      const char c = peek();
      if (c < '0' || c > '9') return std::unexpected(TimeError(TimeError::Kind::InvalidCharacters));
      value = value * 10 + (c - '0');
      advance();
    }
    return value;
  }

  // Reads `count` digits and checks them against [low, high].
  std::expected<int, TimeError> field(int count, int low, int high) {
    auto value = digits(count);
    if (value && (*value < low || *value > high)) {
      return std::unexpected(TimeError(TimeError::Kind::OutOfRange));
    }
    return value;
  }

  // Reads one character that must be one of `allowed`; answers it.
  std::expected<char, TimeError> one_of(std::string_view allowed) {
    if (at_end()) return std::unexpected(TimeError(TimeError::Kind::PrematureEnd));
    const char c = peek();
    if (allowed.find(c) == std::string_view::npos) {
      return std::unexpected(TimeError(TimeError::Kind::InvalidCharacters));
    }
    advance();
    return c;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

#define CORVEXA_TRY(var, expr)                   \
  auto var##_result = (expr);                    \
  if (!var##_result) return std::unexpected(var##_result.error()); \
  const auto var = *var##_result

#define CORVEXA_TRY_VOID(expr)                   \
  if (auto r_ = (expr); !r_) return std::unexpected(r_.error())

// Fraction digits after the '.', as nanoseconds; digits past the ninth are
// dropped.
std::expected<std::int64_t, TimeError> read_fraction(Cursor& in) {
  if (in.at_end()) return std::unexpected(TimeError(TimeError::Kind::PrematureEnd));
  std::int64_t nanos = 0;
  int count = 0;
  while (!in.at_end() && in.peek() >= '0' && in.peek() <= '9') {
    if (count < 9) nanos = nanos * 10 + (in.peek() - '0');
    ++count;
    in.advance();
  }
  if (count == 0) return std::unexpected(TimeError(TimeError::Kind::InvalidCharacters));
  for (; count < 9; ++count) nanos *= 10;
  return nanos;
}

// The offset east of UTC in seconds.
std::expected<std::int64_t, TimeError> read_offset(Cursor& in) {
  CORVEXA_TRY(sign, in.one_of("Zz+-"));
  if (sign == 'Z' || sign == 'z') return 0;
  CORVEXA_TRY(hours, in.field(2, 0, 23));
  CORVEXA_TRY_VOID(in.one_of(":"));
  CORVEXA_TRY(minutes, in.field(2, 0, 59));
  const std::int64_t seconds = hours * 3600 + minutes * 60;
  return sign == '-' ? -seconds : seconds;
}

}  // namespace

std::string format_rfc3339(Timestamp t) { return format_with_offset(t, "Z"); }

std::string format_rfc3339_offset(Timestamp t) { return format_with_offset(t, "+00:00"); }

std::string format_rfc3339_nanos(Timestamp t) { return format_with_offset(t, "Z", /*all_nine=*/true); }

std::string TimeError::display() const {
  static constexpr std::array<std::string_view, 4> kTexts = {
      "input contains invalid characters",
      "premature end of input",
      "input is out of range",
      "trailing input",
  };
  return std::string(kTexts[static_cast<std::size_t>(kind_)]);
}

std::expected<Timestamp, TimeError> parse_rfc3339(std::string_view text) {
  Cursor in(text);
  CORVEXA_TRY(year, in.digits(4));
  CORVEXA_TRY_VOID(in.one_of("-"));
  CORVEXA_TRY(month, in.field(2, 1, 12));
  CORVEXA_TRY_VOID(in.one_of("-"));
  CORVEXA_TRY(day, in.field(2, 1, 31));
  CORVEXA_TRY_VOID(in.one_of("Tt "));
  CORVEXA_TRY(hour, in.field(2, 0, 23));
  CORVEXA_TRY_VOID(in.one_of(":"));
  CORVEXA_TRY(minute, in.field(2, 0, 59));
  CORVEXA_TRY_VOID(in.one_of(":"));
  CORVEXA_TRY(second, in.field(2, 0, 60));
  std::int64_t nanos = 0;
  if (!in.at_end() && in.peek() == '.') {
    in.advance();
    CORVEXA_TRY(fraction, read_fraction(in));
    nanos = fraction;
  }
  CORVEXA_TRY(offset, read_offset(in));
  if (!in.at_end()) return std::unexpected(TimeError(TimeError::Kind::TrailingInput));

  const chr::year_month_day date{chr::year{year}, chr::month{static_cast<unsigned>(month)},
                                 chr::day{static_cast<unsigned>(day)}};
  if (!date.ok()) return std::unexpected(TimeError(TimeError::Kind::OutOfRange));

  std::int64_t whole = second;
  if (second == 60) {
    whole = 59;
    nanos = 999'999'999;
  }
  // Whole seconds stay far inside 64 bits for four-digit years; the step to
  // nanoseconds is done in 128 bits so that the very ends of the range, whose
  // second alone would overflow, are still accepted.
  const std::int64_t seconds = chr::sys_days{date}.time_since_epoch().count() * 86'400 +
                               hour * 3'600 + minute * 60 + whole - offset;
  const __int128 count = static_cast<__int128>(seconds) * 1'000'000'000 + nanos;
  if (count < std::numeric_limits<std::int64_t>::min() ||
      count > std::numeric_limits<std::int64_t>::max()) {
    return std::unexpected(TimeError(TimeError::Kind::OutOfRange));
  }
  return Timestamp{chr::nanoseconds{static_cast<std::int64_t>(count)}};
}

#undef CORVEXA_TRY
#undef CORVEXA_TRY_VOID

}  // namespace corvexa::core
