/*
 * Edits the overrides map so that storing an empty record never leaves an entry behind.
 */
#include "types/model/model_overrides.h"

namespace corvexa::types {

void set_overrides(ModelOverridesMap& map, std::string key, ModelOverrides overrides) {
  if (overrides.is_empty()) {
    map.erase(key);
    return;
  }
  map.insert_or_assign(std::move(key), std::move(overrides));
}

}  // namespace corvexa::types
