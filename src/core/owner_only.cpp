/*
 * Creates private folders one path component at a time, and narrows files whose mode lets others
 * in, logging when it does.
 */
#include "core/owner_only.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "core/fs.h"
#include "core/log.h"

namespace corvexa::core {

namespace fs = std::filesystem;

std::expected<void, FsError> create_private_directories(const fs::path& path) {
  fs::path at;
  // Normalizing first means "a/../b" creates only "b".
  for (const auto& part : path.lexically_normal()) {
    if (part.empty()) continue;  // a trailing separator
    at /= part;
    if (::mkdir(at.c_str(), 0700) == 0) continue;
    if (errno != EEXIST) {
      return std::unexpected(FsError("cannot create folder", at, std::error_code(errno, std::system_category())));
    }
    // EEXIST also covers a plain file. is_directory follows links, so a link to a folder passes.
    std::error_code code;
    if (!fs::is_directory(at, code)) {
      return std::unexpected(FsError("cannot create folder", at, std::make_error_code(std::errc::not_a_directory)));
    }
  }
  return {};
}

bool narrow_to_owner_only(const std::filesystem::path& path, std::string_view warning, std::string_view failed) {
  struct stat st {};
  // 0640 & 077 is 040, so it is narrowed; 0600 gives 0 and is left.
  if (::stat(path.c_str(), &st) != 0 || (st.st_mode & 077) == 0) return false;
  char mode[8];
  std::snprintf(mode, sizeof mode, "%o", static_cast<unsigned>(st.st_mode & 0777));
  log::event(log::Level::Warn, warning, {{"path", path}, {"mode", std::string_view(mode)}});
  if (::chmod(path.c_str(), 0600) != 0) {
    log::event(log::Level::Warn, failed, {{"path", path}, {"error", std::system_category().message(errno)}});
  }
  // True even when chmod failed: it reports what was found, not the outcome.
  return true;
}

}  // namespace corvexa::core
