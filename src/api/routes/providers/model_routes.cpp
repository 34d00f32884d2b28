// The model list and detail, the alias routes and the custom model routes.

#include <utility>

#include <fmt/format.h>

#include "api/errors/api_error.h"
#include "api/http/error_body.h"
#include "api/http/json_body.h"
#include "api/http/query_string.h"
#include "api/routes/providers/cli_configured_models.h"
#include "api/routes/providers/gateway_catalogs.h"
#include "api/routes/providers/openrouter_catalog.h"
#include "api/routes/providers/provider_helpers.h"
#include "api/routes/providers/provider_routes.h"
#include "api/routes/radur/radur_helpers.h"
#include "api/server/api_files.h"
#include "core/log.h"
#include "core/serde/serde.h"
#include "core/text.h"
#include "runtime/catalog/profile_catalog.h"
#include "types/model/currency.h"

namespace corvexa::api::routes::providers {

namespace {

using runtime::catalog::ModelCatalog;
using Level = core::log::Level;

constexpr std::uint64_t kCustomContextWindow = 128000;
constexpr std::uint64_t kCustomMaxOutputTokens = 8192;
constexpr std::string_view kOstrel = "ostrel";

HttpResponse no_content() {
  HttpResponse response;
  response.status = 204;
  return response;
}

// Probes the local and discovering providers (the filter's alone, when
// given) and merges what they list into the catalogue.
void refresh_discovered_models(const AppState& state, kernel::CataloguePort& catalogue,
                               const std::optional<std::string>& provider_filter) {
  std::vector<types::ProviderInfo> targets;
  {
    const auto catalog = catalogue.model_catalog();
    for (const auto& [id, base_url] : catalog->local_provider_probe_targets()) {
      if (provider_filter && core::to_lower(id) != *provider_filter) continue;
      if (const auto* info = catalog->get_provider(id)) targets.push_back(*info);
    }
  }
  if (targets.empty()) return;
  const auto probes = probe_providers(targets, probe_cache_of(state));
  for (const auto& [at, probe] : probes) {
    if (!probe.result.models.empty()) {
      merge_probe_into_catalog(probe, targets[at].id, catalogue);
    } else {
      core::log::event(Level::Debug, "live model discovery returned nothing; using checked-in catalog",
                       {{"provider", targets[at].id}, {"error", probe.result.error_message.value_or("no models listed")}});
    }
  }
}

// The models each probed provider listed, lower-cased (with and without a
// ":latest" suffix), by lower-cased provider id, from the probe cache.
std::map<std::string, std::set<std::string>> live_model_sets(const AppState& state, const ModelCatalog& catalog) {
  std::map<std::string, std::set<std::string>> sets;
  for (const auto& provider : catalog.providers()) {
    if (!runtime::catalog::is_local_provider(provider.id) && !provider.discover_models) continue;
    const auto cached = probe_cache_of(state).get(provider.id);
    if (!cached || !cached->result.reachable || cached->result.models.empty()) continue;
    std::set<std::string> names;
    for (const auto& name : cached->result.models) {
      std::string lowered = core::to_lower(name);
      if (lowered.ends_with(":latest")) names.insert(lowered.substr(0, lowered.size() - 7));
      names.insert(std::move(lowered));
    }
    sets.insert_or_assign(core::to_lower(provider.id), std::move(names));
  }
  return sets;
}

// A tool-configured model can be used when the catalogue knows its tool and
// the tool's state is usable.
bool cli_model_available(const ModelCatalog& catalog, const CliConfiguredModel& model) {
  const auto* provider = catalog.get_provider(model.provider);
  return provider != nullptr && runtime::catalog::is_usable_status(provider->auth_status);
}

std::string tier_text(types::ModelTier tier) { return core::serde::to_json_value(tier).get<std::string>(); }

HttpResponse list_models(const AppState& state, const HttpRequest& request) {
  auto* catalogue = catalogue_of(state);
  if (catalogue == nullptr) return radur::kernel_unavailable();
  auto query = QueryString::parse(request.query);
  if (!query) return plain_bad_request(query.error());
  std::optional<std::string> provider_filter = query->text("provider");
  if (provider_filter) provider_filter = core::to_lower(*provider_filter);
  std::optional<std::string> tier_filter = query->text("tier");
  if (tier_filter) tier_filter = core::to_lower(*tier_filter);
  const auto available_flag = query->text("available");
  const bool only_available = available_flag == "true" || available_flag == "1";

  if (!provider_filter || *provider_filter == "openrouter") {
    if (auto refreshed = openrouter_catalog::refresh_if_stale(*catalogue); !refreshed) {
      core::log::event(Level::Warn, "OpenRouter live catalog unavailable; using checked-in snapshot",
                       {{"error", refreshed.error()}});
    }
  }
  if (!provider_filter || *provider_filter == "tovrinet") {
    if (auto refreshed = tovrinet_catalog::refresh_if_stale(*catalogue); !refreshed) {
      core::log::event(Level::Warn, "Tovrinet live catalog unavailable; using registered snapshot",
                       {{"error", refreshed.error()}});
    }
  }
  refresh_discovered_models(state, *catalogue, provider_filter);
  // Models chosen in a coding-agent tool's own settings are custom rows.
  std::vector<CliConfiguredModel> cli_models;
  if (!tier_filter || *tier_filter == "custom") {
    cli_models = read_cli_configured_models(claude_code_profile_config_dir(state.kernel->config_ref()->default_model));
  }

  bool syncing = false;
  bool needs_sign_in = false;
  if (const auto before = catalogue->model_catalog(); const auto* ostrel = before->get_provider(kOstrel)) {
    using S = types::AuthStatus;
    const S status = ostrel->auth_status;
    if (status == S::ValidatedKey || status == S::Configured || status == S::AutoDetected) {
      syncing = !before->has_live_models(kOstrel);
    } else if (status == S::InvalidKey || status == S::Missing) {
      needs_sign_in = true;
    }
  }
  // The brand gateway's first list is fetched behind the request (the
  // answer says "syncing"); a stale one is fetched before answering. A
  // gateway that wants a sign-in is not asked at all.
  if ((!provider_filter || *provider_filter == kOstrel) && !needs_sign_in) {
    if (ostrel_catalog::needs_initial_refresh(*catalogue)) {
      ostrel_catalog::refresh_if_missing_in_background(state.kernel->ports().catalogue);
    } else if (auto refreshed = ostrel_catalog::refresh_if_stale(*catalogue); !refreshed) {
      core::log::event(Level::Warn, "OSTREL live catalog unavailable; using registered snapshot",
                       {{"error", refreshed.error()}});
    }
  }
  const auto catalog = catalogue->model_catalog();
  const auto overrides = catalogue->model_overrides()->snapshot();
  const auto live = live_model_sets(state, *catalog);
  Json rows = Json::array();
  for (const auto& entry : catalog->models()) {
    const std::string provider = core::to_lower(entry.provider);
    if (provider_filter && provider != *provider_filter) continue;
    if (tier_filter && tier_text(entry.tier) != *tier_filter) continue;
    if (only_available) {
      const auto* info = catalog->get_provider(entry.provider);
      if (info != nullptr && !runtime::catalog::is_usable_status(info->auth_status)) continue;
    }
    if (entry.tier != types::ModelTier::Custom) {
      if (const auto set = live.find(provider); set != live.end()) {
        std::string id = core::to_lower(entry.id);
        if (id.ends_with(":latest")) id.resize(id.size() - 7);
        if (!set->second.contains(core::to_lower(entry.id)) && !set->second.contains(id)) continue;
      }
    }
    rows.push_back(model_row(*catalog, overrides.get(), entry));
  }
  for (const auto& cli : cli_models) {
    if (provider_filter && cli.provider != *provider_filter) continue;
    if (auto row = synthesized_cli_model_row(cli, catalog->find_model(cli.provider + "/" + cli.model) != nullptr,
                                             cli_model_available(*catalog, cli), only_available)) {
      rows.push_back(std::move(*row));
    }
  }
  return json_response(Json{{"models", std::move(rows)},
                            {"total", catalog->models().size()},
                            {"available", catalog->available_model_count()},
                            {"syncing", syncing},
                            {"needs_ostrel_sign_in", needs_sign_in}});
}

HttpResponse get_model(const AppState& state, const HttpRequest& request) {
  auto* catalogue = catalogue_of(state);
  if (catalogue == nullptr) return radur::kernel_unavailable();
  const std::string id = percent_decode(request.param("id").value_or(""));
  if (id.starts_with("openrouter/") || id.starts_with("openrouter:")) {
    (void)openrouter_catalog::refresh_if_missing(*catalogue);
  }
  if (catalogue->model_catalog()->get_provider(kOstrel) != nullptr) {
    if (auto refreshed = ostrel_catalog::refresh_if_missing(*catalogue); !refreshed) {
      core::log::event(Level::Warn, "OSTREL live catalog refresh failed during model lookup",
                       {{"error", refreshed.error()}});
    }
  }
  const auto catalog = catalogue->model_catalog();
  const auto* entry = catalog->find_model(id);
  if (entry == nullptr) {
    for (const auto& cli :
         read_cli_configured_models(claude_code_profile_config_dir(state.kernel->config_ref()->default_model))) {
      if (!core::ascii_iequals(cli.provider + "/" + cli.model, id)) continue;
      Json row = *synthesized_cli_model_row(cli, false, cli_model_available(*catalogue->model_catalog(), cli), false);
      row["overrides"] = Json::object();
      return json_response(row);
    }
    return to_response(ApiErrorResponse::not_found(fmt::format("Model '{}' not found", id)));
  }
  const auto overrides = catalogue->model_overrides()->snapshot();
  Json row = model_row(*catalog, overrides.get(), *entry);
  const auto stored = overrides->find(entry->provider + ":" + entry->id);
  row["overrides"] = stored == overrides->end() ? Json() : core::serde::to_json_value(stored->second);
  return json_response(row);
}

// --- Aliases ---

std::filesystem::path aliases_file(const AppState& state) { return state.kernel->home_dir() / "aliases.toml"; }

// The text under `key` when it is a non-empty JSON string.
std::optional<std::string> text_member(const Json& body, std::string_view key) {
  if (!body.is_object()) return std::nullopt;
  const auto it = body.find(std::string(key));
  if (it == body.end() || !it->is_string()) return std::nullopt;
  std::string text = it->get<std::string>();
  if (text.empty()) return std::nullopt;
  return text;
}

HttpResponse list_aliases(const AppState& state) {
  auto* catalogue = catalogue_of(state);
  if (catalogue == nullptr) return radur::kernel_unavailable();
  const auto catalog = catalogue->model_catalog();
  Json aliases = Json::array();
  for (const auto& [alias, model] : catalog->aliases()) aliases.push_back(Json{{"alias", alias}, {"model_id", model}});
  const std::size_t total = aliases.size();
  return json_response(Json{{"aliases", std::move(aliases)}, {"total", total}});
}

HttpResponse create_alias(const AppState& state, const HttpRequest& request) {
  auto* catalogue = catalogue_of(state);
  if (catalogue == nullptr) return radur::kernel_unavailable();
  auto body = read_json_tree(request);
  if (!body) return std::move(body.error());
  const auto alias = text_member(*body, "alias");
  if (!alias) return to_response(ApiErrorResponse::bad_request("Missing required field: alias"));
  const auto model = text_member(*body, "model_id");
  if (!model) return to_response(ApiErrorResponse::bad_request("Missing required field: model_id"));
  bool created = false;
  catalogue->update_model_catalog([&](ModelCatalog& catalog) { created = catalog.add_alias(*alias, *model); });
  if (!created) return to_response(ApiErrorResponse::conflict(fmt::format("Alias '{}' already exists", *alias)));
  if (auto saved = catalogue->model_catalog()->save_aliases(aliases_file(state)); !saved) {
    core::log::event(Level::Warn, "Failed to persist aliases: " + saved.error());
    catalogue->update_model_catalog([&](ModelCatalog& catalog) { catalog.remove_alias(*alias); });
    return to_response(internal_scrub_text(saved.error()));
  }
  return json_response(Json{{"alias", core::to_lower(*alias)}, {"model_id", *model}, {"status", "created"}}, 201);
}

HttpResponse delete_alias(const AppState& state, const HttpRequest& request) {
  auto* catalogue = catalogue_of(state);
  if (catalogue == nullptr) return radur::kernel_unavailable();
  const std::string alias = percent_decode(request.param("alias").value_or(""));
  bool removed = false;
  std::optional<std::string> target;
  catalogue->update_model_catalog([&](ModelCatalog& catalog) {
    target = catalog.alias_target(alias);
    removed = catalog.remove_alias(alias);
  });
  if (!removed) return to_response(ApiErrorResponse::not_found(fmt::format("Alias '{}' not found", alias)));
  if (auto saved = catalogue->model_catalog()->save_aliases(aliases_file(state)); !saved) {
    core::log::event(Level::Warn, "Failed to persist aliases: " + saved.error());
    if (target) catalogue->update_model_catalog([&](ModelCatalog& catalog) { catalog.add_alias(alias, *target); });
    return to_response(internal_scrub_text(saved.error()));
  }
  return no_content();
}

// --- Custom models ---

std::filesystem::path custom_models_file(const AppState& state) {
  return state.kernel->home_dir() / "data" / "custom_models.json";
}

// The member `key` of a JSON object as a T when `fits` accepts its JSON
// type; none otherwise (a body that is no object has no members).
template <class T>
std::optional<T> typed_member(const Json& body, std::string_view key, bool (Json::*fits)() const noexcept) {
  if (!body.is_object()) return std::nullopt;
  const auto it = body.find(std::string(key));
  if (it == body.end() || !((*it).*fits)()) return std::nullopt;
  return it->get<T>();
}
std::optional<double> number_member(const Json& body, std::string_view key) {
  return typed_member<double>(body, key, &Json::is_number);
}
std::optional<std::uint64_t> count_member(const Json& body, std::string_view key) {
  return typed_member<std::uint64_t>(body, key, &Json::is_number_unsigned);
}
std::optional<bool> flag_member(const Json& body, std::string_view key) {
  return typed_member<bool>(body, key, &Json::is_boolean);
}
std::optional<std::string> string_member(const Json& body, std::string_view key) {
  return typed_member<std::string>(body, key, &Json::is_string);
}

types::Modality modality_of(const std::optional<std::string>& text) {
  using M = types::Modality;
  if (text == "image") return M::Image;
  if (text == "audio") return M::Audio;
  if (text == "video") return M::Video;
  if (text == "music") return M::Music;
  return M::Text;
}

types::ModelCatalogEntry custom_entry(const Json& body, std::string id, std::string default_provider) {
  types::ModelCatalogEntry entry;
  entry.provider = string_member(body, "provider").value_or(std::move(default_provider));
  entry.display_name = string_member(body, "display_name").value_or(id);
  entry.id = std::move(id);
  entry.tier = types::ModelTier::Custom;
  entry.modality = modality_of(string_member(body, "modality"));
  entry.context_window = count_member(body, "context_window").value_or(kCustomContextWindow);
  entry.max_output_tokens = count_member(body, "max_output_tokens").value_or(kCustomMaxOutputTokens);
  entry.input_cost_per_m = number_member(body, "input_cost_per_m").value_or(0.0);
  entry.output_cost_per_m = number_member(body, "output_cost_per_m").value_or(0.0);
  const auto currency = string_member(body, "currency");
  entry.currency = currency ? types::normalize_currency(*currency)
                            : (core::ascii_lower(entry.provider) == kOstrel ? "RUB" : "USD");
  entry.image_input_cost_per_m = number_member(body, "image_input_cost_per_m");
  entry.image_output_cost_per_m = number_member(body, "image_output_cost_per_m");
  entry.model_price = number_member(body, "model_price");
  entry.supports_tools = flag_member(body, "supports_tools").value_or(true);
  const auto vision = flag_member(body, "supports_vision");
  entry.supports_vision = vision.value_or(false);
  entry.vision_known = vision.has_value();
  entry.supports_streaming = flag_member(body, "supports_streaming").value_or(true);
  entry.supports_thinking = flag_member(body, "supports_thinking").value_or(false);
  entry.pricing_known = true;
  entry.limits_known = true;
  entry.reasoning_echo_policy = types::ReasoningEchoPolicy::None;
  return entry;
}

// The aliases that name `id` (letter case ignored).
std::vector<std::pair<std::string, std::string>> aliases_naming(const ModelCatalog& catalog, std::string_view id) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& [alias, model] : catalog.aliases()) {
    if (core::ascii_lower(model) == core::ascii_lower(id)) out.emplace_back(alias, model);
  }
  return out;
}

