#pragma once

// Reading a whole file named by path with a size limit, for the small files
// the program keeps beside its home (caches, keys, manifests) that a user or
// another program may have replaced with something huge or special. Kept
// apart from core/fs.h, which nearly every file includes; implemented in
// core/fs.cpp beside read_regular_file, whose checks it shares.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>

#include "core/fs.h"

namespace corvexa::core {

// The content of the regular file at `path` (links followed), at most
// `max_bytes` long: a larger file, or one that grows past the limit while
// it is read, is refused, and so is a folder, FIFO, device or socket
// (opening never blocks on a FIFO). A missing file gives an error whose code
// is no_such_file_or_directory.
std::expected<std::string, FsError> read_file_capped(const std::filesystem::path& path, std::size_t max_bytes);

}  // namespace corvexa::core
