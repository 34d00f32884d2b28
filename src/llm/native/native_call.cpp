/*
 * Runs one provider call over HTTP and gives drivers the pieces to read its reply. run_attempts
 * checks the lockout, then loops: it builds a request, streams the answer and either returns a 2xx
 * head, waits and retries, or ends with an LlmError. Body bytes reach the driver through on_chunk
 * while the transfer runs, typically into a BodyCollector or a StreamReader. Because those hold
 * their own errors, a returned head alone does not mean the body was accepted; the reader has to
 * be asked afterwards.
 */
#include "llm/native/native_call.h"

#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

#include "core/http/proxied_client.h"
#include "core/log.h"
#include "core/serde/float_text.h"
#include "core/serde/json_value.h"
#include "llm/rate_limit_snapshot.h"
#include "llm/retry_after.h"
#include "llm/shared_rate_guard.h"
#include "llm/openai/utf8_stream_decoder.h"

namespace corvexa::llm::native {
namespace {

using core::log::Level;
namespace http = core::http;

constexpr int kTooManyRequests = 429;
constexpr int kOverloaded = 529;
constexpr int kUnavailable = 503;

bool is_success(int status) { return status >= 200 && status <= 299; }

// A zero hint counts as no hint, so the error reports 5000 ms instead of inviting an immediate
// retry.
std::uint64_t wait_ms_or_default(std::chrono::nanoseconds hint) {
  const std::uint64_t ms = saturating_millis(hint);
  return ms == 0 ? kDefaultLimitWaitMs : ms;
}

// The wait before the next attempt under `rule`.
std::chrono::milliseconds next_wait(const AttemptPlan& plan, const BackOff& backoff, std::chrono::milliseconds hint) {
  if (plan.wait_rule == WaitRule::Jittered) return backoff.next_delay(hint);
  const auto linear = plan.base_delay * (backoff.attempt() + 1);
  // The cap applies to the hint alone, never to the linear delay. With a base of 1000 ms and
  // attempt() at 2 the linear delay is 3000 ms, and a shorter hint cannot reduce it.
  return std::max(linear, std::min(hint, kMaxHintDelay));
}

void log_rate_limits(const AttemptPlan& plan, const http::ResponseHead& head) {
  const auto snapshot = RateLimitSnapshot::from_headers(head.headers);
  if (!snapshot) return;
  const bool warn = snapshot->has_warning();
  core::log::event(warn ? Level::Warn : Level::Debug,
                   fmt::format("{}\n{}", warn ? plan.limits_warning : plan.limits_ok, snapshot->display()));
}

}  // namespace

// retry_base_delay has no counterpart in the inputs and keeps its default, kRetryBaseDelay.
HttpOptions http_options(const HttpDriverInputs& inputs) {
  HttpOptions options;
  options.api_key = inputs.api_key;
  options.base_url = inputs.base_url;
  options.proxy_url = inputs.proxy_url;
  options.timeout_secs = inputs.request_timeout_secs;
  options.max_retries = inputs.max_retries;
  options.emit_caller_trace_headers = inputs.emit_caller_trace_headers;
  return options;
}

http::Clock::time_point exchange_deadline(const CompletionRequest& request,
                                          std::optional<std::uint64_t> driver_timeout_secs) {
  // A value that is present wins even when it is 0, which puts the deadline at the current moment.
  const std::uint64_t secs = request.timeout_secs.value_or(driver_timeout_secs.value_or(kDefaultTimeoutSecs));
  return http::Clock::now() + std::chrono::seconds(secs);
}

std::unique_ptr<const http::HttpClient> client_for(const std::optional<std::string>& proxy_url,
                                                   std::string_view warning, bool bounded_fallback) {
  if (!proxy_url) return http::proxied_client();
  auto own = http::proxied_client_with_override(*proxy_url);
  if (own) return std::move(*own);
  core::log::event(Level::Warn, warning, {{"url", http::redact_proxy_url(*proxy_url)}, {"error", own.error().detail}});
  return bounded_fallback ? http::proxied_client_fallback() : http::proxied_client();
}

Json f32_json(float value) {
  if (!std::isfinite(value)) return nullptr;
  char text[serde::kFloatTextCapacity + 1] = {};
  const std::size_t n = serde::format_float_json(text, value);
  // strtod needs the terminator; the array is one byte larger than the formatter's capacity to
  // leave room for it.
  text[n] = '\0';
  return std::strtod(text, nullptr);
}

std::expected<Json, std::string> read_json(std::string_view text) {
  auto parsed = serde::parse_json_value(text);
  if (!parsed) return std::unexpected(openai::valid_utf8(parsed.error().display()));
  return *std::move(parsed);
}

// The pointer refers into `object`, so it is valid only while that value lives and is not changed.
const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

const std::string* string_member(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  return value && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

std::optional<std::uint64_t> uint_member(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  if (!value) return std::nullopt;
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  // Covers non-negative integers stored as signed. Negative numbers and floating-point values,
  // even 3.0, yield nothing.
  if (value->is_number_integer() && value->get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(value->get<std::int64_t>());
  }
  return std::nullopt;
}

LlmError http_error(std::string message) { return LlmError::http(std::move(message)); }
LlmError cancelled() { return http_error(std::string(kRequestCancelled)); }

std::expected<http::ResponseHead, LlmError> run_attempts(const http::HttpClient& client, const AttemptPlan& plan,
                                                         const std::function<http::Request()>& make_request,
                                                         const RejectionMapper& reject,
                                                         const std::function<bool(std::string_view)>& on_chunk) {
  // Checked once per call, before the first attempt; retries do not repeat it.
  if (auto allowed = pre_request_check(plan.provider, plan.key_id, plan.guard_label); !allowed) {
    return std::unexpected(std::move(allowed.error()));
  }
  // One BackOff spans the whole loop, so the retry count and the deadline belong to the call and
  // not to a single attempt.
  BackOff backoff(plan.max_retries, plan.base_delay, plan.deadline);
  for (;;) {
    http::Request request = make_request();
    core::log::event(Level::Debug, plan.sending,
                     {{"url", core::log::redact_url(request.url)}, {"attempt", backoff.attempt()}});
    // Head, rejected body and handler are new for each attempt, so nothing from an earlier
    // rejection leaks into the next result.
    std::optional<http::ResponseHead> head;
    std::string rejected;
    http::StreamHandler handler;
    // The stored head is what lets on_chunk tell reply bytes from error bytes, and it survives a
    // transfer that breaks later.
    handler.on_head = [&](const http::ResponseHead& h) {
      head = h;
      if (is_success(h.status)) log_rate_limits(plan, h);
    };
    handler.on_chunk = [&](std::string_view bytes) {
      if (head && is_success(head->status)) return on_chunk(bytes);
      // The inner min keeps the subtraction from wrapping. With 65000 bytes kept, a 1000-byte
      // chunk adds 536 and reaches 65536; later chunks add nothing but are still read.
      rejected.append(bytes.substr(0, kMaxErrorBodyBytes - std::min(kMaxErrorBodyBytes, rejected.size())));
      return true;
    };
    auto sent = client.send_streaming(request, handler, plan.stop);
    // A fired stop token wins over any outcome of the send, including a complete 2xx reply.
    if (plan.stop.stop_requested()) return std::unexpected(cancelled());
    if (sent) head = *sent;
    if (!sent && sent.error().kind == http::HttpErrorKind::Cancelled) return std::unexpected(cancelled());
    if (head && is_success(head->status)) {
      // Once a successful reply's body is being read nothing is retried: the
      // reader decides what a stop or a broken transfer means.
      if (!sent && sent.error().kind != http::HttpErrorKind::Stopped) {
        return std::unexpected(http_error(sent.error().display()));
      }
      // Also reached when the transfer ended as Stopped, so the caller must check its reader for
      // an error.
      return *head;
    }
    // A successful send has set head above, so without one `sent` must hold an error and reading
    // it is valid.
    if (!head) {
      const http::HttpError& error = sent.error();
      if (backoff.can_retry() && transport_error_is_retryable(error)) {
        const auto delay = backoff.next_delay();
        core::log::event(Level::Warn, "Transport error, retrying",
                         {{"error", error.display()}, {"delay_ms", delay.count()}});
        if (!backoff.wait_then_advance(delay, plan.stop)) {
          if (plan.stop.stop_requested()) return std::unexpected(cancelled());
          // The wait failed without a stop, so the transport error that led to it is the answer.
          return std::unexpected(http_error(error.display()));
        }
        continue;
      }
      return std::unexpected(http_error(error.display()));
    }
    const int status = head->status;
    const bool limited = status == kTooManyRequests;
    // A 529 or 503 the plan does not claim is handled like any other rejected status and goes to
    // `reject`.
    const bool overloaded = (plan.overload_529 && status == kOverloaded) || (plan.retry_503 && status == kUnavailable);
    if (limited || overloaded) {
      if (backoff.can_retry()) {
        // Attempts that may still be retried only note the 429; the lockout with the key id and
        // reason is recorded further down, once retrying is given up.
        const auto hint = limited ? note_429_from_headers(plan.provider, head->headers)
                                  : parse_retry_after(head->headers, 0);
        const auto delay = next_wait(plan, backoff, std::chrono::duration_cast<std::chrono::milliseconds>(hint));
        // A delay that does not fit is not shortened. Control falls through to the final
        // RateLimited or Overloaded answer, as it does when retries are used up.
        if (backoff.fits(delay)) {
          core::log::event(Level::Warn, plan.rate_retry, {{"status", status}, {"delay_ms", delay.count()}});
          if (backoff.wait_then_advance(delay, plan.stop)) continue;
          if (plan.stop.stop_requested()) return std::unexpected(cancelled());
        }
      }
      if (limited) {
        const auto hint = record_429_from_headers(plan.provider, plan.key_id, head->headers, plan.lockout_reason);
        return std::unexpected(LlmError{LlmError::RateLimited{wait_ms_or_default(hint), std::nullopt}});
      }
      if (overloaded) {
        return std::unexpected(LlmError{LlmError::Overloaded{wait_ms_or_default(parse_retry_after(head->headers, 0))}});
      }
    }
    return std::unexpected(reject(status, head->headers, std::move(rejected)));
  }
}

// True means "carry on", not "delivered": events for a gone consumer are dropped and still answer
// true. The stop token is tested after a failed send so that a cancellation is not mistaken for a
// lost consumer.
bool send_or_mark_gone(StreamSender& events, StreamEvent event, const std::stop_token& stop, bool& gone,
                       std::string_view gone_text) {
  if (gone) return true;
  auto sent = send_event(events, std::move(event), stop);
  if (sent) return true;
  if (stop.stop_requested()) return false;
  core::log::event(Level::Debug, gone_text);
  gone = true;
  return true;
}

CompletionResult never_throwing(const std::function<CompletionResult()>& call) {
  try {
    return call();
  } catch (const std::exception& e) {
    return std::unexpected(http_error(fmt::format("internal driver failure: {}", openai::valid_utf8(e.what()))));
  } catch (...) {
    return std::unexpected(http_error("internal driver failure"));
  }
}

bool BodyCollector::take(std::string_view bytes) {
  // body_ never exceeds the limit, so this subtraction cannot wrap, whereas adding the sizes
  // could. A chunk that would cross the limit is dropped whole; a body of exactly the limit
  // passes.
  if (bytes.size() > kMaxReplyBodyBytes - body_.size()) {
    too_large_ = true;
    return false;
  }
  body_.append(bytes);
  return true;
}

// Moves the body out, so call it once, after the transfer has ended.
std::expected<std::string, LlmError> BodyCollector::take_body() {
  if (too_large_) return std::unexpected(http_error(fmt::format("reply body exceeds the limit of {} bytes", kMaxReplyBodyBytes)));
  return std::move(body_);
}

// A consumer lost during send() is noticed here, at the next chunk, and sets no error_; a decided
// error also refuses further bytes.
bool StreamReader::accept(std::string_view bytes) {
  if (consumer_gone_) {
    core::log::event(Level::Debug, dropped_text_);
    return false;
  }
  if (error_) return false;
  decoder_.decode(bytes, buffer_);
  return true;
}

// Measures the whole buffer, so complete frames must be cut out first or several small ones would
// count as one.
bool StreamReader::frame_fits() {
  if (buffer_.size() <= kMaxStreamFrameBytes) return true;
  error_ = http_error(fmt::format("stream frame exceeds the limit of {} bytes", kMaxStreamFrameBytes));
  return false;
}

// Only a fired stop sets error_; a lost consumer just sets consumer_gone_.
void StreamReader::send(StreamEvent event) {
  if (!send_or_mark_gone(events_, std::move(event), stop_, consumer_gone_, gone_text_)) error_ = cancelled();
}

// In "a\n\nb\r\n\r\nc" the first pass finds LF at 1 and CRLF at 4, hands over "a" and moves start
// to 3; the second hands over "b" and moves start to 8, leaving "c" for later bytes to complete.
void cut_sse_events(std::string& buffer, const std::function<bool(std::string_view)>& event) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t crlf = buffer.find("\r\n\r\n", start);
    const std::size_t lf = buffer.find("\n\n", start);
    if (crlf == std::string::npos && lf == std::string::npos) break;
    const bool use_crlf = crlf != std::string::npos && (lf == std::string::npos || crlf < lf);
    const std::size_t at = use_crlf ? crlf : lf;
    const std::string_view text = std::string_view(buffer).substr(start, at - start);
    // Advanced before the callback, so the event that answers false is removed as well, while
    // those after it stay.
    start = at + (use_crlf ? 4 : 2);
    if (!event(text)) break;
  }
  // Erasing once at the end keeps the views valid during the callbacks, which must not change the
  // buffer.
  buffer.erase(0, start);
}

// The volatile writes keep the compiler from dropping the zeroing as dead stores. clear() must
// come last, since the loop depends on size().
void wipe_secret(std::string& secret) {
  volatile char* p = secret.data();
  for (std::size_t i = 0; i < secret.size(); ++i) p[i] = 0;
  secret.clear();
}

}  // namespace corvexa::llm::native