HttpResponse add_custom_model(const AppState& state, const HttpRequest& request) {
  auto* catalogue = catalogue_of(state);
  if (catalogue == nullptr) return radur::kernel_unavailable();
  auto body = read_json_tree(request);
  if (!body) return std::move(body.error());
  auto id = text_member(*body, "id");
  if (!id) return to_response(ApiErrorResponse::bad_request("Missing required field: id"));
  const types::ModelCatalogEntry entry =
      custom_entry(*body, *id, state.kernel->config_ref()->default_model.provider);
  if (auto valid = entry.validate(); !valid) return to_response(ApiErrorResponse::bad_request(valid.error()));
  bool added = false;
  catalogue->update_model_catalog([&](ModelCatalog& catalog) { added = catalog.add_custom_model(entry); });
  if (!added) {
    return to_response(ApiErrorResponse::conflict(
        fmt::format("Model '{}' already exists for provider '{}'", entry.id, entry.provider)));
  }
  if (auto saved = catalogue->model_catalog()->save_custom_models(custom_models_file(state)); !saved) {
    core::log::event(Level::Warn, "Failed to persist custom models: " + saved.error());
    catalogue->update_model_catalog([&](ModelCatalog& catalog) {
      const auto kept = aliases_naming(catalog, entry.id);
      catalog.remove_custom_model(entry.id, entry.provider);
      for (const auto& [alias, model] : kept) catalog.add_alias(alias, model);
    });
    return to_response(internal_scrub_text(saved.error()));
  }
  return json_response(Json{{"id", entry.id}, {"provider", entry.provider}, {"status", "added"}}, 201);
}

