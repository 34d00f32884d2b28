// Saving, removing and re-enabling a provider's key, and choosing the
// default provider.

#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "api/errors/api_error.h"
#include "api/http/error_body.h"
#include "api/http/json_body.h"
#include "api/routes/providers/gateway_catalogs.h"
#include "api/routes/providers/openrouter_catalog.h"
#include "api/routes/providers/provider_helpers.h"
#include "api/routes/providers/provider_routes.h"
#include "api/routes/radur/radur_helpers.h"
#include "api/routes/system/config_write_back.h"
#include "api/server/api_files.h"
#include "core/env.h"
#include "core/fs.h"
#include "core/http/http_client.h"
#include "core/log.h"
#include "core/secrets_file.h"
#include "core/text.h"
#include "core/toml/editor.h"
#include "kernel/background/key_probe.h"
#include "kernel/config/config_loader.h"
#include "kernel/config/config_write.h"

namespace corvexa::api::routes::providers {

namespace {

using runtime::catalog::ModelCatalog;
using Level = core::log::Level;

constexpr std::string_view kOpenRouter = "openrouter";
constexpr std::size_t kMaxRequestedModelBytes = 128;
constexpr std::string_view kMigrationReason = "the previous free model is no longer listed by the provider";

std::filesystem::path suppressed_file(const AppState& state) {
  return state.kernel->home_dir() / "data" / "suppressed_providers.json";
}

HttpResponse managed_answer() {
  return system::config_write_error_answer(system::ConfigWriteError{system::ConfigWriteError::Kind::Managed, {}});
}

HttpResponse bad_request(std::string message) { return to_response(ApiErrorResponse::bad_request(std::move(message))); }

// The key variable of a provider, or the 400 refusing a derived one.
std::expected<std::string, HttpResponse> key_variable_of(kernel::CataloguePort& catalogue, std::string_view provider) {
  const KeyVariable variable = provider_key_variable(*catalogue.model_catalog(), provider);
  if (variable.derived) {
    if (auto refusal = check_derived_env_var(variable.name)) return std::unexpected(bad_request(*refusal));
  }
  return variable.name;
}

// Whether the variable holds a non-empty value (untrimmed).
bool holds_value(std::string_view variable) {
  if (variable.empty()) return false;
  auto value = core::env_get(variable);
  return value && !value->empty();
}

void persist_or_warn(const AppState& state, std::string_view provider, std::string_view model,
                     std::string_view api_key_env) {
  std::lock_guard lock(state.config_write_lock);
  if (auto persisted = persist_default_model(state.kernel->config_path(), provider, model, api_key_env); !persisted) {
    core::log::event(Level::Warn, "Failed to persist default_model to config.toml: " + persisted.error());
  }
}

Json sync_failures_json(const std::vector<std::pair<std::string, std::string>>& failures) {
  Json out = Json::array();
  for (const auto& [radur, error] : failures) out.push_back(Json{{"radur", radur}, {"error", error}});
  return out;
}

// A new default for `provider` with every other field at its default.
types::DefaultModelConfig new_default(std::string_view provider, std::string model, std::string api_key_env) {
  types::DefaultModelConfig next;
  next.provider = std::string(provider);
  next.model = std::move(model);
  next.api_key_env = std::move(api_key_env);
  next.base_url.reset();
  return next;
}

// The OpenRouter key is asked at once, so the catalogue shows its verdict
// and the models it reaches.
void probe_openrouter_key(kernel::CataloguePort& catalogue, const std::string& key) {
  const auto* provider = catalogue.model_catalog()->get_provider(kOpenRouter);
  const std::string base_url = provider != nullptr ? provider->base_url : std::string();
  if (base_url.empty()) return;
  record_key_verdict(catalogue, std::string(kOpenRouter),
                     kernel::background::probe_api_key(probe_client(), kOpenRouter, base_url, key));
}

HttpResponse set_provider_key(const AppState& state, const HttpRequest& request) {
  if (kernel::config_mode()) return managed_answer();
  auto* catalogue = catalogue_of(state);
  if (catalogue == nullptr) return radur::kernel_unavailable();
  const std::string name = percent_decode(request.param("name").value_or(""));
  if (auto refusal = check_provider_name_shape(name)) return bad_request(*refusal);
  auto body = read_json_tree(request);
  if (!body) return std::move(body.error());
  std::string key;
  if (body->is_object() && body->contains("key") && (*body)["key"].is_string()) {
    key = std::string(core::trim_white_space((*body)["key"].get<std::string>()));
  }
  if (key.empty()) return bad_request("Missing or empty 'key' field");
  auto variable = key_variable_of(*catalogue, name);
  if (!variable) return std::move(variable.error());

  if (auto written = core::write_secret_env(state.kernel->home_dir() / "secrets.env", *variable, key); !written) {
    return to_response(internal_scrub_text("Failed to write secrets.env: " + written.error()));
  }
  core::env_set(*variable, key);
  unsuppress_and_save(*catalogue, name, suppressed_file(state));
  catalogue->redetect_provider_auth();
  if (name == kOpenRouter) probe_openrouter_key(*catalogue, key);
  catalogue->spawn_key_validation();

  const types::DefaultModelConfig current = state.kernel->config_ref()->default_model;
  bool switched = false;
  std::optional<std::pair<std::string, std::string>> migrated;  // old, new
  const auto catalog = catalogue->model_catalog();
  if (current.provider == name) {
    const bool gone = name == kOpenRouter && runtime::catalog::is_free_openrouter_model(current.model) &&
                      catalog->live_model_availability(name, current.model) == false;
    const auto replacement = gone ? catalog->closest_free_openrouter_model(current.model) : std::nullopt;
    if (replacement) {
      persist_or_warn(state, name, *replacement, *variable);
      types::DefaultModelConfig next = current;
      next.model = *replacement;
      next.api_key_env = *variable;
      catalogue->set_default_model(next);
      migrated.emplace(current.model, *replacement);
    } else if (current.api_key_env != *variable) {
      types::DefaultModelConfig next = current;
      next.api_key_env = *variable;
      catalogue->set_default_model(next);
    }
  } else if (!holds_value(current.api_key_env)) {
    if (auto model = catalog->automatic_default_model_for_provider(name)) {
      persist_or_warn(state, name, *model, *variable);
      catalogue->set_default_model(new_default(name, *model, *variable));
      switched = true;
    }
  }
  catalogue->mark_provider_configured();

  std::vector<std::pair<std::string, std::string>> failures;
  if (switched || migrated) {
    const types::DefaultModelConfig effective = state.kernel->config_ref()->default_model;
    failures = catalogue->sync_default_model_agents(
        current.provider, migrated ? std::optional<std::string>(migrated->first) : std::nullopt, effective);
  }
  if (migrated) catalogue->notify_model_migrated(name, migrated->first, migrated->second, kMigrationReason);

  Json answer = Json{{"status", "saved"}, {"provider", name}};
  if (switched) answer["switched_default"] = true;
  if (migrated) {
    answer["model_migrated"] = true;
    answer["old_model"] = migrated->first;
    answer["new_model"] = migrated->second;
  }
  if (!failures.empty()) {
    answer["sync_failures"] = sync_failures_json(failures);
    answer["message"] =
        switched ? fmt::format("API key saved and default provider switched to '{}', but {} agent(s) could not be "
                               "migrated and remain pinned to the old provider on disk.",
                               name, failures.size())
                 : fmt::format("API key saved and OpenRouter default model migrated from '{}' to '{}', but {} "
                               "agent(s) could not be migrated and remain pinned to the old model on disk.",
                               migrated->first, migrated->second, failures.size());
    return json_response(answer, 207);
  }
  if (switched) {
    answer["message"] = fmt::format("API key saved and default provider switched to '{}'.", name);
  } else if (migrated) {
    answer["message"] = fmt::format(
        "API key saved and OpenRouter default model migrated from '{}' to '{}' because the previous free model is "
        "no longer available.",
        migrated->first, migrated->second);
  }
  return json_response(answer);
}

HttpResponse delete_provider_key(const AppState& state, const HttpRequest& request) {
  auto* catalogue = catalogue_of(state);
  if (catalogue == nullptr) return radur::kernel_unavailable();
  const std::string name = percent_decode(request.param("name").value_or(""));
  if (auto refusal = check_provider_name_shape(name)) return bad_request(*refusal);
  auto variable = key_variable_of(*catalogue, name);
  if (!variable) return std::move(variable.error());
  if (auto removed = core::remove_secret_env(state.kernel->home_dir() / "secrets.env", *variable); !removed) {
    return to_response(internal_scrub_text("Failed to update secrets.env: " + removed.error()));
  }
  core::env_unset(*variable);
  const auto file = suppressed_file(state);
  catalogue->update_model_catalog([&](ModelCatalog& catalog) {
    catalog.suppress_provider(name);
    catalog.clear_provider_available_models(name);
    if (auto saved = catalog.save_suppressed(file); !saved) {
      core::log::event(Level::Warn, "Failed to persist suppressed providers: " + saved.error());
    }
  });
  catalogue->redetect_provider_auth();
  HttpResponse response;
  response.status = 204;
  return response;
}

HttpResponse enable_provider(const AppState& state, const HttpRequest& request) {
  auto* catalogue = catalogue_of(state);
  if (catalogue == nullptr) return radur::kernel_unavailable();
  const std::string name = percent_decode(request.param("name").value_or(""));
  unsuppress_and_save(*catalogue, name, suppressed_file(state));
  catalogue->redetect_provider_auth();
  catalogue->spawn_key_validation();
  return json_response(Json{{"status", "enabled"}, {"provider", name}});
}

// The model a default-provider request names, or none: a JSON string of 1
// to 128 bytes under "model"; any other body names none.
std::optional<std::string> requested_model(const HttpRequest& request) {
  if (request.body.empty() || json_body_refusal(request)) return std::nullopt;
  auto body = read_json_tree(request);
  if (!body || !body->is_object() || !body->contains("model") || !(*body)["model"].is_string()) return std::nullopt;
  std::string model = (*body)["model"].get<std::string>();
  if (model.empty() || model.size() > kMaxRequestedModelBytes) return std::nullopt;
  return model;
}

HttpResponse set_default_provider(const AppState& state, const HttpRequest& request) {
  if (kernel::config_mode()) return managed_answer();
  auto* catalogue = catalogue_of(state);
  if (catalogue == nullptr) return radur::kernel_unavailable();
  const std::string name = percent_decode(request.param("name").value_or(""));
  if (name == kOpenRouter) (void)openrouter_catalog::refresh_if_stale(*catalogue);
  if (name == "tovrinet") (void)tovrinet_catalog::refresh_if_stale(*catalogue);
  if (name == "ostrel") (void)ostrel_catalog::refresh_if_stale(*catalogue);
  const auto requested = requested_model(request);
  const auto catalog = catalogue->model_catalog();
  const auto* provider = catalog->get_provider(name);
  if (provider == nullptr) return to_response(ApiErrorResponse::not_found("Provider '" + name + "' not found"));
  std::string model;
  if (requested) {
    if (name == kOpenRouter && !catalog->live_provider_models_are_stale(name) &&
        catalog->live_model_availability(name, *requested) == false) {
      return bad_request(fmt::format("Model '{}' is not available from provider '{}'", *requested, name));
    }
    model = *requested;
  } else if (auto automatic = catalog->automatic_default_model_for_provider(name)) {
    model = *automatic;
  } else {
    return bad_request(fmt::format(
        "No models found for provider '{}'. Specify a model in the request body: {{\"model\": \"model-name\"}}", name));
  }
  const std::string api_key_env = provider->api_key_env;
  bool persisted = true;
  {
    std::lock_guard lock(state.config_write_lock);
    if (auto written = persist_default_model(state.kernel->config_path(), name, model, api_key_env); !written) {
      core::log::event(Level::Warn, "Failed to persist default_model to config.toml: " + written.error());
      persisted = false;
    }
  }
  const std::string old_provider = state.kernel->config_ref()->default_model.provider;
  const auto next = new_default(name, model, api_key_env);
  catalogue->set_default_model(next);
  const auto failures = catalogue->sync_default_model_agents(old_provider, std::nullopt, next);
  Json answer = Json{{"status", "updated"},
                     {"provider", name},
                     {"model", model},
                     {"api_key_env", api_key_env},
                     {"persisted", persisted}};
  if (!failures.empty()) {
    answer["sync_failures"] = sync_failures_json(failures);
    return json_response(answer, 207);
  }
  return json_response(answer);
}

}  // namespace

std::expected<void, std::string> persist_default_model(const std::filesystem::path& path, std::string_view provider,
                                                       std::string_view model, std::string_view api_key_env) {
  std::string text;
  std::error_code ec;
  if (std::filesystem::exists(path, ec)) {
    auto read = core::read_file(path);
    if (!read) return std::unexpected(read.error().display());
    text = std::move(*read);
  }
  auto editor = core::toml::Editor::open(std::move(text));
  if (!editor) return std::unexpected(editor.error().message);
  // Only the three keys the choice decides change; the section's other keys
  // and the rest of the file stay as the operator wrote them. A base URL
  // belongs to the provider it was written for, so a change of provider
  // drops it, as the running default does.
  std::string previous_provider;
  if (auto config = types::kernel_config_from_toml(editor->text())) previous_provider = config->default_model.provider;
  for (const auto& [key, value] :
       {std::pair<std::string, std::string_view>{"api_key_env", api_key_env}, {"model", model}, {"provider", provider}}) {
    const std::vector<std::string> at{"default_model", key};
    if (auto set = editor->set(at, core::serde::Value::string(std::string(value))); !set) {
      return std::unexpected(set.error().message);
    }
  }
  if (previous_provider != provider) {
    const std::vector<std::string> at{"default_model", "base_url"};
    if (auto removed = editor->remove(at); !removed) return std::unexpected(removed.error().message);
  }
  if (auto written = kernel::atomic_write_config(path, editor->text()); !written) {
    return std::unexpected(written.error().display());
  }
  return {};
}

void register_provider_key_routes(HandlerTable& table, const std::shared_ptr<AppState>& state) {
  add_state_handler(table, state, "/providers/{name}/key", Method::Post, set_provider_key);
  add_state_handler(table, state, "/providers/{name}/key", Method::Delete, delete_provider_key);
  add_state_handler(table, state, "/providers/{name}/enable", Method::Post, enable_provider);
  add_state_handler(table, state, "/providers/{name}/default", Method::Post, set_default_provider);
}

}  // namespace corvexa::api::routes::providers
