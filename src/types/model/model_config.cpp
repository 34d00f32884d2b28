/*
 * Supplies the mode's diagnostic name and the filter on a manifest's key variable.
 */
#include "types/model/model_config.h"

#include "types/identity/reserved_env.h"

namespace corvexa::types {

std::string_view display_name(ModelMode mode) {
  return mode == ModelMode::Flexible ? "Flexible" : "Fixed";
}

std::optional<std::string_view> ModelConfig::permitted_api_key_env() const {
  // The presence test comes first because the second operand dereferences the optional.
  if (!api_key_env || is_reserved_env_name(*api_key_env)) return std::nullopt;
  return std::string_view(*api_key_env);
}

}  // namespace corvexa::types
