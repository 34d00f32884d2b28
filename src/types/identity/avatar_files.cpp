/*
 * Finds an owner's stored avatar by probing the directory once per allowed extension until one
 * fits.
 */
#include "types/identity/avatar_files.h"

#include <string>
#include <system_error>

namespace corvexa::types {

std::optional<std::filesystem::path> find_avatar(const std::filesystem::path& dir, std::string_view stem) {
  for (const std::string_view extension : kAvatarExtensions) {
    std::filesystem::path candidate = dir / (std::string(stem) + "." + std::string(extension));
    std::error_code code;
    // With the error code overload, a failed lookup moves on to the next extension instead of
    // throwing.
    if (std::filesystem::is_regular_file(candidate, code) && !code) return candidate;
  }
  return std::nullopt;
}

}  // namespace corvexa::types
