#pragma once
// What the drivers of the native provider protocols (Anthropic, Gemini,
// Vertex AI, Ollama, Bedrock) share: the HTTP client with its per-provider
// proxy, the attempt loop that retries transport failures and rate limits
// before a successful reply's body is read, the bounded JSON reading of reply
// bodies, and the guard that keeps a library exception from leaving a call.
// Free functions and plain values; any thread, one call each.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/http/http_client.h"
#include "core/json.h"
#include "llm/backoff.h"
#include "llm/completion.h"
#include "llm/llm_driver.h"
#include "llm/llm_error.h"
#include "llm/native_drivers.h"
#include "llm/openai/utf8_stream_decoder.h"

namespace corvexa::llm::native {

// The timeout of one exchange when neither the request nor the driver sets one.
inline constexpr std::uint64_t kDefaultTimeoutSecs = 300;
// The wait reported for a rate limit or an overload that named none.
inline constexpr std::uint64_t kDefaultLimitWaitMs = 5000;
// The most bytes of a rejected reply's body kept for its error.
inline constexpr std::size_t kMaxErrorBodyBytes = 64 * 1024;
// The longest successful blocking reply body read whole.
inline constexpr std::size_t kMaxReplyBodyBytes = std::size_t{64} << 20;
// The longest line or event a streamed reply may hold before its separator.
inline constexpr std::size_t kMaxStreamFrameBytes = std::size_t{16} << 20;

// The settings of a keyed HTTP driver (Anthropic, Gemini), as the factory
// settled them. A plain value.
struct HttpOptions {
  std::string api_key;
  std::string base_url;  // the request path is appended as is
  std::optional<std::string> proxy_url;
  std::optional<std::uint64_t> timeout_secs;
  std::uint32_t max_retries = kDefaultMaxRetries;
  bool emit_caller_trace_headers = true;
  // The base of the back-off between attempts (tests shorten it).
  std::chrono::milliseconds retry_base_delay = kRetryBaseDelay;
};

HttpOptions http_options(const HttpDriverInputs& inputs);

// When one exchange must end: the request's own time-out, else the
// driver's, else kDefaultTimeoutSecs, from now.
core::http::Clock::time_point exchange_deadline(const CompletionRequest& request,
                                                std::optional<std::uint64_t> driver_timeout_secs);

// The client of a driver: the provider's own proxy when it names a usable
// one, else the global proxy settings (logging `warning` with the redacted
// URL and the error when the provider's was refused).
std::unique_ptr<const core::http::HttpClient> client_for(const std::optional<std::string>& proxy_url,
                                                         std::string_view warning, bool bounded_fallback);

// A 32-bit float as the shortest decimal JSON number that reads back as the
// same float; null when it is not finite.
Json f32_json(float value);

// The bounded reader over a reply body: the value, or the reader's error
// text (valid UTF-8).
std::expected<Json, std::string> read_json(std::string_view text);

// The member `key` of `object` when it is one and holds a value of the asked
// kind; nullptr otherwise.
const Json* member(const Json& object, std::string_view key);
const std::string* string_member(const Json& object, std::string_view key);
std::optional<std::uint64_t> uint_member(const Json& object, std::string_view key);

LlmError http_error(std::string message);
LlmError cancelled();

// How a provider's rate limits and overloads are retried.
enum class WaitRule : std::uint8_t {
  Jittered,  // jittered_backoff with the driver's base and the hint
  Linear,    // (attempt + 1) × base, or the hint when longer
};

// One call's attempt loop, as each driver describes it.
struct AttemptPlan {
  std::string_view provider;       // the lockout's provider label
  std::string key_id;              // the key's id for the lockout
  std::string_view guard_label;    // names the call in the lockout check
  std::string_view lockout_reason; // stored with the lockout of a last 429
  std::string_view sending;        // debug line before every attempt
  std::string_view rate_retry;     // warning before a rate-limit retry
  std::string_view limits_warning; // warning of a nearly spent quota ("…:")
  std::string_view limits_ok;      // debug line of the quota otherwise
  std::uint32_t max_retries = 0;
  std::chrono::milliseconds base_delay = kRetryBaseDelay;
  WaitRule wait_rule = WaitRule::Jittered;
  bool overload_529 = true;        // 529 is an overload (retried, then Overloaded)
  bool retry_503 = false;          // 503 is retried like 529
  std::optional<RetryClock::time_point> deadline;
  std::stop_token stop;
};

// A rejected attempt (a status outside 2xx, other than a retried limit),
// turned into the call's error by the driver.
using RejectionMapper = std::function<LlmError(int status, const core::http::Headers& headers, std::string body)>;

// Sends `make_request()` until a 2xx answer: each 2xx body chunk goes to
// `on_chunk` (false stops reading; the reader then decides the result), and
// the head of that answer is returned. A transport failure, a 429 or an
// overload with retries left waits and tries again; the last 429 records a
// lockout and answers RateLimited; the last overload answers Overloaded;
// other statuses go to `reject`. An active lockout answers at once.
std::expected<core::http::ResponseHead, LlmError> run_attempts(
    const core::http::HttpClient& client, const AttemptPlan& plan,
    const std::function<core::http::Request()>& make_request, const RejectionMapper& reject,
    const std::function<bool(std::string_view)>& on_chunk);

// Sends one event unless the consumer is gone; a gone consumer sets `gone`
// (logged once with `gone_text`); a fired stop token answers false.
bool send_or_mark_gone(StreamSender& events, StreamEvent event, const std::stop_token& stop, bool& gone,
                       std::string_view gone_text);

// The driver contract promises calls that never throw: whatever a library
// still throws ends the call as an error.
CompletionResult never_throwing(const std::function<CompletionResult()>& call);

// Collects a successful blocking reply's body, up to kMaxReplyBodyBytes.
class BodyCollector {
 public:
  // false (and an error) once the body passes the limit.
  bool take(std::string_view bytes);
  // The body, or the error of one that passed the limit.
  std::expected<std::string, LlmError> take_body();

