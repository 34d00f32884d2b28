#include "runtime/catalog/effective_limits.h"

#include <string>
#include <vector>

#include <fmt/format.h>

namespace corvexa::runtime::catalog {

namespace {

using Field = std::optional<std::uint64_t> types::ModelOverrides::*;

// The first record whose `field` is set and not 0, else the catalogue's
// non-zero `stated` value, else nothing.
void settle(const std::vector<const types::ModelOverrides*>& records, Field field, std::uint64_t stated,
            std::optional<std::uint64_t>& value, LimitSource& source) {
  for (const auto* record : records) {
    if (const auto& v = record->*field; v && *v != 0) {
      value = *v;
      source = LimitSource::ModelOverride;
      return;
    }
  }
  if (stated != 0) {
    value = stated;
    source = LimitSource::Catalog;
  }
}

}  // namespace

EffectiveLimits effective_limits_for_manifest(const ModelCatalog& catalog, std::string_view provider,
                                              std::string_view model, const types::ModelOverridesMap* overrides) {
  const types::ModelCatalogEntry* entry = catalog.find_model(model);
  std::vector<const types::ModelOverrides*> records;
  if (overrides != nullptr) {
    const std::string manifest_key = fmt::format("{}:{}", provider, model);
    if (const auto it = overrides->find(manifest_key); it != overrides->end()) records.push_back(&it->second);
    if (entry != nullptr) {
      const std::string canonical = entry->provider + ":" + entry->id;
      if (const auto it = overrides->find(canonical); canonical != manifest_key && it != overrides->end()) {
        records.push_back(&it->second);
      }
    }
  }
  EffectiveLimits out;
  settle(records, &types::ModelOverrides::context_window, entry ? entry->context_window : 0, out.context_window,
         out.context_window_source);
  settle(records, &types::ModelOverrides::max_output_tokens, entry ? entry->max_output_tokens : 0,
         out.max_output_tokens, out.max_output_tokens_source);
  return out;
}

}  // namespace corvexa::runtime::catalog
