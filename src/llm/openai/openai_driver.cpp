/*
 * Sends chat-completions requests over HTTP and turns the reply into a completion, either whole or
 * as streamed events. Both entry points rewrite the media blocks, build the chat request and hand
 * it to one shared attempt loop together with a reader for their kind of body. The loop classifies
 * each exchange as cancelled, transport failure, rate limit, rejection or success, and either ends
 * the call or waits and tries again. The rejection ladder may alter the chat request between
 * attempts, so the HTTP request is rebuilt every time. Models that refused reasoning effort are
 * remembered per driver under a lock and influence later calls.
 */
#include "llm/openai/openai_driver.h"

#include <charconv>
#include <variant>

#include <fmt/format.h>

#include "core/env.h"
#include "core/log.h"
#include "core/text.h"
#include "core/http/proxied_client.h"
#include "llm/backoff.h"
#include "llm/rate_limit_snapshot.h"
#include "llm/retry_after.h"
#include "llm/shared_rate_guard.h"
#include "llm/trace_headers.h"
#include "llm/provider_error_text.h"
#include "llm/openai/media_preprocess.h"
#include "llm/openai/reply.h"
#include "llm/openai/request_trace.h"
#include "llm/openai/stream_state.h"
#include "llm/openai/utf8_stream_decoder.h"

