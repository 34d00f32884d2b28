/*
 * Matches tags against the system prefixes and renders an optional session mode as text, keeping
 * no state.
 */
#include "types/manifest/manifest_trigger.h"

#include <fmt/format.h>

#include <algorithm>

namespace corvexa::types {

bool is_system_tag(std::string_view tag) {
  return std::ranges::any_of(kSystemTagPrefixes, [tag](std::string_view prefix) { return tag.starts_with(prefix); });
}

std::string session_mode_debug_text(std::optional<SessionMode> mode, bool multiline) {
  // An unset mode stays on one line, whatever `multiline` says.
  if (!mode) return "None";
  if (multiline) return fmt::format("Some(\n    {},\n)", display_name(*mode));
  return fmt::format("Some({})", display_name(*mode));
}

}  // namespace corvexa::types
