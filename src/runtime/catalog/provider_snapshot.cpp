/*
 * Swaps one provider's catalogue entries for a freshly fetched list while keeping what the
 * operator defined or what the catalogue already knew. Ids are matched in lower case throughout.
 * The catalogue method runs the swap on its own entries, then stores the fetched ids and time, and
 * recounts last so that the count follows the new entries.
 */
#include "runtime/catalog/provider_snapshot.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "core/text.h"
#include "runtime/catalog/model_catalog.h"

namespace corvexa::runtime::catalog {

void replace_provider_snapshot(std::vector<types::ModelCatalogEntry>& models, std::string_view provider,
                               std::vector<types::ModelCatalogEntry> snapshot) {
  // Points into `models`, so nothing may be added to or erased from it until the merge loop is
  // done.
  std::unordered_map<std::string, const types::ModelCatalogEntry*> earlier;
  std::unordered_set<std::string> taken;
  for (const auto& entry : models) {
    if (entry.provider != provider) continue;
    if (entry.tier == types::ModelTier::Custom) {
      taken.insert(core::to_lower(entry.id));
    } else {
      earlier[core::to_lower(entry.id)] = &entry;
    }
  }
  std::vector<types::ModelCatalogEntry> kept;
  kept.reserve(snapshot.size());
  for (auto& entry : snapshot) {
    if (entry.provider != provider) continue;
    const std::string key = core::to_lower(entry.id);
    // One set serves two rules: it starts with the custom ids and grows with each kept id. With a
    // custom "My-Model", a fetched "my-model" is dropped; of two fetched "abc" and "ABC", the
    // first wins.
    if (!taken.insert(key).second) continue;
    if (const auto found = earlier.find(key); found != earlier.end()) {
      // Custom entries are not in `earlier`, so the tier copied here cannot be Custom.
      entry.tier = found->second->tier;
      entry.reasoning_echo_policy = found->second->reasoning_echo_policy;
      entry.aliases = found->second->aliases;
    }
    kept.push_back(std::move(entry));
  }
  std::ranges::stable_sort(kept, {}, &types::ModelCatalogEntry::id);
  std::erase_if(models, [&](const types::ModelCatalogEntry& entry) {
    return entry.provider == provider && entry.tier != types::ModelTier::Custom;
  });
  models.insert(models.end(), std::make_move_iterator(kept.begin()), std::make_move_iterator(kept.end()));
}

void ModelCatalog::reconcile_live_provider_models(std::string_view provider, ProviderModelSnapshot snapshot,
                                                  core::Timestamp fetched_at) {
  replace_provider_snapshot(models_, provider, std::move(snapshot.entries));
  set_provider_available_models(provider, std::move(snapshot.model_ids), fetched_at);
  recount_models(provider);
}

}  // namespace corvexa::runtime::catalog
