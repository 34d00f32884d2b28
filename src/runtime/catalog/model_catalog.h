#pragma once

// The model catalogue as far as the kernel needs it today: every provider
// and model that the provider catalogue files under the home directory
// describe, the aliases file and the operator's suppressed providers, with
// the look-ups by name that pricing, limits, vision and credential checks
// use. A plain value; readers share it through a snapshot and never change
// it.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/time.h"
#include "types/model/currency.h"
#include "types/model/model_catalog_entry.h"
#include "types/model/model_overrides.h"
#include "types/model/provider_catalog.h"

namespace corvexa::runtime::catalog {

// Whether a model can see images, as the catalogue knows it.
enum class VisionSupport : std::uint8_t { Supported, Unsupported, Unknown };

// The largest suppressed-providers file read; a larger one counts as absent.
inline constexpr std::size_t kMaxSuppressedProvidersFileBytes = 1024 * 1024;

// Reads an environment variable: its value when set and valid UTF-8.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;
// Whether a command-line provider's tool can be used on this machine.
using CliProbe = std::function<bool(std::string_view provider)>;

// The providers served by a local command-line tool, never by a key.
bool is_cli_provider(std::string_view id);
// The providers that run on this machine and answer over HTTP (letter case
// ignored).
bool is_local_provider(std::string_view id);

// The ids of a suppressed-providers file (a JSON array of texts); empty when
// the file is missing, larger than the limit or not such an array.
std::vector<std::string> read_suppressed_providers(const std::filesystem::path& file);

// A model's four capability flags after the operator's overrides.
struct EffectiveCapabilities {
  bool supports_tools = false;
  bool supports_vision = false;
  bool supports_streaming = false;
  bool supports_thinking = false;
};

// One provider catalogue file's text and the label its log lines show.
struct CatalogSource {
  std::string text;
  std::string label;
};

// How long a provider's live model list counts as fresh.
inline constexpr std::chrono::seconds kLiveModelListFreshness{900};

class ModelCatalog {
 public:
  ModelCatalog() = default;

  // The catalogue of `<home>/providers/*.toml` (in listing order) and
  // `<home>/aliases.toml`; unreadable files are skipped. Never fails.
  static ModelCatalog from_home(const std::filesystem::path& home);
  // Files in order: a file that does not parse is logged and skipped whole;
  // an entry without a provider takes its file's; an entry that fails its
  // own check is logged and dropped. The aliases text, when it parses, maps
  // lower-cased aliases to model ids.
  static ModelCatalog from_sources(const std::vector<CatalogSource>& sources,
                                   std::optional<std::string_view> aliases_text);

  // The entry for `name`, ignoring letter case: by id (an operator's custom
  // entry first, else the first match), then by display name, then through
  // the aliases to the first entry with that exact id. Null when nothing
  // matches.
  const types::ModelCatalogEntry* find_model(std::string_view name) const;

  const std::vector<types::ModelCatalogEntry>& models() const { return models_; }
  void add_model(types::ModelCatalogEntry entry);
  void add_alias(std::string_view alias, std::string model_id);

  // Providers in the order their files were read; ids are unique. A later
  // file naming a known provider fills in what it states (non-empty texts,
  // a non-empty region map or capability list); a key stays required only
  // while every file requires it.
  const std::vector<types::ProviderInfo>& providers() const { return providers_; }
  // The provider whose id is exactly `id`, or null.
  const types::ProviderInfo* get_provider(std::string_view id) const;
  void add_provider(types::ProviderInfo provider);

  // The operator's suppressed providers, from a JSON array of ids in
  // `file` (`<home>/data/suppressed_providers.json`). A missing, unreadable
  // or malformed file leaves the set empty.
  void load_suppressed(const std::filesystem::path& file);
  void suppress_provider(std::string id) { suppressed_.insert(std::move(id)); }
  bool is_suppressed(std::string_view id) const { return suppressed_.contains(std::string(id)); }

