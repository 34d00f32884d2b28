/*
 * Serves one request from a fixed list of entries, going on to the next when an entry fails in a
 * way another provider may cure. Both public calls run the same loop, walk, and differ in the
 * attempt they hand to it: the blocking one goes through try_entry with its retries, the streaming
 * one makes a single relayed call. What is gathered on the way lives in a CallState on the stack,
 * so concurrent calls share only the entries' drivers and the optional exhaustion store. When no
 * entry succeeds, terminal_error picks which of the collected errors the caller sees.
 */
#include "llm/fallback_chain.h"

#include <functional>
#include <map>
#include <optional>
#include <stdexcept>

#include "core/log.h"
#include "llm/backoff.h"
#include "llm/stream_relay.h"

namespace corvexa::llm {

namespace {

using core::log::Level;
using K = FailoverReason::Kind;

// A 4xx answer other than 408 and 429 will not change on a retry.
bool is_final_client_error(const LlmError& error) {
  const auto* api = error.get_if<LlmError::Api>();
  // An error that holds no Api value is never final here; among those that do, 404 is final while
  // 408, 429 and 500 are not.
  return api != nullptr && api->status >= 400 && api->status <= 499 && api->status != 408 && api->status != 429;
}

// Only the HttpError class depends on the status; rate limits and timeouts are retried whatever
// the error holds.
bool retried_on_same_entry(const LlmError& error, const FailoverReason& reason) {
  switch (reason.kind) {
    case K::RateLimit:
    case K::Timeout:
      return true;
    case K::HttpError:
      return !is_final_client_error(error);
    default:
      return false;
  }
}

// A kind not listed here fails over, so a newly added kind does too until it gets a case of its
// own.
bool fails_over(const FailoverReason& reason) {
  switch (reason.kind) {
    case K::ContextTooLong:
    case K::ChainExhausted:
    case K::Unknown:
      return false;
    default:
      return true;
  }
}

// Zero stands for no hint, which try_entry replaces with the base delay.
std::uint64_t requested_wait_ms(const LlmError& error) {
  if (const auto* limited = error.get_if<LlmError::RateLimited>()) return limited->retry_after_ms;
  if (const auto* overloaded = error.get_if<LlmError::Overloaded>()) return overloaded->retry_after_ms;
  return 0;
}

CompletionRequest for_entry(const ChainEntry& entry, const CompletionRequest& request) {
  // Works on a copy, so one entry's model does not leak into the request the next entry gets.
  CompletionRequest out = request;
  if (!entry.model.empty()) out.model = entry.model;
  return out;
}

}  // namespace

struct FallbackChain::CallState {
  std::map<std::string, ExhaustionReason> skipped;  // one reason per provider, in name order
  std::optional<LlmError> last_marking_error;
  std::optional<LlmError> last_other_error;
};

FallbackChain::FallbackChain(std::vector<ChainEntry> entries, std::shared_ptr<ProviderExhaustionStore> store,
                             std::chrono::milliseconds retry_base_delay)
    : entries_(std::move(entries)), store_(std::move(store)), retry_base_delay_(retry_base_delay) {
  if (entries_.empty()) throw std::invalid_argument(std::string(kEmptyChainMessage));
}

// Counts retries, not calls: failures at retries 0 and 1 can lead to a wait and another call,
// while a third failure, at retries 2, is returned. The wait does not grow from one retry to the
// next.
CompletionResult FallbackChain::try_entry(const ChainEntry& entry, const CompletionRequest& request) const {
  for (std::uint32_t retries = 0;; ++retries) {
    CompletionResult result = entry.driver->complete(for_entry(entry, request));
    if (result) {
      // Overwrites a name set by the inner driver, unlike the check in walk, which only fills a
      // gap.
      result->provider = entry.provider;
      return result;
    }
    const LlmError& error = result.error();
    const FailoverReason reason = error.failover_reason();
    if (!retried_on_same_entry(error, reason) || retries >= kMaxRetriesPerEntry) return result;
    std::chrono::milliseconds wait(requested_wait_ms(error));
    if (wait.count() == 0) wait = retry_base_delay_;
    // A wait of exactly 10000 ms is still slept; 10001 ms ends the entry with the provider's own
    // error, which walk then handles.
    if (wait > kWaitCap) {
      core::log::event(Level::Warn,
                       "FallbackChain: rate-limit backoff exceeds cap; failing over immediately instead of sleeping",
                       {{"provider", entry.provider}, {"model", entry.model}, {"sleep_ms", wait.count()},
                        {"cap_ms", kWaitCap.count()}, {"reason", reason.debug()}});
      return result;
    }
    core::log::event(Level::Warn, "FallbackChain: transient error, retrying before failover",
                     {{"provider", entry.provider}, {"model", entry.model}, {"attempt", retries + 1},
                      {"sleep_ms", wait.count()}, {"reason", reason.debug()}});
    // A stop during the wait replaces the provider's error with a cancellation, and the entry is
    // not called again.
    if (!sleep_unless_stopped(wait, request.stop)) {
      return std::unexpected(LlmError::http(std::string(kRequestCancelled)));
    }
  }
}

// Moves the chosen error out of the call state, so it may run only once, after the loop. A failure
// that marked no provider wins over those that did.
LlmError FallbackChain::terminal_error(CallState& call, bool streaming) const {
  if (call.last_other_error) return std::move(*call.last_other_error);
  // The map holds one reason per provider, so the counts agree only when every entry was skipped
  // or marked and no two entries share a provider.
  if (store_ && call.skipped.size() == entries_.size()) {
    return all_providers_exhausted({call.skipped.begin(), call.skipped.end()}, std::move(call.last_marking_error));
  }
  if (call.last_marking_error) return std::move(*call.last_marking_error);
  return LlmError::api(0, streaming ? "FallbackChain(stream): all providers exhausted"
                                    : "FallbackChain: all providers exhausted");
}

CompletionResult FallbackChain::walk(const AttemptFn& attempt, bool streaming) const {
  CallState call;
  for (const ChainEntry& entry : entries_) {
    if (store_) {
      // Looked up right before each attempt, so a mark set by an earlier entry or a concurrent
      // call already counts.
      if (auto mark = store_->record_skip(entry.provider)) {
        call.skipped.insert_or_assign(entry.provider, mark->reason);
        continue;
      }
    }
    bool output_sent = false;
    CompletionResult result = attempt(entry, output_sent);
    if (result) {
      // Matters for streams, since try_entry has already set the name for blocking calls.
      if (!result->provider) result->provider = entry.provider;
      return result;
    }
    LlmError error = std::move(result.error());
    const FailoverReason reason = error.failover_reason();
    core::log::event(Level::Warn,
                     streaming ? "FallbackChain(stream): provider exhausted, trying next"
                               : "FallbackChain: provider exhausted, trying next",
                     {{"provider", entry.provider}, {"model", entry.model}, {"error", error.display()},
                      {"reason", reason.debug()}});
    // Part of this entry's answer already reached the caller.
    if (output_sent) return std::unexpected(std::move(error));
    bool marked = false;
    if (store_) {
      if (const auto mark = exhaustion_reason_for(reason)) {
        // Reads the error, so it has to come before the error is moved into the call state below.
        store_->mark_exhausted(entry.provider, *mark, exhaustion_until_for(error, reason));
        call.skipped.insert_or_assign(entry.provider, *mark);
        marked = true;
      }
    }
    if (!fails_over(reason)) return std::unexpected(std::move(error));
    (marked ? call.last_marking_error : call.last_other_error) = std::move(error);
  }
  return std::unexpected(terminal_error(call, streaming));
}

CompletionResult FallbackChain::complete(CompletionRequest request) {
  // The flag stays false because a blocking call hands nothing to the caller before it returns.
  return walk([&](const ChainEntry& entry, bool&) { return try_entry(entry, request); }, false);
}

CompletionResult FallbackChain::stream(CompletionRequest request, StreamSender events) {
  return walk(
      [&](const ChainEntry& entry, bool& output_sent) {
        // Bypasses try_entry, hence no retries. Each entry tried gets the same sender, which works
        // because walk stops once something was sent through it.
        auto attempt = stream_through_relay(*entry.driver, for_entry(entry, request), events,
                                            "FallbackChain(stream): downstream receiver dropped; cancelling inner driver");
        output_sent = attempt.output_sent;
        return std::move(attempt.result);
      },
      true);
}

}  // namespace corvexa::llm
