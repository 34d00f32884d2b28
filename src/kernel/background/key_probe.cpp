#include "kernel/background/key_probe.h"

#include <utility>

#include "core/log.h"
#include "core/serde/json_text.h"
#include "core/text.h"
#include "kernel/background/provider_probe.h"

namespace corvexa::kernel::background {

namespace {

namespace http = core::http;
namespace serde = core::serde;

constexpr std::string_view kModelsPrefix = "models/";

std::optional<std::string> string_member(const serde::Map& object, std::string_view key) {
  const serde::Value* value = serde::find(object, key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->as_string();
}

// What a status says of the key it was sent with.
std::optional<bool> key_verdict(int status) {
  if ((status >= 200 && status <= 299) || status == 429) return true;
  if (status == 401 || status == 403) return false;
  return std::nullopt;
}

}  // namespace

std::optional<std::vector<std::string>> extract_available_model_ids(const serde::Value& body) {
  if (!body.is_map()) return std::nullopt;
  const serde::Map& object = body.as_map();
  std::vector<std::string> ids;
  if (const serde::Value* data = serde::find(object, "data"); data != nullptr && data->is_array()) {
    for (const serde::Value& element : data->as_array()) {
      if (ids.size() >= kMaxProbedModels) break;
      if (!element.is_map()) continue;
      if (auto id = string_member(element.as_map(), "id")) ids.push_back(std::move(*id));
    }
    return ids;
  }
  const serde::Value* models = serde::find(object, "models");
  if (models == nullptr || !models->is_array()) return std::nullopt;
  for (const serde::Value& element : models->as_array()) {
    if (ids.size() >= kMaxProbedModels) break;
    if (!element.is_map()) continue;
    const serde::Map& entry = element.as_map();
    // A "name" that is no text skips the entry; it does not fall back to "id".
    std::optional<std::string> id =
        serde::find(entry, "name") != nullptr ? string_member(entry, "name") : string_member(entry, "id");
    if (!id) continue;
    if (id->starts_with(kModelsPrefix)) id->erase(0, kModelsPrefix.size());
    ids.push_back(std::move(*id));
  }
  return ids;
}

KeyProbeOutcome probe_api_key(const http::HttpClient& client, std::string_view provider, std::string_view base_url,
                              const std::string& key, std::stop_token stop) {
  const std::string base = without_trailing_slashes(base_url);
  const std::string id = core::to_lower(provider);
  http::Request request;
  request.max_body_bytes = kMaxProbeBodyBytes;
  if (id == "openrouter") {
    request.url = base + "/key";
    request.headers.emplace_back("Authorization", "Bearer " + key);
  } else {
    request.url = base + "/models";
    if (id == "anthropic") {
      request.headers.emplace_back("x-api-key", key);
      request.headers.emplace_back("anthropic-version", "2023-06-01");
    } else if (id == "gemini") {
      request.headers.emplace_back("x-goog-api-key", key);
    } else {
      request.headers.emplace_back("Authorization", "Bearer " + key);
    }
  }

  KeyProbeOutcome outcome;
  auto response = client.send(request, std::move(stop));
  if (!response) return outcome;
  core::log::event(core::log::Level::Debug, "provider key probe",
                   {{"provider", provider}, {"http_status", response->status}});
  outcome.valid = key_verdict(response->status);
  // OpenRouter's key answer lists no models; only a listing's does.
  if (id == "openrouter" || !response->is_success()) return outcome;
  if (auto body = serde::parse_json(response->body)) {
    if (auto ids = extract_available_model_ids(*body)) {
      outcome.model_ids = std::move(*ids);
      outcome.models_listed = true;
    }
  }
  return outcome;
}

}  // namespace corvexa::kernel::background