  // Decides every provider's credential state from the environment, the
  // command-line tools present and the suppressions. The managed relay entry
  // keeps the state it was given; a local provider keeps a state its probe
  // set; a key-less provider without a URL keeps its state.
  void detect_auth(const EnvLookup& env, const CliProbe& cli_available);
  // Records a verdict for the provider with exactly this id; an unknown id
  // changes nothing.
  void set_provider_auth_status(std::string_view id, types::AuthStatus status);

  // The providers a probe of local servers asks, in provider order: (id,
  // base URL) of each local provider or one that discovers its models, with
  // a base URL, not suppressed.
  std::vector<std::pair<std::string, std::string>> local_provider_probe_targets() const;
  // Merges the model ids a server listed into the provider's models: its
  // live listing becomes `ids`. An id the catalogue holds for that provider
  // (letter case ignored) keeps its entry, and on a cloud provider an entry
  // priced in another currency than the provider bills in takes its curated
  // peer's list prices in that currency (types::find_curated_cloud_peer). An
  // id it does not hold is added: on a cloud provider from its curated peer
  // (tier, display name, limits, list prices converted with the rates of
  // apply_fx) or as a balanced model of unknown prices and limits; on a
  // local runtime as a free local model named "<id> (<provider>)". An
  // unknown provider changes nothing.
  void merge_discovered_models(std::string_view provider, const std::vector<std::string>& ids,
                               core::Timestamp fetched_at = core::now_utc());
  // Records the models a provider listed as its live list, fetched at
  // `fetched_at`; its catalogue entries stay as they are. An unknown
  // provider changes nothing.
  void set_provider_available_models(std::string_view provider, std::vector<std::string> ids,
                                     core::Timestamp fetched_at = core::now_utc());
  // Whether the provider's live model list is missing or was fetched
  // kLiveModelListFreshness or longer before `now`.
  bool live_provider_models_are_stale(std::string_view provider, core::Timestamp now = core::now_utc()) const;
  // Whether `model`, with or without the "<provider>/" prefix, is one of the
  // provider's catalogue models (by id, letter case ignored) or on its live
  // list (exactly).
  bool is_model_available(std::string_view provider, std::string_view model) const;

  // Keeps `fx` as the catalogue's exchange rates and re-expresses every
  // entry's list prices in its provider's billing currency: an entry priced
  // in another currency, or of unknown prices, takes its curated peer's
  // prices converted into that currency (zero and unknown when no peer or
  // rate serves); an entry already priced in it is left as it is.
  void apply_fx(const types::FxConfig& fx);

  // Whether a model sees images: the operator's override when it states
  // one, else the entry's own flag when that is known, else unknown; a
  // model the catalogue does not know is unknown.
  // Each flag: the override's when it states one, else the entry's.
  static EffectiveCapabilities effective_capabilities(const types::ModelCatalogEntry& entry,
                                                      const types::ModelOverridesMap* overrides);
  static VisionSupport vision_support(const types::ModelCatalogEntry& entry,
                                      const types::ModelOverridesMap* overrides);
  VisionSupport vision_support_for(std::string_view model, const types::ModelOverridesMap* overrides) const;

 private:
  void recount_models(std::string_view provider);

  std::vector<types::ModelCatalogEntry> models_;
  std::unordered_map<std::string, std::string> aliases_;  // lower-cased alias to model id
  std::vector<types::ProviderInfo> providers_;
  std::set<std::string, std::less<>> suppressed_;
  // When each provider's live list was last fetched.
  std::unordered_map<std::string, core::Timestamp> live_fetched_at_;
  types::FxConfig fx_;
};

// List prices for a discovered model from its curated peer, in `currency`.
struct DiscoveredListPrices {
  double input_cost_per_m = 0.0;
  double output_cost_per_m = 0.0;
  bool known = false;
};
// The peer's two prices in `currency` (normalised; converted with `fx` when
// the peer is priced in another one); zero and unknown without a peer, for a
// peer whose prices are unknown, or when `fx` has no rate for the
// conversion.
DiscoveredListPrices discovered_list_prices(const types::ModelCatalogEntry* peer, std::string_view currency,
                                            const types::FxConfig& fx);

// The text the API shows for a vision answer: "supported", "unsupported"
// or "unknown".
std::string_view display_name(VisionSupport support);

}  // namespace corvexa::runtime::catalog
