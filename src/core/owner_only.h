#pragma once

// Keeping the program's own state to its owner: folders made 0700, and
// state files that other users can read (left so by an older version, an
// editor or a copy) narrowed back to 0600. Safe from any thread.

#include <expected>
#include <filesystem>
#include <string_view>

#include "core/fs.h"

namespace corvexa::core {

// Creates `path` and every missing folder above it with mode 0700, so no
// other user can look into a folder the program makes for its own state.
// Folders that exist already keep their mode. Fails naming the first folder
// that cannot be made, or one on the way that is not a folder.
std::expected<void, FsError> create_private_directories(const std::filesystem::path& path);

// When the file at `path` grants any permission to group or others, logs
// `warning` (a warning with the path and the old mode in octal) and sets its
// mode to 0600; a chmod that fails logs `failed` with the error. A missing
// file, or one that is already private, is left alone. True when the file
// was found too wide.
bool narrow_to_owner_only(const std::filesystem::path& path, std::string_view warning, std::string_view failed);

}  // namespace corvexa::core
