#include "api/routes/providers/provider_helpers.h"

#include <cmath>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "api/http/json_body.h"
#include "core/env.h"
#include "core/http/http_client.h"
#include "core/log.h"
#include "core/serde/serde.h"
#include "core/text.h"
#include "core/time.h"
#include "kernel/api/kernel_ports.h"
#include "llm/openai/provider_table.h"
#include "runtime/catalog/effective_limits.h"

namespace corvexa::api::routes::providers {

namespace {

using runtime::catalog::ModelCatalog;

bool blank(std::string_view text) { return core::trim_white_space(text).empty(); }

}  // namespace

const core::http::HttpClient& probe_client() {
  static const core::http::HttpClient client(kernel::background::probe_client_options());
  return client;
}

std::optional<ProviderProbe> ProbeCache::get(std::string_view provider) const {
  std::lock_guard lock(mutex_);
  const auto it = entries_.find(provider);
  if (it == entries_.end() || std::chrono::steady_clock::now() - it->second.stored >= lifetime_) return std::nullopt;
  return it->second.probe;
}

void ProbeCache::put(const std::string& provider, ProviderProbe probe) {
  std::lock_guard lock(mutex_);
  entries_.insert_or_assign(provider, Entry{std::chrono::steady_clock::now(), std::move(probe)});
}

ProbeCache& probe_cache_of(const AppState& state) {
  std::call_once(state.probe_cache_once, [&] { state.probe_cache = std::make_shared<ProbeCache>(); });
  return *state.probe_cache;
}

kernel::CataloguePort* catalogue_of(const AppState& state) {
  return state.kernel ? state.kernel->ports().catalogue.get() : nullptr;
}

HttpResponse scrubbed_provider_error(std::string_view operation, std::string_view error) {
  core::log::event(core::log::Level::Error, "provider operation failed",
                   {{"operation", std::string(operation)}, {"error", std::string(error)}});
  return json_response(Json{{"error", "Internal server error"}}, 500);
}

std::optional<std::string> check_provider_name_shape(std::string_view name) {
  if (name.empty()) return "provider name must not be empty";
  if (name.size() > kMaxProviderNameBytes) {
    return fmt::format("provider name too long: {} chars exceeds 64-char cap", name.size());
  }
  for (const char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) {
      return "provider name contains invalid characters (allowed: [a-z0-9-])";
    }
  }
  return std::nullopt;
}

std::optional<std::string> check_derived_env_var(std::string_view name) {
  if (name.size() > kMaxDerivedEnvVarBytes) {
    return fmt::format("derived env var name too long: {} chars exceeds 64-char cap", name.size());
  }
  if (!name.ends_with("_API_KEY")) return "derived env var name must end with _API_KEY";
  if (name.empty() || !(name.front() >= 'A' && name.front() <= 'Z')) {
    return "derived env var name must start with an uppercase ASCII letter";
  }
  for (const char c : name) {
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) {
      return "derived env var name contains invalid characters (allowed: [A-Z0-9_])";
    }
  }
  return std::nullopt;
}

KeyVariable provider_key_variable(const ModelCatalog& catalog, std::string_view provider) {
  const auto* info = catalog.get_provider(provider);
  if (info != nullptr && !blank(info->api_key_env)) return {info->api_key_env, false};
  return {types::default_api_key_env(provider), true};
}

std::optional<std::string> provider_api_key(const types::ProviderInfo& provider) {
  const std::string variable = blank(provider.api_key_env) ? types::default_api_key_env(provider.id) : provider.api_key_env;
  auto value = core::env_get(variable);
  if (!value || blank(*value)) return std::nullopt;
  return value;
}

bool provider_key_present(const types::ProviderInfo& provider) { return provider_api_key(provider).has_value(); }

std::optional<std::uint64_t> provider_max_output_tokens(const ModelCatalog& catalog,
                                                        const types::ModelOverridesMap* overrides,
                                                        std::string_view provider) {
  const auto models = catalog.models_by_provider(provider);
  if (models.empty()) return std::nullopt;
  const types::ModelCatalogEntry* chosen = models.front();
  if (const auto wanted = catalog.default_model_for_provider(provider)) {
    for (const auto* model : models) {
      if (model->id == *wanted) {
        chosen = model;
        break;
      }
    }
  }
  if (overrides != nullptr) {
    const auto it = overrides->find(chosen->provider + ":" + chosen->id);
    if (it != overrides->end() && it->second.max_tokens) return *it->second.max_tokens;
  }
  return runtime::catalog::effective_limits_for_manifest(catalog, chosen->provider, chosen->id, overrides)
      .max_output_tokens;
}

