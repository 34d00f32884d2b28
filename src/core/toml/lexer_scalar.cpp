// Numbers, booleans and date-times: the values written without quotes.
#include <charconv>
#include <cmath>
#include <limits>

#include "core/toml/lexer.h"

namespace corvexa::core::toml::detail {

namespace {

constexpr std::string_view kIntegerOverflow = "integer number overflowed";
constexpr std::string_view kFloatOverflow = "floating-point number overflowed";

// __extension__ keeps pedantic builds from warning about the non-standard 128-bit type.
__extension__ using Wide = unsigned __int128;

bool is_digit(char c) { return c >= '0' && c <= '9'; }
// Wider than what a valid value may hold, so that a malformed one such as `12abc` is taken whole
// and reported with a span over all of it.
bool is_value_char(char c) {
  return is_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '+' || c == '-' ||
         c == '.' || c == ':';
}

int digit_value(char c, int base) {
  // 99 is above every base in use, so a character that is no digit at all fails the same test as a
  // digit too large for the base, such as 8 in octal.
  int v = 99;
  if (c >= '0' && c <= '9') v = c - '0';
  else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
  else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
  return v < base ? v : -1;
}

// Digits of `base` from `i` with single underscores between digits; returns
// the end of the run (== i when there is no digit).
std::size_t digit_run(std::string_view s, std::size_t i, int base) {
  if (i >= s.size() || digit_value(s[i], base) < 0) return i;
  ++i;
  while (i < s.size()) {
    if (digit_value(s[i], base) >= 0) {
      ++i;
    } else if (s[i] == '_' && i + 1 < s.size() && digit_value(s[i + 1], base) >= 0) {
      i += 2;
    } else {
      break;
    }
  }
  return i;
}

// Two decimal digits at `p`, or -1.
int two_digits(std::string_view s, std::size_t p) {
  if (p + 2 > s.size() || !is_digit(s[p]) || !is_digit(s[p + 1])) return -1;
  return (s[p] - '0') * 10 + (s[p + 1] - '0');
}

bool looks_like_date(std::string_view s) {
  return s.size() >= 5 && is_digit(s[0]) && is_digit(s[1]) && is_digit(s[2]) && is_digit(s[3]) && s[4] == '-';
}
bool looks_like_time(std::string_view s) { return two_digits(s, 0) >= 0 && s.size() >= 3 && s[2] == ':'; }

// HH:MM[:SS[.fraction]] at `p`; seconds may be left out.
bool time_part(std::string_view s, std::size_t& p) {
  const int hour = two_digits(s, p);
  const int minute = two_digits(s, p + 3);
  // two_digits gives -1 when it would read past the end, so the fields can be fetched before the
  // length is known; the bound on p + 2 protects the direct read of the colon.
  if (hour < 0 || hour > 23 || p + 2 >= s.size() || s[p + 2] != ':' || minute < 0 || minute > 59) return false;
  p += 5;
  if (p < s.size() && s[p] == ':') {
    const int second = two_digits(s, p + 1);
    // 60 is let through for leap seconds, whatever the hour and minute.
    if (second < 0 || second > 60) return false;
    p += 3;
    if (p < s.size() && s[p] == '.') {
      const std::size_t digits = ++p;
      while (p < s.size() && is_digit(s[p])) ++p;
      if (p == digits) return false;
    }
  }
  return true;
}

// Expects looks_like_date to have passed, since the four year digits are used here unchecked.
bool date_part(std::string_view s) {
  const int month = two_digits(s, 5);
  const int day = two_digits(s, 8);
  // The length test comes before the read of s[7], and the month range keeps the kDays index below
  // in bounds.
  if (s.size() < 10 || s[7] != '-' || month < 1 || month > 12 || day < 1) return false;
  const int year = (s[0] - '0') * 1000 + (s[1] - '0') * 100 + (s[2] - '0') * 10 + (s[3] - '0');
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // For 2023-02-29 the limit is 28 and the date is refused; 2024 is a leap year, so its limit is
  // 29.
  return day <= kDays[month - 1] + (month == 2 && leap ? 1 : 0);
}

Span span_of(std::size_t begin, std::size_t end) {
  return Span{static_cast<std::uint32_t>(begin), static_cast<std::uint32_t>(end)};
}

}  // namespace

std::optional<Type> date_time_type(std::string_view s) {
  std::size_t p = 0;
  if (looks_like_date(s)) {
    if (!date_part(s)) return std::nullopt;
    if (s.size() == 10) return Type::LocalDate;
    if (s[10] != 'T' && s[10] != 't' && s[10] != ' ') return std::nullopt;
    p = 11;
    if (!time_part(s, p)) return std::nullopt;
    if (p == s.size()) return Type::LocalDateTime;
    // s[p] exists here, because the case of p at the end returned just above.
    if ((s[p] == 'Z' || s[p] == 'z') && p + 1 == s.size()) return Type::OffsetDateTime;
    if (s[p] != '+' && s[p] != '-') return std::nullopt;
    const int hour = two_digits(s, p + 1);
    const int minute = two_digits(s, p + 4);
    // In an offset such as `+05:30` the sign is at p, the colon at p + 3 and the minutes at p + 4.
    // The length is compared first, so s[p + 3] is read only when all six characters are there.
    if (p + 6 != s.size() || s[p + 3] != ':' || hour < 0 || hour > 23 || minute < 0 || minute > 59) return std::nullopt;
    return Type::OffsetDateTime;
  }
  if (!time_part(s, p) || p != s.size()) return std::nullopt;
  return Type::LocalTime;
}

bool Lexer::bare_scalar(Node& out) {
  const std::size_t begin = pos_;
  while (is_value_char(peek())) advance();
  // A space may separate the date from the time of a date-time.
  if (pos_ - begin == 10 && looks_like_date(text_.substr(begin)) && peek() == ' ' && is_digit(peek(1)) &&
      is_digit(peek(2)) && peek(3) == ':') {
    advance();
    while (is_value_char(peek())) advance();
  }
  const std::string_view run = text_.substr(begin, pos_ - begin);
  const Span span = span_of(begin, pos_);
  out.span = span;
  // Must stay ahead of the tests below, which read run[0].
  if (run.empty()) return fail_here("expected a value");
  if (run == "true" || run == "false") {
    out.type = Type::Boolean;
    out.data = run == "true";
    return true;
  }
  const std::string_view unsigned_run = run[0] == '+' || run[0] == '-' ? run.substr(1) : run;
  if (unsigned_run == "inf" || unsigned_run == "nan") {
    double v = unsigned_run == "inf" ? std::numeric_limits<double>::infinity() : std::numeric_limits<double>::quiet_NaN();
    out.type = Type::Float;
    // copysign also sets the sign of a NaN, which negation or comparison would not make plain, so
    // `-nan` stays distinct from `nan`.
    out.data = std::copysign(v, run[0] == '-' ? -1.0 : 1.0);
    return true;
  }
  // Tried before numbers, as these also start with digits. Four digits and a hyphen are enough to
  // commit: `1234-5` is an invalid date-time, not an invalid number.
  if (looks_like_date(run) || looks_like_time(run)) {
    const auto type = date_time_type(run);
    if (!type) return fail("invalid date-time", span);
    out.type = *type;
    // Kept as spelled, including a lowercase `t` or a space as separator.
    out.data = std::string(run);
    return true;
  }
  if (!is_digit(run[0]) && run[0] != '+' && run[0] != '-' && run[0] != '.') return fail("invalid value", span);
  return number(run, span, out);
}

bool Lexer::number(std::string_view run, Span span, Node& out) {
  const bool negative = run[0] == '-';
  const bool signed_literal = negative || run[0] == '+';
  const std::string_view s = signed_literal ? run.substr(1) : run;
  const auto invalid = [&] { return fail("invalid number", span); };

  int base = 10;
  IntegerBase integer_base = IntegerBase::Decimal;
  std::size_t digits = 0;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'o' || s[1] == 'b')) {
    // Only decimal integers may carry a sign.
    if (signed_literal) return invalid();
    base = s[1] == 'x' ? 16 : s[1] == 'o' ? 8 : 2;
    integer_base = s[1] == 'x' ? IntegerBase::Hex : s[1] == 'o' ? IntegerBase::Octal : IntegerBase::Binary;
    digits = 2;
    // For a bare `0x` the empty digit run ends at 2, which equals the size, so the length needs
    // its own test.
    if (digit_run(s, digits, base) != s.size() || s.size() == 2) return invalid();
  } else {
    const std::size_t int_end = digit_run(s, 0, 10);
    if (int_end == 0) return invalid();
    // Applies to the integer part of floats too: `0.5` has int_end 1 and passes, `00.5` does not.
    if (s[0] == '0' && int_end > 1) return fail("leading zeros are not allowed", span);
    if (int_end != s.size()) return float_number(run, span, out);
  }

  // Accumulated in 128 bits: a literal up to 2^127 (in magnitude) reaches the
  // record readers, which name it out of range for the field; only one
  // beyond that is an overflow of the text itself.
  constexpr Wide kWideLimit = Wide{1} << 127;
  const Wide limit = negative ? kWideLimit : kWideLimit - 1;
  Wide magnitude = 0;
  for (std::size_t i = digits; i < s.size(); ++i) {
    if (s[i] == '_') continue;
    const auto d = static_cast<Wide>(digit_value(s[i], base));
    // Tests magnitude * base + d > limit without computing a product that could wrap. With a limit
    // of 127 in base 10, 12 followed by 7 passes since (127 - 7) / 10 is 12, while 12 followed by
    // 8 fails since 119 / 10 is 11.
    if (magnitude > (limit - d) / static_cast<Wide>(base)) return fail(std::string(kIntegerOverflow), span);
    magnitude = magnitude * static_cast<Wide>(base) + d;
  }
  const Wide narrow_limit = negative ? Wide{1} << 63 : max_integer_;
  out.type = Type::Integer;
  // The magnitude is split into its low and high 64 bits: 2^64 is stored as low 0 and high 1, with
  // the out-of-range flag set. `-0` is stored as non-negative.
  out.data = Integer{static_cast<std::uint64_t>(magnitude), negative && magnitude != 0, integer_base,
                     magnitude > narrow_limit, static_cast<std::uint64_t>(magnitude >> 64)};
  return true;
}

