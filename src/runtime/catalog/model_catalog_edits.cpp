// The catalogue's edits that the provider and model routes make, and the
// files that keep them: aliases, custom models, suppressed providers.

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "core/fs.h"
#include "core/fs_capped.h"
#include "core/log.h"
#include "core/serde/serde.h"
#include "core/text.h"
#include "core/toml/format.h"
#include "core/uuid.h"
#include "runtime/catalog/model_catalog.h"
#include "runtime/catalog/openrouter_models.h"

namespace corvexa::runtime::catalog {

namespace fs = std::filesystem;
using Level = core::log::Level;

namespace {

bool same_text(std::string_view a, std::string_view b) { return core::to_lower(a) == core::to_lower(b); }

std::expected<void, std::string> ensure_parent(const fs::path& file) {
  std::error_code ec;
  if (file.has_parent_path()) fs::create_directories(file.parent_path(), ec);
  if (ec) return std::unexpected(ec.message());
  return {};
}

constexpr std::string_view kOpenRouter = kOpenRouterProvider;
constexpr std::string_view kGateway = "tovrinet";
// Where a new user signs up for the relay gateway.
constexpr std::string_view kTovrinetSignupUrl = "https://tovrinet.com";

// The vendor part of an OpenRouter id ("meta-llama" of
// "meta-llama/llama-3:free"), without a leading "openrouter/".
std::string_view vendor_of(std::string_view model) {
  if (model.starts_with("openrouter/")) model.remove_prefix(11);
  const auto slash = model.find('/');
  return slash == std::string_view::npos ? std::string_view() : model.substr(0, slash);
}

}  // namespace

bool is_usable_status(types::AuthStatus status) {
  using S = types::AuthStatus;
  return status == S::ValidatedKey || status == S::Configured || status == S::ConfiguredCli ||
         status == S::AutoDetected || status == S::NotRequired;
}

bool is_free_openrouter_model(std::string_view model) {
  return model.ends_with(":free") || strip_catalog_provider_prefix(kOpenRouter, model) == "openrouter/free";
}

std::vector<const types::ModelCatalogEntry*> ModelCatalog::models_by_provider(std::string_view provider) const {
  std::vector<const types::ModelCatalogEntry*> out;
  for (const auto& entry : models_) {
    if (entry.provider == provider) out.push_back(&entry);
  }
  return out;
}

bool ModelCatalog::add_alias(std::string_view alias, std::string model_id) {
  return aliases_.try_emplace(core::to_lower(alias), std::move(model_id)).second;
}

bool ModelCatalog::remove_alias(std::string_view alias) {
  const auto it = aliases_.find(core::to_lower(alias));
  if (it == aliases_.end()) return false;
  aliases_.erase(it);
  return true;
}

std::optional<std::string> ModelCatalog::alias_target(std::string_view alias) const {
  const auto it = aliases_.find(core::to_lower(alias));
  if (it == aliases_.end()) return std::nullopt;
  return it->second;
}

std::expected<void, std::string> ModelCatalog::save_aliases(const fs::path& file) const {
  std::string text = "[aliases]\n";
  for (const auto& [alias, id] : aliases_) {
    text += core::toml::format_key(alias) + " = " + core::toml::format_string(id) + "\n";
  }
  if (auto dir = ensure_parent(file); !dir) return std::unexpected("Failed to write aliases file: " + dir.error());
  if (auto written = core::atomic_write(file, text); !written) {
    return std::unexpected("Failed to write aliases file: " + written.error().display());
  }
  return {};
}

bool ModelCatalog::add_custom_model(types::ModelCatalogEntry entry) {
  const bool exists = std::ranges::any_of(models_, [&](const types::ModelCatalogEntry& model) {
    return same_text(model.id, entry.id) && same_text(model.provider, entry.provider);
  });
  if (exists) return false;
  for (const auto& alias : entry.aliases) add_alias(alias, entry.id);
  std::string provider = entry.provider;
  models_.push_back(std::move(entry));
  recount_models(provider);
  return true;
}

std::vector<types::ModelCatalogEntry> ModelCatalog::remove_custom_model(std::string_view id,
                                                                        const std::optional<std::string>& provider) {
  const auto matches = [&](const types::ModelCatalogEntry& model) {
    return model.tier == types::ModelTier::Custom && same_text(model.id, id) &&
           (!provider || same_text(model.provider, *provider));
  };
  std::vector<types::ModelCatalogEntry> removed;
  if (std::ranges::none_of(models_, matches)) return removed;
  std::vector<types::ModelCatalogEntry> kept;
  for (auto& model : models_) (matches(model) ? removed : kept).push_back(std::move(model));
  models_ = std::move(kept);
  for (const auto& entry : removed) recount_models(entry.provider);
  const bool id_still_held =
      std::ranges::any_of(models_, [&](const types::ModelCatalogEntry& model) { return same_text(model.id, id); });
  if (!id_still_held) {
    for (const auto& entry : removed) {
      for (const auto& alias : entry.aliases) {
        const auto it = aliases_.find(core::to_lower(alias));
        if (it != aliases_.end() && it->second == entry.id) aliases_.erase(it);
      }
    }
  }
  return removed;
}

std::expected<void, std::string> ModelCatalog::save_custom_models(const fs::path& file) const {
  std::vector<types::ModelCatalogEntry> custom;
  for (const auto& entry : models_) {
    if (entry.tier == types::ModelTier::Custom) custom.push_back(entry);
  }
  const std::string text = core::serde::to_json(custom, core::serde::JsonStyle::Pretty);
  if (auto dir = ensure_parent(file); !dir) return std::unexpected("Failed to write custom models file: " + dir.error());
  // The new list goes to a sibling first, so a failed write leaves the old
  // file whole.
  fs::path temporary = file;
  temporary.replace_extension("json.tmp-" + core::Uuid::new_v4().to_string());
  if (auto written = core::atomic_write(temporary, text); !written) {
    return std::unexpected("Failed to write custom models file: " + written.error().display());
  }
  std::error_code ec;
  fs::rename(temporary, file, ec);
  if (ec) {
    fs::remove(temporary, ec);
    return std::unexpected("Failed to replace custom models file: " + ec.message());
  }
  return {};
}

void ModelCatalog::load_custom_models(const fs::path& file) {
  auto text = core::read_file_capped(file, kMaxCustomModelsFileBytes);
  if (!text) return;
  auto entries = core::serde::from_json<std::vector<types::ModelCatalogEntry>>(*text);
  if (!entries) {
    core::log::event(Level::Warn, "custom models file ignored: parse failed",
                     {{"path", file.string()}, {"e", entries.error().display()}});
    return;
  }
  std::size_t taken = 0;
  for (auto& entry : *entries) {
    if (taken == kMaxCustomModels) break;
    entry.tier = types::ModelTier::Custom;
    if (auto valid = entry.validate(); !valid) {
      core::log::event(Level::Warn, "Skipping invalid custom model: " + valid.error());
      continue;
    }
    const std::string label = entry.provider + "/" + entry.id;
    if (!add_custom_model(std::move(entry))) {
      core::log::event(Level::Warn, "Skipping duplicate custom model", {{"model", label}});
      continue;
    }
    ++taken;
  }
}

bool ModelCatalog::unsuppress_provider(std::string_view id) {
  const auto it = suppressed_.find(id);
  if (it == suppressed_.end()) return false;
  suppressed_.erase(it);
  return true;
}

std::expected<void, std::string> ModelCatalog::save_suppressed(const fs::path& file) const {
  const std::vector<std::string> ids(suppressed_.begin(), suppressed_.end());
  if (auto dir = ensure_parent(file); !dir) return std::unexpected(dir.error());
  if (auto written = core::atomic_write(file, core::serde::to_json(ids, core::serde::JsonStyle::Pretty)); !written) {
    return std::unexpected(written.error().display());
  }
  return {};
}

void ModelCatalog::clear_provider_available_models(std::string_view provider) {
  live_fetched_at_.erase(std::string(provider));
  auto it = std::ranges::find(providers_, provider, &types::ProviderInfo::id);
  if (it != providers_.end()) it->available_models.clear();
}

std::optional<bool> ModelCatalog::live_model_availability(std::string_view provider, std::string_view model) const {
  if (!has_live_models(provider)) return std::nullopt;
  const auto* info = get_provider(provider);
  if (info == nullptr) return false;
  const std::string prefix = std::string(provider) + "/";
  const std::string_view bare = model.starts_with(prefix) ? model.substr(prefix.size()) : model;
  const std::string prefixed = prefix + std::string(bare);
  return std::ranges::any_of(info->available_models,
                             [&](const std::string& id) { return id == bare || id == prefixed; });
}

std::optional<std::string> ModelCatalog::default_model_for_provider(std::string_view provider) const {
  for (const auto& entry : models_) {
    if (entry.provider == provider) return entry.id;
  }
  return std::nullopt;
}

std::optional<std::string> ModelCatalog::automatic_default_model_for_provider(std::string_view provider) const {
  if (provider != kOpenRouter) return default_model_for_provider(provider);
  for (const auto& entry : models_) {
    if (entry.provider == provider && is_free_openrouter_model(entry.id)) return entry.id;
  }
  return std::nullopt;
}

std::optional<std::string> ModelCatalog::closest_free_openrouter_model(std::string_view model) const {
  const std::string_view vendor = vendor_of(model);
  std::optional<std::string> first;
  for (const auto& entry : models_) {
    if (entry.provider != kOpenRouter || !is_free_openrouter_model(entry.id)) continue;
    if (same_text(entry.id, model)) continue;
    if (!live_model_availability(kOpenRouter, entry.id).value_or(true)) continue;
    if (!vendor.empty() && same_text(vendor_of(entry.id), vendor)) return entry.id;
    if (!first) first = entry.id;
  }
  return first;
}

bool ModelCatalog::entry_available(const types::ModelCatalogEntry& entry) const {
  const auto* provider = get_provider(entry.provider);
  if (provider == nullptr) return entry.tier == types::ModelTier::Custom;
  return is_usable_status(provider->auth_status);
}

std::size_t ModelCatalog::available_model_count() const {
  return static_cast<std::size_t>(std::ranges::count_if(models_, [&](const types::ModelCatalogEntry& entry) {
    const auto* provider = get_provider(entry.provider);
    return provider != nullptr && is_usable_status(provider->auth_status);
  }));
}

void ModelCatalog::set_provider_url(std::string_view id, std::string_view base_url) {
  auto it = std::ranges::find(providers_, id, &types::ProviderInfo::id);
  if (it != providers_.end()) {
    it->base_url = std::string(base_url);
    // An operator-given address makes the managed relay entry an explicit one.
    if (it->id == "tovrinet" && !it->is_custom) {
      it->is_custom = true;
      it->managed = false;
      it->auth_status = types::AuthStatus::Configured;
    }
    return;
  }
  // A provider only the operator's address names is the operator's own.
  types::ProviderInfo provider;
  provider.id = std::string(id);
  provider.display_name = std::string(id);
  provider.api_key_env = types::default_api_key_env(id);
  provider.base_url = std::string(base_url);
  provider.key_required = true;
  provider.is_custom = true;
  if (const auto preference = discover_prefs_.find(id); preference != discover_prefs_.end()) {
    provider.discover_models = preference->second;
  }
  providers_.push_back(std::move(provider));
}

}  // namespace corvexa::runtime::catalog

