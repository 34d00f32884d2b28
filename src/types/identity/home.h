#pragma once

#include "core/env.h"
#include "core/fs.h"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace corvexa::types {

// The program's variables under their two prefixes (see core/env.h).
using core::env_var;
using core::env_var_named;

// The one file-system question the home-directory choice asks. Implementations
// must be safe to call from any thread.
class HomeFs {
 public:
  virtual ~HomeFs() = default;
  // True when `path` names anything at all, after following symbolic links.
  virtual bool exists(const std::filesystem::path& path) const = 0;
};

// HomeFs over the real file system: true when stat() of the path succeeds, so
// a folder, a regular file or a link to either; false on any error (absent,
// dangling link, permission denied). Stateless.
class StdHomeFs final : public HomeFs {
 public:
  bool exists(const std::filesystem::path& path) const override;
};

// The home directory could not be settled safely.
class HomeDirError {
 public:
  explicit HomeDirError(core::FsError cause) : cause_(std::move(cause)) {}
  const core::FsError& cause() const { return cause_; }
  // "no private home directory could be set up in the temporary folder: <cause>"
  std::string display() const;

 private:
  core::FsError cause_;
};

// The preferred and the legacy name of the home folder inside a user's home.
inline constexpr std::string_view kHomeFolderName = ".radur-ostrel";
inline constexpr std::string_view kLegacyHomeFolderName = ".corvexa";

// The user's own home folder: the HOME variable (through the environment
// overlay) when set and not empty, else the current user's entry in the user
// database; none when neither gives one.
std::optional<std::filesystem::path> user_home();

// The system's temporary folder: TMPDIR when set and not empty, else /tmp.
std::filesystem::path temp_folder();

// Where the program keeps its state. In order:
// 1. env_var("HOME"), that is RADUR_OSTREL_HOME then CORVEXA_HOME, when set and
//    not blank: that value as a path, unchanged and not probed.
// 2. Otherwise, within `base`: base/.radur-ostrel when `fs` says it exists, else
//    base/.corvexa when that exists, else base/.radur-ostrel all the same.
//    `base` is user_home(); when the user has none it is the private folder
//    <temp>/radur-ostrel-<uid>, which is created with mode 0700 when missing and
//    must belong to the current user with no access for others: a shared
//    temporary folder would let another local user plant or read our state.
//    Only that private folder is ever created; the error reports a refusal.
// Nothing is cached: each call reads the environment and the file system.
std::expected<std::filesystem::path, HomeDirError> home_dir(const HomeFs& fs = StdHomeFs{});

// home_dir with the user's home and the temporary folder given, for tests.
std::expected<std::filesystem::path, HomeDirError> home_dir_with(
    const HomeFs& fs, const std::optional<std::filesystem::path>& user_home,
    const std::filesystem::path& temp);

}  // namespace corvexa::types
