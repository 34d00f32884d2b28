/*
 * Decides by one rule, for reading and writing alike, whether the declared scopes reach the
 * agent's own memory.
 */
#include "types/manifest/model/manifest_capabilities.h"

#include <algorithm>

#include "types/identity/capability.h"

namespace corvexa::types {
namespace {

// Absent gives true, but an empty list gives false, because any_of finds no match.
bool covers_own_memory(const std::optional<std::vector<std::string>>& scopes) {
  return !scopes || std::ranges::any_of(*scopes, [](const std::string& s) { return scope_covers_own_memory(s); });
}

}  // namespace

bool ManifestCapabilities::allows_own_memory_read() const { return covers_own_memory(memory_read); }

bool ManifestCapabilities::allows_own_memory_write() const { return covers_own_memory(memory_write); }

}  // namespace corvexa::types
