/*
 * Runs one model call, whole or streamed, and repeats it after rate limits and overloads within a
 * retry count and a time budget. Both paths ask the provider's cooldown first, then loop: take a
 * concurrency permit, call the driver, give the permit back, and only then wait or return.
 * Success, giving up and counted terminal errors are reported to the cooldown. The streamed path
 * puts a relay thread between driver and consumer, which holds back text that may be tool-call
 * markup and notes what got through. Once output has been passed on, a failed stream is not
 * repeated, since the consumer would get it twice.
 */
#include "runtime/model_call/model_call.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <fmt/core.h>

#include "core/log.h"
#include "core/sync.h"
#include "core/text.h"
#include "llm/provider_error_text.h"
#include "runtime/model_call/model_call_permits.h"

namespace corvexa::runtime::model_call {
namespace {

using core::log::Level;
using types::CorvexaError;

// Messages of a 400 that refuses one parameter: the provider works, the
// request asked for something this model lacks.
constexpr std::array<std::string_view, 7> kUnsupportedParameterMarkers = {
    "unsupportedparamserror", "does not support parameters", "does not support parameter", "unsupported_parameter",
    "unsupported parameter",  "unrecognized request argument", "unexpected keyword argument"};

// The raw text of a provider error as it may appear in a log line.
std::string loggable(std::string_view raw) { return llm::cap_message(llm::redact_secrets(raw), kRawErrorLogChars); }

CorvexaError cancelled() { return CorvexaError::llm_driver(std::string(kTurnCancelled)); }

// Sleeps for `delay` unless `stop` fires first; true when it slept through.
bool sleep_unless_stopped(std::chrono::milliseconds delay, const std::stop_token& stop) {
  std::mutex mutex;
  std::condition_variable_any wake;
  std::unique_lock lock(mutex);
  return !wake.wait_for(lock, stop, delay, [] { return false; });
}

// An error that is not an API status 400 counts. A 400 is excused only when its message holds one
// of the markers: "Unsupported parameter: x" gives false, while a 400 with other wording, or a
// 500, gives true.
bool counts_against_provider(const llm::LlmError& error) {
  const auto* api = error.get_if<llm::LlmError::Api>();
  if (!api || api->status != 400) return true;
  // The markers are written in lower case, so the message has to be lowered before the search; a
  // new marker must be lower case too.
  const std::string lower = core::ascii_lower(api->message);
  return std::none_of(kUnsupportedParameterMarkers.begin(), kUnsupportedParameterMarkers.end(),
                      [&](std::string_view marker) { return lower.find(marker) != std::string::npos; });
}

// Doubles per attempt, counted from zero: a unit of 1000 ms gives 1000, 2000, then 4000. The shift
// relies on a small attempt number, which the loops keep within kMaxRetries.
std::uint64_t backoff_ms(const ModelCallTarget& target, std::uint32_t attempt) {
  return static_cast<std::uint64_t>(target.backoff_unit.count()) << attempt;
}

// A rate-limit or overload failure to retry, with its hint and texts.
struct Retryable {
  // The provider's own wait in milliseconds; at zero the backoff alone sets the delay.
  std::uint64_t hint_ms;
  // Points at a string literal, so the view kept in retry_kind stays valid after this record is
  // gone. The loops also compare it to choose the log line.
  std::string_view kind;
  // A format string with one slot, filled with the attempt number when the caller builds the final
  // message.
  std::string_view exhausted;
  std::string_view label;
};

// Picks out the two failures that get the hinted wait. None sends a whole call straight to
// terminal classification, while a stream may still be retried as transient.
std::optional<Retryable> retryable(const llm::LlmError& error) {
  if (const auto* r = error.get_if<llm::LlmError::RateLimited>()) {
    return Retryable{r->retry_after_ms, "rate_limited", "Rate limited after {} retries", "Rate limited"};
  }
  if (const auto* o = error.get_if<llm::LlmError::Overloaded>()) {
    return Retryable{o->retry_after_ms, "overloaded", "Model overloaded after {} retries", "Overloaded"};
  }
  return std::nullopt;
}

// Recognised by exact message text, so the loops must build their no-permit error from the same
// constant; other wording would be treated as a provider failure.
bool is_cancellation(const llm::LlmError& error) {
  const auto* http = error.get_if<llm::LlmError::Http>();
  return http && http->message == llm::kRequestCancelled;
}

}  // namespace

// Without a provider name or a cooldown there is nothing to consult and the call goes ahead. A
// probe verdict is logged and let through; only a rejection stops the call, before a permit is
// taken.
std::expected<void, CorvexaError> check_retry_cooldown(const std::optional<std::string>& provider,
                                                       ProviderCooldown* cooldown, std::string_view probe_message) {
  if (!provider || !cooldown) return {};
  const CooldownVerdict verdict = cooldown->check(*provider);
  if (std::holds_alternative<CooldownVerdict::AllowProbe>(verdict.value)) {
    core::log::event(Level::Debug, probe_message, {{"provider", *provider}});
  } else if (const auto* reject = std::get_if<CooldownVerdict::Reject>(&verdict.value)) {
    return std::unexpected(CorvexaError::llm_driver(fmt::format("Provider '{}' is in cooldown ({}). Retry in {}s.",
                                                                *provider, reject->reason, reject->retry_after_secs)));
  }
  return {};
}

// Either waits and returns the label, which tells the caller to try again, or gives up with a
// deferred error that says how long to stay away.
std::expected<std::string, CorvexaError> handle_retryable_llm_error(std::uint32_t attempt, std::uint64_t retry_after_ms,
                                                                    const ModelCallTarget& target,
                                                                    std::string_view exhausted_message,
                                                                    std::string_view log_message,
                                                                    std::string_view label,
                                                                    std::optional<llm::RetryClock::time_point> deadline) {
  // The longer wait wins: at attempt 1 with a 1000 ms unit, a hint of 5000 beats the backoff of
  // 2000, and a hint of 500 loses to it.
  const std::uint64_t delay = std::max(retry_after_ms, backoff_ms(target, attempt));
  // Tested before sleeping, so a wait that would end past the deadline is not begun and the caller
  // hears at once.
  const bool out_of_time = deadline && llm::RetryClock::now() + std::chrono::milliseconds(delay) > *deadline;
  if (attempt >= kMaxRetries || out_of_time) {
    // Recorded only on giving up, so a call that recovers after some retries leaves no failure
    // behind. The false says that this is not a billing failure.
    if (target.provider && target.cooldown) target.cooldown->record_failure(*target.provider, false);
    std::string exhausted(exhausted_message);
    // Rounds up to whole seconds, so 1500 ms reads as 2 s and the reader is not told to come back
    // too early.
    if (retry_after_ms > 0) exhausted += fmt::format("; retry after {} s", (retry_after_ms + 999) / 1000);
    // Without a hint, or with a very short one, the deferral still lasts at least the minimum.
    const std::uint64_t defer_ms = std::max(retry_after_ms, kMinRateLimitDeferMs);
    // The marker stays in the text for the people and logs that read it; the
    // callers that wait act on the typed deferral.
    return std::unexpected(CorvexaError::llm_driver_deferred(
        fmt::format("{} {}={}", exhausted, kRateLimitDeferMarker, defer_ms), std::chrono::milliseconds(defer_ms)));
  }
  core::log::event(Level::Warn, log_message, {{"attempt", attempt}, {"delay_ms", delay}});
  if (!sleep_unless_stopped(std::chrono::milliseconds(delay), target.stop)) return std::unexpected(cancelled());
  return std::string(label);
}

// Turns an error that will not be retried into the one the user sees, logging it and charging the
// provider where it counts.
CorvexaError classify_terminal_llm_error(const llm::LlmError& error, std::string_view log_prefix,
                                         const ModelCallTarget& target) {
  // Must come first: a cancelled turn says nothing about the provider, so it is neither logged as
  // an error nor recorded against the cooldown.
  if (is_cancellation(error)) return cancelled();
  const bool counts = counts_against_provider(error);
  const std::string prefix =
      counts ? std::string(log_prefix)
             : fmt::format("{} (unsupported-parameter rejection, not counted against circuit breaker)", log_prefix);
  const std::string raw = error.display();
  // Stays empty for errors without an API status; the classification then has only the text to go
  // by.
  std::optional<std::uint16_t> status;
  if (const auto* api = error.get_if<llm::LlmError::Api>()) status = api->status;
  const llm::ClassifiedError classified = llm::classify_error(raw, status);
  // Provider texts can echo keys and headers: the log gets them redacted and
  // capped, and the user only ever sees the sanitised message.
  core::log::event(Level::Warn, fmt::format("{}: {}", prefix, classified.sanitized_message),
                   {{"category", llm::name_of(classified.category)},
                    {"retryable", classified.is_retryable},
                    {"raw", loggable(raw)}});
  // A refused parameter skips this, since the fault lies in the request and should not close the
  // provider to other calls. Billing failures are flagged for the cooldown.
  if (counts && target.provider && target.cooldown) {
    target.cooldown->record_failure(*target.provider, classified.is_billing);
  }
  return CorvexaError::llm_driver(classified.sanitized_message);
}

// Makes at most kMaxRetries + 1 driver calls. The request is taken by value, so setting its stop
// token and deadline leaves the caller's copy alone.
std::expected<CallWithRetryOutcome, CorvexaError> call_with_retry(llm::LlmDriver& driver,
                                                                  llm::CompletionRequest request,
                                                                  const ModelCallTarget& target) {
  if (auto open = check_retry_cooldown(target.provider, target.cooldown,
                                       "Allowing probe request through circuit breaker");
      !open) {
    return std::unexpected(std::move(open.error()));
  }
  request.stop = target.stop;
  // Fixed once before the first attempt, so all attempts and waits share one budget; computing it
  // inside the loop would renew the budget every time.
  const auto deadline = llm::RetryClock::now() + target.retry_budget;
  request.retry_deadline = deadline;
  std::optional<std::string_view> retry_kind;
  std::string last_label = "Unknown error";
  for (std::uint32_t attempt = 0; attempt <= kMaxRetries; ++attempt) {
    // The lambda bounds the permit's life: it is released on return, before any backoff, so a call
    // that is merely waiting does not keep others from running.
    llm::CompletionResult result = [&]() -> llm::CompletionResult {
      auto permit = llm_concurrency().acquire(target.stop);
      // No permit is reported as a cancellation. It is not retryable, so it reaches
      // classify_terminal_llm_error and comes out as the cancelled-turn error.
      if (!permit) return std::unexpected(llm::LlmError::http(std::string(llm::kRequestCancelled)));
      return driver.complete(request);
    }();
    if (result) {
      if (target.provider && target.cooldown) target.cooldown->record_success(*target.provider);
      // Attempts are reported from one: success on the second pass gives 2, with the kind of the
      // latest retried failure. A first-pass success leaves the kind empty.
      return CallWithRetryOutcome{std::move(*result), attempt + 1, retry_kind};
    }
    const auto retry = retryable(result.error());
    if (!retry) return std::unexpected(classify_terminal_llm_error(result.error(), "LLM error classified", target));
    retry_kind = retry->kind;
    // The zero-based attempt equals the retries already made, so failing at attempt 3 reads "after
    // 3 retries". fmt::runtime is needed because the format string is chosen at run time.
    auto waited = handle_retryable_llm_error(
        attempt, retry->hint_ms, target, fmt::format(fmt::runtime(retry->exhausted), attempt),
        retry->kind == "rate_limited" ? "Rate limited, retrying after delay" : "Model overloaded, retrying after delay",
        retry->label, deadline);
    if (!waited) return std::unexpected(std::move(waited.error()));
    last_label = std::move(*waited);
  }
  return std::unexpected(CorvexaError::llm_driver(last_label));
}

namespace {

// The relay's working state for one attempt.
class EventFilter {
 public:
  // Keeps a reference to the sender, which must outlive the filter. A new filter is built for each
  // relay run, so held text and flags do not carry over between attempts.
  EventFilter(llm::StreamSender& to, std::stop_token stop) : to_(to), stop_(std::move(stop)) {}

