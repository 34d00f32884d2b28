/*
 * Tests a variable name against the reserved prefixes and vault key names, folding ASCII letters
 * on both sides before comparing.
 */
#include "types/identity/reserved_env.h"

#include <algorithm>
#include <ranges>

namespace corvexa::types {
namespace {

char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  // The length test comes first, so `CORVEXA` (7 characters) fails against the 8-character prefix
  // `CORVEXA_`, while `corvexa_x` passes.
  return text.size() >= prefix.size() &&
         std::ranges::equal(text.substr(0, prefix.size()), prefix, {}, ascii_upper, ascii_upper);
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  // With equal lengths, a prefix match covers the whole text.
  return a.size() == b.size() && starts_with_ignoring_case(a, b);
}

}  // namespace

bool is_reserved_env_name(std::string_view name) {
  return std::ranges::any_of(kReservedEnvPrefixes,
                             [&](std::string_view prefix) { return starts_with_ignoring_case(name, prefix); }) ||
         std::ranges::any_of(kVaultKeyEnvNames,
                             [&](std::string_view vault) { return equals_ignoring_case(name, vault); });
}

}  // namespace corvexa::types