 private:
  std::string body_;
  bool too_large_ = false;
};

// What every streamed reply reader shares: the events sent on, the decoded
// text not yet cut into frames, the consumer-gone flag and the error that
// stopped reading. One per call; not for concurrent use.
class StreamReader {
 protected:
  StreamReader(StreamSender& events, std::stop_token stop, std::string_view gone_text, std::string_view dropped_text)
      : events_(events), stop_(std::move(stop)), gone_text_(gone_text), dropped_text_(dropped_text) {}

  // Decodes `bytes` onto the buffer; false when reading must stop instead
  // (the consumer went away, or an error was decided).
  bool accept(std::string_view bytes);
  // False, with an error, when the buffer holds a frame past
  // kMaxStreamFrameBytes.
  bool frame_fits();
  // Sends one event unless the consumer is gone; a fired stop token is the
  // call's error.
  void send(StreamEvent event);
  // Sends a closing event whatever became of the consumer.
  void send_closing(StreamEvent event) { (void)events_.send(std::move(event), stop_); }

  StreamSender& events_;
  std::stop_token stop_;
  openai::Utf8StreamDecoder decoder_;
  std::string buffer_;
  bool consumer_gone_ = false;
  std::optional<LlmError> error_;

 private:
  std::string_view gone_text_;
  std::string_view dropped_text_;
};

// Cuts every complete Server-Sent Event from the front of `buffer` (an
// event ends at "\r\n\r\n" or "\n\n", whichever comes first) and hands
// its text, without the separator, to `event`, which answers false to stop.
// What was handed is removed from the buffer.
void cut_sse_events(std::string& buffer, const std::function<bool(std::string_view)>& event);

// Zeroes a secret's bytes before its memory is released.
void wipe_secret(std::string& secret);

}  // namespace corvexa::llm::native
