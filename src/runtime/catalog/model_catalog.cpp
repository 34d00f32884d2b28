#include "runtime/catalog/model_catalog.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <system_error>
#include <unordered_set>

#include <fmt/format.h>

#include "core/fs.h"
#include "core/fs_capped.h"
#include "core/log.h"
#include "core/serde/json_text.h"
#include "core/serde/serde.h"
#include "core/text.h"
#include "runtime/catalog/model_metadata.h"
#include "runtime/catalog/openrouter_models.h"
#include "runtime/catalog/provider_snapshot.h"
#include "types/model/catalog_match.h"

namespace corvexa::runtime::catalog {

namespace fs = std::filesystem;
using Level = core::log::Level;

namespace {

constexpr std::array<std::string_view, 5> kCliProviders = {"claude-code", "codex-cli", "gemini-cli", "qwen-code",
                                                           "codewhale"};
constexpr std::array<std::string_view, 4> kLocalProviders = {"ollama", "vllm", "lmstudio", "lemonade"};

// A later file's statement of a provider fills in what it states.
void merge_provider(types::ProviderInfo& into, const types::ProviderCatalogToml& later) {
  if (!later.display_name.empty()) into.display_name = later.display_name;
  if (!later.api_key_env.empty()) into.api_key_env = later.api_key_env;
  if (!later.base_url.empty()) into.base_url = later.base_url;
  if (later.signup_url) into.signup_url = later.signup_url;
  if (!later.regions.empty()) into.regions = later.regions;
  if (!later.media_capabilities.empty()) into.media_capabilities = later.media_capabilities;
  into.key_required = into.key_required && later.key_required;
  into.discover_models = into.discover_models || later.discover_models;
}

// A variable counts as a key when it is set, valid UTF-8 and not blank.
bool holds_key(const EnvLookup& env, std::string_view name) {
  auto value = env(name);
  return value && !core::trim_white_space(*value).empty();
}

// The carried OpenRouter listing as entries, read once.
const std::vector<types::ModelCatalogEntry>& builtin_openrouter_entries() {
  static const std::vector<types::ModelCatalogEntry> entries = [] {
    auto listing = core::serde::parse_json(builtin_openrouter_models_json());
    return listing ? parse_openrouter_model_entries(*listing) : std::vector<types::ModelCatalogEntry>{};
  }();
  return entries;
}

}  // namespace

bool is_cli_provider(std::string_view id) { return std::ranges::find(kCliProviders, id) != kCliProviders.end(); }

bool is_local_provider(std::string_view id) {
  return std::ranges::find(kLocalProviders, core::to_lower(id)) != kLocalProviders.end();
}

std::vector<std::string> read_suppressed_providers(const fs::path& file) {
  auto text = core::read_file_capped(file, kMaxSuppressedProvidersFileBytes);
  if (!text) return {};
  auto ids = core::serde::from_json<std::vector<std::string>>(*text);
  return ids ? std::move(*ids) : std::vector<std::string>{};
}

std::string_view display_name(VisionSupport support) {
  switch (support) {
    case VisionSupport::Supported:
      return "supported";
    case VisionSupport::Unsupported:
      return "unsupported";
    case VisionSupport::Unknown:
      break;
  }
  return "unknown";
}

ModelCatalog ModelCatalog::from_home(const fs::path& home) {
  std::vector<CatalogSource> sources;
  std::error_code ec;
  for (fs::directory_iterator it(home / "providers", ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() != ".toml") continue;
    auto text = core::read_file(it->path());
    if (!text) continue;
    sources.push_back({std::move(*text), it->path().string()});
  }
  auto aliases = core::read_file(home / "aliases.toml");
  return from_sources(sources, aliases ? std::optional<std::string_view>(*aliases) : std::nullopt);
}

ModelCatalog ModelCatalog::from_sources(const std::vector<CatalogSource>& sources,
                                        std::optional<std::string_view> aliases_text) {
  ModelCatalog catalog;
  for (const auto& source : sources) {
    auto file = types::parse_catalog_file(source.text);
    if (!file) {
      core::log::event(Level::Warn, "provider catalog TOML ignored: parse failed",
                       {{"path", source.label}, {"e", file.error().display()}});
      continue;
    }
    if (file->provider) {
      auto it = std::ranges::find(catalog.providers_, file->provider->id, &types::ProviderInfo::id);
      if (it != catalog.providers_.end()) {
        merge_provider(*it, *file->provider);
      } else {
        catalog.providers_.push_back(types::ProviderInfo::from_catalog(*file->provider));
      }
    }
    for (auto& entry : file->models) {
      if (entry.provider.empty() && file->provider) entry.provider = file->provider->id;
      if (auto valid = entry.validate(); !valid) {
        core::log::event(Level::Warn, "Skipping invalid catalog entry: " + valid.error());
        continue;
      }
      catalog.models_.push_back(std::move(entry));
    }
  }
  // OpenRouter's models come from the listing the program carries; no
  // live list is recorded for them, so the first look at OpenRouter fetches
  // the real one.
  if (const auto& listed = builtin_openrouter_entries(); !listed.empty()) {
    replace_provider_snapshot(catalog.models_, kOpenRouterProvider, listed);
  }
  for (auto& provider : catalog.providers_) {
    provider.model_count = static_cast<std::uint64_t>(
        std::ranges::count(catalog.models_, provider.id, &types::ModelCatalogEntry::provider));
  }
  if (aliases_text) {
    if (auto aliases = types::parse_aliases_file(*aliases_text)) {
      for (auto& [alias, id] : aliases->aliases) catalog.add_alias(alias, std::move(id));
    }
  }
  return catalog;
}

void ModelCatalog::add_model(types::ModelCatalogEntry entry) {
  std::string provider = entry.provider;
  models_.push_back(std::move(entry));
  recount_models(provider);
}

void ModelCatalog::recount_models(std::string_view provider) {
  auto it = std::ranges::find(providers_, provider, &types::ProviderInfo::id);
  if (it == providers_.end()) return;
  it->model_count = static_cast<std::uint64_t>(std::ranges::count(models_, provider, &types::ModelCatalogEntry::provider));
}

const types::ProviderInfo* ModelCatalog::get_provider(std::string_view id) const {
  auto it = std::ranges::find(providers_, id, &types::ProviderInfo::id);
  return it == providers_.end() ? nullptr : &*it;
}

void ModelCatalog::add_provider(types::ProviderInfo provider) {
  if (get_provider(provider.id) != nullptr) return;
  std::string id = provider.id;
  providers_.push_back(std::move(provider));
  recount_models(id);
}

void ModelCatalog::load_suppressed(const fs::path& file) {
  suppressed_.clear();
  for (auto& id : read_suppressed_providers(file)) suppressed_.insert(std::move(id));
}

void ModelCatalog::detect_auth(const EnvLookup& env, const CliProbe& cli_available) {
  using types::AuthStatus;
  for (auto& provider : providers_) {
    const bool suppressed = is_suppressed(provider.id);
    if (provider.id == "tovrinet" && !suppressed && provider.managed) continue;
    if (is_cli_provider(provider.id)) {
      provider.auth_status = suppressed                     ? AuthStatus::Missing
                             : cli_available(provider.id) ? AuthStatus::Configured
                                                          : AuthStatus::CliNotInstalled;
      continue;
    }
    if (provider.key_required) {
      // "GITHUB_TOKEN" is set on many machines for other reasons; it never
      // configures a provider by itself being present.
      const bool has_key = !suppressed && provider.api_key_env != "GITHUB_TOKEN" && holds_key(env, provider.api_key_env);
      const bool has_alias = !suppressed && provider.id == "gemini" && holds_key(env, "GOOGLE_API_KEY");
      provider.auth_status = has_key     ? AuthStatus::Configured
                             : has_alias ? AuthStatus::AutoDetected
                                         : AuthStatus::Missing;
      core::log::event(core::log::Level::Debug, "detect_auth result",
                       {{"provider", provider.id},
                        {"has_key", has_key},
                        {"has_key_alias", has_alias},
                        {"auth_status", types::display_name(provider.auth_status)}});
      continue;
    }
    if (suppressed) {
      provider.auth_status = AuthStatus::Missing;
    } else if (is_local_provider(provider.id)) {
      if (provider.auth_status == AuthStatus::Missing) provider.auth_status = AuthStatus::NotRequired;
    } else if (!provider.base_url.empty()) {
      provider.auth_status = AuthStatus::NotRequired;
    }
  }
}

void ModelCatalog::set_provider_auth_status(std::string_view id, types::AuthStatus status) {
  auto it = std::ranges::find(providers_, id, &types::ProviderInfo::id);
  if (it != providers_.end()) it->auth_status = status;
}

std::vector<std::pair<std::string, std::string>> ModelCatalog::local_provider_probe_targets() const {
  std::vector<std::pair<std::string, std::string>> targets;
  for (const auto& provider : providers_) {
    if (!is_local_provider(provider.id) && !provider.discover_models) continue;
    if (provider.base_url.empty() || is_suppressed(provider.id)) continue;
    targets.emplace_back(provider.id, provider.base_url);
  }
  return targets;
}

void ModelCatalog::set_provider_available_models(std::string_view provider, std::vector<std::string> ids,
                                                 core::Timestamp fetched_at) {
  // The time is kept even without a record, so a provider added later is
  // not fetched again at once.
  live_fetched_at_[std::string(provider)] = fetched_at;
  auto it = std::ranges::find(providers_, provider, &types::ProviderInfo::id);
  if (it != providers_.end()) it->available_models = std::move(ids);
}

bool ModelCatalog::live_provider_models_are_stale(std::string_view provider, core::Timestamp now) const {
  const auto fetched = live_fetched_at_.find(std::string(provider));
  return fetched == live_fetched_at_.end() || now - fetched->second >= kLiveModelListFreshness;
}

bool ModelCatalog::is_model_available(std::string_view provider, std::string_view model) const {
  const std::string prefix = std::string(provider) + "/";
  const std::string_view bare = model.starts_with(prefix) ? model.substr(prefix.size()) : model;
  const std::string prefixed = prefix + std::string(bare);
  const auto named = [&](std::string_view id) { return id == bare || id == prefixed; };
  for (const auto& entry : models_) {
    if (entry.provider != provider) continue;
    const std::string id = core::ascii_lower(entry.id);
    if (id == core::ascii_lower(bare) || id == core::ascii_lower(prefixed)) return true;
  }
  const auto* info = get_provider(provider);
  return info != nullptr && std::ranges::any_of(info->available_models, named);
}

DiscoveredListPrices discovered_list_prices(const types::ModelCatalogEntry* peer, std::string_view currency,
                                            const types::FxConfig& fx) {
  if (peer == nullptr || !peer->pricing_known) return {};
  const std::string target = types::normalize_currency(currency);
  const std::string source = types::normalize_currency(peer->currency);
  if (source == target) return {peer->input_cost_per_m, peer->output_cost_per_m, true};
  const auto input = fx.convert(peer->input_cost_per_m, source, target);
  const auto output = fx.convert(peer->output_cost_per_m, source, target);
  if (!input || !output) return {};
  return {*input, *output, true};
}

namespace {

// What a discovered model takes of its curated peer, copied out before the
// catalogue grows (which would move the peer).
struct PeerTemplate {
  types::ModelTier tier = types::ModelTier::Balanced;
  std::string display_name;
  std::uint64_t context_window = 0;
  std::uint64_t max_output_tokens = 0;
  DiscoveredListPrices prices;
};

std::optional<PeerTemplate> peer_template(const std::vector<types::ModelCatalogEntry>& models, std::string_view id,
                                          std::string_view billing, const types::FxConfig& fx) {
  const types::ModelCatalogEntry* peer = types::find_curated_cloud_peer(models, id);
  if (peer == nullptr) return std::nullopt;
  return PeerTemplate{peer->tier, peer->display_name, peer->context_window, peer->max_output_tokens,
                      discovered_list_prices(peer, billing, fx)};
}

bool valid_price(const std::optional<double>& price) { return price && std::isfinite(*price) && *price >= 0.0; }

// What a listing implies about a model's abilities.
struct DiscoveredCapabilities {
  bool supports_vision = false;
  bool vision_known = false;
  bool supports_tools = false;
  bool supports_streaming = false;
  bool supports_thinking = false;
};

bool has_entry(const std::vector<std::string>& list, std::string_view word) {
  return std::ranges::any_of(list, [&](const std::string& item) { return core::ascii_lower(item) == word; });
}

// Embedding models take no tools and stream nothing; a stated capability
// list decides the rest, else the family and the name do.
DiscoveredCapabilities resolve_discovered_capabilities(const DiscoveredModelInfo& m) {
  DiscoveredCapabilities caps;
  caps.vision_known = m.supports_vision.has_value();
  const std::string name = core::to_lower(m.name);
  const bool embedding = m.capabilities.empty() ? name.find("embed") != std::string::npos
                                                : has_entry(m.capabilities, "embedding");
  if (embedding) {
    caps.supports_vision = m.supports_vision.value_or(false);
    return caps;
  }
  caps.supports_tools = m.supports_function_calling.value_or(true);
  caps.supports_streaming = true;
  if (!m.capabilities.empty()) {
    caps.supports_vision = m.supports_vision.value_or(has_entry(m.capabilities, "vision"));
    caps.supports_thinking = has_entry(m.capabilities, "thinking");
    return caps;
  }
  caps.supports_vision = m.supports_vision.value_or(m.families && has_entry(*m.families, "clip"));
  caps.supports_thinking = std::ranges::any_of(
      std::array<std::string_view, 6>{"qwq", "deepseek-r1", "/r1", ":r1", "qwen3", "marco-o1"},
      [&](std::string_view marker) { return name.find(marker) != std::string::npos; });
  return caps;
}

// Vision, if the listing settles it: the declared flag wins; an entry of
// unknown vision takes what the record implies, an entry of known vision
// only ever gains it.
void apply_vision(types::ModelCatalogEntry& entry, const DiscoveredCapabilities& caps) {
  if (caps.vision_known) {
    entry.supports_vision = caps.supports_vision;
    entry.vision_known = true;
  } else if (caps.supports_vision) {
    entry.supports_vision = true;
  }
}

// Limits only fill gaps; declared prices replace list prices.
void apply_declared(types::ModelCatalogEntry& entry, const DiscoveredModelInfo& m) {
  if (entry.context_window == 0) entry.context_window = m.context_window.value_or(0);
  if (entry.max_output_tokens == 0) entry.max_output_tokens = m.max_output_tokens.value_or(0);
  if (m.context_window.value_or(0) > 0 || m.max_output_tokens.value_or(0) > 0) entry.limits_known = true;
  if (valid_price(m.input_cost_per_m) && valid_price(m.output_cost_per_m)) {
    entry.input_cost_per_m = *m.input_cost_per_m;
    entry.output_cost_per_m = *m.output_cost_per_m;
    entry.pricing_known = true;
  }
}

}  // namespace

void ModelCatalog::merge_discovered_models(std::string_view provider, std::span<const DiscoveredModelInfo> models,
                                           core::Timestamp fetched_at) {
  if (get_provider(provider) == nullptr) return;
  std::vector<std::string> names;
  names.reserve(models.size());
  for (const auto& m : models) names.push_back(m.name);
  set_provider_available_models(provider, std::move(names), fetched_at);
  const bool local = is_local_provider(provider);
  const std::string billing = types::provider_billing_currency(provider);

  // Indexes of the provider's entries as they were before the merge: its
  // local-tier entries by position, every other entry by key, and the first
  // entry of each id with ASCII letter case ignored.
  std::unordered_map<std::string, std::size_t> local_at;
  std::unordered_set<std::string> known_keys;
  std::unordered_map<std::string, std::size_t> first_at;
  for (std::size_t i = 0; i < models_.size(); ++i) {
    if (models_[i].provider != provider) continue;
    const std::string key = core::to_lower(models_[i].id);
    if (models_[i].tier == types::ModelTier::Local) {
      local_at[key] = i;
    } else {
      known_keys.insert(key);
    }
    first_at.try_emplace(core::ascii_lower(models_[i].id), i);
  }
  const std::size_t before = models_.size();

  for (const DiscoveredModelInfo& m : models) {
    const std::string key = core::to_lower(m.name);
    const DiscoveredCapabilities caps = resolve_discovered_capabilities(m);
    if (known_keys.contains(key)) {
      // None only for ids whose Unicode and ASCII case folding differ.
      const auto known = first_at.find(core::ascii_lower(m.name));
      if (known == first_at.end()) continue;
      const std::size_t at = known->second;
      if (!local && types::normalize_currency(models_[at].currency) != billing) {
        const DiscoveredListPrices prices =
            discovered_list_prices(types::find_curated_cloud_peer(models_, m.name), billing, fx_);
        types::ModelCatalogEntry& entry = models_[at];
        entry.currency = billing;
        entry.input_cost_per_m = prices.input_cost_per_m;
        entry.output_cost_per_m = prices.output_cost_per_m;
        entry.pricing_known = prices.known;
      }
      types::ModelCatalogEntry& entry = models_[at];
      apply_declared(entry, m);
      apply_vision(entry, caps);
      continue;
    }
    std::optional<PeerTemplate> peer;
    if (!local) peer = peer_template(models_, m.name, billing, fx_);
    if (const auto found = local_at.find(key); found != local_at.end()) {
      types::ModelCatalogEntry& entry = models_[found->second];
      apply_vision(entry, caps);
      entry.supports_thinking = entry.supports_thinking || caps.supports_thinking;
      entry.supports_tools = entry.supports_tools || caps.supports_tools;
      entry.supports_streaming = entry.supports_streaming || caps.supports_streaming;
      if (!local) {
        if (peer) {
          entry.tier = peer->tier;
          if (!core::trim_white_space(peer->display_name).empty()) entry.display_name = peer->display_name;
          if (entry.context_window == 0) entry.context_window = peer->context_window;
          if (entry.max_output_tokens == 0) entry.max_output_tokens = peer->max_output_tokens;
        } else {
          entry.tier = types::ModelTier::Balanced;
        }
      }
      apply_declared(entry, m);
      continue;
    }
    types::ModelCatalogEntry entry;
    entry.id = m.name;
    entry.display_name = m.name;
    entry.provider = std::string(provider);
    entry.currency = billing;
    DiscoveredListPrices list;
    entry.context_window = m.context_window.value_or(0);
    entry.max_output_tokens = m.max_output_tokens.value_or(0);
    if (local) {
      // A model served on this machine costs nothing.
      entry.display_name = fmt::format("{} ({})", m.name, provider);
      entry.tier = types::ModelTier::Local;
    } else if (peer) {
      entry.tier = peer->tier;
      if (!core::trim_white_space(peer->display_name).empty()) entry.display_name = std::move(peer->display_name);
      if (peer->context_window != 0) entry.context_window = peer->context_window;
      if (peer->max_output_tokens != 0) entry.max_output_tokens = peer->max_output_tokens;
      list = peer->prices;
    }
    const bool prices_valid = valid_price(m.input_cost_per_m) && valid_price(m.output_cost_per_m);
    entry.input_cost_per_m = prices_valid ? *m.input_cost_per_m : list.input_cost_per_m;
    entry.output_cost_per_m = prices_valid ? *m.output_cost_per_m : list.output_cost_per_m;
    entry.pricing_known = list.known || prices_valid || local;
    entry.limits_known = m.context_window.value_or(0) > 0 || m.max_output_tokens.value_or(0) > 0 ||
                         entry.context_window != 0 || entry.max_output_tokens != 0;
    entry.supports_tools = caps.supports_tools;
    entry.supports_vision = caps.supports_vision;
    entry.vision_known = caps.vision_known;
    entry.supports_streaming = caps.supports_streaming;
    entry.supports_thinking = caps.supports_thinking;
    models_.push_back(std::move(entry));
  }
  if (models_.size() > before) recount_models(provider);
}

void ModelCatalog::apply_fx(const types::FxConfig& fx) {
  fx_ = fx;
  // Peers are looked up among the entries as they were before this pass.
  const std::vector<types::ModelCatalogEntry> curated = models_;
  for (types::ModelCatalogEntry& entry : models_) {
    const std::string billing = types::provider_billing_currency(entry.provider);
    const std::string currency = types::normalize_currency(entry.currency);
    if (currency == billing && entry.pricing_known) continue;
    const DiscoveredListPrices prices =
        discovered_list_prices(types::find_curated_cloud_peer(curated, entry.id), billing, fx_);
    if (currency != billing || (prices.known && !entry.pricing_known)) {
      entry.input_cost_per_m = prices.input_cost_per_m;
      entry.output_cost_per_m = prices.output_cost_per_m;
      entry.pricing_known = prices.known;
    }
    entry.currency = billing;
  }
}

namespace {

const types::ModelOverrides* overrides_of(const types::ModelCatalogEntry& entry,
                                          const types::ModelOverridesMap* overrides) {
  if (overrides == nullptr) return nullptr;
  const auto it = overrides->find(entry.provider + ":" + entry.id);
  return it == overrides->end() ? nullptr : &it->second;
}

}  // namespace

EffectiveCapabilities ModelCatalog::effective_capabilities(const types::ModelCatalogEntry& entry,
                                                           const types::ModelOverridesMap* overrides) {
  const auto* own = overrides_of(entry, overrides);
  const auto pick = [own](std::optional<bool> types::ModelOverrides::*field, bool fallback) {
    return own != nullptr && (own->*field).has_value() ? *(own->*field) : fallback;
  };
  return {pick(&types::ModelOverrides::supports_tools, entry.supports_tools),
          pick(&types::ModelOverrides::supports_vision, entry.supports_vision),
          pick(&types::ModelOverrides::supports_streaming, entry.supports_streaming),
          pick(&types::ModelOverrides::supports_thinking, entry.supports_thinking)};
}

VisionSupport ModelCatalog::vision_support(const types::ModelCatalogEntry& entry,
                                           const types::ModelOverridesMap* overrides) {
  if (const auto* own = overrides_of(entry, overrides); own != nullptr && own->supports_vision) {
    return *own->supports_vision ? VisionSupport::Supported : VisionSupport::Unsupported;
  }
  if (!entry.vision_known) return VisionSupport::Unknown;
  return entry.supports_vision ? VisionSupport::Supported : VisionSupport::Unsupported;
}

VisionSupport ModelCatalog::vision_support_for(std::string_view model,
                                               const types::ModelOverridesMap* overrides) const {
  const auto* entry = find_model(model);
  return entry == nullptr ? VisionSupport::Unknown : vision_support(*entry, overrides);
}

namespace {

bool is_ascii(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Whether `text` lower-cases to `wanted` (itself lower-cased already). Texts
// of ASCII alone are compared without building a lower-cased copy, which is
// where every look-up of a name spends its time.
bool lowers_to(std::string_view text, std::string_view wanted, bool wanted_ascii) {
  if (wanted_ascii && is_ascii(text)) return core::ascii_iequals(text, wanted);
  return core::to_lower(text) == wanted;
}

}  // namespace

const types::ModelCatalogEntry* ModelCatalog::find_model(std::string_view name) const {
  const std::string wanted = core::to_lower(name);
  const bool wanted_ascii = is_ascii(wanted);
  const types::ModelCatalogEntry* first = nullptr;
  for (const auto& entry : models_) {
    if (!lowers_to(entry.id, wanted, wanted_ascii)) continue;
    if (entry.tier == types::ModelTier::Custom) return &entry;
    if (!first) first = &entry;
  }
  if (first) return first;
  for (const auto& entry : models_) {
    if (lowers_to(entry.display_name, wanted, wanted_ascii)) return &entry;
  }
  auto alias = aliases_.find(wanted);
  if (alias == aliases_.end()) return nullptr;
  for (const auto& entry : models_) {
    if (entry.id == alias->second) return &entry;
  }
  return nullptr;
}

}  // namespace corvexa::runtime::catalog
