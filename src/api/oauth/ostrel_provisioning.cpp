#include "api/oauth/ostrel_provisioning.h"

#include <thread>

#include "api/routes/providers/provider_helpers.h"
#include "core/env.h"
#include "core/http/proxied_client.h"
#include "core/log.h"
#include "core/secrets_file.h"
#include "core/serde/json_value.h"
#include "core/text.h"
#include "kernel/api/catalogue_port.h"
#include "kernel/api/kernel_ports.h"

namespace corvexa::api {

namespace {

using core::log::Level;

constexpr std::string_view kGatewayProviderId = "ostrel";
constexpr std::string_view kGatewayKeyVariable = "OSTREL_API_KEY";
// The largest gateway answer read.
constexpr std::size_t kMaxGatewayAnswerBytes = 1024 * 1024;

std::optional<std::string> first_string(const Json& item, std::initializer_list<const char*> keys) {
  for (const char* key : keys) {
    const auto it = item.find(key);
    if (it != item.end() && it->is_string()) return it->get<std::string>();
  }
  return std::nullopt;
}

std::optional<std::int64_t> service_number(const Json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  if (it->is_number_integer()) return it->get<std::int64_t>();
  if (it->is_number_unsigned() && it->get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX)) {
    return static_cast<std::int64_t>(it->get<std::uint64_t>());
  }
  return std::nullopt;
}

std::string text_or_empty(const Json& object, const char* key) {
  if (!object.is_object()) return {};
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool is_manual_fallback(const Json& document) {
  return document.is_object() && text_or_empty(document, "code") == "manual_fallback";
}

// A gateway request: the parsed answer, or nothing after the warning its
// step names.
struct GatewayCall {
  std::string_view failed;      // transport failure
  std::string_view non_success;
  std::string_view non_json;
  bool failed_has_error = true;
};

std::optional<Json> gateway_call(const core::http::HttpClient& client, core::http::Method method,
                                 const std::string& url, const std::string& access_token, const GatewayCall& words) {
  core::http::Request request;
  request.method = method;
  request.url = url;
  request.headers = {{"Authorization", "Bearer " + access_token}, {"Accept", "application/json"}};
  request.max_body_bytes = kMaxGatewayAnswerBytes;
  auto response = client.send(request);
  if (!response) {
    if (words.failed_has_error) {
      core::log::event(Level::Warn, words.failed, {{"error", response.error().display()}});
    } else {
      core::log::event(Level::Warn, words.failed);
    }
    return std::nullopt;
  }
  if (!response->is_success()) {
    core::log::event(Level::Warn, words.non_success, {{"status", std::to_string(response->status)}});
    return std::nullopt;
  }
  auto parsed = serde::parse_json_value(response->body);
  if (!parsed) {
    core::log::event(Level::Warn, words.non_json);
    return std::nullopt;
  }
  return std::move(*parsed);
}

void provision(const std::shared_ptr<ServerKernel>& kernel, const std::string& token_url,
               const std::string& access_token) {
  constexpr std::string_view kTokenSuffix = "/token";
  if (!token_url.ends_with(kTokenSuffix)) {
    core::log::event(Level::Warn, "cannot derive Ostrel api base from token_url \"" + token_url + "\"");
    return;
  }
  const std::string base = token_url.substr(0, token_url.size() - kTokenSuffix.size());
  const auto client = core::http::proxied_client();

  const auto listing = gateway_call(*client, core::http::Method::Get, base + "/api-keys", access_token,
                                    {"Ostrel api-keys request failed", "Ostrel api-keys returned non-success",
                                     "Ostrel api-keys returned non-JSON"});
  if (!listing) return;
  if (has_real_api_key(*listing)) {
    core::log::event(Level::Info, "Ostrel user already has an API token \u2014 skipping trial auto-provisioning");
    return;
  }

  const auto subscriptions =
      gateway_call(*client, core::http::Method::Get, base + "/subscriptions", access_token,
                   {"Ostrel subscriptions request failed \u2014 skipping trial",
                    "Ostrel subscriptions returned non-success \u2014 skipping trial",
                    "Ostrel subscriptions returned non-JSON \u2014 skipping trial", false});
  if (!subscriptions) return;
  if (is_manual_fallback(*subscriptions)) {
    core::log::event(Level::Info, "Ostrel subscriptions unavailable \u2014 skipping trial",
                     {{"reason", text_or_empty(*subscriptions, "reason")}});
    return;
  }
  if (has_non_trial_subscription(*subscriptions)) {
    core::log::event(Level::Info, "Ostrel user has a non-Trial subscription \u2014 skipping trial auto-provisioning");
    return;
  }

  const auto trial = gateway_call(*client, core::http::Method::Post, base + "/api-keys/trial", access_token,
                                  {"Ostrel trial request failed", "Ostrel trial returned non-success",
                                   "Ostrel trial returned non-JSON"});
  if (!trial) return;
  if (is_manual_fallback(*trial)) {
    core::log::event(Level::Info, "Ostrel trial unavailable \u2014 manual flow", {{"reason", text_or_empty(*trial, "reason")}});
    return;
  }
  const std::string key = text_or_empty(*trial, "key");
  if (key.empty()) {
    core::log::event(Level::Warn, "Ostrel trial response carried no key");
    return;
  }
  const std::string usage_scenario = text_or_empty(*trial, "usage_scenario");

  const std::filesystem::path home = kernel->home_dir();
  if (auto written = core::write_secret_env(home / "secrets.env", kGatewayKeyVariable, key); !written) {
    core::log::event(Level::Warn, "Failed to write OSTREL_API_KEY to secrets.env", {{"error", written.error()}});
    return;
  }
  core::env_set(kGatewayKeyVariable, key);
  if (const auto& catalogue = kernel->ports().catalogue) {
    routes::providers::unsuppress_and_save(*catalogue, std::string(kGatewayProviderId),
                                           home / "data" / "suppressed_providers.json");
    catalogue->redetect_provider_auth();
  }
  core::log::event(Level::Info, "Provisioned Ostrel API key via trial", {{"usage_scenario", usage_scenario}});
}

}  // namespace

const Json* gateway_key_items(const Json& listing) {
  if (listing.is_array()) return &listing;
  if (!listing.is_object()) return nullptr;
  for (const char* key : {"data", "items", "keys", "api_keys"}) {
    const auto it = listing.find(key);
    if (it == listing.end()) continue;
    return it->is_array() ? &*it : nullptr;
  }
  return nullptr;
}

bool has_real_api_key(const Json& listing) {
  const Json* items = gateway_key_items(listing);
  if (items == nullptr) return false;
  for (const Json& item : *items) {
    if (!item.is_object()) continue;
    const auto secret = first_string(item, {"key", "value", "api_key", "token"});
    if (!secret || secret->empty()) continue;
    std::string label = first_string(item, {"name", "label", "title", "id"}).value_or("");
    if (label.empty()) label = "key";
    const std::string_view trimmed = core::trim_white_space(label);
    if (!core::ascii_iequals(trimmed, "free access token") && !core::ascii_iequals(trimmed, "ostrel-trial")) {
      return true;
    }
  }
  return false;
}

bool has_non_trial_subscription(const Json& document) {
  if (!document.is_object()) return false;
  const auto list = document.find("subscriptions");
  if (list == document.end() || !list->is_array() || list->empty()) return false;
  const std::optional<std::int64_t> trial_service = service_number(document, "trial_service_id");
  for (const Json& subscription : *list) {
    if (!subscription.is_object()) continue;
    const auto active = subscription.find("active");
    if (active == subscription.end() || !active->is_boolean() || !active->get<bool>()) continue;
    const std::optional<std::int64_t> service = service_number(subscription, "service");
    if (!(service && trial_service && *service == *trial_service)) return true;
  }
  return false;
}

void provision_ostrel_api_key(const AppState& state, const std::string& token_url, const std::string& access_token) {
  provision(state.kernel, token_url, access_token);
}

void start_ostrel_provisioning(const AppState& state, std::string token_url, std::string access_token) {
  std::thread([kernel = state.kernel, token_url = std::move(token_url), access_token = std::move(access_token)] {
    try {
      provision(kernel, token_url, access_token);
    } catch (const std::exception& error) {
      core::log::event(Level::Warn, "Ostrel key provisioning failed", {{"error", error.what()}});
    }
  }).detach();
}

}  // namespace corvexa::api
