/*
 * Withholds a fallback entry's key variable name when it is reserved.
 */
#include "types/manifest/model/fallback_model.h"

#include "types/identity/reserved_env.h"

namespace corvexa::types {

// Presence is tested first, since dereferencing an empty optional is undefined.
std::optional<std::string_view> FallbackModel::permitted_api_key_env() const {
  if (!api_key_env || is_reserved_env_name(*api_key_env)) return std::nullopt;
  return std::string_view(*api_key_env);
}

}  // namespace corvexa::types