namespace corvexa::llm::openai {

// A function-local static, so the first caller creates it, initialisation is thread-safe, and
// callers share the same counters.
HttpCallMetrics& HttpCallMetrics::process() {
  static HttpCallMetrics metrics;
  return metrics;
}

namespace {

using core::log::Level;
namespace http = core::http;

constexpr std::string_view kEmptyStream = "OpenAI-compatible SSE stream ended without content, tool calls, or usage";
constexpr std::string_view kMaxRetriesExceeded = "Max retries exceeded";
// The log target of the quota reports of successful replies.
constexpr std::string_view kRateLimitLogTarget = "corvexa::rate_limit";

// Which lockout a driver shares, by what its lower-cased base URL contains;
// the first row that matches wins.
constexpr std::pair<std::string_view, std::string_view> kGuardLabels[] = {
    {"api.openai.com", "openai"},  {"api.groq.com", "groq"},       {"openrouter", "openrouter"},
    {"nous", "nous"},              {"moonshot", "moonshot"},       {"deepseek", "deepseek"},
    {"dashscope", "dashscope"},    {"byteplus", "byteplus"},       {"azure", "azure-openai"},
    {"api.ostrel.ai", "ostrel"},
};
// The longest successful reply body a blocking call reads; a longer one ends
// the call with an error instead of growing without bound.
constexpr std::size_t kMaxReplyBodyBytes = std::size_t{64} << 20;
// The part of a rejected body kept for the rejection ladder and the error.
constexpr std::size_t kMaxRejectedBodyBytes = std::size_t{1} << 20;

std::string strip_trailing_slashes(std::string_view url) {
  while (!url.empty() && url.back() == '/') url.remove_suffix(1);
  return std::string(url);
}

LlmError http_error(std::string message) { return LlmError{LlmError::Http{std::move(message)}}; }
LlmError cancelled() { return http_error(std::string(kRequestCancelled)); }

// Also false for status 0, which the attempt loop uses when no response head arrived.
bool is_success(int status) { return status >= 200 && status <= 299; }

// Writing through a volatile pointer keeps the compiler from dropping the stores as dead. The loop
// must run before clear(), which sets size() to 0.
void wipe(std::string& secret) {
  volatile char* p = secret.data();
  for (std::size_t i = 0; i < secret.size(); ++i) p[i] = 0;
  secret.clear();
}

// A bad per-provider proxy URL does not fail the driver: it is logged in redacted form and a
// fallback client is used instead.
std::unique_ptr<const http::HttpClient> make_client(const std::optional<std::string>& proxy_url) {
  if (!proxy_url) return http::proxied_client();
  auto own = http::proxied_client_with_override(*proxy_url);
  if (own) return std::move(*own);
  core::log::event(Level::Warn, "Invalid per-provider proxy URL, using global proxy",
                   {{"url", http::redact_proxy_url(*proxy_url)}, {"error", own.error().detail}});
  return http::proxied_client_fallback();
}

// The log texts that tell the two paths apart.
struct PathTexts {
  std::string_view sending;
  std::string_view trace_request;
  std::string_view trace_head;
  std::string_view transport_retry;
  std::string_view transport_give_up;
  std::string_view rate_limited;
  std::string_view guard_label;
  // A prefix: the driver's base URL is appended to form the reason recorded with a final 429.
  std::string_view guard_reason;
  std::string_view limits_warning;
  std::string_view limits_ok;
  // Not a text: it is passed to the rejection ladder, which can then tell the two paths apart.
  bool streaming;
};

constexpr PathTexts kCompleteTexts{
    "Sending OpenAI API request",           "llm-http request (complete)",
    "llm-http response head (complete)",    "Transport error, retrying (complete)",
    "Transport error, giving up (complete)", "Rate limited, retrying",
    "OpenAI",                               "HTTP 429 from ",
    "OpenAI-compatible rate limit warning:", "OpenAI-compatible rate limits OK:",
    false,
};
constexpr PathTexts kStreamTexts{
    "Sending OpenAI streaming request",   "llm-http request (stream)",
    "llm-http response head (stream)",    "Transport error, retrying (stream)",
    "Transport error, giving up (stream)", "Rate limited (stream), retrying",
    "OpenAI streaming",                   "HTTP 429 (stream) from ",
    "OpenAI-compatible rate limit warning (stream):", "OpenAI-compatible rate limits OK (stream):",
    true,
};

// One attempt's identity in the log lines.
struct AttemptInfo {
  // Filled from the metrics counter when the attempt is counted; it links the log lines of one
  // attempt.
  std::uint64_t seq = 0;
  std::uint32_t attempt = 0;
  std::uint64_t timeout_secs = 0;
  std::chrono::steady_clock::time_point started;
};

void trace_request(const PathTexts& texts, const AttemptInfo& at, const http::Request& req) {
  if (!http_trace_enabled()) return;
  // Logs the size of the body rather than its text, and redacts the URL, so prompts do not enter
  // this trace.
  core::log::event(Level::Info, texts.trace_request,
                   {{"seq", at.seq}, {"attempt", at.attempt}, {"timeout_secs", at.timeout_secs},
                    {"body_bytes", req.body.size()}, {"url", core::log::redact_url(req.url)}});
}

void trace_head(const PathTexts& texts, const AttemptInfo& at, const http::ResponseHead& head) {
  if (!http_trace_enabled()) return;
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - at.started);
  core::log::event(Level::Info, texts.trace_head,
                   {{"seq", at.seq}, {"attempt", at.attempt}, {"status", head.status}, {"version", head.version},
                    {"remote", head.remote}, {"elapsed_ms", elapsed.count()}});
}

// The quota a successful reply reports, at warning level when some bucket is
// nearly used up.
void log_rate_limits(const PathTexts& texts, const http::ResponseHead& head) {
  const auto snapshot = RateLimitSnapshot::from_headers(head.headers);
  // Replies from which no quota snapshot can be read are passed over silently.
  if (!snapshot) return;
  const bool warn = snapshot->has_warning();
  core::log::event(warn ? Level::Warn : Level::Debug,
                   fmt::format("{}\n{}", warn ? texts.limits_warning : texts.limits_ok, snapshot->display()),
                   {{"target", kRateLimitLogTarget}});
}

// The flag text of a transport error: which kind of failure it was.
std::string transport_flags(const http::HttpError& e) {
  using K = http::HttpErrorKind;
  // Proxy and TLS failures count as connect failures, so a TLS error shows connect=true and all
  // other flags false. The last two flags are constant here, which keeps the format the same for
  // every error.
  return fmt::format("timeout={} connect={} request={} body={} decode={} status={}", e.kind == K::Timeout,
                     e.kind == K::Connect || e.kind == K::Proxy || e.kind == K::Tls, e.kind == K::InvalidRequest,
                     e.kind == K::Transfer, false, false);
}

// The causes of a transport error, nearest first: the client's own
// explanation is the only one it keeps.
std::string transport_source(const http::HttpError& e) { return e.detail.empty() ? "<no source>" : e.detail; }

// Logs a transport failure with every field an operator needs to tell a
// slow network from a dead one; `delay` only for a retry.
void log_transport_failure(std::string_view message, const AttemptInfo& at, std::uint64_t failed,
                           std::uint64_t total, std::uint32_t max_retries, const http::Request& req,
                           const http::HttpError& e, std::optional<std::chrono::milliseconds> delay) {
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - at.started);
  const std::string flags = transport_flags(e);
  const std::string source = transport_source(e);
  const std::string error = e.display();
  // The two branches differ only in delay_ms, so a line without that field means the call gave up.
  if (delay) {
    core::log::event(Level::Warn, message,
                     {{"seq", at.seq}, {"failed", failed}, {"total", total}, {"attempt", at.attempt},
                      {"max_retries", max_retries}, {"elapsed_ms", elapsed.count()},
                      {"timeout_secs", at.timeout_secs}, {"url", core::log::redact_url(req.url)}, {"flags", flags}, {"error", error},
                      {"source", source}, {"delay_ms", delay->count()}});
  } else {
    core::log::event(Level::Warn, message,
                     {{"seq", at.seq}, {"failed", failed}, {"total", total}, {"attempt", at.attempt},
                      {"max_retries", max_retries}, {"elapsed_ms", elapsed.count()},
                      {"timeout_secs", at.timeout_secs}, {"url", core::log::redact_url(req.url)}, {"flags", flags}, {"error", error},
                      {"source", source}});
  }
}

