#pragma once
// Lockouts of a provider and API key that the provider has just rate-limited,
// shared by every process using the same home directory. When a driver gives
// up on a call because the provider kept answering HTTP 429, it records until
// when that provider and key are not to be called, chosen from the 429's
// headers, in one small JSON file per provider and key under the home
// directory's "rate_limits" folder. Before each call the driver asks; while a
// lockout lasts the call fails at once with RateLimited and nothing is sent.
//
// Nothing is kept in memory: every check reads the file, so a lockout written
// by another process is seen by the very next call. No lock is taken, in the
// process or on the file: writers replace the file by rename, so readers see
// the old or the new record. Every function may be called from any thread;
// the file work blocks the caller briefly. The API key itself is never stored
// or logged, only its key id.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/http/http_client.h"
#include "core/serde/describe.h"
#include "llm/llm_error.h"

namespace corvexa::llm {

// The folder under the home directory that holds the lockout files.
inline constexpr std::string_view kLockoutFolder = "rate_limits";
// The lockout when the 429's headers name no usable wait.
inline constexpr std::chrono::seconds kDefaultLockoutCooldown{300};
// A lockout file larger than this is treated as corrupt without being read.
inline constexpr std::size_t kMaxLockoutFileBytes = 64 * 1024;
// The counter of 429 answers, labelled by provider and status.
inline constexpr std::string_view kProviderErrorsMetric = "corvexa_llm_provider_errors_total";
// The log target named in every event of the guard.
inline constexpr std::string_view kRateGuardLogTarget = "corvexa::shared_rate_guard";
// The message of the error an active lockout gives.
inline constexpr std::string_view kLockoutMessage = "rate limit recorded from previous response";

// The content of one lockout file.
struct StoredLockout {
  std::string provider;  // as the caller named it, not the file-name form
  std::uint64_t until_unix = 0;  // Unix seconds at which the lockout ends
  std::optional<std::string> reason;

  friend bool operator==(const StoredLockout&, const StoredLockout&) = default;
};

constexpr auto serde_describe(serde::Tag<StoredLockout>) {
  return serde::record<StoredLockout>("StoredLockout", serde::field("provider", &StoredLockout::provider),
                                      serde::field("until_unix", &StoredLockout::until_unix),
                                      serde::field("reason", &StoredLockout::reason).omit_if_none());
}

// The first 8 bytes of the SHA-256 of the key, as 16 lower-case hex digits.
std::string key_id_hash(std::string_view api_key);

// As key_id_hash, over the endpoint's base URL and the key together: a
// lockout holds for the endpoint that answered 429 with that key, never
// for another endpoint that shares the provider's name or the key.
std::string endpoint_key_id(std::string_view base_url, std::string_view api_key);

// <home>/rate_limits/<provider part>__<key id>.json, the provider part being
// the name with every character other than an ASCII letter, digit or "-"
// (a multi-byte character counting as one) replaced by one "_".
std::filesystem::path lockout_path(const std::filesystem::path& home, std::string_view provider,
                                   std::string_view key_id);

// Nothing when the provider and key may be called. While a recorded lockout
// lasts: a warning and the RateLimited error whose retry_after_ms is the
// whole seconds left (times 1000) and whose message is kLockoutMessage. An
// expired lockout's file is deleted, and so, with a warning, is one that ends
// more than kMaxProviderWait from now. A missing file passes silently; an
// unreadable or corrupt one (left in place), or no home directory, passes
// with a warning. `label` names the request in the warning ("OpenAI").
std::expected<void, LlmError> pre_request_check(std::string_view provider, std::string_view key_id,
                                                std::string_view label);

// Counts one 429 of `provider` and answers the Retry-After wait of its
// headers, zero when they name none.
std::chrono::nanoseconds note_429_from_headers(std::string_view provider, const core::http::Headers& headers);

// As note_429_from_headers, and records a lockout for the provider and key:
// until the reset of an exhausted requests-per-hour, else requests-per-minute
// bucket; else for the Retry-After wait; else for kDefaultLockoutCooldown. A
// stored lockout that ends later is kept. Failing to persist is logged and
// does not fail the call.
std::chrono::nanoseconds record_429_from_headers(std::string_view provider, std::string_view key_id,
                                                 const core::http::Headers& headers, std::string_view reason);

// False for a zero (or negative) wait and for one that added to the current
// wall-clock time leaves the clock's range.
bool cooldown_fits_system_time(std::chrono::nanoseconds cooldown);

}  // namespace corvexa::llm
