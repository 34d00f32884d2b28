#include "types/identity/home.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/core.h>

#include <vector>

namespace corvexa::types {

namespace fs = std::filesystem;

bool StdHomeFs::exists(const fs::path& path) const {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

std::string HomeDirError::display() const {
  return fmt::format("no private home directory could be set up in the temporary folder: {}",
                     cause_.display());
}

std::optional<fs::path> user_home() {
  if (auto home = core::env_get("HOME"); home && !home->empty()) return fs::path(*home);
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  while (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE) {
    buffer.resize(buffer.size() * 2);
  }
  if (found == nullptr || found->pw_dir == nullptr || *found->pw_dir == '\0') return std::nullopt;
  return fs::path(found->pw_dir);
}

fs::path temp_folder() {
  if (auto tmp = core::env_get("TMPDIR"); tmp && !tmp->empty()) return fs::path(*tmp);
  return "/tmp";
}

std::expected<fs::path, HomeDirError> home_dir(const HomeFs& fs) {
  return home_dir_with(fs, user_home(), temp_folder());
}

std::expected<fs::path, HomeDirError> home_dir_with(const HomeFs& fs,
                                                    const std::optional<fs::path>& user_home,
                                                    const fs::path& temp) {
  if (auto configured = env_var("HOME")) return fs::path(*configured);
  fs::path base;
  if (user_home) {
    base = *user_home;
  } else {
    base = temp / fmt::format("radur-ostrel-{}", ::geteuid());
    if (auto made = core::ensure_private_dir(base, core::PrivateDirCheck::NoAccessByOthers); !made) {
      return std::unexpected(HomeDirError(made.error()));
    }
  }
  const fs::path preferred = base / kHomeFolderName;
  if (fs.exists(preferred)) return preferred;
  const fs::path legacy = base / kLegacyHomeFolderName;
  if (fs.exists(legacy)) return legacy;
  return preferred;
}

}  // namespace corvexa::types