// What one attempt came to: the call's result, or another attempt after a
// wait.
struct Retry {
  std::chrono::milliseconds delay{};
};
using AttemptStep = std::variant<CompletionResult, Retry>;

// Wraps an error as a final result, which ends the loop in run_attempts; only a Retry makes it go
// round again.
AttemptStep finished(LlmError error) { return CompletionResult(std::unexpected(std::move(error))); }

// Events of a stream into the caller's channel; a send that fails (receiver
// gone, or the call was cancelled) answers false.
class ChannelSink final : public StreamEventSink {
 public:
  ChannelSink(StreamSender& events, std::stop_token stop) : events_(events), stop_(std::move(stop)) {}
  bool send(StreamEvent event) override { return events_.send(std::move(event), stop_).has_value(); }

 private:
  // Borrowed: stream() holds the sender as a parameter until run_attempts returns, so it outlives
  // the sink.
  StreamSender& events_;
  std::stop_token stop_;
};

}  // namespace

// Reads the body of a successful reply for one call, anew on every attempt.
class OpenAIDriver::ReplyReader {
 public:
  // The attempt loop calls begin_attempt before sending and take for each 2xx chunk. After the
  // exchange it asks read_error first, then calls transfer_failed or finish. One reader serves all
  // attempts of a call, so anything kept per attempt has to be reset in begin_attempt.
  virtual ~ReplyReader() = default;
  virtual const PathTexts& texts() const = 0;
  // Forgets what an earlier attempt read.
  virtual void begin_attempt() = 0;
  // Takes the next bytes of a 2xx body; false stops the transfer.
  virtual bool take(std::string_view bytes) = 0;
  // An error the reader decided on while reading (it stopped the transfer).
  virtual std::optional<LlmError> read_error() = 0;
  // The call's error when reading a 2xx body failed in the transfer.
  virtual LlmError transfer_failed(const core::http::HttpError& error) const { return http_error(error.display()); }
  // The call's result once the body has ended without a transfer error, or
  // a retry (an empty stream while attempts remain).
  virtual AttemptStep finish(const BackOff& backoff) = 0;
};

