// Waits a provider names: Retry-After and the quota reset headers. The first
// bytes choose a clock reading and a calendar date anywhere in years 0 to
// 9999 (far past the nanosecond range), written as an HTTP date, an
// IMF-fixdate and an RFC 3339 timestamp; the wait each reader gives must
// equal the time from the clock to that date, computed here by the standard
// calendar in seconds, clamped to [0, kMaxProviderWait]. The rest of the
// input is read as raw header values, whose waits must stay in the same
// bounds.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "fuzz_check.h"
#include "llm/rate_limit_snapshot.h"
#include "llm/retry_after.h"

namespace {

using namespace std::chrono;
using corvexa::llm::kMaxProviderWait;

constexpr std::int64_t kEpoch2026 = 1'767'225'600;  // 2026-01-01T00:00:00Z
constexpr milliseconds kDefault{7000};
constexpr std::string_view kDayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::string_view kMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Reads the input's leading bytes, zero once they run out.
class Bytes {
 public:
  Bytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint32_t take(std::size_t n) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < n; ++i) value = value << 8 | (at_ < size_ ? data_[at_++] : 0);
    return value;
  }
  std::string_view rest() const { return {reinterpret_cast<const char*>(data_) + at_, size_ - at_}; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

nanoseconds retry_after(std::string value, system_clock::time_point now) {
  return corvexa::llm::parse_retry_after({{"Retry-After", std::move(value)}}, kDefault.count(), now);
}

void check_dates(Bytes& in) {
  // A clock reading within 68 years of 2026, with a fraction of a second.
  const auto offset = static_cast<std::int32_t>(in.take(4));
  const auto fraction = milliseconds(in.take(2) % 1000);
  const std::int64_t now_secs = kEpoch2026 + offset;
  const system_clock::time_point now = sys_seconds(seconds(now_secs)) + fraction;

  const int y = static_cast<int>(in.take(2) % 10'000);
  const unsigned mo = in.take(1) % 12 + 1;
  const unsigned d = in.take(1) % 31 + 1;
  const int h = static_cast<int>(in.take(1) % 24);
  const int mi = static_cast<int>(in.take(1) % 60);
  const int s = static_cast<int>(in.take(1) % 60);
  const year_month_day date{year(y), month(mo), day(d)};
  const std::string_view day_name = date.ok() ? kDayNames[weekday(sys_days(date)).c_encoding()] : "Mon";
  const std::string http_date =
      fmt::format("{}, {:02} {} {:04} {:02}:{:02}:{:02} GMT", day_name, d, kMonthNames[mo - 1], y, h, mi, s);
  const std::string rfc3339 = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", y, mo, d, h, mi, s);

  const nanoseconds waited = retry_after(http_date, now);
  if (!date.ok()) {
    FUZZ_CHECK(waited == kDefault);
    FUZZ_CHECK(corvexa::llm::read_reset_value(rfc3339, now) == 0.0);
    return;
  }
  const std::int64_t instant = (sys_days(date) + hours(h) + minutes(mi) + seconds(s)).time_since_epoch().count();
  const std::int64_t ahead = instant - now_secs;  // whole seconds, the fraction aside
  nanoseconds expected = kMaxProviderWait;
  if (ahead <= 0) {
    expected = nanoseconds::zero();
  } else if (ahead <= kMaxProviderWait.count()) {
    expected = std::max(nanoseconds(seconds(ahead)) - fraction, nanoseconds::zero());
  }
  FUZZ_CHECK(waited == expected);

  const double exact = std::clamp(static_cast<double>(ahead) - duration<double>(fraction).count(), 0.0,
                                  static_cast<double>(kMaxProviderWait.count()));
  for (const std::string& reset : {rfc3339, http_date}) {
    const double read = corvexa::llm::read_reset_value(reset, now);
    FUZZ_CHECK(std::abs(read - exact) < 1e-3);
  }
}

void check_raw(std::string_view text) {
  const std::string value(text);
  const nanoseconds waited = corvexa::llm::parse_retry_after({{"retry-after", value}}, 0);
  FUZZ_CHECK(waited >= nanoseconds::zero() && waited <= kMaxProviderWait);
  const double reset = corvexa::llm::read_reset_value(value, system_clock::now());
  FUZZ_CHECK(std::isfinite(reset) && reset >= 0.0 && reset <= static_cast<double>(kMaxProviderWait.count()));
  const auto snapshot = corvexa::llm::RateLimitSnapshot::from_headers(
      {{"x-ratelimit-limit-requests", "10"}, {"x-ratelimit-reset-requests", value},
       {"anthropic-ratelimit-tokens-reset", value}});
  FUZZ_CHECK(snapshot.has_value());
  for (const auto* bucket : {&snapshot->requests_per_minute, &snapshot->tokens_per_minute}) {
    FUZZ_CHECK(bucket->reset_after_secs >= 0.0 &&
               bucket->reset_after_secs <= static_cast<double>(kMaxProviderWait.count()));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Bytes in(data, size);
  check_dates(in);
  check_raw(in.rest());
  return 0;
}
