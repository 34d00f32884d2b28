#include "runtime/catalog/model_catalog.h"

#include <system_error>

#include "core/fs.h"
#include "core/log.h"
#include "core/text.h"
#include "types/model/provider_catalog.h"

namespace corvexa::runtime {

namespace fs = std::filesystem;
using Level = core::log::Level;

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
    for (auto& entry : file->models) {
      if (entry.provider.empty() && file->provider) entry.provider = file->provider->id;
      if (auto valid = entry.validate(); !valid) {
        core::log::event(Level::Warn, "Skipping invalid catalog entry: " + valid.error());
        continue;
      }
      catalog.models_.push_back(std::move(entry));
    }
  }
  if (aliases_text) {
    if (auto aliases = types::parse_aliases_file(*aliases_text)) {
      for (auto& [alias, id] : aliases->aliases) catalog.add_alias(alias, std::move(id));
    }
  }
  return catalog;
}

void ModelCatalog::add_alias(std::string_view alias, std::string model_id) {
  aliases_.insert_or_assign(core::to_lower(alias), std::move(model_id));
}

const types::ModelCatalogEntry* ModelCatalog::find_model(std::string_view name) const {
  const std::string wanted = core::to_lower(name);
  const types::ModelCatalogEntry* first = nullptr;
  for (const auto& entry : models_) {
    if (core::to_lower(entry.id) != wanted) continue;
    if (entry.tier == types::ModelTier::Custom) return &entry;
    if (!first) first = &entry;
  }
  if (first) return first;
  for (const auto& entry : models_) {
    if (core::to_lower(entry.display_name) == wanted) return &entry;
  }
  auto alias = aliases_.find(wanted);
  if (alias == aliases_.end()) return nullptr;
  for (const auto& entry : models_) {
    if (entry.id == alias->second) return &entry;
  }
  return nullptr;
}

}  // namespace corvexa::runtime