namespace {

// The blocking path: the whole body, then its conversion.
class WholeReplyReader final : public OpenAIDriver::ReplyReader {
 public:
  const PathTexts& texts() const override { return kCompleteTexts; }
  void begin_attempt() override {
    body_.clear();
    too_large_ = false;
  }
  bool take(std::string_view bytes) override {
    // Comparing with the room left avoids overflow in a sum, and the subtraction cannot wrap
    // because body_ never grows past the limit. The chunk that would exceed 64 MiB is not appended
    // at all.
    if (bytes.size() > kMaxReplyBodyBytes - body_.size()) {
      too_large_ = true;
      return false;
    }
    body_.append(bytes);
    return true;
  }
  std::optional<LlmError> read_error() override {
    if (!too_large_) return std::nullopt;
    return http_error(fmt::format("reply body exceeds the limit of {} bytes", kMaxReplyBodyBytes));
  }
  // The back-off is ignored: a complete 2xx body is converted once and its outcome is final.
  AttemptStep finish(const BackOff&) override { return convert_reply(body_); }

 private:
  std::string body_;
  bool too_large_ = false;
};

// The streamed path: events as the body arrives, the response at its end.
class StreamReplyReader final : public OpenAIDriver::ReplyReader {
 public:
  // The policy and the sender are held by reference, so both must outlive the reader.
  StreamReplyReader(const CompatPolicy& policy, StreamSender& events, const std::stop_token& stop)
      : policy_(policy), sink_(events, stop) {}

  const PathTexts& texts() const override { return kStreamTexts; }
  void begin_attempt() override {
    // Replaces the whole state, so half a line, a partial character or token counts from one
    // attempt cannot leak into the next.
    state_ = StreamState{};
    error_.reset();
  }
  bool take(std::string_view bytes) override {
    // A consumer that has gone stops the transfer at the next chunk. No error is stored: the stop
    // passes through the attempt loop to finish(), which reports the dropped receiver.
    if (state_.receiver_dropped) {
      core::log::event(Level::Debug, "streaming receiver dropped; cancelling OpenAI-compatible LLM stream");
      return false;
    }
    if (auto fed = feed_sse_chunk(bytes, state_, policy_, sink_); !fed) {
      error_ = fed.error();
      return false;
    }
    return true;
  }
  std::optional<LlmError> read_error() override { return error_; }
  // A consumer that is gone outranks whatever ended the transfer after it.
  LlmError transfer_failed(const http::HttpError& error) const override {
    if (state_.receiver_dropped) return http_error(std::string(kStreamReceiverDropped));
    return http_error(error.display());
  }
  AttemptStep finish(const BackOff& backoff) override {
    // Bytes the decoder still holds, such as the start of a cut-off character, must join the line
    // buffer before the end of the stream is handled.
    state_.line_buffer += state_.decoder.finish();
    if (state_.receiver_dropped) return finished(http_error(std::string(kStreamReceiverDropped)));
    // A 2xx status alone does not prove success: a stream that brought nothing is retried while
    // attempts remain and becomes an error after the last one.
    if (state_.is_empty()) {
      core::log::event(Level::Warn,
                       "SSE stream returned empty: 0 content, 0 tokens \u2014 likely a silently failed request",
                       {{"chunks", state_.chunks}, {"sse_lines", state_.sse_lines},
                        {"finish", state_.finish_reason.value_or("none")},
                        {"buffer_remaining", state_.line_buffer.size()}});
      if (!backoff.can_retry()) return finished(http_error(std::string(kEmptyStream)));
      const auto delay = backoff.next_delay();
      core::log::event(Level::Warn, "Empty SSE stream, retrying",
                       {{"attempt", backoff.attempt()}, {"delay_ms", delay.count()}});
      return Retry{delay};
    }
    core::log::event(Level::Debug, "SSE stream completed",
                     {{"chunks", state_.chunks}, {"sse_lines", state_.sse_lines},
                      {"text_len", state_.text_content.size()}, {"reasoning_len", state_.reasoning_content.size()},
                      {"tool_count", state_.tool_calls.size()}, {"finish", state_.finish_reason.value_or("none")},
                      {"input_tokens", state_.usage.input_tokens}, {"output_tokens", state_.usage.output_tokens},
                      {"buffer_remaining", state_.line_buffer.size()}});
    return finish_stream(state_, policy_, sink_);
  }

 private:
  const CompatPolicy& policy_;
  ChannelSink sink_;
  StreamState state_;
  std::optional<LlmError> error_;
};

// What the wire gave for one attempt.
struct WireOutcome {
  std::optional<http::ResponseHead> head;  // when a response head arrived
  std::optional<http::HttpError> error;    // the exchange failed (before or after the head)
  std::string rejected_body;               // the body of a status other than 2xx and 429
};

}  // namespace

