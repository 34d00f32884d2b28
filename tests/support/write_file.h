#pragma once

#include <filesystem>
#include <fstream>
#include <string_view>

namespace corvexa::testing {

// Writes `bytes` to `path` as they are, creating missing parent folders.
inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace corvexa::testing
