/*
 * Builds the default glob deny list for skill environment variables.
 */
#include "types/config/sections/skills.h"

namespace corvexa::types {

std::vector<std::string> default_env_passthrough_denied_patterns() {
  // `*_KEY` already matches every name that `*_API_KEY` does.
  return {"*_KEY", "*_TOKEN", "*_PASSWORD", "*_SECRET", "*_API_KEY", "AWS_*", "GITHUB_*"};
}

}  // namespace corvexa::types