HttpResponse remove_custom_model(const AppState& state, const HttpRequest& request) {
  auto* catalogue = catalogue_of(state);
  if (catalogue == nullptr) return radur::kernel_unavailable();
  const std::string id = percent_decode(request.param("id").value_or(""));
  std::vector<std::pair<std::string, std::string>> kept_aliases;
  std::vector<types::ModelCatalogEntry> removed;
  catalogue->update_model_catalog([&](ModelCatalog& catalog) {
    kept_aliases = aliases_naming(catalog, id);
    removed = catalog.remove_custom_model(id, std::nullopt);
  });
  if (removed.empty()) return to_response(ApiErrorResponse::not_found(fmt::format("Custom model '{}' not found", id)));
  if (auto saved = catalogue->model_catalog()->save_custom_models(custom_models_file(state)); !saved) {
    core::log::event(Level::Warn, "Failed to persist custom models: " + saved.error());
    catalogue->update_model_catalog([&](ModelCatalog& catalog) {
      for (const auto& entry : removed) catalog.add_custom_model(entry);
      for (const auto& [alias, model] : kept_aliases) catalog.add_alias(alias, model);
    });
    return to_response(internal_scrub_text(saved.error()));
  }
  return no_content();
}

// The resolved profile catalogue with the router's switch and fallback
// profile, listed whether or not the router is on, so that an operator can
// review it before switching the router on. An unreadable profiles file is
// absorbed by the catalogue loader (builtin profiles and a warning).
HttpResponse list_model_router_profiles(const AppState& state, const HttpRequest&) {
  if (!state.kernel) return radur::kernel_unavailable();
  const auto config = state.kernel->config_ref();
  const auto& router = config->model_router;
  const auto catalog = runtime::catalog::ProfileCatalog::load_cached(config->home_dir, router.profiles_path);
  Json profiles = Json::array();
  for (const auto& profile : catalog.profiles) profiles.push_back(core::serde::to_json_value(profile));
  Json body = Json::object();
  body["enabled"] = router.enabled;
  body["default_profile"] = router.default_profile ? Json(*router.default_profile) : Json(nullptr);
  body["profiles"] = std::move(profiles);
  return json_response(body, 200);
}

}  // namespace

void register_model_routes(HandlerTable& table, const std::shared_ptr<AppState>& state) {
  add_state_handler(table, state, "/models", Method::Get, list_models);
  add_state_handler(table, state, "/models/{*id}", Method::Get, get_model);
  table.add("/models/aliases", Method::Get, [state](HttpRequest&) { return list_aliases(*state); });
  add_state_handler(table, state, "/models/aliases", Method::Post, create_alias);
  add_state_handler(table, state, "/models/aliases/{alias}", Method::Delete, delete_alias);
  add_state_handler(table, state, "/models/custom", Method::Post, add_custom_model);
  add_state_handler(table, state, "/models/custom/{*id}", Method::Delete, remove_custom_model);
  add_state_handler(table, state, "/model-router/profiles", Method::Get, list_model_router_profiles);
}

}  // namespace corvexa::api::routes::providers
