#pragma once

// The model catalogue as far as the kernel needs it today: every provider
// and model that the provider catalogue files under the home directory
// describe, the aliases file and the operator's suppressed providers, with
// the look-ups by name that pricing, limits, vision and credential checks
// use. A plain value; readers share it through a snapshot and never change
// it.

#include <chrono>
#include <expected>
#include <map>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <span>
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

struct DiscoveredModelInfo;

// A provider's model list as one fetch gave it: the ids it reported and the
// catalogue entries built from the same answer.
struct ProviderModelSnapshot {
  std::vector<std::string> model_ids;
  std::vector<types::ModelCatalogEntry> entries;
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
  // The provider's entries in catalogue order (exact provider id).
  std::vector<const types::ModelCatalogEntry*> models_by_provider(std::string_view provider) const;

  // --- Aliases (lower-cased alias to model id, kept as given) ---
  const std::map<std::string, std::string, std::less<>>& aliases() const { return aliases_; }
  // Adds the lower-cased alias; false, with nothing changed, when it is
  // already taken.
  bool add_alias(std::string_view alias, std::string model_id);
  // Removes the lower-cased alias; whether it was there.
  bool remove_alias(std::string_view alias);
  // The model id the lower-cased alias names, or none.
  std::optional<std::string> alias_target(std::string_view alias) const;
  // Writes every alias as `[aliases]` of a TOML document, replacing the
  // file's content: "Failed to write aliases file: ..." on failure.
  std::expected<void, std::string> save_aliases(const std::filesystem::path& file) const;

  // --- Custom models (tier "custom", kept in data/custom_models.json) ---
  // False, with nothing changed, when an entry (built-in or custom) of the
  // same id and provider (letter case ignored) exists. Otherwise the entry's
  // own aliases that are still free name it, it is appended and its
  // provider recounted.
  bool add_custom_model(types::ModelCatalogEntry entry);
  // Removes every custom entry of `id` (and of `provider` when given), both
  // letter case ignored, recounts their providers and, when no entry keeps
  // the id, drops their own aliases still naming it. The removed entries.
  std::vector<types::ModelCatalogEntry> remove_custom_model(std::string_view id,
                                                            const std::optional<std::string>& provider);
  // Writes every custom entry as a pretty JSON array through a temporary
  // sibling and a rename. "Failed to write custom models file: ..." or
  // "Failed to replace custom models file: ..." on failure.
  std::expected<void, std::string> save_custom_models(const std::filesystem::path& file) const;
  // Adds the custom entries of `file` (a JSON array of entries); a missing,
  // oversized or malformed file adds nothing, an entry that fails its check
  // or repeats another is skipped with a warning.
  void load_custom_models(const std::filesystem::path& file);

  // --- Provider catalogue files merged into a running catalogue ---
  // Merges one provider catalogue file: a provider it names is updated
  // (address, display name, a non-blank key variable, whether a key is
  // required; no longer managed) or appended; its models are inserted as
  // add_custom_model inserts, each once. The count of models inserted, or
  // "Failed to read catalog file {path}: ..." / "Failed to parse catalog
  // file {path}: ..." with the catalogue unchanged.
  std::expected<std::size_t, std::string> load_catalog_file(const std::filesystem::path& file);
  // The registry's cached community catalogue: every "*.toml" of
  // `<home>/registry/providers` through load_catalog_file, then the cached
  // aliases (`registry/providers/aliases.toml`, else `registry/aliases.toml`),
  // each only where the catalogue has no alias of that name. Reports through
  // the log only; a missing folder is silently nothing.
  void load_cached_catalog_for(const std::filesystem::path& home);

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
  // Whether the id was suppressed.
  bool unsuppress_provider(std::string_view id);
  bool is_suppressed(std::string_view id) const { return suppressed_.contains(std::string(id)); }
  const std::set<std::string, std::less<>>& suppressed() const { return suppressed_; }
  // Writes the suppressed ids (sorted) as a JSON array, creating the folder.
  std::expected<void, std::string> save_suppressed(const std::filesystem::path& file) const;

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
  // Merges the models a server listed into the provider's models: its live
  // listing becomes their names. A model the provider already has (letter
  // case ignored, matched against the entries as they were before the
  // merge) keeps its entry, whose zero limits, prices and vision take what
  // the server declared; on a cloud provider an entry priced in another
  // currency than the provider bills in first takes its curated peer's list
  // prices in that currency (types::find_curated_cloud_peer). A model it
  // does not have is added with the capabilities its listing implies: on a
  // cloud provider from its curated peer (tier, display name, limits, list
  // prices converted with the rates of apply_fx) or as a balanced model of
  // unknown prices and limits, declared limits and prices filling in; on a
  // local runtime as a free local model named "<name> (<provider>)". An
  // unknown provider changes nothing.
  void merge_discovered_models(std::string_view provider, std::span<const DiscoveredModelInfo> models,
                               core::Timestamp fetched_at = core::now_utc());
  // Puts a fetched list in place of the provider's entries (its custom
  // models stay, and a model it had keeps its tier, reasoning echo and
  // aliases) and records the reported ids as its live list.
  void reconcile_live_provider_models(std::string_view provider, ProviderModelSnapshot snapshot,
                                      core::Timestamp fetched_at = core::now_utc());
  // Puts the relay gateway's managed entry at `base_url` (trimmed, no
  // trailing "/"), or takes an existing non-explicit entry over; false, with
  // nothing changed, when the gateway is suppressed, explicitly configured
  // or the URL is blank.
  bool ensure_managed_tovrinet(std::string_view base_url);
  // Records the models a provider listed as its live list, fetched at
  // `fetched_at`; its catalogue entries stay as they are. An unknown
  // provider changes nothing.
  void set_provider_available_models(std::string_view provider, std::vector<std::string> ids,
                                     core::Timestamp fetched_at = core::now_utc());
  // Forgets the provider's live model list.
  void clear_provider_available_models(std::string_view provider);
  // Whether a live model list was ever recorded for the provider.
  bool has_live_models(std::string_view provider) const { return live_fetched_at_.contains(std::string(provider)); }
  // Whether the model (with or without the "<provider>/" prefix) is on the
  // provider's live list, exactly: none when no list is recorded.
  std::optional<bool> live_model_availability(std::string_view provider, std::string_view model) const;
  // Whether the live model list is missing or was fetched
  // kLiveModelListFreshness or longer before `now`.
  bool live_provider_models_are_stale(std::string_view provider, core::Timestamp now = core::now_utc()) const;
  // Whether `model`, with or without the "<provider>/" prefix, is one of the
  // provider's catalogue models (by id, letter case ignored) or on its live
  // list (exactly).
  bool is_model_available(std::string_view provider, std::string_view model) const;

