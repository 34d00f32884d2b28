/*
 * Keeps rate-limit lockouts in small JSON files, one per provider and key id, so that processes
 * using the same home directory see each other's. record_429_from_headers picks a cooldown from
 * the response headers and stores its end as Unix seconds. pre_request_check, meant to run before
 * a request, reads that file, refuses while the end lies ahead and removes the file once it has
 * passed. Trouble with the file is logged and does not stop a request. No state is held in memory
 * between calls.
 */
#include "llm/shared_rate_guard.h"

#include <fcntl.h>

#include <array>
#include <cctype>
#include <limits>
#include <system_error>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "core/digest.h"
#include "core/fs.h"
#include "core/log.h"
#include "core/metrics.h"
#include "core/serde/serde.h"
#include "llm/rate_limit_snapshot.h"
#include "llm/retry_after.h"
#include "types/identity/home.h"

namespace corvexa::llm {

namespace {

using core::log::Level;
using std::chrono::nanoseconds;
using SystemTime = std::chrono::system_clock::time_point;

constexpr std::size_t kKeyIdBytes = 8;

// Rounds down to whole seconds, and a time before 1970 gives 0 because the result is unsigned.
std::uint64_t unix_seconds(SystemTime t) {
  const auto secs = std::chrono::floor<std::chrono::seconds>(t).time_since_epoch().count();
  return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

// Reads the lockout file; none when it does not exist.
std::expected<std::optional<std::string>, core::FsError> read_lockout_file(const std::filesystem::path& path) {
  // Non-blocking, so that a FIFO planted under the name cannot stall a call;
  // read_regular_file refuses anything but a regular file.
  const int raw = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (raw < 0) {
    const std::error_code code(errno, std::generic_category());
    // A missing file is a normal answer, meaning that no lockout is recorded; other open errors go
    // back to the caller.
    if (code == std::errc::no_such_file_or_directory) return std::nullopt;
    return std::unexpected(core::FsError("cannot read", path, code));
  }
  const core::UniqueFd fd(raw);
  auto bytes = core::read_regular_file(fd, path, kMaxLockoutFileBytes);
  if (!bytes) return std::unexpected(bytes.error());
  return std::optional<std::string>(std::move(*bytes));
}

std::expected<std::filesystem::path, std::string> path_for(std::string_view provider, std::string_view key_id) {
  auto home = types::home_dir();
  if (!home) return std::unexpected(home.error().display());
  return lockout_path(*home, provider, key_id);
}

// A bucket that was used up, with the time until it resets as a wait.
std::optional<nanoseconds> exhausted_bucket_wait(const RateLimitBucket& bucket) {
  // A limit of 0 means the bucket was not reported, so its remaining of 0 proves nothing. The
  // negated comparison also turns away NaN.
  if (bucket.limit == 0 || bucket.remaining != 0 || !(bucket.reset_after_secs >= 0.0)) return std::nullopt;
  const double max_secs = static_cast<double>(nanoseconds::max().count()) / 1e9;
  // Checked before the cast, because converting a double beyond the nanosecond range to an integer
  // is undefined.
  if (!(bucket.reset_after_secs < max_secs)) return std::nullopt;
  const auto wait = std::chrono::duration_cast<nanoseconds>(std::chrono::duration<double>(bucket.reset_after_secs));
  // This also refuses a wait of zero, so a used-up bucket without a reset time does not count and
  // the next source is tried.
  if (!cooldown_fits_system_time(wait)) return std::nullopt;
  return wait;
}

// A used-up request bucket goes before the Retry-After wait, and the hour before the minute: with
// 1800 s left on the hour and 20 s on the minute, the cooldown is 1800 s. Token buckets are not
// consulted. A `retry` of zero, as when the header is absent, ends in the default cooldown.
nanoseconds choose_cooldown(const core::http::Headers& headers, nanoseconds retry) {
  if (const auto snapshot = RateLimitSnapshot::from_headers(headers)) {
    for (const RateLimitBucket* bucket : {&snapshot->requests_per_hour, &snapshot->requests_per_minute}) {
      if (const auto wait = exhausted_bucket_wait(*bucket)) return *wait;
    }
  }
  if (cooldown_fits_system_time(retry)) return retry;
  return kDefaultLockoutCooldown;
}

std::expected<void, std::string> persist(const std::filesystem::path& path, const StoredLockout& lockout,
                                         std::string_view key_id) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return std::unexpected(fmt::format("cannot create '{}': {}", path.parent_path().string(), ec.message()));
  // A stored lockout that ends later is kept and the call still succeeds, so a short 429 does not
  // cut a long one: with 2000 stored, a new end of 1500 is dropped. An existing file that cannot
  // be read or parsed does not prevent the write.
  if (auto existing = read_lockout_file(path); existing && *existing) {
    if (auto stored = serde::from_json<StoredLockout>(**existing); stored && stored->until_unix > lockout.until_unix) {
      core::log::event(Level::Debug, "skipping record \u2014 existing lockout is longer",
                       {{"target", kRateGuardLogTarget},
                        {"provider", lockout.provider},
                        {"key_id", key_id},
                        {"existing_until", stored->until_unix},
                        {"new_until", lockout.until_unix}});
      return {};
    }
  }
  if (auto written = core::atomic_write(path, serde::to_json(lockout, serde::JsonStyle::Pretty)); !written) {
    return std::unexpected(written.error().display());
  }
  core::log::event(Level::Debug, "recorded rate-limit lockout",
                   {{"target", kRateGuardLogTarget},
                    {"provider", lockout.provider},
                    {"key_id", key_id},
                    {"until_unix", lockout.until_unix},
                    {"path", path}});
  return {};
}

}  // namespace

// Two hex digits per byte, so the id is the first 16 digits of the SHA-256.
std::string key_id_hash(std::string_view api_key) { return core::sha256_hex(api_key).substr(0, kKeyIdBytes * 2); }

std::string endpoint_key_id(std::string_view base_url, std::string_view api_key) {
  std::string both(base_url);
  // The line feed keeps the two parts apart; without it "ab" with "c" and "a" with "bc" would hash
  // to the same id.
  both.push_back('\n');
  both.append(api_key);
  return key_id_hash(both);
}

// Only ASCII letters, digits and "-" of the provider survive, so a "/" or "." in it cannot change
// the folder: "é/x" becomes "__x". `key_id` goes into the name unchanged.
std::filesystem::path lockout_path(const std::filesystem::path& home, std::string_view provider,
                                   std::string_view key_id) {
  std::string part;
  for (std::size_t i = 0; i < provider.size(); ++i) {
    const auto c = static_cast<unsigned char>(provider[i]);
    if (std::isalnum(c) != 0 && c < 0x80) {
      part += static_cast<char>(c);
    } else if (c == '-') {
      part += '-';
    } else if (c < 0x80 || (c & 0xC0) != 0x80) {
      // One "_" per character: continuation bytes of a multi-byte character
      // add nothing.
      part += '_';
    }
  }
  return home / kLockoutFolder / fmt::format("{}__{}.json", part, key_id);
}

// Returns an error only for a lockout that is still running. When the home directory is unknown,
// or the file is unreadable or corrupt, a warning is logged and the request may go ahead.
std::expected<void, LlmError> pre_request_check(std::string_view provider, std::string_view key_id,
                                                std::string_view label) {
  auto path = path_for(provider, key_id);
  if (!path) {
    core::log::event(Level::Warn, "failed to read rate-limit lockout file",
                     {{"target", kRateGuardLogTarget}, {"provider", provider}, {"key_id", key_id},
                      {"error", path.error()}});
    return {};
  }
  auto bytes = read_lockout_file(*path);
  if (!bytes) {
    core::log::event(Level::Warn, "failed to read rate-limit lockout file",
                     {{"target", kRateGuardLogTarget}, {"provider", provider}, {"key_id", key_id},
                      {"error", bytes.error()}});
    return {};
  }
  if (!*bytes) return {};
  auto stored = serde::from_json<StoredLockout>(**bytes);
  if (!stored) {
    core::log::event(Level::Warn, "rate-limit lockout file is corrupt; ignoring",
                     {{"target", kRateGuardLogTarget}, {"provider", provider}, {"key_id", key_id},
                      {"error", stored.error().display()}});
    return {};
  }
  const std::uint64_t now = unix_seconds(std::chrono::system_clock::now());
  // No guard writes a lockout longer than the longest provider wait; one that
  // ends later (a damaged file, a clock set back) would hold every call for
  // good, and would outlast every 429 recorded after it.
  if (stored->until_unix > now + static_cast<std::uint64_t>(kMaxProviderWait.count())) {
    core::log::event(Level::Warn, "rate-limit lockout file ends beyond the longest provider wait; removing it",
                     {{"target", kRateGuardLogTarget}, {"provider", provider}, {"key_id", key_id},
                      {"until_unix", stored->until_unix}});
  } else if (stored->until_unix > now) {
    // With now at 1000 and an end of 1090, 90 seconds remain and the error carries 90000 ms.
    const std::uint64_t remaining = stored->until_unix - now;
    core::log::event(Level::Warn,
                     fmt::format("skipping {} request \u2014 provider is rate-limited per persistent guard", label),
                     {{"target", kRateGuardLogTarget}, {"provider", provider}, {"remaining_secs", remaining}});
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    const std::uint64_t retry_ms = remaining > kMax / 1000 ? kMax : remaining * 1000;
    return std::unexpected(LlmError{LlmError::RateLimited{retry_ms, std::string(kLockoutMessage)}});
  }
  // Reached by an expired lockout, including one that ends exactly now, and by one ending too far
  // ahead. A failed removal is ignored, as the request goes ahead either way.
  std::error_code ignored;
  std::filesystem::remove(*path, ignored);
  return {};
}

// The default of 0 means a result of zero stands for no readable header or a date already past.
// Each call counts one error in the metric.
nanoseconds note_429_from_headers(std::string_view provider, const core::http::Headers& headers) {
  core::metrics::increment_counter(kProviderErrorsMetric, {{"provider", std::string(provider)}, {"status", "429"}});
  return parse_retry_after(headers, 0);
}

// Returns the wait from the Retry-After header, not the cooldown it stores: without that header
// the caller gets zero while the file may hold a bucket's reset or the default. It already counts
// the 429 through note_429_from_headers, so calling both for one response would count it twice.
nanoseconds record_429_from_headers(std::string_view provider, std::string_view key_id,
                                    const core::http::Headers& headers, std::string_view reason) {
  const nanoseconds retry = note_429_from_headers(provider, headers);
  const nanoseconds cooldown = choose_cooldown(headers, retry);
  const SystemTime now = std::chrono::system_clock::now();
  SystemTime until = now;
  if (cooldown_fits_system_time(cooldown)) {
    until = now + std::chrono::duration_cast<SystemTime::duration>(cooldown);
  } else {
    core::log::event(Level::Warn, "rate-limit cooldown exceeded SystemTime range; using default cooldown",
                     {{"target", kRateGuardLogTarget}, {"cooldown", fmt::format("{}", cooldown)}});
    until = now + kDefaultLockoutCooldown;
  }
  const StoredLockout lockout{std::string(provider), unix_seconds(until), std::string(reason)};
  auto path = path_for(provider, key_id);
  auto persisted = path ? persist(*path, lockout, key_id) : std::unexpected(path.error());
  // A lockout that could not be stored is only logged; the caller still receives its wait.
  if (!persisted) {
    core::log::event(Level::Warn, "failed to persist rate-limit lockout (continuing \u2014 in-process tracker still active)",
                     {{"target", kRateGuardLogTarget}, {"provider", provider}, {"key_id", key_id},
                      {"error", persisted.error()}});
  }
  return retry;
}

// True when the cooldown is positive and adding it to the current time stays within the system
// clock's range. Refusing zero is what lets choose_cooldown move on to its next source.
bool cooldown_fits_system_time(nanoseconds cooldown) {
  if (cooldown <= nanoseconds::zero()) return false;
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto room = std::chrono::system_clock::duration::max() - now;
  return cooldown <= std::chrono::duration_cast<nanoseconds>(room);
}

}  // namespace corvexa::llm
