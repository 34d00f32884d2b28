// Provider catalogue files merged into a running catalogue: one file at a
// time, and the registry's cached community catalogue as a whole.

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "core/fs_capped.h"
#include "core/log.h"
#include "core/text.h"
#include "runtime/catalog/model_catalog.h"

namespace corvexa::runtime::catalog {

namespace fs = std::filesystem;
using Level = core::log::Level;

namespace {

// Registry files are written by a sync from outside: each is read whole
// only up to this size, and a folder is walked only this far.
constexpr std::size_t kMaxCachedCatalogFileBytes = 4 * 1024 * 1024;
constexpr std::size_t kMaxCachedCatalogFiles = 2000;

// The cached catalogue's inner step: the models its files added, or why
// the folder could not be walked (what was merged before stays).
std::expected<std::size_t, std::string> load_cached_catalog(ModelCatalog& catalog, const fs::path& dir) {
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return 0;
  fs::directory_iterator it(dir, ec);
  if (ec) return std::unexpected(fmt::format("Failed to read directory {}: {}", dir.string(), ec.message()));
  std::size_t added = 0;
  std::size_t seen = 0;
  for (fs::directory_iterator end; it != end && seen < kMaxCachedCatalogFiles; it.increment(ec)) {
    if (ec) return std::unexpected("Failed to read dir entry: " + ec.message());
    const fs::path path = it->path();
    if (path.extension() != ".toml") continue;
    ++seen;
    auto merged = catalog.load_catalog_file(path);
    if (merged) {
      added += *merged;
    } else {
      core::log::event(Level::Warn, fmt::format("Skipping catalog file {}: {}", path.string(), merged.error()));
    }
  }
  if (ec) return std::unexpected("Failed to read dir entry: " + ec.message());

  // The aliases: the first candidate that is a regular file, and only it.
  for (const fs::path& candidate : {dir / "aliases.toml", dir.parent_path() / "aliases.toml"}) {
    if (!fs::is_regular_file(candidate, ec)) continue;
    auto text = core::read_file_capped(candidate, kMaxCachedCatalogFileBytes);
    if (!text) {
      core::log::event(Level::Warn, "aliases.toml ignored: read failed",
                       {{"path", candidate.string()}, {"e", text.error().display()}});
      break;
    }
    auto aliases = types::parse_aliases_file(*text);
    if (!aliases) {
      core::log::event(Level::Warn, "aliases.toml ignored: parse failed",
                       {{"path", candidate.string()}, {"e", aliases.error().display()}});
      break;
    }
    for (auto& [alias, id] : aliases->aliases) catalog.add_alias(alias, std::move(id));
    break;
  }
  return added;
}

}  // namespace

std::expected<std::size_t, std::string> ModelCatalog::load_catalog_file(const fs::path& file) {
  auto text = core::read_file_capped(file, kMaxCachedCatalogFileBytes);
  if (!text) return std::unexpected(fmt::format("Failed to read catalog file {}: {}", file.string(), text.error().display()));
  auto parsed = types::parse_catalog_file(*text);
  if (!parsed) {
    return std::unexpected(fmt::format("Failed to parse catalog file {}: {}", file.string(), parsed.error().display()));
  }
  if (parsed->provider) {
    const auto& record = *parsed->provider;
    auto known = std::ranges::find(providers_, record.id, &types::ProviderInfo::id);
    if (known != providers_.end()) {
      known->base_url = record.base_url;
      known->display_name = record.display_name;
      if (!core::trim_white_space(record.api_key_env).empty()) known->api_key_env = record.api_key_env;
      known->key_required = record.key_required;
      known->managed = false;
    } else {
      types::ProviderInfo provider = types::ProviderInfo::from_catalog(record);
      if (auto pref = discover_prefs_.find(provider.id); pref != discover_prefs_.end()) {
        provider.discover_models = pref->second;
      }
      std::string id = provider.id;
      providers_.push_back(std::move(provider));
      recount_models(id);
    }
  }
  std::size_t added = 0;
  for (auto& entry : parsed->models) {
    if (entry.provider.empty()) {
      if (!parsed->provider) continue;
      entry.provider = parsed->provider->id;
    }
    if (auto valid = entry.validate(); !valid) {
      core::log::event(Level::Warn, "Skipping invalid catalog entry: " + valid.error());
      continue;
    }
    if (add_custom_model(std::move(entry))) ++added;
  }
  return added;
}

void ModelCatalog::load_cached_catalog_for(const fs::path& home) {
  const fs::path dir = home / "registry" / "providers";
  std::error_code ec;
  if (!fs::exists(dir, ec)) return;
  auto loaded = load_cached_catalog(*this, dir);
  if (!loaded) {
    core::log::event(Level::Warn, "Failed to load cached catalog: " + loaded.error());
  } else if (*loaded > 0) {
    core::log::event(Level::Info, fmt::format("Loaded {} cached community models", *loaded));
  }
}

}  // namespace corvexa::runtime::catalog