bool Lexer::float_number(std::string_view run, Span span, Node& out) {
  const auto invalid = [&] { return fail("invalid number", span); };
  const std::size_t sign = run[0] == '+' || run[0] == '-' ? 1 : 0;
  std::size_t p = digit_run(run, sign, 10);
  const std::size_t int_end = p;
  std::size_t frac_begin = p;
  if (p < run.size() && run[p] == '.') {
    frac_begin = p + 1;
    p = digit_run(run, frac_begin, 10);
    if (p == frac_begin) return invalid();
  }
  long exponent = 0;
  if (p < run.size() && (run[p] == 'e' || run[p] == 'E')) {
    std::size_t e = p + 1;
    const bool negative_exponent = e < run.size() && run[e] == '-';
    if (e < run.size() && (run[e] == '+' || run[e] == '-')) ++e;
    p = digit_run(run, e, 10);
    if (p == e) return invalid();
    for (std::size_t i = e; i < p; ++i) {
      // The cap stops a long run of exponent digits from overflowing, and is still far beyond the
      // range of a double.
      if (run[i] != '_') exponent = std::min(exponent * 10 + (run[i] - '0'), 100000L);
    }
    if (negative_exponent) exponent = -exponent;
  }
  if (p != run.size()) return invalid();

  std::string plain;
  plain.reserve(run.size());
  // from_chars accepts neither a leading plus nor underscores; a minus is kept.
  for (char c : run.substr(run[0] == '+' ? 1 : 0)) {
    if (c != '_') plain += c;
  }
  double value = 0;
  const auto result = std::from_chars(plain.data(), plain.data() + plain.size(), value);
  if (result.ec == std::errc::result_out_of_range) {
    // Out of range is either too large or too small: estimate the decimal
    // exponent of the first significant digit to tell which.
    long magnitude = exponent;
    std::size_t first = sign;
    while (first < int_end && (run[first] == '0' || run[first] == '_')) ++first;
    // `1e400` gives 400 + 1 = 401, too large. `1e-400` gives -399, too small. `0.001e400` has no
    // significant integer digit and loses one for each of its two leading zeros, giving 398.
    if (first < int_end) {
      magnitude += static_cast<long>(int_end - first);
    } else {
      for (std::size_t i = frac_begin; i < run.size() && (run[i] == '0' || run[i] == '_'); ++i) {
        if (run[i] == '0') --magnitude;
      }
    }
    if (magnitude > 0) return fail(std::string(kFloatOverflow), span);
    // A value too small for a double becomes zero with its sign kept, rather than an error.
    value = run[0] == '-' ? -0.0 : 0.0;
  } else if (result.ec != std::errc() || result.ptr != plain.data() + plain.size()) {
    return invalid();
  }
  if (std::isinf(value)) return fail(std::string(kFloatOverflow), span);
  out.type = Type::Float;
  out.data = value;
  return true;
}

}  // namespace corvexa::core::toml::detail