// Lower-cases the URL so that matching ignores case. "API.GROQ.COM" in the URL gives "groq", and a
// URL with "azure" but without an earlier needle gives "azure-openai". The policy's label is asked
// only when no row matches.
std::string_view shared_guard_provider(std::string_view base_url, const CompatPolicy& policy) {
  const std::string url = core::ascii_lower(base_url);
  for (const auto& [needle, label] : kGuardLabels) {
    if (url.find(needle) != std::string::npos) return label;
  }
  return policy.provider_label() == "ostrel" ? "ostrel" : "openai-compat";
}

OpenAIDriverOptions OpenAIDriverOptions::with_proxy_and_timeout(std::string_view base_url,
                                                                const std::optional<std::string>& proxy_url,
                                                                std::optional<std::uint64_t> request_timeout_secs) {
  OpenAIDriverOptions options;
  // http_request appends "/chat/completions", so a slash left here would double up.
  options.base_url = strip_trailing_slashes(base_url);
  options.proxy_url = proxy_url;
  options.request_timeout_secs = request_timeout_secs;
  return options;
}

// The deployment becomes part of the base path and the API version a query that http_request adds
// after the endpoint path. The key goes into an "api-key" header instead of a bearer token. No
// request timeout is set, so the request's own value or the default applies.
OpenAIDriverOptions OpenAIDriverOptions::azure(std::string_view endpoint, std::string_view deployment,
                                               std::string_view api_version,
                                               const std::optional<std::string>& proxy_url) {
  OpenAIDriverOptions options;
  options.base_url = fmt::format("{}/openai/deployments/{}", strip_trailing_slashes(endpoint), deployment);
  options.proxy_url = proxy_url;
  options.url_query = fmt::format("api-version={}", api_version);
  options.api_key_header = true;
  return options;
}

// options_ has to stay declared ahead of policy_ and client_, since members are initialised in
// declaration order and both read it.
OpenAIDriver::OpenAIDriver(std::string api_key, OpenAIDriverOptions options, HttpCallMetrics& metrics)
    : api_key_(std::move(api_key)),
      options_(std::move(options)),
      policy_(options_.policy ? options_.policy : std::make_shared<const DefaultCompatPolicy>()),
      client_(make_client(options_.proxy_url)),
      metrics_(metrics) {}

OpenAIDriver::~OpenAIDriver() { wipe(api_key_); }

std::shared_ptr<OpenAIDriver> OpenAIDriver::create(std::string api_key, OpenAIDriverOptions options,
                                                   HttpCallMetrics& metrics) {
  return std::shared_ptr<OpenAIDriver>(new OpenAIDriver(std::move(api_key), std::move(options), metrics));
}

std::shared_ptr<OpenAIDriver> OpenAIDriver::with_proxy_and_timeout(std::string api_key, std::string_view base_url,
                                                                   const std::optional<std::string>& proxy_url,
                                                                   std::optional<std::uint64_t> request_timeout_secs) {
  return create(std::move(api_key),
                OpenAIDriverOptions::with_proxy_and_timeout(base_url, proxy_url, request_timeout_secs));
}

std::shared_ptr<OpenAIDriver> OpenAIDriver::new_azure_with_proxy(std::string api_key, std::string_view endpoint,
                                                                 std::string_view deployment,
                                                                 std::string_view api_version,
                                                                 const std::optional<std::string>& proxy_url) {
  return create(std::move(api_key), OpenAIDriverOptions::azure(endpoint, deployment, api_version, proxy_url));
}

// An entry counts until its age reaches the configured lifetime; after that the model may be sent
// reasoning effort again. Expired entries are not erased here, only ignored.
bool OpenAIDriver::reasoning_recently_rejected(const std::string& model) const {
  std::lock_guard lock(rejections_mutex_);
  auto it = reasoning_rejections_.find(model);
  return it != reasoning_rejections_.end() &&
         std::chrono::steady_clock::now() - it->second < options_.reasoning_rejection_ttl;
}

