/*
 * Checks how the application's home folder is chosen: an environment variable first, then a folder
 * under the user's home, and last a private folder in the temporary directory. Most cases call
 * home_dir_with, which takes the file system, the user's home and the temporary directory as
 * arguments, so a fake can record the probes while the link and permission cases use real folders.
 * The environment is the state the tests share, so each HomeDir test holds a ScopedEnv while it
 * asks.
 */
#include "types/identity/home.h"

#include "support/scoped_env.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/core.h>

#include <fstream>
#include <vector>

namespace corvexa::types {
namespace {

namespace stdfs = std::filesystem;
using corvexa::testing::ScopedEnv;
using corvexa::testing::TempDir;

// Answers from a fixed set of paths and records every question.
class FakeHomeFs final : public HomeFs {
 public:
  explicit FakeHomeFs(std::vector<stdfs::path> existing) : existing_(std::move(existing)) {}
  bool exists(const stdfs::path& path) const override {
    asked.push_back(path);
    // Paths are compared as written, with no normalising, so the expected paths must be spelled
    // the way the lookup builds them.
    return std::find(existing_.begin(), existing_.end(), path) != existing_.end();
  }
  // Mutable because exists() is const in the interface but still has to record the question.
  mutable std::vector<stdfs::path> asked;

 private:
  std::vector<stdfs::path> existing_;
};

// No home variable set, whatever the machine running the tests has.
ScopedEnv without_home_variables() {
  // An empty optional unsets the variable. Callers keep the returned object in a local for the
  // whole test, since the setting is tied to its scope.
  return ScopedEnv{{"RADUR_OSTREL_HOME", std::nullopt}, {"CORVEXA_HOME", std::nullopt}};
}

TEST(HomeDir, HomeVariableIsAnsweredUnchangedAndUnprobed) {
  struct Case {
    const char* label;
    std::optional<std::string_view> primary;
    std::optional<std::string_view> legacy;
    const char* expected;
  };
  // A variable holding only spaces counts as unset, so the legacy one is used. Spaces matter only
  // for that decision: " /data/cx " comes back with its spaces.
  const Case cases[] = {
      {"blank primary", "   ", "/data/cx", "/data/cx"},
      {"primary wins", "/data/ro", "/data/cx", "/data/ro"},
      {"spaces kept", std::nullopt, " /data/cx ", " /data/cx "},
      {"relative stays relative", "rel/home", std::nullopt, "rel/home"},
      {"no tilde expansion", "~/state", std::nullopt, "~/state"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ScopedEnv env{{"RADUR_OSTREL_HOME", c.primary}, {"CORVEXA_HOME", c.legacy}};
    const FakeHomeFs fs({});
    const auto home = home_dir_with(fs, stdfs::path("/home/u"), "/tmp");
    ASSERT_TRUE(home.has_value());
    EXPECT_EQ(*home, stdfs::path(c.expected));
    EXPECT_TRUE(fs.asked.empty());
  }
}

TEST(HomeDir, PrefersTheNewFolderThenTheLegacyOneAndProbesOnlyThose) {
  const stdfs::path base = "/home/u";
  const stdfs::path preferred = base / ".radur-ostrel";
  const stdfs::path legacy = base / ".corvexa";
  struct Case {
    const char* label;
    std::vector<stdfs::path> existing;
    stdfs::path expected;
  };
  // With neither folder present the new name is still the answer, so a returned path need not
  // exist.
  const Case cases[] = {
      {"both exist", {preferred, legacy}, preferred},
      {"only legacy", {legacy}, legacy},
      {"neither", {}, preferred},
  };
  auto env = without_home_variables();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const FakeHomeFs fs(c.existing);
    EXPECT_EQ(home_dir_with(fs, base, "/tmp").value(), c.expected);
    for (const auto& asked : fs.asked) EXPECT_TRUE(asked == preferred || asked == legacy) << asked;
  }
}

TEST(HomeDir, RealFileSystemCountsAnyExistingEntryButNotADanglingLink) {
  auto env = without_home_variables();
  TempDir user;
  std::ofstream(user / ".radur-ostrel") << "not a folder";
  EXPECT_EQ(home_dir_with(StdHomeFs{}, user.path(), "/tmp").value(), user / ".radur-ostrel");

  TempDir other;
  // The link itself exists but its target does not, so the preferred name counts as absent and the
  // legacy folder is chosen.
  stdfs::create_symlink(other / "missing-target", other / ".radur-ostrel");
  stdfs::create_directory(other / ".corvexa");
  EXPECT_EQ(home_dir_with(StdHomeFs{}, other.path(), "/tmp").value(), other / ".corvexa");
}

TEST(HomeDir, UsesTheHomeVariableOfTheOverlay) {
  auto env = without_home_variables();
  TempDir user;
  stdfs::create_directory(user / ".corvexa");
  env.set("HOME", user.path().string());
  EXPECT_EQ(user_home(), user.path());
  EXPECT_EQ(home_dir().value(), user / ".corvexa");
}

TEST(HomeDir, WithoutAUserHomeUsesAPrivateFolderInTheTemporaryDirectory) {
  auto env = without_home_variables();
  TempDir tmp;
  // The effective user id is part of the name, so users sharing one temporary directory get
  // separate folders.
  const stdfs::path private_base = tmp / fmt::format("radur-ostrel-{}", ::geteuid());
  const auto home = home_dir_with(StdHomeFs{}, std::nullopt, tmp.path());
  ASSERT_TRUE(home.has_value()) << home.error().display();
  EXPECT_EQ(*home, private_base / ".radur-ostrel");
  struct stat info {};
  // lstat looks at the entry itself, so a link in this place would not pass on the mode of its
  // target.
  ASSERT_EQ(::lstat(private_base.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  // Only the private parent is created; the home folder inside it is left for the caller to make.
  EXPECT_FALSE(stdfs::exists(*home));
  // A second call accepts the folder it made.
  EXPECT_EQ(home_dir_with(StdHomeFs{}, std::nullopt, tmp.path()).value(), *home);
}

TEST(HomeDir, RefusesAPrivateFolderOthersCanReachOrRedirect) {
  auto env = without_home_variables();
  TempDir tmp;
  const stdfs::path private_base = tmp / fmt::format("radur-ostrel-{}", ::geteuid());
  stdfs::create_directory(private_base);
  // Set explicitly because the mode from create_directory depends on the umask. 0755 lets group
  // and others read and enter, which is enough for a refusal.
  stdfs::permissions(private_base, static_cast<stdfs::perms>(0755));
  auto home = home_dir_with(StdHomeFs{}, std::nullopt, tmp.path());
  ASSERT_FALSE(home.has_value());
  EXPECT_EQ(home.error().display(),
            "no private home directory could be set up in the temporary folder: refusing '" +
                private_base.string() + "': other users have access to it");

  // The name has to be freed before a link can take its place.
  stdfs::remove(private_base);
  stdfs::create_directory(tmp / "planted");
  stdfs::create_directory_symlink(tmp / "planted", private_base);
  home = home_dir_with(StdHomeFs{}, std::nullopt, tmp.path());
  ASSERT_FALSE(home.has_value());
  // cause() holds the inner reason alone, without the leading sentence that display() showed
  // above.
  EXPECT_EQ(home.error().cause().display(),
            "refusing '" + private_base.string() + "': it is a symbolic link");
}

TEST(StdHomeFs, ExistsFollowsLinks) {
  TempDir dir;
  stdfs::create_directory(dir / "folder");
  std::ofstream(dir / "file") << "x";
  stdfs::create_directory_symlink(dir / "folder", dir / "link");
  stdfs::create_symlink(dir / "absent", dir / "dangling");
  const StdHomeFs fs;
  EXPECT_TRUE(fs.exists(dir / "folder"));
  EXPECT_TRUE(fs.exists(dir / "file"));
  // A link counts by its target: this one leads to a folder, while the dangling one is treated
  // like an absent path.
  EXPECT_TRUE(fs.exists(dir / "link"));
  EXPECT_FALSE(fs.exists(dir / "dangling"));
  EXPECT_FALSE(fs.exists(dir / "absent"));
}

}  // namespace
}  // namespace corvexa::types