  // Only text can be held back. Other events are forwarded at once, so they may overtake text that
  // is still held.
  void on_event(llm::StreamEvent event) {
    if (const auto* delta = event.get_if<llm::StreamEvent::TextDelta>()) {
      on_text(delta->text);
      return;
    }
    if (event.carries_output()) out_.output_seen = true;
    forward(std::move(event));
  }

  // Moves the outcome out, so call it once, after the last event. Text still held then is left in
  // the outcome and not sent.
  StreamFilterOutcome finish() { return std::move(out_); }

 private:
  void forward(llm::StreamEvent event) {
    // A consumer that has gone away is not the call's failure: keep draining.
    (void)to_.send(std::move(event), stop_);
  }

  void emit_text(std::string text) {
    // Read before the move below empties the string. An empty delta is still forwarded but does
    // not count as output, so it does not rule out a retry.
    const bool visible = !text.empty();
    forward(llm::StreamEvent::TextDelta{std::move(text)});
    if (visible) out_.output_seen = out_.text_emitted = true;
  }

  void on_text(const std::string& delta) {
    if (out_.suppressed) return;
    if (out_.held_text) {
      *out_.held_text += delta;
      reexamine();
      return;
    }
    // Holding can start only before any visible text has gone out; an opener in the middle of a
    // reply passes as ordinary text.
    if (!delta.empty() && !out_.text_emitted && tools::text_calls::could_be_tool_call_opener(core::trim_white_space(delta))) {
      out_.held_text = delta;
      reexamine();
      return;
    }
    emit_text(delta);
  }