void OpenAIDriver::record_reasoning_effort_rejected(const std::string& model) {
  std::lock_guard lock(rejections_mutex_);
  // A repeated rejection overwrites the time and so starts the lifetime afresh.
  reasoning_rejections_[model] = std::chrono::steady_clock::now();
}

// Reads the rejection memory once per call, so a rejection recorded during the attempts affects
// the building of later calls, not this one.
std::expected<ChatRequest, LlmError> OpenAIDriver::prepare(const CompletionRequest& request) const {
  const RequestBuildContext ctx{options_.base_url, options_.sampling_backend,
                                reasoning_recently_rejected(request.model)};
  return build_request(ctx, request);
}

// The request's own timeout wins over the driver's, and the default applies only when both are
// absent: a request with 30 on a driver with 120 gets 30 seconds.
std::uint64_t OpenAIDriver::timeout_for(const CompletionRequest& request) const {
  return request.timeout_secs.value_or(options_.request_timeout_secs.value_or(kDefaultRequestTimeoutSecs));
}

http::Request OpenAIDriver::http_request(const CompletionRequest& request, const ChatRequest& chat,
                                         std::uint64_t timeout_secs) const {
  Json body = request_body_value(chat);
  // Extra fields are merged before the policy normalises the body, so the policy sees them too.
  // The dump comes after both and shows what is sent.
  merge_extra_body(chat.extra_body, body);
  policy_->normalize_request_body(body);
  if (request_dump_enabled()) dump_outbound_body(body);
  http::Request out;
  out.method = http::Method::Post;
  out.url = options_.base_url + "/chat/completions";
  if (options_.url_query) out.url += "?" + *options_.url_query;
  out.headers.emplace_back("content-type", "application/json");
  // An empty key sends no credential header at all, as suits local servers that need none.
  if (!api_key_.empty()) {
    if (options_.api_key_header) {
      out.headers.emplace_back("api-key", api_key_);
    } else {
      out.headers.emplace_back("authorization", "Bearer " + api_key_);
    }
  }
  for (auto& header : build_trace_header_map(options_.extra_headers, request, options_.emit_caller_trace_headers)) {
    out.headers.push_back(std::move(header));
  }
  out.body = dump_json(body);
  // The deadline is absolute and set anew with each request built, so a retry gets the full
  // timeout again and not what the previous attempt left over.
  out.deadline = http::Clock::now() + std::chrono::seconds(timeout_secs);
  return out;
}

