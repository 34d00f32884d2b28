/*
 * Sends one completion to the Converse endpoint and repeats it on transport failures and transient
 * statuses until a reply, a final error or cancellation. The factory settles key and region into
 * options, which the driver then only reads, so concurrent calls share no changing state. A call
 * builds body and URL once, then loops: send, check for cancellation, classify the outcome, and
 * either wait or return. Building the JSON and reading the reply are left to the wire functions.
 */
#include "llm/bedrock/bedrock_driver.h"

#include <fmt/format.h>

#include "core/http/proxied_client.h"
#include "core/log.h"
#include "llm/backoff.h"
#include "llm/bedrock/bedrock_wire.h"
#include "llm/native/native_call.h"
#include "llm/openai/provider_table.h"
#include "llm/openai/utf8_stream_decoder.h"
#include "llm/retry_after.h"
#include "llm/trace_headers.h"

namespace corvexa::llm::bedrock {
namespace {

using core::log::Level;
namespace http = core::http;

// 500 is not in this set, so it is reported at once as an API error.
bool is_transient(int status) { return status == 429 || status == 502 || status == 503 || status == 504; }

}  // namespace

DriverResult make_bedrock_driver(const BedrockInputs& inputs) {
  BedrockOptions options;
  options.api_key = inputs.api_key;
  // An empty key counts as not given, and an empty variable ends in the same missing-key error
  // below.
  if (options.api_key.empty()) options.api_key = openai::env_value_if_set(kKeyVariable).value_or("");
  if (options.api_key.empty()) {
    return std::unexpected(LlmError{LlmError::MissingApiKey{
        "Set " + std::string(kKeyVariable) + " environment variable for provider 'bedrock'"}});
  }
  options.region = inputs.region_override.value_or(std::string(kDefaultRegion));
  options.max_retries = inputs.max_retries;
  options.emit_caller_trace_headers = inputs.emit_caller_trace_headers;
  return BedrockDriver::create(std::move(options));
}

std::shared_ptr<BedrockDriver> BedrockDriver::create(BedrockOptions options) {
  // The constructor is private, which std::make_shared could not reach; hence the plain new.
  return std::shared_ptr<BedrockDriver>(new BedrockDriver(std::move(options)));
}

BedrockDriver::BedrockDriver(BedrockOptions options) : options_(std::move(options)), client_(http::proxied_client()) {}

BedrockDriver::~BedrockDriver() { native::wipe_secret(options_.api_key); }

std::string BedrockDriver::endpoint_url(std::string_view model) const {
  const std::string root =
      options_.endpoint_root.value_or(fmt::format("https://bedrock-runtime.{}.amazonaws.com", options_.region));
  return root + "/model/" + std::string(model) + "/converse";
}

CompletionResult BedrockDriver::complete(CompletionRequest request) {
  return native::never_throwing([&]() -> CompletionResult {
    const std::string body = dump_json(build_converse_request(request));
    const std::string url = endpoint_url(request.model);
    core::log::event(Level::Debug, "Sending Bedrock Converse request", {{"url", core::log::redact_url(url)}});
    // max_retries counts repeats, not sends: with 3, attempts 0 to 3 make up to four requests.
    for (std::uint32_t attempt = 0;; ++attempt) {
      // The request is rebuilt for each attempt, since the trace headers are moved into it; the
      // body is copied so that it survives for the next one.
      http::Request out;
      out.method = http::Method::Post;
      out.url = url;
      out.headers.emplace_back("authorization", "Bearer " + options_.api_key);
      out.headers.emplace_back("content-type", "application/json");
      for (auto& header : build_trace_header_map({}, request, options_.emit_caller_trace_headers)) {
        out.headers.push_back(std::move(header));
      }
      out.body = body;
      out.max_body_bytes = native::kMaxReplyBodyBytes;
      auto sent = client_->send(out, request.stop);
      // Tested before the outcome is looked at, so a cancelled call reports cancellation even if a
      // reply or a transport error came back.
      if (request.stop.stop_requested()) return std::unexpected(native::cancelled());
      const bool retries_left = attempt < options_.max_retries;
      // Grows linearly, without jitter: with the default step the waits are 2 s, 4 s and 6 s.
      const auto linear = options_.wait_step * (attempt + 1);
      if (!sent) {
        if (retries_left && transport_error_is_retryable(sent.error())) {
          core::log::event(Level::Warn, "Bedrock transport error, retrying",
                           {{"error", sent.error().display()}, {"wait_ms", linear.count()}, {"attempt", attempt}});
          if (!sleep_unless_stopped(linear, request.stop)) return std::unexpected(native::cancelled());
          continue;
        }
        return std::unexpected(native::http_error(sent.error().display()));
      }
      const int status = sent->status;
      if (sent->is_success()) return read_converse_reply(sent->body);
      if (is_transient(status)) {
        // Read even when no retry is left, because the final error carries the hint to the caller.
        const std::uint64_t hint_ms =
            saturating_millis(parse_retry_after(sent->headers, static_cast<std::uint64_t>(kDefaultHint.count())));
        if (retries_left) {
          // The longer of the two waits wins. With the default step and no Retry-After, attempt 0
          // waits max(2 s, 5 s) = 5 s and attempt 2 waits max(6 s, 5 s) = 6 s. The cap on the hint
          // applies to this wait only, not to the hint_ms in the errors below.
          const auto wait = std::max<std::chrono::milliseconds>(
              linear, std::chrono::milliseconds(std::min<std::uint64_t>(hint_ms, saturating_millis(kMaxProviderWait))));
          core::log::event(Level::Warn, "Bedrock transient failure, retrying",
                           {{"status", status}, {"wait_ms", wait.count()}, {"attempt", attempt}});
          if (!sleep_unless_stopped(wait, request.stop)) return std::unexpected(native::cancelled());
          continue;
        }
        if (status == 429) return std::unexpected(LlmError{LlmError::RateLimited{hint_ms, std::nullopt}});
        // What remains here is 502, 503 or 504.
        return std::unexpected(LlmError{LlmError::Overloaded{hint_ms}});
      }
      const std::string text = openai::valid_utf8(sent->body);
      if (status == 401 || status == 403) return std::unexpected(LlmError{LlmError::AuthenticationFailed{text}});
      // Prefers the "message" member of a JSON error body and falls back to the whole body text.
      return std::unexpected(LlmError::api(static_cast<std::uint16_t>(status), error_message(sent->body).value_or(text)));
    }
  });
}

}  // namespace corvexa::llm::bedrock
