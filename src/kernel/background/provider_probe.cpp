#include "kernel/background/provider_probe.h"

#include <algorithm>
#include <array>
#include <expected>
#include <utility>

#include <boost/url/parse.hpp>

#include "core/http/proxied_client.h"
#include "core/http/status_text.h"
#include "core/serde/json_text.h"
#include "core/serde/value.h"
#include "core/text.h"
#include "llm/openai/provider_table.h"

namespace corvexa::kernel::background {

namespace {

namespace http = core::http;
namespace serde = core::serde;

enum class ProbeFormat { OllamaTags, OpenAi, Anthropic };

std::string status_text(int status) {
  std::string text = "HTTP " + std::to_string(status);
  if (const auto reason = http::reason_phrase(status); !reason.empty()) text += " " + std::string(reason);
  return text;
}

// The Ollama root under a base URL that may carry the OpenAI-style "/v1".
std::string ollama_root(std::string_view base_url) {
  std::string root = without_trailing_slashes(base_url);
  while (root.ends_with("/v1")) root.resize(root.size() - 3);
  while (root.ends_with("/v1/")) root.resize(root.size() - 4);
  return root;
}

// The string members `key` of the elements of the body's array `array_key`.
std::expected<std::vector<std::string>, std::string> names_in(const serde::Value& body, std::string_view array_key,
                                                              std::string_view key) {
  const serde::Value* array = body.is_map() ? serde::find(body.as_map(), array_key) : nullptr;
  if (array == nullptr || !array->is_array()) {
    return std::unexpected("response did not contain a `" + std::string(array_key) + "` array");
  }
  std::vector<std::string> names;
  for (const serde::Value& element : array->as_array()) {
    if (names.size() >= kMaxProbedModels) break;
    if (!element.is_map()) continue;
    const serde::Value* name = serde::find(element.as_map(), key);
    if (name != nullptr && name->is_string()) names.push_back(name->as_string());
  }
  return names;
}

// One GET of a listing; the model ids or why not.
std::expected<std::vector<std::string>, std::string> try_probe_endpoint(const http::HttpClient& client,
                                                                        std::string url,
                                                                        const std::optional<std::string>& key,
                                                                        ProbeFormat format, bool loopback,
                                                                        const std::stop_token& stop) {
  http::Request request;
  request.url = std::move(url);
  request.deadline = http::Clock::now() + (loopback ? std::chrono::duration_cast<std::chrono::milliseconds>(
                                                          kProbeLoopbackTimeout)
                                                    : std::chrono::duration_cast<std::chrono::milliseconds>(
                                                          kProbeTimeout));
  request.max_body_bytes = kMaxProbeBodyBytes;
  const std::string trimmed = key ? std::string(core::trim_white_space(*key)) : std::string();
  if (!trimmed.empty()) {
    if (format == ProbeFormat::Anthropic) {
      request.headers.emplace_back("x-api-key", trimmed);
      request.headers.emplace_back("anthropic-version", "2023-06-01");
    } else {
      request.headers.emplace_back("Authorization", "Bearer " + trimmed);
    }
  }
  auto response = client.send(request, stop);
  if (!response) return std::unexpected(response.error().display());
  if (!response->is_success()) {
    const int status = response->status;
    if (format == ProbeFormat::Anthropic && (status == 401 || status == 403 || status == 404)) {
      return std::vector<std::string>{};
    }
    return std::unexpected(status_text(status));
  }
  auto body = serde::parse_json(response->body);
  if (!body) return std::unexpected("Invalid JSON: " + body.error().display());
  return format == ProbeFormat::OllamaTags ? names_in(*body, "models", "name") : names_in(*body, "data", "id");
}

}  // namespace

std::string without_trailing_slashes(std::string_view url) {
  while (url.ends_with('/')) url.remove_suffix(1);
  return std::string(url);
}

bool is_loopback_base_url(std::string_view base_url) {
  const auto parsed = boost::urls::parse_uri(base_url);
  if (!parsed) return true;
  const std::string host = core::ascii_lower(std::string(parsed->host()));
  if (host.empty()) return true;
  return host == "localhost" || host == "127.0.0.1" || host == "::1" || host == "[::1]";
}

http::ClientOptions probe_client_options() {
  http::ClientOptions options = http::proxied_client_builder();
  options.connect_timeout = kProbeConnectTimeout;
  options.default_timeout = kProbeTimeout;
  return options;
}

ProbeResult probe_provider(const http::HttpClient& client, std::string_view provider, std::string_view base_url,
                           const std::optional<std::string>& key, std::stop_token stop) {
  const auto started = std::chrono::steady_clock::now();
  const bool loopback = is_loopback_base_url(base_url);
  const auto elapsed = [&] {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
  };
  const auto answer = [&](std::expected<std::vector<std::string>, std::string> listing) {
    ProbeResult result;
    result.latency_ms = elapsed();
    if (listing) {
      result.reachable = true;
      result.models = std::move(*listing);
    } else {
      result.error_message = std::move(listing.error());
    }
    return result;
  };

  if (core::to_lower(provider) == "ollama") {
    auto tags =
        try_probe_endpoint(client, ollama_root(base_url) + "/api/tags", key, ProbeFormat::OllamaTags, loopback, stop);
    if (tags) return answer(std::move(tags));
    auto models =
        try_probe_endpoint(client, without_trailing_slashes(base_url) + "/models", key, ProbeFormat::OpenAi, loopback,
                           stop);
    if (models) return answer(std::move(models));
    return answer(std::unexpected("/api/tags: " + tags.error() + "; /v1/models: " + models.error()));
  }
  const bool anthropic = llm::openai::provider_api_format(provider) == llm::openai::ApiFormat::Anthropic;
  return answer(try_probe_endpoint(client, without_trailing_slashes(base_url) + (anthropic ? "/v1/models" : "/models"),
                                   key, anthropic ? ProbeFormat::Anthropic : ProbeFormat::OpenAi, loopback, stop));
}

}  // namespace corvexa::kernel::background
