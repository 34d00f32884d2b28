#pragma once

// What the provider and model routes share: where a provider's key is read
// from, the checks of a provider name and the key variable derived from it,
// the probe of local and discovering providers (through a 60-second cache
// shared by every request), the provider summary row and the model row.
// None of them checks the caller's role; the probe cache is the only state.
//
// Threading: every function may run on any handler thread; the probe cache
// locks itself and holds no lock across a probe.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "api/http/message.h"
#include "api/server/app_state.h"
#include "core/json.h"
#include "kernel/api/catalogue_port.h"
#include "kernel/background/key_probe.h"
#include "kernel/background/provider_probe.h"
#include "runtime/catalog/model_catalog.h"
#include "types/model/model_overrides.h"

namespace corvexa::api::routes::providers {

// How long a probe result answers for its provider.
inline constexpr std::chrono::seconds kProbeCacheLifetime{60};
// The longest provider name a route takes (bytes), and the longest key
// variable derived from one.
inline constexpr std::size_t kMaxProviderNameBytes = 64;
inline constexpr std::size_t kMaxDerivedEnvVarBytes = 64;

// One probe of a provider as the routes show it.
struct ProviderProbe {
  kernel::background::ProbeResult result;
  std::string last_tested;  // RFC 3339, UTC
};

// Probe results by provider id, each answering for kProbeCacheLifetime from
// when it was stored. Thread-safe.
class ProbeCache {
 public:
  explicit ProbeCache(std::chrono::steady_clock::duration lifetime = kProbeCacheLifetime) : lifetime_(lifetime) {}
  std::optional<ProviderProbe> get(std::string_view provider) const;
  void put(const std::string& provider, ProviderProbe probe);

 private:
  struct Entry {
    std::chrono::steady_clock::time_point stored;
    ProviderProbe probe;
  };
  const std::chrono::steady_clock::duration lifetime_;
  mutable std::mutex mutex_;
  std::map<std::string, Entry, std::less<>> entries_;
};

// The client every probe and connectivity test shares: 3 s to connect, 8 s
// in all.
const core::http::HttpClient& probe_client();

// The cache of the server's state (one per server).
ProbeCache& probe_cache_of(const AppState& state);

// The catalogue port of the kernel, or null (the routes then answer 503).
kernel::CataloguePort* catalogue_of(const AppState& state);

// The body {"error": "Internal server error"} with 500, after the error
// line "provider operation failed" with the operation and the detail.
HttpResponse scrubbed_provider_error(std::string_view operation, std::string_view error);

// The message refusing a provider name, or none for a well-formed one
// (lower-case ASCII letters, digits and "-", 1 to 64 bytes).
std::optional<std::string> check_provider_name_shape(std::string_view name);
// The message refusing a key variable derived from a provider name, or none.
std::optional<std::string> check_derived_env_var(std::string_view name);

// The variable a provider's key lives in: the catalogue's non-blank
// `api_key_env` as recorded, else the name derived from the provider id.
// `derived` tells which.
struct KeyVariable {
  std::string name;
  bool derived = false;
};
KeyVariable provider_key_variable(const runtime::catalog::ModelCatalog& catalog, std::string_view provider);

// The provider's key: the one variable provider_key_variable names, when
// set, valid UTF-8 and not blank (answered untrimmed).
std::optional<std::string> provider_api_key(const types::ProviderInfo& provider);
bool provider_key_present(const types::ProviderInfo& provider);

// One figure for a provider's largest output: its default model's (else its
// first model's) `max_tokens` override, else that model's effective limit.
std::optional<std::uint64_t> provider_max_output_tokens(const runtime::catalog::ModelCatalog& catalog,
                                                        const types::ModelOverridesMap* overrides,
                                                        std::string_view provider);

// Whether a provider is probed: local or discovering, with a base URL.
bool is_probe_target(const types::ProviderInfo& provider);

// Blocking: the cached probe of the provider, or a new one (stored).
ProviderProbe probe_provider_cached(ProbeCache& cache, const std::string& provider, const std::string& base_url,
                                    const std::optional<std::string>& key);

// Blocking: probes every target of `listed` at once; results by position.
std::map<std::size_t, ProviderProbe> probe_providers(const std::vector<types::ProviderInfo>& listed,
                                                     ProbeCache& cache);

// The fifteen keys of a provider's row in the provider list.
Json provider_summary_row(const types::ProviderInfo& provider, const std::set<std::string>& suppressed,
                          const std::map<std::string, std::uint64_t>& max_output);

// Finishes a row with the provider's probe (if any): the probe keys, the
// merge of what it discovered into the catalogue, "auth_status" "missing"
// for an unreachable local provider, "is_local" for a local one.
void finish_row_with_probe(Json& row, const types::ProviderInfo& provider, const std::optional<ProviderProbe>& probe,
                           kernel::CataloguePort& catalogue, const types::FxConfig& fx);

// Takes the provider off the suppressed list and saves the list when it was
// on it (a failed save is logged).
void unsuppress_and_save(kernel::CataloguePort& catalogue, const std::string& provider,
                         const std::filesystem::path& suppressed_file);

// Records a key check's verdict (valid, refused) and the models it listed.
void record_key_verdict(kernel::CataloguePort& catalogue, const std::string& provider,
                        const kernel::background::KeyProbeOutcome& outcome);

// Merges the models a probe discovered into the catalogue (nothing when it
// found none).
void merge_probe_into_catalog(const ProviderProbe& probe, const std::string& provider,
                              kernel::CataloguePort& catalogue);

// The model row (24 keys) of the model list and detail.
Json model_row(const runtime::catalog::ModelCatalog& catalog, const types::ModelOverridesMap* overrides,
               const types::ModelCatalogEntry& entry);

// The probe's per-model records as the API shows them: "name" always, every
// other member only when the provider stated it ("capabilities" only when
// not empty), in the record's field order.
Json discovered_model_info_json(const std::vector<runtime::catalog::DiscoveredModelInfo>& records);

// The value, or JSON null when it is not finite.
Json finite_number(double value);

}  // namespace corvexa::api::routes::providers
