#include "runtime/catalog/model_catalog.h"

#include <algorithm>
#include <array>
#include <system_error>

#include <fmt/format.h>

#include "core/fs.h"
#include "core/fs_capped.h"
#include "core/log.h"
#include "core/serde/serde.h"
#include "core/text.h"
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
  auto it = std::ranges::find(providers_, provider, &types::ProviderInfo::id);
  if (it == providers_.end()) return;
  it->available_models = std::move(ids);
  live_fetched_at_[it->id] = fetched_at;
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

bool same_id(std::string_view a, std::string_view b) { return core::ascii_lower(a) == core::ascii_lower(b); }

}  // namespace

void ModelCatalog::merge_discovered_models(std::string_view provider, const std::vector<std::string>& ids,
                                           core::Timestamp fetched_at) {
  const types::FxConfig& fx = fx_;
  auto it = std::ranges::find(providers_, provider, &types::ProviderInfo::id);
  if (it == providers_.end()) return;
  it->available_models = ids;
  live_fetched_at_[it->id] = fetched_at;
  const bool local = is_local_provider(provider);
  const std::string billing = types::provider_billing_currency(provider);
  for (const auto& id : ids) {
    const auto known = std::ranges::find_if(models_, [&](const types::ModelCatalogEntry& model) {
      return model.provider == provider && same_id(model.id, id);
    });
    if (known != models_.end()) {
      if (!local && types::normalize_currency(known->currency) != billing) {
        const std::size_t at = static_cast<std::size_t>(known - models_.begin());
        const DiscoveredListPrices prices =
            discovered_list_prices(types::find_curated_cloud_peer(models_, id), billing, fx);
        types::ModelCatalogEntry& entry = models_[at];
        entry.currency = billing;
        entry.input_cost_per_m = prices.input_cost_per_m;
        entry.output_cost_per_m = prices.output_cost_per_m;
        entry.pricing_known = prices.known;
      }
      continue;
    }
    types::ModelCatalogEntry entry;
    entry.id = id;
    entry.display_name = id;
    entry.provider = std::string(provider);
    entry.currency = billing;
    entry.input_cost_per_m = 0.0;
    entry.output_cost_per_m = 0.0;
    entry.pricing_known = false;
    entry.limits_known = false;
    entry.supports_streaming = true;
    if (local) {
      // A model served on this machine costs nothing.
      entry.display_name = fmt::format("{} ({})", id, provider);
      entry.tier = types::ModelTier::Local;
      entry.pricing_known = true;
    } else {
      if (auto peer = peer_template(models_, id, billing, fx)) {
        entry.tier = peer->tier;
        if (!core::trim_white_space(peer->display_name).empty()) entry.display_name = std::move(peer->display_name);
        entry.context_window = peer->context_window;
        entry.max_output_tokens = peer->max_output_tokens;
        entry.input_cost_per_m = peer->prices.input_cost_per_m;
        entry.output_cost_per_m = peer->prices.output_cost_per_m;
        entry.pricing_known = peer->prices.known;
        entry.limits_known = entry.context_window != 0 || entry.max_output_tokens != 0;
      }
    }
    models_.push_back(std::move(entry));
  }
  recount_models(provider);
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
