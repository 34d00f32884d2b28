// A provider's endpoint (base URL and proxy), its live model discovery
// switch, and its connectivity test.

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "api/errors/api_error.h"
#include "api/http/error_body.h"
#include "api/http/json_body.h"
#include "api/routes/providers/provider_helpers.h"
#include "api/routes/providers/provider_routes.h"
#include "api/routes/radur/radur_helpers.h"
#include "api/routes/system/config_write_back.h"
#include "api/server/api_files.h"
#include "core/env.h"
#include "core/fs.h"
#include "core/http/http_client.h"
#include "core/log.h"
#include "core/text.h"
#include "core/time.h"
#include "core/toml/editor.h"
#include "kernel/background/key_probe.h"
#include "kernel/config/config_loader.h"
#include "kernel/config/config_write.h"
#include "llm/openai/provider_table.h"
#include "runtime/catalog/cli_presence.h"

namespace corvexa::api::routes::providers {

namespace {

namespace fs = std::filesystem;
using runtime::catalog::ModelCatalog;
using Level = core::log::Level;

HttpResponse bad_request(std::string message) { return to_response(ApiErrorResponse::bad_request(std::move(message))); }

std::optional<std::string> string_member(const Json& body, std::string_view key) {
  if (!body.is_object()) return std::nullopt;
  const auto it = body.find(std::string(key));
  if (it == body.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

bool starts_with_any(std::string_view text, std::initializer_list<std::string_view> prefixes) {
  for (const auto prefix : prefixes) {
    if (text.starts_with(prefix)) return true;
  }
  return false;
}

std::string without_trailing_slashes(std::string_view url) {
  while (url.ends_with('/')) url.remove_suffix(1);
  return std::string(url);
}

// A scheme and host alone gain "/v1"; a URL with a path keeps it.
std::string normalize_base_url(std::string_view url) {
  const std::string trimmed = without_trailing_slashes(core::trim_white_space(url));
  const auto scheme = trimmed.find("://");
  const std::string_view rest =
      scheme == std::string::npos ? std::string_view() : std::string_view(trimmed).substr(scheme + 3);
  return rest.find('/') != std::string_view::npos ? trimmed : trimmed + "/v1";
}

// Writes the URL (and the proxy, when the request names one) into
// `[provider_urls]` and `[provider_proxy_urls]`, every other byte kept.
std::expected<void, std::string> persist_provider_url(const fs::path& path, const std::string& name,
                                                      const std::string& url,
                                                      const std::optional<std::string>& proxy) {
  if (path.filename() != "config.toml") return std::unexpected(fmt::format("invalid config path '{}'", path.string()));
  for (const auto& part : path) {
    if (part == "..") return std::unexpected(fmt::format("unsafe config path '{}'", path.string()));
  }
  std::string text;
  std::error_code ec;
  if (fs::exists(path, ec)) {
    auto read = core::read_file(path);
    if (!read) return std::unexpected(read.error().display());
    text = std::move(*read);
  }
  auto editor = core::toml::Editor::open(std::move(text));
  if (!editor) return std::unexpected(editor.error().message);
  const std::vector<std::string> url_key{"provider_urls", name};
  if (auto set = editor->set(url_key, core::serde::Value::string(url)); !set) return std::unexpected(set.error().message);
  if (proxy) {
    const std::vector<std::string> proxy_key{"provider_proxy_urls", name};
    if (proxy->empty()) {
      if (auto removed = editor->remove(proxy_key); !removed) return std::unexpected(removed.error().message);
    } else if (auto set = editor->set(proxy_key, core::serde::Value::string(*proxy)); !set) {
      return std::unexpected(set.error().message);
    }
  }
  if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
  if (auto written = kernel::atomic_write_config(path, editor->text()); !written) {
    return std::unexpected(written.error().display());
  }
  return {};
}

HttpResponse set_provider_url(const AppState& state, const HttpRequest& request) {
  if (kernel::config_mode()) {
    return system::config_write_error_answer(system::ConfigWriteError{system::ConfigWriteError::Kind::Managed, {}});
  }
  auto* catalogue = catalogue_of(state);
  if (catalogue == nullptr) return radur::kernel_unavailable();
  const std::string name = percent_decode(request.param("name").value_or(""));
  auto body = read_json_tree(request);
  if (!body) return std::move(body.error());
  const auto given = string_member(*body, "base_url");
  const std::string trimmed = given ? std::string(core::trim_white_space(*given)) : std::string();
  if (trimmed.empty()) return bad_request("Missing or empty 'base_url' field");
  if (!starts_with_any(trimmed, {"http://", "https://"})) return bad_request("base_url must start with http:// or https://");
  const bool ollama = llm::openai::provider_api_format(name) == llm::openai::ApiFormat::Ollama;
  const std::string url = ollama ? without_trailing_slashes(trimmed) : normalize_base_url(trimmed);
  std::optional<std::string> proxy = string_member(*body, "proxy_url");
  if (proxy) {
    proxy = std::string(core::trim_white_space(*proxy));
    if (!proxy->empty() && !starts_with_any(*proxy, {"http://", "https://", "socks5://", "socks5h://"})) {
      return bad_request("proxy_url must start with http://, https://, socks5://, or socks5h://");
    }
  }
  {
    std::lock_guard lock(state.config_write_lock);
    if (auto persisted = persist_provider_url(state.kernel->config_path(), name, url, proxy); !persisted) {
      return to_response(internal_scrub_text(persisted.error()));
    }
  }
  catalogue->update_model_catalog([&](ModelCatalog& catalog) {
    catalog.set_provider_url(name, url);
    if (proxy) catalog.set_provider_proxy_url(name, *proxy);
  });
  unsuppress_and_save(*catalogue, name, state.kernel->home_dir() / "data" / "suppressed_providers.json");
  catalogue->redetect_provider_auth();
  std::optional<std::string> key;
  if (const auto* provider = catalogue->model_catalog()->get_provider(name)) key = provider_api_key(*provider);
  ProviderProbe probe;
  probe.result = kernel::background::probe_provider(probe_client(), name, url, key);
  Json answer = Json{{"status", "saved"},
                     {"provider", name},
                     {"base_url", url},
                     {"reachable", probe.result.reachable},
                     {"latency_ms", probe.result.latency_ms}};
  if (!probe.result.models.empty()) {
    answer["discovered_models"] = probe.result.models;
    if (!probe.result.discovered_model_info.empty()) {
      answer["discovered_model_info"] = discovered_model_info_json(probe.result.discovered_model_info);
    }
    const types::FxConfig fx = state.kernel->config_ref()->fx;
    catalogue->update_model_catalog([&](ModelCatalog& catalog) {
      catalog.apply_fx(fx);
      catalog.merge_discovered_models(name, probe.result.discovered_model_info);
    });
  }
  return json_response(answer);
}

std::mutex& discovery_prefs_lock() {
  static std::mutex lock;
  return lock;
}

HttpResponse set_provider_discovery(const AppState& state, const HttpRequest& request) {
  auto* catalogue = catalogue_of(state);
  if (catalogue == nullptr) return radur::kernel_unavailable();
  const std::string name = percent_decode(request.param("name").value_or(""));
  if (auto refusal = check_provider_name_shape(name)) return bad_request(*refusal);
  auto body = read_json_tree(request);
  if (!body) return std::move(body.error());
  if (!body->is_object() || !body->contains("discover_models") || !(*body)["discover_models"].is_boolean()) {
    return bad_request("Missing or non-boolean 'discover_models' field");
  }
  const bool discover = (*body)["discover_models"].get<bool>();
  const fs::path file = state.kernel->home_dir() / "data" / "provider_discovery.json";
  std::lock_guard lock(discovery_prefs_lock());
  bool found = false;
  bool earlier_flag = false;
  std::optional<bool> earlier_preference;
  catalogue->update_model_catalog([&](ModelCatalog& catalog) {
    const auto* provider = catalog.get_provider(name);
    earlier_flag = provider != nullptr && provider->discover_models;
    earlier_preference = catalog.provider_discover_preference(name);
    found = catalog.set_provider_discover_preference(name, discover);
  });
  if (!found) return to_response(ApiErrorResponse::not_found("Provider '" + name + "' not found"));
  if (auto saved = catalogue->model_catalog()->save_discover_prefs(file); !saved) {
    core::log::event(Level::Warn, "Failed to persist provider discovery preference: " + saved.error());
    catalogue->update_model_catalog([&](ModelCatalog& catalog) {
      catalog.restore_provider_discover_preference(name, earlier_flag, earlier_preference);
    });
    return to_response(internal_scrub_text(saved.error()));
  }
  return json_response(Json{{"status", "ok"}, {"provider", name}, {"discover_models", discover}});
}

std::uint64_t millis_since(std::chrono::steady_clock::time_point start) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

void store_test(const AppState& state, const std::string& provider, std::uint64_t latency_ms, bool ok) {
  std::lock_guard lock(state.provider_tests_lock);
  state.provider_tests.insert_or_assign(
      provider, AppState::ProviderTest{std::chrono::steady_clock::now(), latency_ms, core::format_rfc3339(core::now_utc()), ok});
}

// The transport's text without any URL query (a key may travel there).
std::string without_queries(std::string text) {
  for (std::size_t at = text.find('?'); at != std::string::npos; at = text.find('?', at)) {
    const auto end = text.find_first_of(" \t'\")", at);
    text.erase(at, end == std::string::npos ? std::string::npos : end - at);
  }
  return text;
}

HttpResponse test_provider(const AppState& state, const HttpRequest& request) {
  auto* catalogue = catalogue_of(state);
  if (catalogue == nullptr) return radur::kernel_unavailable();
  const std::string name = percent_decode(request.param("name").value_or(""));
  const auto catalog = catalogue->model_catalog();
  const auto* found = catalog->get_provider(name);
  if (found == nullptr) return to_response(ApiErrorResponse::not_found("Unknown provider '" + name + "'"));
  const types::ProviderInfo provider = *found;
  const bool local_id = runtime::catalog::is_local_provider(provider.id);

  if (provider.base_url.empty() && !provider.key_required) {
    const auto start = std::chrono::steady_clock::now();
    const bool available = runtime::catalog::cli_provider_available(name);
    store_test(state, name, millis_since(start), available);
    if (!available) return json_response(Json{{"status", "error"}, {"provider", name}, {"error", "CLI not found in PATH"}});
    return json_response(Json{{"status", "ok"}, {"provider", name}, {"latency_ms", millis_since(start)}});
  }
  if ((local_id || provider.discover_models) && (!provider.base_url.empty() || runtime::catalog::is_local_provider(name))) {
    const auto result =
        kernel::background::probe_provider(probe_client(), name, provider.base_url, provider_api_key(provider));
    catalogue->update_model_catalog([&](ModelCatalog& catalog) {
      if (catalog.is_suppressed(name)) return;
      catalog.set_provider_auth_status(name, result.reachable ? types::AuthStatus::NotRequired
                                                              : types::AuthStatus::LocalOffline);
      if (!result.models.empty()) catalog.merge_discovered_models(name, result.discovered_model_info);
    });
    store_test(state, name, result.latency_ms, result.reachable);
    if (!result.reachable) {
      return json_response(Json{{"status", "error"},
                                {"provider", name},
                                {"latency_ms", result.latency_ms},
                                {"error", result.error_message.value_or("unreachable")}});
    }
    return json_response(Json{
        {"status", "ok"}, {"provider", name}, {"latency_ms", result.latency_ms}, {"discovered_models", result.models.size()}});
  }
  if (provider.base_url.empty()) return bad_request("Provider base URL not configured");
  std::string key;
  if (auto value = core::env_get(provider.api_key_env); value && !core::trim_white_space(*value).empty()) key = *value;
  if (provider.key_required && key.empty() && !provider.api_key_env.empty()) {
    return bad_request("Provider API key not configured");
  }
  if (name == "openrouter") {
    const auto start = std::chrono::steady_clock::now();
    const auto outcome = kernel::background::probe_api_key(probe_client(), name, provider.base_url, key);
    const std::uint64_t latency = millis_since(start);
    record_key_verdict(*catalogue, name, outcome);
    store_test(state, name, latency, outcome.valid.has_value() || outcome.models_listed);
    const std::size_t refreshed = outcome.models_listed ? outcome.model_ids.size() : 0;
    if (outcome.valid == true) {
      return json_response(
          Json{{"status", "ok"}, {"provider", name}, {"latency_ms", latency}, {"models_refreshed", refreshed}});
    }
    return json_response(Json{{"status", "error"},
                              {"provider", name},
                              {"error", outcome.valid == false ? "Authentication failed (HTTP 401/403)"
                                                               : "OpenRouter key validation was inconclusive"},
                              {"models_refreshed", refreshed}});
  }
  const auto start = std::chrono::steady_clock::now();
  if (name == "bedrock" || name == "aws-bedrock") {
    store_test(state, name, 0, true);
    return json_response(Json{{"status", "ok"},
                              {"provider", name},
                              {"latency_ms", 0},
                              {"note", "AWS Bedrock uses IAM auth; key presence verified"}});
  }
  const std::string base = without_trailing_slashes(provider.base_url);
  const auto format = llm::openai::provider_api_format(name);
  const bool anthropic = format == llm::openai::ApiFormat::Anthropic;
  core::http::Request probe;
  const auto bearer = [&] {
    if (!key.empty()) probe.headers.emplace_back("Authorization", "Bearer " + key);
  };
  if (anthropic) {
    probe.url = base + "/v1/models";
    probe.headers.emplace_back("x-api-key", key);
    probe.headers.emplace_back("anthropic-version", "2023-06-01");
  } else if (format == llm::openai::ApiFormat::Ollama) {
    probe.url = base + "/api/tags";
    bearer();
  } else if (name == "gemini" || name == "google") {
    probe.url = base + "/v1beta/models?key=" + key;
  } else if (name == "elevenlabs") {
    probe.url = base + "/user";
    probe.headers.emplace_back("xi-api-key", key);
  } else if (name == "chatgpt") {
    probe.url = base + "/me";
    bearer();
  } else if (name == "github-copilot") {
    probe.url = base + "/models";
    probe.headers.emplace_back("Authorization", "token " + key);
  } else {
    probe.url = base + "/models";
    bearer();
  }
  // Only the status matters: the transfer stops at the first body bytes.
  int status = 0;
  const core::http::StreamHandler handler{[&](const core::http::ResponseHead& head) { status = head.status; },
                                          [](std::string_view) { return false; }};
  const auto answer = probe_client().send_streaming(probe, handler);
  const std::uint64_t latency = millis_since(start);
  if (answer) status = answer->status;
  if (status == 0) {
    return json_response(Json{{"status", "error"},
                              {"provider", name},
                              {"error", "Connection failed: " + without_queries(answer.error().display())}});
  }
  store_test(state, name, latency, true);
  if (!anthropic && (status == 401 || status == 403)) {
    return json_response(
        Json{{"status", "error"}, {"provider", name}, {"error", fmt::format("Authentication failed (HTTP {})", status)}});
  }
  return json_response(Json{{"status", "ok"}, {"provider", name}, {"latency_ms", latency}});
}

}  // namespace

void register_provider_settings_routes(HandlerTable& table, const std::shared_ptr<AppState>& state) {
  add_state_handler(table, state, "/providers/{name}/url", Method::Put, set_provider_url);
  add_state_handler(table, state, "/providers/{name}/discovery", Method::Put, set_provider_discovery);
  add_state_handler(table, state, "/providers/{name}/test", Method::Post, test_provider);
}

}  // namespace corvexa::api::routes::providers
