/*
 * Asks a model server for its listing and reports in one result whether it answered, how long that
 * took and which models it named. probe_provider picks path and format from the provider's name,
 * and one helper sends the request and reads the body into names and records. A shared closing
 * step stamps the latency and fills in either the error or the models, after an optional second
 * request for declared limits and prices. Failures travel as text up to that step, so the caller
 * finds them in the result.
 */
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
namespace catalog = runtime::catalog;

// Decides how the key is sent, which array of the body is read and by which reader, and whether
// some error statuses count as an empty listing.
enum class ProbeFormat { OllamaTags, OpenAi, Anthropic };

std::string status_text(int status) {
  std::string text = "HTTP " + std::to_string(status);
  if (const auto reason = http::reason_phrase(status); !reason.empty()) text += " " + std::string(reason);
  return text;
}

// The Ollama root under a base URL that may carry the OpenAI-style "/v1".
std::string ollama_root(std::string_view base_url) {
  // "x/v1/" loses its slash, then "/v1", and becomes "x". The second loop serves doubled suffixes:
  // "x/v1//v1" is "x/v1/" after the first loop and "x" after the second.
  std::string root = without_trailing_slashes(base_url);
  while (root.ends_with("/v1")) root.resize(root.size() - 3);
  while (root.ends_with("/v1/")) root.resize(root.size() - 4);
  return root;
}

using catalog::DiscoveredModelInfo;
namespace model_metadata = catalog::model_metadata;

// The names a listing gives and one record for each.
struct Listing {
  // Both vectors grow together, so the same index means the same model in each.
  std::vector<std::string> names;
  std::vector<DiscoveredModelInfo> records;
};

// The elements of the body's array `array_key`, each read by `read`.
std::expected<Listing, std::string> listing_in(
    const serde::Value& body, std::string_view array_key,
    std::optional<DiscoveredModelInfo> (*read)(const serde::Value&)) {
  const serde::Value* array = body.is_map() ? serde::find(body.as_map(), array_key) : nullptr;
  if (array == nullptr || !array->is_array()) {
    return std::unexpected("response did not contain a `" + std::string(array_key) + "` array");
  }
  Listing listing;
  for (const serde::Value& element : array->as_array()) {
    // The cap counts accepted models, not elements, so entries the reader rejects do not use it
    // up.
    if (listing.names.size() >= kMaxProbedModels) break;
    auto record = read(element);
    if (!record) continue;
    // The name is copied before the record is moved from; the other order would read a moved-from
    // string.
    listing.names.push_back(record->name);
    listing.records.push_back(std::move(*record));
  }
  return listing;
}

// Computed anew for each request, so the limits add up: two GETs to a local server may take 2 s
// each, 4 s together.
http::Clock::time_point deadline_for(bool loopback) {
  return http::Clock::now() + std::chrono::duration_cast<std::chrono::milliseconds>(
                                  loopback ? kProbeLoopbackTimeout : kProbeTimeout);
}

// One GET of a listing; its models or why not.
std::expected<Listing, std::string> try_probe_endpoint(const http::HttpClient& client, std::string url,
                                                       const std::optional<std::string>& key, ProbeFormat format,
                                                       bool loopback, const std::stop_token& stop) {
  http::Request request;
  request.url = std::move(url);
  request.deadline = deadline_for(loopback);
  request.max_body_bytes = kMaxProbeBodyBytes;
  // A key of white space alone counts as no key, and the request then goes out without an
  // authentication header.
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
    // An empty listing is a success here: the provider is reported as reachable with no models,
    // and the enrichment returns at once because there are no records.
    if (format == ProbeFormat::Anthropic && (status == 401 || status == 403 || status == 404)) return Listing{};
    return std::unexpected(status_text(status));
  }
  auto body = serde::parse_json(response->body);
  if (!body) return std::unexpected("Invalid JSON: " + body.error().display());
  return format == ProbeFormat::OllamaTags ? listing_in(*body, "models", model_metadata::read_ollama_model)
                                           : listing_in(*body, "data", model_metadata::read_openai_model);
}