  // Held text is released once it can no longer become markup; text that
  // opens with a complete opener stays held to the end, and the turn shows
  // the reply that replaces it.
  void reexamine() {
    // Leading white space is ignored for the test only; the held text is released whole, spaces
    // included.
    const std::string_view body = ltrim(*out_.held_text);
    if (tools::text_calls::could_be_tool_call_opener(body)) return;
    std::string text = std::move(*out_.held_text);
    // Moving the string out leaves the optional engaged, so without the reset the next delta would
    // again be treated as held.
    out_.held_text.reset();
    emit_text(std::move(text));
  }

  static std::string_view ltrim(std::string_view text) {
    // Only the front is cut: for "  <a " the trimmed view starts at offset 2 and the result is "<a
    // ", trailing space kept. The subtraction needs the trimmed view to point into the same text,
    // hence the separate return when nothing is left.
    const std::string_view trimmed = core::trim_white_space(text);
    return trimmed.empty() ? trimmed : text.substr(static_cast<std::size_t>(trimmed.data() - text.data()));
  }

  llm::StreamSender& to_;
  std::stop_token stop_;
  StreamFilterOutcome out_;
};

}  // namespace

// Runs on the relay thread until the channel yields no more events. The stop token goes along with
// each send to the consumer.
StreamFilterOutcome filter_stream_events(llm::StreamReceiver& from, llm::StreamSender& to, std::stop_token stop) {
  EventFilter filter(to, stop);
  // Drains to the end even after a stop: the driver's sends must not block.
  while (auto event = from.receive()) filter.on_event(std::move(*event));
  return filter.finish();
}

// Follows the same gate, deadline and permit steps as call_with_retry, but retries only while no
// output has reached the consumer. Text still held at a successful end is returned for the caller
// to judge.
std::expected<StreamWithRetryResult, CorvexaError> stream_with_retry(llm::LlmDriver& driver,
                                                                     llm::CompletionRequest request,
                                                                     llm::StreamSender& consumer,
                                                                     const ModelCallTarget& target) {
  if (auto open = check_retry_cooldown(target.provider, target.cooldown,
                                       "Allowing probe request through circuit breaker (stream)");
      !open) {
    return std::unexpected(std::move(open.error()));
  }
  request.stop = target.stop;
  const auto deadline = llm::RetryClock::now() + target.retry_budget;
  request.retry_deadline = deadline;
  // Kept across attempts. Any output sets this one and bars a retry; text_delivered covers text
  // alone and decides whether partial text is still owed after a timeout.
  bool delivered = false;
  bool text_delivered = false;
  for (std::uint32_t attempt = 0; attempt <= kMaxRetries; ++attempt) {
    StreamFilterOutcome seen;
    llm::CompletionResult result = [&]() -> llm::CompletionResult {
      auto permit = llm_concurrency().acquire(target.stop);
      if (!permit) return std::unexpected(llm::LlmError::http(std::string(llm::kRequestCancelled)));
      // A fresh channel per attempt, because the driver uses up the sending end. It is bounded, so
      // the relay must already be draining while the driver streams, or a full channel would block
      // the driver.
      auto [tx, rx] = core::bounded_channel<llm::StreamEvent>(kAttemptChannelCapacity);
      llm::StreamSender to_consumer = consumer;
      std::jthread relay([&seen, &to_consumer, rx = std::move(rx), stop = target.stop]() mutable {
        seen = filter_stream_events(rx, to_consumer, stop);
      });
      // The sender is moved in so that no copy stays here; an open one would keep the relay
      // waiting and the join below would hang.
      llm::CompletionResult r = driver.stream(request, std::move(tx));
      // The relay writes `seen` by reference, so it may be read only after the join. The permit is
      // still held here and goes back once the relay has drained.
      relay.join();
      return r;
    }();
    delivered = delivered || seen.output_seen;
    text_delivered = text_delivered || seen.text_emitted;
    if (result) {
      if (target.provider && target.cooldown) target.cooldown->record_success(*target.provider);
      return StreamWithRetryResult{std::move(*result), std::move(seen.held_text), seen.suppressed};
    }
    const llm::LlmError& error = result.error();
    // Handled before the retry tests, so a timed-out stream is neither repeated nor recorded
    // against the cooldown.
    if (const auto* timed_out = error.get_if<llm::LlmError::TimedOut>()) {
      core::log::event(Level::Warn, "LLM stream timed out with partial output",
                       {{"inactivity_secs", timed_out->inactivity_secs},
                        {"partial_text_len", timed_out->partial_output_len},
                        {"last_activity", timed_out->last_activity}});
      // Sends the partial text only if no text went out before, else the consumer would see it
      // twice. After a non-text event alone, it is still sent.
      if (!text_delivered && !seen.suppressed && timed_out->partial_output && !timed_out->partial_output->empty()) {
        (void)consumer.send(llm::StreamEvent::TextDelta{*timed_out->partial_output}, target.stop);
      }
      return std::unexpected(CorvexaError::llm_driver(fmt::format(
          "Task timed out after {}s of inactivity (last: {}). {} chars of partial output were delivered. {}",
          timed_out->inactivity_secs, timed_out->last_activity, timed_out->partial_output_len, kPartialOutputMarker)));
    }
    // Once output was delivered, a rate limit or overload falls through to terminal classification
    // below.
    if (const auto retry = retryable(error); retry && !delivered) {
      auto waited = handle_retryable_llm_error(attempt, retry->hint_ms, target,
                                               fmt::format(fmt::runtime(retry->exhausted), attempt),
                                               retry->kind == "rate_limited"
                                                   ? "Rate limited (stream), retrying after delay"
                                                   : "Model overloaded (stream), retrying after delay",
                                               retry->label, deadline);
      if (!waited) return std::unexpected(std::move(waited.error()));
      continue;
    }
    const std::string text = error.display();
    // Other passing faults carry no hint, so backoff alone sets the wait, and nothing is recorded
    // on the cooldown. Cancellation is excluded whatever its text looks like, and on the last
    // attempt the error goes on to be classified.
    if (!delivered && !is_cancellation(error) && llm::is_transient(text) && attempt < kMaxRetries) {
      core::log::event(Level::Warn, "LLM stream died with transient error, retrying",
                       {{"attempt", attempt}, {"error", loggable(text)}});
      if (!sleep_unless_stopped(std::chrono::milliseconds(backoff_ms(target, attempt)), target.stop)) {
        return std::unexpected(cancelled());
      }
      continue;
    }
    // Reached by errors that are not worth repeating, by failures after delivered output, and by a
    // transient error on the last attempt.
    return std::unexpected(classify_terminal_llm_error(error, "LLM stream error classified", target));
  }
  return std::unexpected(CorvexaError::llm_driver("Unknown error"));
}

}  // namespace corvexa::runtime::model_call