namespace corvexa::runtime::catalog {

void ModelCatalog::set_provider_proxy_url(std::string_view id, std::string_view proxy_url) {
  auto it = std::ranges::find(providers_, id, &types::ProviderInfo::id);
  if (it == providers_.end()) return;
  if (proxy_url.empty()) {
    it->proxy_url.reset();
  } else {
    it->proxy_url = std::string(proxy_url);
  }
}

std::optional<bool> ModelCatalog::provider_discover_preference(std::string_view id) const {
  const auto it = discover_prefs_.find(id);
  if (it == discover_prefs_.end()) return std::nullopt;
  return it->second;
}

bool ModelCatalog::set_provider_discover_preference(std::string_view id, bool discover) {
  auto it = std::ranges::find(providers_, id, &types::ProviderInfo::id);
  if (it == providers_.end()) return false;
  it->discover_models = discover;
  discover_prefs_.insert_or_assign(std::string(id), discover);
  return true;
}

void ModelCatalog::restore_provider_discover_preference(std::string_view id, bool flag,
                                                        std::optional<bool> preference) {
  auto it = std::ranges::find(providers_, id, &types::ProviderInfo::id);
  if (it != providers_.end()) it->discover_models = flag;
  if (preference) {
    discover_prefs_.insert_or_assign(std::string(id), *preference);
  } else if (const auto pref = discover_prefs_.find(id); pref != discover_prefs_.end()) {
    discover_prefs_.erase(pref);
  }
}

std::expected<void, std::string> ModelCatalog::save_discover_prefs(const std::filesystem::path& file) const {
  std::error_code ec;
  if (discover_prefs_.empty()) {
    std::filesystem::remove(file, ec);
    if (ec) return std::unexpected(ec.message());
    return {};
  }
  const std::map<std::string, bool> sorted(discover_prefs_.begin(), discover_prefs_.end());
  if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path(), ec);
  if (ec) return std::unexpected(ec.message());
  // atomic_write flushes the file and its folder, so the choice survives a
  // crash right after the answer.
  if (auto written = core::atomic_write(file, core::serde::to_json(sorted, core::serde::JsonStyle::Pretty));
      !written) {
    return std::unexpected(written.error().display());
  }
  return {};
}