// A proxy the built-in table does not know (LiteLLM's shape) may declare
// limits and prices at "<base>/model/info"; any failure leaves the records
// as they are.
void enrich_with_declared_model_info(const http::HttpClient& client, std::string_view provider,
                                     std::string_view base_url, const std::optional<std::string>& key,
                                     std::vector<DiscoveredModelInfo>& records, bool loopback,
                                     const std::stop_token& stop) {
  // This test, not the caller, keeps known providers from a second request: the caller asks for
  // enrichment on every route but Ollama's tags.
  if (records.empty() || llm::openai::find_provider(provider) != nullptr) return;
  http::Request request;
  request.url = without_trailing_slashes(base_url) + "/model/info";
  request.deadline = deadline_for(loopback);
  request.max_body_bytes = kMaxProbeBodyBytes;
  const std::string trimmed = key ? std::string(core::trim_white_space(*key)) : std::string();
  if (!trimmed.empty()) request.headers.emplace_back("Authorization", "Bearer " + trimmed);
  auto response = client.send(request, stop);
  if (!response || !response->is_success()) return;
  auto body = serde::parse_json(response->body);
  if (!body) return;
  // Changes the records in place; the names beside them are left alone.
  model_metadata::apply_declared_model_info(records, model_metadata::parse_litellm_model_info(*body));
}

}  // namespace

std::string without_trailing_slashes(std::string_view url) {
  while (url.ends_with('/')) url.remove_suffix(1);
  // A text made only of slashes comes out empty.
  return std::string(url);
}

bool is_loopback_base_url(std::string_view base_url) {
  const auto parsed = boost::urls::parse_uri(base_url);
  if (!parsed) return true;
  const std::string host = core::ascii_lower(std::string(parsed->host()));
  // An address without a scheme can land here: "myhost:8080" parses as scheme "myhost" with path
  // "8080" and no host, so it gets the short local wait.
  if (host.empty()) return true;
  // An IPv6 host may carry its brackets, hence both spellings.
  return host == "localhost" || host == "127.0.0.1" || host == "::1" || host == "[::1]";
}

http::ClientOptions probe_client_options() {
  // Starts from the proxy-aware options and changes only the two time-outs, so the proxy settings
  // are kept.
  http::ClientOptions options = http::proxied_client_builder();
  options.connect_timeout = kProbeConnectTimeout;
  options.default_timeout = kProbeTimeout;
  return options;
}

ProbeResult probe_provider(const http::HttpClient& client, std::string_view provider, std::string_view base_url,
                           const std::optional<std::string>& key, std::stop_token stop) {
  // Taken once, so when Ollama's first request fails the latency covers both tries. The steady
  // clock keeps it free of wall-clock changes.
  const auto started = std::chrono::steady_clock::now();
  const bool loopback = is_loopback_base_url(base_url);
  const auto elapsed = [&] {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
  };
  // The latency is taken when the listing answered, before any enrichment.
  const auto answer = [&](std::expected<Listing, std::string> listing, bool enrich) {
    ProbeResult result;
    result.latency_ms = elapsed();
    if (!listing) {
      result.error_message = std::move(listing.error());
      return result;
    }
    // Has to run before the records are moved into the result below.
    if (enrich) enrich_with_declared_model_info(client, provider, base_url, key, listing->records, loopback, stop);
    result.reachable = true;
    result.models = std::move(listing->names);
    result.discovered_model_info = std::move(listing->records);
    return result;
  };

  if (core::to_lower(provider) == "ollama") {
    auto tags =
        try_probe_endpoint(client, ollama_root(base_url) + "/api/tags", key, ProbeFormat::OllamaTags, loopback, stop);
    if (tags) return answer(std::move(tags), false);
    // The fallback keeps the base's "/v1" that the first try removed: "x/v1" is asked for
    // "x/api/tags", then for "x/v1/models".
    auto models =
        try_probe_endpoint(client, without_trailing_slashes(base_url) + "/models", key, ProbeFormat::OpenAi, loopback,
                           stop);
    if (models) return answer(std::move(models), true);
    // Both reasons are kept, so the message shows why each of the two listings failed.
    return answer(std::unexpected("/api/tags: " + tags.error() + "; /v1/models: " + models.error()), false);
  }
  const bool anthropic = llm::openai::provider_api_format(provider) == llm::openai::ApiFormat::Anthropic;
  // For the Anthropic format the version is part of the path added here, so its base is "x"; for
  // the others it belongs to the base, as in "x/v1". Both end at "x/v1/models".
  return answer(try_probe_endpoint(client, without_trailing_slashes(base_url) + (anthropic ? "/v1/models" : "/models"),
                                   key, anthropic ? ProbeFormat::Anthropic : ProbeFormat::OpenAi, loopback, stop),
                true);
}

}  // namespace corvexa::kernel::background