CompletionResult OpenAIDriver::run_attempts(const CompletionRequest& request, ChatRequest& chat,
                                            ReplyReader& reader) {
  const PathTexts& texts = reader.texts();
  const std::uint64_t timeout_secs = timeout_for(request);
  BackOff backoff(options_.max_retries, options_.retry_base_delay, request.retry_deadline);
  // Outlives a single attempt: the ladder sets it, and later attempts of the same call act on it.
  bool tools_dropped = false;
  const std::string guard = std::string(shared_guard_provider(options_.base_url, *policy_));
  const std::string key_id = endpoint_key_id(options_.base_url, api_key_);
  // Checked once, before anything is sent, so a lockout already in force refuses the call without
  // using a request.
  if (auto allowed = pre_request_check(guard, key_id, texts.guard_label); !allowed) {
    return std::unexpected(std::move(allowed.error()));
  }

  // One attempt on the wire, classified: transport failure, rate limit,
  // rejection (the ladder), or a successful reply for the reader.
  const auto attempt = [&]() -> AttemptStep {
    // Built anew because the ladder may have edited chat since the last attempt and because the
    // deadline must restart.
    auto http_req = http_request(request, chat, timeout_secs);
    core::log::event(Level::Debug, texts.sending, {{"url", core::log::redact_url(http_req.url)}, {"attempt", backoff.attempt()}});
    AttemptInfo at{0, backoff.attempt(), timeout_secs, std::chrono::steady_clock::now()};
    at.seq = metrics_.count_attempt();
    trace_request(texts, at, http_req);

    reader.begin_attempt();
    WireOutcome wire;
    http::StreamHandler handler;
    handler.on_head = [&](const http::ResponseHead& head) {
      // Kept at once because on_chunk needs the status to decide where the bytes go, and because
      // it survives a transfer that breaks later.
      wire.head = head;
      trace_head(texts, at, head);
      if (is_success(head.status)) log_rate_limits(texts, head);
    };
    handler.on_chunk = [&](std::string_view bytes) {
      const int status = wire.head ? wire.head->status : 0;
      if (!is_success(status)) {
        if (status != 429) {
          // Takes only what still fits: with 1,048,000 bytes held, the next chunk adds at most
          // 576. Further chunks add nothing, but the transfer continues. A 429 body is not kept
          // because that case works from the headers alone.
          wire.rejected_body.append(bytes.substr(0, kMaxRejectedBodyBytes - wire.rejected_body.size()));
        }
        return true;
      }
      // Once the tools were dropped, a 2xx status already settles the outcome as ToolsUnsupported,
      // so the body is not read.
      if (tools_dropped) return false;
      return reader.take(bytes);
    };
    auto sent = client_->send_streaming(http_req, handler, request.stop);
    // Checked before any other outcome, so a cancelled call reports cancellation even if the
    // exchange also failed or succeeded.
    if (request.stop.stop_requested()) return finished(cancelled());
    // Has to precede the transport checks: a reader that refuses bytes also makes the send end
    // early, and its own error says why.
    if (auto error = reader.read_error()) return finished(*std::move(error));
    if (!sent) {
      wire.error = sent.error();
    } else {
      wire.head = *sent;
    }
    if (wire.error && wire.error->kind == http::HttpErrorKind::Cancelled) return finished(cancelled());
    if (wire.error && wire.error->kind != http::HttpErrorKind::Stopped && wire.head) {
      // After a 2xx head the failure is final and not retried; the reader chooses the error, since
      // a streaming consumer may be the one that left.
      if (is_success(wire.head->status)) return finished(reader.transfer_failed(*wire.error));
      // A rejection whose body could not be read still goes to the rate-limit
      // and rejection cases, with an empty body.
      wire.rejected_body.clear();
      wire.error.reset();
    }
    // Stopped means that a handler ended the transfer on purpose. It is not counted as a failure
    // and goes on to be judged by status.
    if (wire.error && wire.error->kind != http::HttpErrorKind::Stopped) {
      // Counts only exchanges that failed in transport; rate limits and rejections do not reach
      // this line.
      const auto failed = metrics_.count_failure();
      if (backoff.can_retry() && transport_error_is_retryable(*wire.error)) {
        const auto delay = backoff.next_delay();
        log_transport_failure(texts.transport_retry, at, failed, metrics_.total(), options_.max_retries, http_req,
                              *wire.error, delay);
        return Retry{delay};
      }
      log_transport_failure(texts.transport_give_up, at, failed, metrics_.total(), options_.max_retries, http_req,
                            *wire.error, std::nullopt);
      return finished(http_error(wire.error->display()));
    }
    const int status = wire.head ? wire.head->status : 0;
    if (status == 429) {
      // A wait the time budget cannot hold is not waited: the caller hears
      // the refusal and the provider's hint now.
      if (backoff.can_retry()) {
        // Used while another attempt is still possible. When the wait does not fit the time
        // budget, control falls through to the final recording below.
        const auto hint = note_429_from_headers(guard, wire.head->headers);
        const auto delay = backoff.next_delay(std::chrono::milliseconds(saturating_millis(hint)));
        if (backoff.fits(delay)) {
          core::log::event(Level::Warn, texts.rate_limited, {{"status", status}, {"delay_ms", delay.count()}});
          return Retry{delay};
        }
      }
      // The call ends here, so the limit is recorded under the guard and this key's identity, the
      // same pair pre_request_check was given, and the hint is returned to the caller.
      const auto hint = record_429_from_headers(guard, key_id, wire.head->headers,
                                                fmt::format("{}{}", texts.guard_reason, options_.base_url));
      return finished(LlmError{LlmError::RateLimited{saturating_millis(hint), std::nullopt}});
    }
    if (!is_success(status)) {
      const LadderContext ctx{backoff.attempt(), options_.max_retries, texts.streaming, policy_.get()};
      // The ladder can edit chat, set tools_dropped and record a model's refusal of reasoning
      // effort. It answers with an error, a recovered response that becomes the call's result, or
      // a delay for another attempt.
      auto outcome = run_rejection_ladder(
          {static_cast<std::uint16_t>(status), std::move(wire.rejected_body)}, chat, ctx, tools_dropped,
          [this](const std::string& model) { record_reasoning_effort_rejected(model); });
      if (auto* error = std::get_if<LlmError>(&outcome)) return finished(std::move(*error));
      if (auto* recovered = std::get_if<LadderRecovered>(&outcome)) return std::move(recovered->response);
      return Retry{std::get<LadderRetry>(outcome).delay};
    }
    // The request succeeded only without its tools, so the caller gets an error naming the model
    // instead of an answer given without them.
    if (tools_dropped) return finished(LlmError{LlmError::ToolsUnsupported{chat.model}});
    return reader.finish(backoff);
  };

  for (;;) {
    auto step = attempt();
    if (auto* result = std::get_if<CompletionResult>(&step)) return std::move(*result);
    const auto delay = std::get<Retry>(step).delay;
    // Checked again for every retry, whatever asked for it. A wait that is not allowed leaves the
    // loop and gives "Max retries exceeded" with status 0, as no single reply is to blame.
    if (!backoff.can_retry() || !backoff.fits(delay)) break;
    // False means that the wait was cut short by the stop token.
    if (!backoff.wait_then_advance(delay, request.stop)) return std::unexpected(cancelled());
  }
  return std::unexpected(LlmError{LlmError::Api{0, std::string(kMaxRetriesExceeded), std::nullopt}});
}