void ModelCatalog::load_discover_prefs(const std::filesystem::path& file) {
  auto text = core::read_file_capped(file, kMaxDiscoverPrefsFileBytes);
  if (!text) return;
  auto prefs = core::serde::from_json<std::map<std::string, bool>>(*text);
  if (!prefs) {
    core::log::event(core::log::Level::Warn, "provider discovery preferences ignored: parse failed",
                     {{"path", file.string()}, {"e", prefs.error().display()}});
    return;
  }
  for (const auto& [id, discover] : *prefs) {
    auto it = std::ranges::find(providers_, id, &types::ProviderInfo::id);
    if (it != providers_.end()) it->discover_models = discover;
    discover_prefs_.insert_or_assign(id, discover);
  }
}

bool ModelCatalog::ensure_managed_tovrinet(std::string_view base_url) {
  if (is_suppressed(kGateway)) return false;
  std::string url(core::trim_white_space(base_url));
  while (url.ends_with('/')) url.pop_back();
  if (url.empty()) return false;
  auto it = std::ranges::find(providers_, kGateway, &types::ProviderInfo::id);
  if (it != providers_.end()) {
    // An explicit configuration is never taken over.
    if (it->is_custom) return false;
    it->base_url = std::move(url);
    it->auth_status = types::AuthStatus::AutoDetected;
    it->managed = true;
    return true;
  }
  types::ProviderInfo provider;
  provider.id = std::string(kGateway);
  provider.display_name = "Tovrinet";
  provider.api_key_env = "TOVRINET_API_KEY";
  provider.base_url = std::move(url);
  provider.signup_url = std::string(kTovrinetSignupUrl);
  provider.key_required = true;
  provider.managed = true;
  provider.auth_status = types::AuthStatus::AutoDetected;
  add_provider(std::move(provider));
  return true;
}

}  // namespace corvexa::runtime::catalog
