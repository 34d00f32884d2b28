/*
 * Supplies the default extraction categories and the emptiness test for one agent's overrides.
 */
#include "types/memory/proactive_memory.h"

namespace corvexa::types {

std::vector<std::string> default_extract_categories() {
  return {"communication_style", "preference",      "expertise", "work_style",
          "project_context",     "personal_detail", "frustration"};
}

// Compares with a default record, so a present false counts as non-empty.
bool ProactiveMemoryOverrides::is_empty() const { return *this == ProactiveMemoryOverrides{}; }

}  // namespace corvexa::types
