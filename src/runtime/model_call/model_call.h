#pragma once

// One model call of an agent turn, blocking (call_with_retry) or streamed to
// the turn's consumer (stream_with_retry): gated by the provider's circuit
// breaker, bounded by the process-wide call limit, rate-limit and overload
// failures retried with exponential back-off, every other failure turned into
// one user-facing error. The streamed form relays the driver's events through
// a filter that holds back text which may be a tool call written as markup.
//
// Every function may be called from any thread; each call blocks its caller
// and ends its waits (permit, back-off, driver, consumer) when the stop token
// of its target fires.

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "llm/backoff.h"
#include "llm/llm_driver.h"
#include "runtime/model_call/provider_cooldown.h"
#include "runtime/tools/text_calls/text_tool_calls.h"
#include "types/error.h"

namespace corvexa::runtime::model_call {

// Retries after the first attempt: at most four requests per call.
inline constexpr std::uint32_t kMaxRetries = 3;
// The deferral an exhausted retry asks other subsystems to wait, at least.
inline constexpr std::uint64_t kMinRateLimitDeferMs = 300'000;
// The marker an exhausted retry's error text shows, followed by "=" and the
// deferral in milliseconds. Written for readers of the text only: code takes
// the deferral from CorvexaError::rate_limit_defer().
inline constexpr std::string_view kRateLimitDeferMarker = "[rate_limit_defer_ms]";
// The marker of a streamed call that timed out after showing partial output.
inline constexpr std::string_view kPartialOutputMarker = "[partial_output_delivered]";
// Capacity of the channel between a driver and the relay of one attempt.
inline constexpr std::size_t kAttemptChannelCapacity = 64;
// Characters of a raw provider error kept in a log line (after redaction).
inline constexpr std::size_t kRawErrorLogChars = 500;

// Where a call goes and how it waits.
struct ModelCallTarget {
  std::optional<std::string> provider;
  ProviderCooldown* cooldown = nullptr;  // borrowed; null: no circuit breaker
  std::stop_token stop;
  // The unit of the exponential back-off (1 s, 2 s, 4 s by default).
  std::chrono::milliseconds backoff_unit{1000};
  // How long the call may spend waiting to retry, the driver's own retries
  // included; once spent, a refusal is the call's answer.
  std::chrono::milliseconds retry_budget = llm::kRetryTimeBudget;
};

struct CallWithRetryOutcome {
  llm::CompletionResponse response;
  std::uint32_t attempts = 1;
  std::optional<std::string_view> retry_kind;  // "rate_limited" or "overloaded"
};

struct StreamWithRetryResult {
  llm::CompletionResponse response;
  // Text the relay held back from the consumer as possible tool-call markup.
  std::optional<std::string> withheld_text;
  bool cascade_leak_detected = false;
};

// What the relay of one streamed attempt saw.
struct StreamFilterOutcome {
  bool suppressed = false;
  bool output_seen = false;
  bool text_emitted = false;
  std::optional<std::string> held_text;
};

// Fails with the "in cooldown" error when the provider's circuit refuses the
// call; succeeds when there is no provider or no breaker.
std::expected<void, types::CorvexaError> check_retry_cooldown(const std::optional<std::string>& provider,
                                                              ProviderCooldown* cooldown,
                                                              std::string_view probe_message);

// After a rate-limited or overloaded attempt: at the last attempt, or when
// the wait would end after `deadline`, records a failure and fails with
// `exhausted_message`, the provider's wait ("; retry after N s", when it
// named one) and the deferral marker, the error deferring a retry by
// max(hint, kMinRateLimitDeferMs); otherwise waits max(hint, unit ×
// 2^attempt) and answers `label`. A stop during the wait fails with the
// cancellation error.
std::expected<std::string, types::CorvexaError> handle_retryable_llm_error(
    std::uint32_t attempt, std::uint64_t retry_after_ms, const ModelCallTarget& target,
    std::string_view exhausted_message, std::string_view log_message, std::string_view label,
    std::optional<llm::RetryClock::time_point> deadline = std::nullopt);

// The user-facing error of a failure that is not retried. Counts it against
// the provider unless it is a 400 refusing an unsupported parameter. The raw
// provider text reaches only the log, redacted and capped; the error carries
// the sanitised text alone.
types::CorvexaError classify_terminal_llm_error(const llm::LlmError& error, std::string_view log_prefix,
                                                const ModelCallTarget& target);

// The blocking model call. `request.stop` is replaced by the target's token.
std::expected<CallWithRetryOutcome, types::CorvexaError> call_with_retry(llm::LlmDriver& driver,
                                                                         llm::CompletionRequest request,
                                                                         const ModelCallTarget& target);

// The streamed model call: the driver's events reach `consumer` live; once
// any output of an attempt was delivered the call is never retried. A
// consumer that has gone away does not fail the call.
std::expected<StreamWithRetryResult, types::CorvexaError> stream_with_retry(llm::LlmDriver& driver,
                                                                            llm::CompletionRequest request,
                                                                            llm::StreamSender& consumer,
                                                                            const ModelCallTarget& target);

// The relay of one attempt: forwards every event of `from` to `to` until
// `from` ends, holding back leading text that may be tool-call markup.
StreamFilterOutcome filter_stream_events(llm::StreamReceiver& from, llm::StreamSender& to, std::stop_token stop);

// The error text of a call whose stop token fired.
inline constexpr std::string_view kTurnCancelled = "request cancelled";

}  // namespace corvexa::runtime::model_call
