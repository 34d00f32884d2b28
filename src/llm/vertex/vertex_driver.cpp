#include "llm/vertex/vertex_driver.h"

#include <limits>

#include "core/http/proxied_client.h"
#include "core/log.h"
#include "llm/gemini/gemini_wire.h"
#include "llm/native/native_call.h"
#include "llm/openai/media_preprocess.h"
#include "llm/retry_after.h"
#include "llm/trace_headers.h"

namespace corvexa::llm::vertex {
namespace {

using core::log::Level;
namespace http = core::http;

constexpr std::string_view kProviderLabel = "vertex_ai";

}  // namespace

std::pair<std::chrono::nanoseconds, std::uint64_t> retry_after_signal(const http::Headers& headers,
                                                                      std::uint32_t attempt) {
  const auto hint = parse_retry_after(headers, 0);
  if (hint.count() > 0) return {hint, saturating_millis(hint)};
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  if (attempt >= 54) return {hint, kMax};  // 1000 × 2^54 passes 2^64
  return {hint, std::uint64_t{1000} << attempt};
}

std::shared_ptr<LlmDriver> make_vertex_ai_driver(const VertexAiInputs& inputs) {
  VertexOptions options;
  options.project_id = inputs.project_id;
  options.region = inputs.region;
  options.service_account = inputs.service_account;
  options.max_retries = inputs.max_retries;
  options.emit_caller_trace_headers = inputs.emit_caller_trace_headers;
  return VertexAiDriver::create(std::move(options));
}

std::shared_ptr<VertexAiDriver> VertexAiDriver::create(VertexOptions options) {
  return std::shared_ptr<VertexAiDriver>(new VertexAiDriver(std::move(options)));
}

VertexAiDriver::VertexAiDriver(VertexOptions options)
    : options_(std::move(options)),
      client_(http::proxied_client()),
      tokens_(options_.service_account, *client_, options_.token_command) {}

std::string VertexAiDriver::endpoint_url(std::string_view model, bool streaming) const {
  if (model.starts_with(kModelPrefix)) model.remove_prefix(kModelPrefix.size());
  const std::string host = options_.region == "global" ? std::string(kPlatformHost)
                                                       : options_.region + "-" + std::string(kPlatformHost);
  const std::string root = options_.endpoint_root.value_or("https://" + host);
  return root + "/v1/projects/" + options_.project_id + "/locations/" + options_.region + "/publishers/google/models/" +
         std::string(model) + ":" + (streaming ? "streamGenerateContent?alt=sse" : "generateContent");
}

CompletionResult VertexAiDriver::call(CompletionRequest& request, StreamSender* events) {
  openai::preprocess_image_files(request);
  const bool streaming = events != nullptr;
  const std::string url = endpoint_url(request.model, streaming);
  const std::string body = dump_json(gemini::build_request_from(kProviderLabel, request));
  std::optional<LlmError> last;
  std::chrono::milliseconds hint{0};
  for (std::uint32_t attempt = 0; attempt <= options_.max_retries; ++attempt) {
    if (attempt > 0) {
      const auto delay = jittered_backoff(attempt, options_.retry_base_delay, hint);
      hint = std::chrono::milliseconds(0);
      if (!sleep_unless_stopped(delay, request.stop)) return std::unexpected(native::cancelled());
    }
    std::string token;
    {
      std::lock_guard lock(tokens_mutex_);
      auto got = tokens_.get_token();
      if (!got) return std::unexpected(std::move(got.error()));
      token = std::move(*got);
    }
    core::log::event(Level::Debug, streaming ? "Sending Vertex AI streaming request" : "Sending Vertex AI request",
                     {{"url", core::log::redact_url(url)}, {"attempt", attempt}});
    http::Request out;
    out.method = http::Method::Post;
    out.url = url;
    out.headers.emplace_back("authorization", "Bearer " + token);
    out.headers.emplace_back("content-type", "application/json");
    for (auto& header : build_trace_header_map({}, request, options_.emit_caller_trace_headers)) {
      out.headers.push_back(std::move(header));
    }
    out.body = body;

    std::optional<http::ResponseHead> head;
    std::string rejected;
    native::BodyCollector whole;
    std::optional<gemini::GeminiStream> reader;
    if (streaming) reader.emplace(*events, request.stop);
    http::StreamHandler handler;
    handler.on_head = [&](const http::ResponseHead& h) { head = h; };
    handler.on_chunk = [&](std::string_view bytes) {
      if (!head || !head->is_success()) {
        rejected.append(bytes.substr(0, native::kMaxErrorBodyBytes - std::min(native::kMaxErrorBodyBytes, rejected.size())));
        return true;
      }
      return reader ? reader->feed(bytes) : whole.take(bytes);
    };
    auto sent = client_->send_streaming(out, handler, request.stop);
    if (request.stop.stop_requested()) return std::unexpected(native::cancelled());
    if (sent) head = *sent;
    if (!head) {
      if (attempt < options_.max_retries && transport_error_is_retryable(sent.error())) {
        core::log::event(Level::Warn, "Vertex AI transport error, retrying",
                         {{"error", sent.error().display()}, {"attempt", attempt}});
        last = native::http_error(sent.error().display());
        continue;
      }
      return std::unexpected(native::http_error(sent.error().display()));
    }
    if (!head->is_success()) {
      const auto [wait, retry_after_ms] = retry_after_signal(head->headers, attempt);
      hint = std::chrono::duration_cast<std::chrono::milliseconds>(wait);
      const int status = head->status;
      if (status == 503) {
        last = LlmError{LlmError::Overloaded{retry_after_ms}};
        continue;
      }
      if (status == 429) {
        last = LlmError{LlmError::RateLimited{retry_after_ms, std::nullopt}};
        continue;
      }
      if (status == 401 || status == 403) {
        std::lock_guard lock(tokens_mutex_);
        tokens_.forget(token);
        return std::unexpected(LlmError{LlmError::AuthenticationFailed{gemini::parse_gemini_error(rejected)}});
      }
      return std::unexpected(gemini::gemini_rejection(status, rejected));
    }
    if (!sent && sent.error().kind != http::HttpErrorKind::Stopped) {
      return std::unexpected(native::http_error(sent.error().display()));
    }
    if (reader) return reader->finish();
    auto text = whole.take_body();
    if (!text) return std::unexpected(std::move(text.error()));
    return gemini::convert_reply_text(*text);
  }
  return std::unexpected(last.value_or(native::http_error("Vertex AI: no attempt was made")));
}

CompletionResult VertexAiDriver::complete(CompletionRequest request) {
  return native::never_throwing([&] { return call(request, nullptr); });
}

CompletionResult VertexAiDriver::stream(CompletionRequest request, StreamSender events) {
  return native::never_throwing([&] { return call(request, &events); });
}

}  // namespace corvexa::llm::vertex
