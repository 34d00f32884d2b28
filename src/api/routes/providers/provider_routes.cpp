#include "api/routes/providers/provider_routes.h"

#include <utility>

#include "api/errors/api_error.h"
#include "api/http/error_body.h"
#include "api/http/json_body.h"
#include "api/routes/providers/copilot_oauth_routes.h"
#include "api/routes/providers/gateway_catalogs.h"
#include "api/routes/providers/openrouter_catalog.h"
#include "api/routes/providers/pending_ostrel_keys.h"
#include "api/routes/providers/provider_helpers.h"
#include "api/routes/radur/radur_helpers.h"
#include "api/server/api_files.h"

namespace corvexa::api::routes::providers {

namespace {

using runtime::catalog::ModelCatalog;

// What rows of a provider list are built from, read from one snapshot.
struct ListedProviders {
  std::vector<types::ProviderInfo> providers;
  std::set<std::string> suppressed;
  std::map<std::string, std::uint64_t> max_output;
};

ListedProviders listed_providers(kernel::CataloguePort& catalogue) {
  const auto catalog = catalogue.model_catalog();
  const auto overrides = catalogue.model_overrides()->snapshot();
  ListedProviders out;
  out.providers = catalog->providers();
  for (const auto& provider : out.providers) {
    if (catalog->is_suppressed(provider.id)) out.suppressed.insert(provider.id);
    if (auto max = provider_max_output_tokens(*catalog, overrides.get(), provider.id)) {
      out.max_output.emplace(provider.id, *max);
    }
  }
  return out;
}

// A connectivity test younger than this shows in the provider list.
constexpr std::chrono::seconds kTestResultFreshness{600};

void overlay_test_result(const AppState& state, const std::string& provider, Json& row) {
  std::lock_guard lock(state.provider_tests_lock);
  const auto it = state.provider_tests.find(provider);
  if (it == state.provider_tests.end()) return;
  const auto age = std::chrono::steady_clock::now() - it->second.at;
  if (age >= kTestResultFreshness) return;
  if (!row.contains("latency_ms") || row["latency_ms"].is_null()) row["latency_ms"] = it->second.latency_ms;
  row["last_tested"] = it->second.last_tested;
  row["reachable"] = it->second.ok;
}

}  // namespace

std::optional<Json> providers_snapshot(const AppState& state) {
  auto* catalogue = catalogue_of(state);
  if (catalogue == nullptr) return std::nullopt;
  openrouter_catalog::refresh_if_missing_in_background(state.kernel->ports().catalogue);
  tovrinet_catalog::refresh_if_missing_in_background(state.kernel->ports().catalogue);
  ostrel_catalog::refresh_if_missing_in_background(state.kernel->ports().catalogue);
  const auto listed = listed_providers(*catalogue);
  auto probes = probe_providers(listed.providers, probe_cache_of(state));
  const auto config = state.kernel->config_ref();
  Json rows = Json::array();
  for (std::size_t i = 0; i < listed.providers.size(); ++i) {
    const auto& provider = listed.providers[i];
    Json row = provider_summary_row(provider, listed.suppressed, listed.max_output);
    if (!provider.regions.empty()) {
      Json regions = Json::object();
      for (const auto& [name, region] : provider.regions) {
        regions[name] = Json{{"base_url", region.base_url},
                             {"api_key_env", region.api_key_env ? Json(*region.api_key_env) : Json()}};
      }
      row["regions"] = std::move(regions);
      if (const auto active = config->provider_regions.find(provider.id); active != config->provider_regions.end()) {
        row["active_region"] = active->second;
      }
    }
    const auto probe = probes.find(i);
    finish_row_with_probe(row, provider,
                          probe == probes.end() ? std::nullopt : std::optional<ProviderProbe>(probe->second),
                          *catalogue, config->fx);
    overlay_test_result(state, provider.id, row);
    rows.push_back(std::move(row));
  }
  return rows;
}

namespace {

HttpResponse list_providers(const AppState& state) {
  auto rows = providers_snapshot(state);
  if (!rows) return radur::kernel_unavailable();
  const std::size_t total = rows->size();
  return json_response(Json{{"providers", std::move(*rows)}, {"total", total}});
}

HttpResponse get_provider(const AppState& state, const HttpRequest& request) {
  auto* catalogue = catalogue_of(state);
  if (catalogue == nullptr) return radur::kernel_unavailable();
  const std::string id = percent_decode(request.param("name").value_or(""));
  if (id == "openrouter") (void)openrouter_catalog::refresh_if_stale(*catalogue);
  if (id == "tovrinet") (void)tovrinet_catalog::refresh_if_stale(*catalogue);
  if (id == "ostrel") (void)ostrel_catalog::refresh_if_stale(*catalogue);
  const auto catalog = catalogue->model_catalog();
  const auto overrides = catalogue->model_overrides()->snapshot();
  const auto* found = catalog->get_provider(id);
  if (found == nullptr) return to_response(ApiErrorResponse::not_found("Provider '" + id + "' not found"));
  const types::ProviderInfo provider = *found;
  const auto max = provider_max_output_tokens(*catalog, overrides.get(), id);
  Json models = Json::array();
  for (const auto* entry : catalog->models_by_provider(id)) {
    Json row = model_row(*catalog, overrides.get(), *entry);
    // The detail's rows describe the model alone.
    row.erase("provider");
    row.erase("aliases");
    row.erase("available");
    models.push_back(std::move(row));
  }
  // The summary row's keys, less those a detail does not carry, with the
  // models after the proxy.
  std::map<std::string, std::uint64_t> max_output;
  if (max) max_output.emplace(provider.id, *max);
  Json body = provider_summary_row(provider, {}, max_output);
  for (const auto* key : {"media_capabilities", "is_custom", "suppressed", "is_coding_radur"}) body.erase(key);
  Json tail = Json::object();
  for (const auto* key : {"max_output_tokens", "discover_models", "key_present"}) {
    tail[key] = std::move(body[key]);
    body.erase(key);
  }
  body["models"] = std::move(models);
  for (auto& [key, value] : tail.items()) body[key] = std::move(value);
  std::optional<ProviderProbe> probe;
  if (is_probe_target(provider)) {
    probe = probe_provider_cached(probe_cache_of(state), provider.id, provider.base_url, provider_api_key(provider));
  }
  finish_row_with_probe(body, provider, probe, *catalogue, state.kernel->config_ref()->fx);
  return json_response(body);
}

}  // namespace

void register_provider_routes(HandlerTable& table, const std::shared_ptr<AppState>& state) {
  table.add("/providers", Method::Get, [state](HttpRequest&) { return list_providers(*state); });
  add_state_handler(table, state, "/providers/{name}", Method::Get, get_provider);
  // Nothing in this daemon offers gateway keys for picking yet, so the list
  // stays empty until a writer fills this store.
  register_pending_ostrel_key_routes(table, std::make_shared<PendingOstrelKeys>());
  register_copilot_oauth_routes(table, state);
}

}  // namespace corvexa::api::routes::providers
