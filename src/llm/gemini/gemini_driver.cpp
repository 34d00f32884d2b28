/*
 * Sends a completion request to the Gemini HTTP API and turns the outcome into a CompletionResult,
 * either whole or streamed. Both entry points prepare the images, build the JSON body once and
 * pass it with a byte callback to send(), which fills in a retry plan and lets
 * native::run_attempts drive the exchange. complete() gathers the bytes and parses them at the
 * end, while stream() parses them as they arrive. The state of a call lives on the caller's stack,
 * so concurrent calls share just the options and the client.
 */
#include "llm/gemini/gemini_driver.h"

#include "llm/gemini/gemini_wire.h"
#include "llm/native/native_call.h"
#include "llm/openai/media_preprocess.h"
#include "llm/shared_rate_guard.h"
#include "llm/trace_headers.h"

namespace corvexa::llm::gemini {
namespace {

namespace http = core::http;

constexpr std::string_view kProxyWarning =
    "Invalid per-provider proxy URL; falling back to global proxy with bounded timeout";

}  // namespace

std::shared_ptr<LlmDriver> make_gemini_driver(const HttpDriverInputs& inputs) {
  return GeminiDriver::create(native::http_options(inputs));
}

std::shared_ptr<GeminiDriver> GeminiDriver::create(GeminiOptions options) {
  return std::shared_ptr<GeminiDriver>(new GeminiDriver(std::move(options)));
}

GeminiDriver::GeminiDriver(GeminiOptions options)
    : options_(std::move(options)), client_(native::client_for(options_.proxy_url, kProxyWarning, true)) {}

GeminiDriver::~GeminiDriver() { native::wipe_secret(options_.api_key); }

std::expected<http::ResponseHead, LlmError> GeminiDriver::send(
    const CompletionRequest& request, const std::string& body, bool streaming,
    const std::function<bool(std::string_view)>& on_chunk) const {
  native::AttemptPlan plan;
  plan.provider = kProviderLabel;
  plan.key_id = key_id_hash(options_.api_key);
  plan.guard_label = streaming ? "Gemini streaming" : "Gemini";
  plan.lockout_reason = streaming ? "Gemini HTTP 429 (stream)" : "Gemini HTTP 429";
  plan.sending = streaming ? "Sending Gemini streaming request" : "Sending Gemini API request";
  plan.rate_retry = streaming ? "Rate limited/overloaded (stream), retrying" : "Rate limited/overloaded, retrying";
  plan.limits_warning = "Gemini rate limit warning:";
  plan.limits_ok = "Gemini rate limits OK:";
  plan.max_retries = options_.max_retries;
  plan.base_delay = options_.retry_base_delay;
  plan.overload_529 = false;
  plan.retry_503 = true;
  plan.deadline = request.retry_deadline;
  plan.stop = request.stop;
  // A model named m gives the path /v1beta/models/m:generateContent, or
  // m:streamGenerateContent?alt=sse when streaming. The path brings its own leading slash, so a
  // base_url ending in one would double it.
  const std::string url = options_.base_url + "/v1beta/models/" + request.model +
                          (streaming ? ":streamGenerateContent?alt=sse" : ":generateContent");
  // Builds a fresh request on each call, copying the url and body so that both stay intact for a
  // further attempt. The deadline is computed in here too, not once for all attempts.
  const auto make = [&] {
    http::Request out;
    out.method = http::Method::Post;
    out.url = url;
    out.headers.emplace_back("x-goog-api-key", options_.api_key);
    out.headers.emplace_back("content-type", "application/json");
    for (auto& header : build_trace_header_map({}, request, options_.emit_caller_trace_headers)) {
      out.headers.push_back(std::move(header));
    }
    out.body = body;
    out.deadline = native::exchange_deadline(request, options_.timeout_secs);
    return out;
  };
  return native::run_attempts(
      *client_, plan, make, [](int status, const http::Headers&, std::string rejected) {
        return gemini_rejection(status, rejected);
      },
      on_chunk);
}

CompletionResult GeminiDriver::complete(CompletionRequest request) {
  return native::never_throwing([&]() -> CompletionResult {
    // Has to run before the body is built, because convert_block drops an ImageFile block that is
    // still unread. The request was taken by value, so the caller's copy keeps its blocks.
    openai::preprocess_image_files(request);
    const std::string body = dump_json(build_request_from(kProviderLabel, request));
    native::BodyCollector reply;
    auto head = send(request, body, false, [&](std::string_view bytes) { return reply.take(bytes); });
    if (!head) return std::unexpected(std::move(head.error()));
    auto text = reply.take_body();
    if (!text) return std::unexpected(std::move(text.error()));
    return convert_reply_text(*text);
  });
}

CompletionResult GeminiDriver::stream(CompletionRequest request, StreamSender events) {
  return native::never_throwing([&]() -> CompletionResult {
    openai::preprocess_image_files(request);
    const std::string body = dump_json(build_request_from(kProviderLabel, request));
    GeminiStream state(events, request.stop);
    auto head = send(request, body, true, [&](std::string_view bytes) { return state.feed(bytes); });
    if (!head) return std::unexpected(std::move(head.error()));
    // Checked before finish(), which would otherwise present the text gathered up to the
    // cancellation as a complete response.
    if (request.stop.stop_requested()) return std::unexpected(native::cancelled());
    return state.finish();
  });
}

}  // namespace corvexa::llm::gemini
