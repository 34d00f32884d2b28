#pragma once

// The check of a manifest's `module`: its path part must stay inside the
// home directory. A manifest is outside input, so this runs before an agent
// is spawned or restored. Stateless.

#include <expected>
#include <filesystem>
#include <string_view>

#include "kernel/kernel_error.h"

namespace corvexa::kernel {

// Nothing, or Internal "Invalid module path: {reason}" (logged with the
// agent's name).
std::expected<void, KernelError> validate_manifest_module_path(std::string_view module, std::string_view radur_name);

// The file a module path names: a path beginning with "/" as it is, any
// other joined to `home_dir`.
std::filesystem::path resolve_module_path(std::string_view path, const std::filesystem::path& home_dir);

}  // namespace corvexa::kernel
