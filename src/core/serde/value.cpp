/*
 * Scans the unsorted entries in order, testing is_string() first because as_string() throws on a
 * numeric key.
 */
#include "core/serde/value.h"

namespace corvexa::core::serde {

const Value* find(const Map& map, std::string_view key) {
  for (const auto& [k, v] : map) {
    if (k.is_string() && k.as_string() == key) return &v;
  }
  return nullptr;
}

}  // namespace corvexa::core::serde
