#include "kernel/send/model_selection.h"

#include <algorithm>
#include <set>

#include "core/env.h"
#include "core/log.h"
#include "core/serde/enum_codec.h"
#include "core/serde/json_value.h"
#include "core/serde/serde.h"
#include "core/text.h"
#include "runtime/catalog/model_lookup.h"
#include "runtime/catalog/model_router.h"
#include "runtime/catalog/profile_catalog.h"

namespace corvexa::kernel {

namespace {

using types::CorvexaError;
using Level = core::log::Level;

bool default_like(std::string_view text) { return text.empty() || text == "default"; }

// The keys a model section names itself: a further key of the default model
// under one of these names would be written twice.
const std::set<std::string, std::less<>>& model_section_keys() {
  static const std::set<std::string, std::less<>> keys = [] {
    types::ModelConfig probe;
    probe.context_window = 1;
    probe.max_output_tokens = 1;
    // Every optional key set, so that the writer names it.
    probe.sampling = {1u, 1.0F, 1.0F, 1.0F, 1.0F, 1u, 1.0F, 1.0F};
    std::set<std::string, std::less<>> out{"name", "router_override"};
    const Json written = core::serde::to_json_value(probe);
    for (const auto& [key, value] : written.items()) out.insert(key);
    return out;
  }();
  return keys;
}

bool same_ascii(std::string_view a, std::string_view b) { return core::ascii_lower(a) == core::ascii_lower(b); }

// Whether the key variable of `provider` is set (an empty value counts).
bool provider_key_present(const types::KernelConfig& config, std::string_view provider) {
  return core::env_get(config.resolve_api_key_env(provider)).has_value();
}

bool provider_reachable(const types::KernelConfig& config, const types::RadurManifest& manifest,
                        std::string_view provider) {
  if (provider == manifest.model.provider || runtime::catalog::is_local_provider(provider)) return true;
  const bool pooled = std::ranges::any_of(config.credential_pools,
                                          [&](const auto& pool) { return pool.provider == provider; });
  return pooled || provider_key_present(config, provider);
}

std::optional<RoutingRecord> route_by_tier(types::RadurManifest& manifest, std::string_view message,
                                           const types::KernelConfig& config, const runtime::catalog::ModelCatalog& catalog) {
  auto routing = manifest.routing ? manifest.routing : config.default_routing;
  if (!routing) return std::nullopt;
  // A tier model named by an alias runs as the catalogue's id.
  for (std::string* tier : {&routing->simple_model, &routing->medium_model, &routing->complex_model}) {
    if (const auto* entry = catalog.find_model(*tier); entry != nullptr && !tier->empty()) *tier = entry->id;
  }
  const std::string messages[] = {std::string(message)};
  const auto complexity = routing->tier_for_score(runtime::catalog::tier_complexity_score(messages));
  const std::string routed = routing->model_for(complexity);
  std::optional<std::string> provider;
  if (const auto* entry = catalog.find_model(routed)) {
    provider = entry->provider;
    if (entry->provider != manifest.model.provider && !provider_key_present(config, entry->provider)) {
      core::log::event(Level::Warn, "Model routing skipped — provider API key not configured, using default",
                       {{"radur", manifest.name}, {"routed_model", routed}, {"provider", entry->provider}});
      return std::nullopt;
    }
  }
  RoutingRecord record{routed, "tier:" + std::string(core::serde::name_of(complexity))};
  core::log::event(Level::Info, "Model routing applied",
                   {{"radur", manifest.name},
                    {"complexity", std::string(core::serde::name_of(complexity))},
                    {"routed_model", routed},
                    {"served_model", record.served_model},
                    {"routing_reason", record.routing_reason}});
  apply_tier_routed_model(manifest.model, routed, provider);
  return record;
}

}  // namespace

void inherit_default_model(types::ModelConfig& model, const types::DefaultModelConfig& fallback) {
  if (!default_like(model.provider) || !default_like(model.model)) return;
  if (!fallback.provider.empty()) model.provider = fallback.provider;
  if (!fallback.model.empty()) model.model = fallback.model;
  if (!fallback.api_key_env.empty() && !model.api_key_env) model.api_key_env = fallback.api_key_env;
  if (fallback.base_url && !model.base_url) model.base_url = fallback.base_url;
  for (const auto& [key, value] : fallback.extra_keys) {
    if (model_section_keys().contains(key)) continue;
    model.extra_params.try_emplace(key, core::serde::value_to_json(value));
  }
}

void clear_stale_provider_overrides(types::ModelConfig& model) {
  model.api_key_env.reset();
  model.base_url.reset();
  model.context_window.reset();
  model.max_output_tokens.reset();
  model.extra_params.clear();
}

void apply_routed_profile(types::ModelConfig& model, const types::ModelProfile& profile) {
  bool changed = false;
  if (profile.provider != model.provider) {
    clear_stale_provider_overrides(model);
    changed = true;
  } else {
    changed = profile.model != model.model;
  }
  model.provider = profile.provider;
  model.model = profile.model;
  if (changed) {
    model.context_window = profile.context_window;
    model.max_output_tokens = profile.max_output_tokens;
    return;
  }
  if (profile.context_window) model.context_window = profile.context_window;
  if (profile.max_output_tokens) model.max_output_tokens = profile.max_output_tokens;
}

void apply_tier_routed_model(types::ModelConfig& model, std::string model_id,
                             const std::optional<std::string>& provider) {
  model.model = std::move(model_id);
  if (provider && *provider != model.provider) {
    clear_stale_provider_overrides(model);
    model.provider = *provider;
  }
}

std::optional<types::ModelProfile> route_to_profile(const types::RadurManifest& manifest, std::string_view message,
                                                    const types::KernelConfig& config,
                                                    const runtime::catalog::ModelCatalog& catalog) {
  const auto& router = config.model_router;
  if (!router.enabled || manifest.model.mode != types::ModelMode::Flexible) return std::nullopt;
  const std::string lowered = core::to_lower(message);
  const float score = runtime::catalog::estimate_complexity(lowered);
  const auto profiles = runtime::catalog::ProfileCatalog::load_cached(config.home_dir, router.profiles_path);
  auto match = runtime::catalog::match_profile(profiles, manifest.model.router_override, runtime::catalog::word_set(lowered), score,
                                      router.complexity_threshold, router.default_profile);
  const std::string decision(runtime::catalog::route_decision_name(match.decision));
  if (!match.profile) {
    core::log::event(Level::Debug, "Profile routing declined — keeping the agent's own model",
                     {{"radur", manifest.name}, {"decision", decision}, {"complexity", score}});
    return std::nullopt;
  }
  types::ModelProfile profile = std::move(*match.profile);
  const auto* entry = runtime::catalog::find_model_for_manifest(catalog, profile.provider, profile.model);
  if (entry != nullptr && same_ascii(entry->provider, profile.provider)) {
    profile.model = entry->id;
  } else if (!runtime::catalog::is_local_provider(profile.provider) && catalog.get_provider(profile.provider) != nullptr) {
    core::log::event(Level::Warn,
                     "Profile routing skipped — the catalog lists this provider and does not know this model id; "
                     "using the agent's own model",
                     {{"radur", manifest.name},
                      {"profile", profile.name},
                      {"provider", profile.provider},
                      {"unresolved_model", profile.model}});
    return std::nullopt;
  }
  if (!provider_reachable(config, manifest, profile.provider)) {
    core::log::event(Level::Warn, "Profile routing skipped — provider API key not configured, using the agent's own model",
                     {{"radur", manifest.name}, {"profile", profile.name}, {"provider", profile.provider}});
    return std::nullopt;
  }
  core::log::event(Level::Info, "Profile routing applied",
                   {{"radur", manifest.name},
                    {"profile", profile.name},
                    {"provider", profile.provider},
                    {"model", profile.model},
                    {"complexity", score},
                    {"decision", decision}});
  return profile;
}

std::optional<RoutingRecord> apply_model_selection(types::RadurManifest& manifest, std::string_view message,
                                                   const types::KernelConfig& config,
                                                   const runtime::catalog::ModelCatalog& catalog) {
  if (config.mode == types::KernelMode::Stable) {
    if (!manifest.pinned_model) return std::nullopt;
    core::log::event(Level::Info, "Stable mode: using pinned model",
                     {{"radur", manifest.name}, {"pinned_model", *manifest.pinned_model}});
    manifest.model.model = *manifest.pinned_model;
    return std::nullopt;
  }
  if (auto profile = route_to_profile(manifest, message, config, catalog)) {
    apply_routed_profile(manifest.model, *profile);
    RoutingRecord record{manifest.model.model, "profile:" + profile->name};
    core::log::event(Level::Info, "Model routing applied",
                     {{"radur", manifest.name},
                      {"profile", profile->name},
                      {"served_model", record.served_model},
                      {"routing_reason", record.routing_reason}});
    return record;
  }
  return route_by_tier(manifest, message, config, catalog);
}

std::expected<void, CorvexaError> apply_session_model_override_to_manifest(types::RadurManifest& manifest,
                                                                           std::string_view override_) {
  if (override_.empty()) return std::unexpected(CorvexaError::invalid_input("model_override must not be empty"));
  std::string provider = manifest.model.provider;
  std::string model(override_);
  if (const auto slash = override_.find('/'); slash != std::string_view::npos) {
    provider = std::string(override_.substr(0, slash));
    model = std::string(override_.substr(slash + 1));
    if (provider.empty()) {
      return std::unexpected(
          CorvexaError::invalid_input("model_override provider must not be empty (got '/model' form)"));
    }
    if (model.empty()) {
      return std::unexpected(
          CorvexaError::invalid_input("model_override model must not be empty (got 'provider/' form)"));
    }
  }
  if (provider != manifest.model.provider || model != manifest.model.model) manifest.model.context_window.reset();
  manifest.model.provider = std::move(provider);
  manifest.model.model = std::move(model);
  return {};
}

}  // namespace corvexa::kernel