bool is_probe_target(const types::ProviderInfo& provider) {
  return (runtime::catalog::is_local_provider(provider.id) || provider.discover_models) && !provider.base_url.empty();
}

ProviderProbe probe_provider_cached(ProbeCache& cache, const std::string& provider, const std::string& base_url,
                                    const std::optional<std::string>& key) {
  if (auto cached = cache.get(provider)) return std::move(*cached);
  ProviderProbe probe;
  probe.result = kernel::background::probe_provider(probe_client(), provider, base_url, key);
  // Stamped once the answer is in, as the dashboard shows when it was asked.
  probe.last_tested = core::format_rfc3339_offset(core::now_utc());
  cache.put(provider, probe);
  return probe;
}

std::map<std::size_t, ProviderProbe> probe_providers(const std::vector<types::ProviderInfo>& listed,
                                                     ProbeCache& cache) {
  std::vector<std::size_t> targets;
  for (std::size_t i = 0; i < listed.size(); ++i) {
    if (is_probe_target(listed[i])) targets.push_back(i);
  }
  std::vector<ProviderProbe> results(targets.size());
  {
    std::vector<std::jthread> probes;
    probes.reserve(targets.size());
    for (std::size_t t = 0; t < targets.size(); ++t) {
      probes.emplace_back([&, t] {
        const auto& provider = listed[targets[t]];
        results[t] = probe_provider_cached(cache, provider.id, provider.base_url, provider_api_key(provider));
      });
    }
  }  // every probe joins here
  std::map<std::size_t, ProviderProbe> out;
  for (std::size_t t = 0; t < targets.size(); ++t) out.emplace(targets[t], std::move(results[t]));
  return out;
}

Json provider_summary_row(const types::ProviderInfo& provider, const std::set<std::string>& suppressed,
                          const std::map<std::string, std::uint64_t>& max_output) {
  const auto format = llm::openai::provider_api_format(provider.id);
  const auto max = max_output.find(provider.id);
  Json row = Json::object();
  row["id"] = provider.id;
  row["display_name"] = provider.display_name;
  row["auth_status"] = std::string(types::display_name(provider.auth_status));
  row["model_count"] = provider.model_count;
  row["key_required"] = provider.key_required;
  row["api_key_env"] = provider.api_key_env;
  row["base_url"] = provider.base_url;
  row["proxy_url"] = provider.proxy_url ? Json(*provider.proxy_url) : Json();
  row["media_capabilities"] = provider.media_capabilities;
  row["is_custom"] = provider.is_custom;
  row["suppressed"] = suppressed.contains(provider.id);
  row["is_coding_radur"] = format.has_value() && llm::openai::is_coding_agent(*format);
  row["max_output_tokens"] = max == max_output.end() ? Json() : Json(max->second);
  row["discover_models"] = provider.discover_models;
  row["key_present"] = provider_key_present(provider);
  return row;
}

void unsuppress_and_save(kernel::CataloguePort& catalogue, const std::string& provider,
                         const std::filesystem::path& suppressed_file) {
  catalogue.update_model_catalog([&](ModelCatalog& catalog) {
    if (!catalog.unsuppress_provider(provider)) return;
    if (auto saved = catalog.save_suppressed(suppressed_file); !saved) {
      core::log::event(core::log::Level::Warn, "Failed to persist suppressed providers: " + saved.error());
    }
  });
}

void record_key_verdict(kernel::CataloguePort& catalogue, const std::string& provider,
                        const kernel::background::KeyProbeOutcome& outcome) {
  catalogue.update_model_catalog([&](ModelCatalog& catalog) {
    if (outcome.valid) {
      catalog.set_provider_auth_status(provider, *outcome.valid ? types::AuthStatus::ValidatedKey
                                                                : types::AuthStatus::InvalidKey);
    }
    if (outcome.models_listed) catalog.set_provider_available_models(provider, outcome.model_ids);
  });
}

void merge_probe_into_catalog(const ProviderProbe& probe, const std::string& provider,
                              kernel::CataloguePort& catalogue) {
  if (probe.result.models.empty()) return;
  catalogue.update_model_catalog(
      [&](ModelCatalog& catalog) { catalog.merge_discovered_models(provider, probe.result.discovered_model_info); });
}

