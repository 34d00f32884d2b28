#include "runtime/catalog/model_lookup.h"

#include <string>

#include "core/text.h"

namespace corvexa::runtime::catalog {

const types::ModelCatalogEntry* find_model_for_provider(const ModelCatalog& catalog, std::string_view provider,
                                                        std::string_view model) {
  const std::string wanted_provider = core::to_lower(provider);
  const std::string wanted = core::to_lower(model);
  const types::ModelCatalogEntry* first = nullptr;
  for (const auto& entry : catalog.models()) {
    if (core::to_lower(entry.provider) != wanted_provider || core::to_lower(entry.id) != wanted) continue;
    if (entry.tier == types::ModelTier::Custom) return &entry;
    if (first == nullptr) first = &entry;
  }
  if (first != nullptr) return first;
  const auto target = catalog.alias_target(wanted);
  if (!target) return nullptr;
  for (const auto& entry : catalog.models()) {
    if (entry.id == *target && core::to_lower(entry.provider) == wanted_provider) return &entry;
  }
  return nullptr;
}

const types::ModelCatalogEntry* find_model_for_manifest(const ModelCatalog& catalog, std::string_view provider,
                                                        std::string_view model) {
  if (provider.empty()) return catalog.find_model(model);
  if (const auto* own = find_model_for_provider(catalog, provider, model)) return own;
  const std::string qualifier = std::string(provider) + "/";
  if (!core::to_lower(model).starts_with(core::to_lower(qualifier))) {
    if (const auto* qualified = find_model_for_provider(catalog, provider, qualifier + std::string(model))) {
      return qualified;
    }
  }
  return catalog.find_model(model);
}

}  // namespace corvexa::runtime::catalog