  // The provider's default model: the id of its first catalogue model, or
  // none.
  std::optional<std::string> default_model_for_provider(std::string_view provider) const;
  // As default_model_for_provider, except that OpenRouter's is its first
  // free model.
  std::optional<std::string> automatic_default_model_for_provider(std::string_view provider) const;
  // The free OpenRouter model of the catalogue closest to `model`: the one
  // sharing its vendor prefix, else the first free one; none without any.
  std::optional<std::string> closest_free_openrouter_model(std::string_view model) const;
  // The number of entries whose provider's credentials are usable.
  std::size_t available_model_count() const;
  // Whether the entry may be chosen now: its provider is known and usable,
  // or it is a custom entry of a provider the catalogue does not know.
  bool entry_available(const types::ModelCatalogEntry& entry) const;
  // Sets the provider's base URL, adding a provider of that id when none
  // exists.
  void set_provider_url(std::string_view id, std::string_view base_url);
  // Sets an existing provider's proxy URL; an empty text clears it.
  void set_provider_proxy_url(std::string_view id, std::string_view proxy_url);

  // --- Discovery preferences (the operator's choice of live model
  // discovery per provider, kept in data/provider_discovery.json) ---
  std::optional<bool> provider_discover_preference(std::string_view id) const;
  // Sets the provider's `discover_models` and records the preference; false,
  // with nothing changed, for an unknown provider.
  bool set_provider_discover_preference(std::string_view id, bool discover);
  // Puts back an earlier flag and preference (none removes the preference).
  void restore_provider_discover_preference(std::string_view id, bool flag, std::optional<bool> preference);
  // Writes the preferences as a pretty JSON object (sorted ids) durably,
  // creating the folder; an empty map removes the file.
  std::expected<void, std::string> save_discover_prefs(const std::filesystem::path& file) const;
  // Applies the file's preferences over the providers it names; a missing,
  // oversized or malformed file applies nothing.
  void load_discover_prefs(const std::filesystem::path& file);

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
  std::map<std::string, std::string, std::less<>> aliases_;  // lower-cased alias to model id
  std::vector<types::ProviderInfo> providers_;
  std::set<std::string, std::less<>> suppressed_;
  // When each provider's live list was last fetched.
  std::unordered_map<std::string, core::Timestamp> live_fetched_at_;
  types::FxConfig fx_;
  std::map<std::string, bool, std::less<>> discover_prefs_;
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

// The credential states under which a provider's models can be used.
bool is_usable_status(types::AuthStatus status);
// True for an OpenRouter model that costs nothing: an id ending ":free", or
// the free router, whose catalogue id is "openrouter/openrouter/free" (the
// bare upstream id "openrouter/free" is not taken for it).
bool is_free_openrouter_model(std::string_view model);

// The largest custom-models file read.
inline constexpr std::size_t kMaxCustomModelsFileBytes = 4 * 1024 * 1024;
// The most custom models one file may hold; the rest are ignored.
inline constexpr std::size_t kMaxCustomModels = 10000;
// The largest discovery-preferences file read.
inline constexpr std::size_t kMaxDiscoverPrefsFileBytes = 1024 * 1024;

// The text the API shows for a vision answer: "supported", "unsupported"
// or "unknown".
std::string_view display_name(VisionSupport support);

}  // namespace corvexa::runtime::catalog