void finish_row_with_probe(Json& row, const types::ProviderInfo& provider, const std::optional<ProviderProbe>& probe,
                           kernel::CataloguePort& catalogue, const types::FxConfig& fx) {
  const bool local = runtime::catalog::is_local_provider(provider.id);
  if (!probe) {
    if (local) row["is_local"] = true;
    return;
  }
  const auto& result = probe->result;
  if (local) row["is_local"] = true;
  row["reachable"] = result.reachable;
  row["latency_ms"] = result.latency_ms;
  if (!result.models.empty()) {
    row["discovered_models"] = result.models;
    if (!result.discovered_model_info.empty()) {
      row["discovered_model_info"] = discovered_model_info_json(result.discovered_model_info);
    }
    catalogue.update_model_catalog([&](ModelCatalog& catalog) {
      catalog.apply_fx(fx);
      catalog.merge_discovered_models(provider.id, result.discovered_model_info);
    });
  }
  if (result.error_message) row["error_message"] = *result.error_message;
  row["last_tested"] = probe->last_tested;
  if (!result.reachable && local) row["auth_status"] = "missing";
}

Json discovered_model_info_json(const std::vector<runtime::catalog::DiscoveredModelInfo>& records) {
  Json out = Json::array();
  for (const auto& record : records) {
    Json row = Json::object();
    row["name"] = record.name;
    const auto put = [&row](const char* key, const auto& value) {
      if (value) row[key] = *value;
    };
    put("parameter_size", record.parameter_size);
    put("quantization_level", record.quantization_level);
    put("family", record.family);
    put("families", record.families);
    put("size", record.size);
    if (!record.capabilities.empty()) row["capabilities"] = record.capabilities;
    put("context_window", record.context_window);
    put("max_output_tokens", record.max_output_tokens);
    put("supports_vision", record.supports_vision);
    put("supports_function_calling", record.supports_function_calling);
    put("input_cost_per_m", record.input_cost_per_m);
    put("output_cost_per_m", record.output_cost_per_m);
    out.push_back(std::move(row));
  }
  return out;
}

Json finite_number(double value) { return std::isfinite(value) ? Json(value) : Json(); }

Json model_row(const ModelCatalog& catalog, const types::ModelOverridesMap* overrides,
               const types::ModelCatalogEntry& entry) {
  const auto limits = runtime::catalog::effective_limits_for_manifest(catalog, entry.provider, entry.id, overrides);
  const auto capabilities = ModelCatalog::effective_capabilities(entry, overrides);
  const auto optional_price = [](const std::optional<double>& value) {
    return value ? finite_number(*value) : Json();
  };
  Json row = Json::object();
  row["id"] = entry.id;
  row["display_name"] = entry.display_name;
  row["provider"] = entry.provider;
  row["tier"] = core::serde::to_json_value(entry.tier);
  row["modality"] = core::serde::to_json_value(entry.modality);
  row["context_window"] = limits.context_window.value_or(0);
  row["max_output_tokens"] = limits.max_output_tokens.value_or(0);
  row["input_cost_per_m"] = finite_number(entry.input_cost_per_m);
  row["output_cost_per_m"] = finite_number(entry.output_cost_per_m);
  row["currency"] = entry.currency;
  row["pricing_known"] = entry.pricing_known;
  row["limits_known"] = entry.limits_known;
  row["vision_support"] = std::string(runtime::catalog::display_name(ModelCatalog::vision_support(entry, overrides)));
  row["image_input_cost_per_m"] = optional_price(entry.image_input_cost_per_m);
  row["image_output_cost_per_m"] = optional_price(entry.image_output_cost_per_m);
  row["model_price"] = optional_price(entry.model_price);
  row["supports_tools"] = capabilities.supports_tools;
  row["supports_vision"] = capabilities.supports_vision;
  row["supports_streaming"] = capabilities.supports_streaming;
  row["supports_thinking"] = capabilities.supports_thinking;
  row["capabilities_catalog"] = Json{{"supports_tools", entry.supports_tools},
                                     {"supports_vision", entry.supports_vision},
                                     {"supports_streaming", entry.supports_streaming},
                                     {"supports_thinking", entry.supports_thinking}};
  row["limits_catalog"] =
      Json{{"context_window", entry.context_window}, {"max_output_tokens", entry.max_output_tokens}};
  row["aliases"] = entry.aliases;
  row["available"] = catalog.entry_available(entry);
  return row;
}

}  // namespace corvexa::api::routes::providers
