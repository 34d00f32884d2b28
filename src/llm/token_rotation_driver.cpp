#include "llm/token_rotation_driver.h"

#include <array>
#include <charconv>
#include <functional>
#include <mutex>
#include <stdexcept>

#include <fmt/format.h>

#include "core/log.h"
#include "core/text.h"
#include "llm/stream_relay.h"

namespace corvexa::llm {

namespace {

using core::log::Level;

constexpr std::uint64_t kHourMs = 3'600'000;

// Texts of an API error that mean the key is spent or refused, lower-cased.
constexpr std::array<std::string_view, 7> kRotatingPhrases = {
    "hit your limit",    "out of extra usage", "rate limit",          "too many requests",
    "not authenticated", "token has expired",  "authentication_error"};

bool contains(std::string_view text, std::string_view needle) { return text.find(needle) != std::string_view::npos; }

std::uint64_t now_ms() {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

std::uint32_t current_utc_hour() { return static_cast<std::uint32_t>((now_ms() / 1000 % 86'400) / 3'600); }

}  // namespace

TokenRotationDriver::TokenRotationDriver(std::vector<std::pair<std::shared_ptr<LlmDriver>, std::string>> keys,
                                         std::string provider)
    : provider_(std::move(provider)) {
  if (keys.empty()) throw std::invalid_argument(std::string(kEmptyPoolMessage));
  std::string profiles;
  for (auto& [driver, profile] : keys) {
    if (!profiles.empty()) profiles += ", ";
    profiles += profile;
    slots_.push_back({std::move(profile), std::move(driver), 0});
  }
  core::log::event(Level::Info, "Token rotation pool initialized",
                   {{"provider", provider_}, {"key_count", slots_.size()}, {"profiles", "[" + profiles + "]"}});
}

bool TokenRotationDriver::should_rotate(const LlmError& error) {
  if (error.get_if<LlmError::RateLimited>() || error.get_if<LlmError::Overloaded>()) return true;
  const auto* api = error.get_if<LlmError::Api>();
  if (api == nullptr) return false;
  if (api->status == 401 || api->status == 402 || api->status == 429) return true;
  const std::string message = core::ascii_lower(api->message);
  if (api->status == 403 && !contains(message, "invalid api key")) return true;
  for (const std::string_view phrase : kRotatingPhrases) {
    if (contains(message, phrase)) return true;
  }
  return false;
}

std::optional<std::uint32_t> TokenRotationDriver::parse_reset_hour(const LlmError& error) {
  const auto* limited = error.get_if<LlmError::RateLimited>();
  if (limited == nullptr || !limited->message) return std::nullopt;
  const std::string message = core::ascii_lower(*limited->message);
  const auto at = message.find("resets ");
  if (at == std::string::npos) return std::nullopt;
  const std::string_view rest = std::string_view(message).substr(at + 7);
  std::size_t digits = 0;
  while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
  if (digits == 0 || digits >= rest.size()) return std::nullopt;
  std::uint32_t hour = 0;
  const auto [ptr, ec] = std::from_chars(rest.data(), rest.data() + digits, hour);
  if (ec != std::errc() || hour < 1 || hour > 12) return std::nullopt;
  const std::string_view suffix = rest.substr(digits, 2);
  if (suffix == "pm") return hour == 12 ? 12 : hour + 12;
  if (suffix == "am") return hour == 12 ? 0 : hour;
  return std::nullopt;
}

std::uint64_t TokenRotationDriver::cooldown_from_error(const LlmError& error, std::uint32_t hour_now) {
  if (const auto hour = parse_reset_hour(error)) {
    const std::uint64_t hours = *hour > hour_now ? *hour - hour_now : *hour + 24 - hour_now;
    return hours * kHourMs + kResetMarginMs;
  }
  if (const auto* limited = error.get_if<LlmError::RateLimited>()) {
    return std::max(limited->retry_after_ms, kRateLimitedFloorMs);
  }
  if (const auto* overloaded = error.get_if<LlmError::Overloaded>()) {
    return std::max(overloaded->retry_after_ms, kOverloadedFloorMs);
  }
  return kDefaultCooldownMs;
}

bool TokenRotationDriver::resets_sooner(const LlmError& kept, const LlmError& candidate, std::uint32_t hour_now) {
  const auto kept_hour = parse_reset_hour(kept);
  const auto candidate_hour = parse_reset_hour(candidate);
  if (!kept_hour || !candidate_hour) return false;
  // A reset at the current hour wraps to the largest distance.
  const auto distance = [hour_now](std::uint32_t h) -> std::uint32_t { return (h + 24 - hour_now) % 24 - 1; };
  return distance(*candidate_hour) < distance(*kept_hour);
}

std::uint64_t TokenRotationDriver::cooldown_until_ms(std::size_t slot) const {
  std::shared_lock lock(slots_mutex_);
  return slots_.at(slot).cooldown_until_ms;
}

std::optional<std::size_t> TokenRotationDriver::next_available() const {
  std::shared_lock lock(slots_mutex_);
  const std::size_t n = slots_.size();
  const std::size_t start = cursor_.load();
  const std::uint64_t now = now_ms();
  for (std::size_t k = 0; k < n; ++k) {
    const std::size_t index = (start % n + k) % n;
    if (slots_[index].cooldown_until_ms <= now) return index;
  }
  return std::nullopt;
}

void TokenRotationDriver::mark_exhausted(std::size_t slot, std::uint64_t cooldown_ms) {
  std::unique_lock lock(slots_mutex_);
  if (slot >= slots_.size()) return;
  slots_[slot].cooldown_until_ms = now_ms() + cooldown_ms;
  core::log::event(Level::Warn, "Key exhausted, entering cooldown",
                   {{"provider", provider_}, {"profile", slots_[slot].profile}, {"cooldown_ms", cooldown_ms}});
}

CompletionResult TokenRotationDriver::rotate(const AttemptFn& attempt, bool streaming) {
  const std::size_t n = slots_.size();
  std::optional<LlmError> last_error;
  for (std::size_t tried = 0; tried < n; ++tried) {
    const auto index = next_available();
    if (!index) break;
    std::shared_ptr<LlmDriver> driver;
    {
      std::shared_lock lock(slots_mutex_);
      core::log::event(Level::Debug, streaming ? "Trying key slot (stream)" : "Trying key slot",
                       {{"provider", provider_}, {"profile", slots_[*index].profile}, {"slot_index", *index}});
      driver = slots_[*index].driver;
    }
    bool output_sent = false;
    CompletionResult result = attempt(*driver, output_sent);
    if (result) {
      cursor_.store(*index + 1);
      return result;
    }
    // A half-delivered answer is never restarted on another key.
    if (output_sent || !should_rotate(result.error())) return result;
    const std::uint32_t hour = current_utc_hour();
    mark_exhausted(*index, cooldown_from_error(result.error(), hour));
    cursor_.fetch_add(1);
    if (!last_error || resets_sooner(*last_error, result.error(), hour)) last_error = std::move(result.error());
  }
  if (last_error) return std::unexpected(std::move(*last_error));
  return std::unexpected(LlmError::api(
      429, fmt::format("All {} API keys for provider '{}' are rate-limited or in cooldown{}", n, provider_,
                       streaming ? " (stream)" : "")));
}

CompletionResult TokenRotationDriver::complete(CompletionRequest request) {
  return rotate([&](LlmDriver& driver, bool&) { return driver.complete(request); }, false);
}

CompletionResult TokenRotationDriver::stream(CompletionRequest request, StreamSender events) {
  return rotate(
      [&](LlmDriver& driver, bool& output_sent) {
        auto attempt = stream_through_relay(driver, request, events, {});
        output_sent = attempt.output_sent;
        return std::move(attempt.result);
      },
      true);
}

}  // namespace corvexa::llm
