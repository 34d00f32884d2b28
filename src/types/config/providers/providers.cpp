/*
 * Compares a provider id with the configured allow-list in one canonical spelling, and words the
 * refusal from the spellings as given.
 */
#include "types/config/providers/providers.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

#include "core/text.h"

namespace corvexa::types {

std::string ProvidersConfig::normalize(std::string_view provider) {
  std::string out(core::trim_white_space(provider));
  for (char& c : out) {
    // Tested by byte range, so the locale has no effect and multi-byte UTF-8 passes through
    // unchanged.
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    } else if (c == '-') {
      c = '_';
    }
  }
  return out;
}

bool ProvidersConfig::is_provider_allowed(std::string_view provider) const {
  // Needed first: any_of over an empty list is false, which would refuse every provider.
  if (allowed.empty()) return true;
  const std::string wanted = normalize(provider);
  return std::any_of(allowed.begin(), allowed.end(),
                     [&](const std::string& entry) { return normalize(entry) == wanted; });
}

std::string ProvidersConfig::rejection_reason(std::string_view provider) const {
  return fmt::format(
      "LLM provider '{}' is not in the org-wide allowlist [{}] (config.toml [providers] allowed); blocked by "
      "governance policy",
      provider, fmt::join(allowed, ", "));
}

}  // namespace corvexa::types