namespace {

// The driver contract promises calls that never throw: whatever a library
// still throws ends the call as an error, with a text that is valid UTF-8.
template <class F>
CompletionResult never_throwing(F&& call) {
  // Wraps the whole call, media rewriting and request building included, so an exception from any
  // of these steps comes back as an Http error.
  try {
    return call();
  } catch (const std::exception& e) {
    return std::unexpected(http_error(fmt::format("internal driver failure: {}", valid_utf8(e.what()))));
  } catch (...) {
    return std::unexpected(http_error("internal driver failure"));
  }
}

}  // namespace

std::expected<void, LlmError> OpenAIDriver::preprocess_media(CompletionRequest& request) {
  // The match is case-sensitive and uses the configured base URL. For such endpoints non-image
  // attachments are uploaded first, and a failed upload ends the call before any chat request is
  // sent.
  if (options_.base_url.find("moonshot") != std::string::npos) {
    // The target only borrows the client, URL and key, which works because the uploads finish
    // before this statement does.
    auto uploaded = preprocess_moonshot_files(UploadTarget{*client_, options_.base_url, api_key_, request.stop},
                                              uploads_, request);
    if (!uploaded) return uploaded;
  }
  preprocess_image_files(request);
  return {};
}

// The request is taken by value, so replacing its media blocks does not alter the caller's object.
CompletionResult OpenAIDriver::complete(CompletionRequest request) {
  return never_throwing([&]() -> CompletionResult {
    if (auto media = preprocess_media(request); !media) return std::unexpected(std::move(media.error()));
    auto chat = prepare(request);
    if (!chat) return std::unexpected(chat.error());
    WholeReplyReader reader;
    return run_attempts(request, *chat, reader);
  });
}

CompletionResult OpenAIDriver::stream(CompletionRequest request, StreamSender events) {
  return never_throwing([&]() -> CompletionResult {
    if (auto media = preprocess_media(request); !media) return std::unexpected(std::move(media.error()));
    auto chat = prepare(request);
    if (!chat) return std::unexpected(chat.error());
    chat->stream = true;
    // Chat-completions streams report token counts only when asked, and this asks for them.
    chat->stream_options = Json{{"include_usage", true}};
    // Declared after events and chat, so everything the reader refers to lives until run_attempts
    // has returned.
    StreamReplyReader reader(*policy_, events, request.stop);
    return run_attempts(request, *chat, reader);
  });
}

}  // namespace corvexa::llm::openai
