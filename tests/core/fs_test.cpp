#include "core/fs.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

namespace corvexa::core {
namespace {

namespace stdfs = std::filesystem;
using testing::TempDir;

mode_t mode_of(const stdfs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// Runs the test body under a known umask, restoring the old one after.
class UmaskGuard {
 public:
  explicit UmaskGuard(mode_t mask) : old_(::umask(mask)) {}
  ~UmaskGuard() { ::umask(old_); }

 private:
  mode_t old_;
};

std::vector<std::string> names_in(const stdfs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : stdfs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(AtomicWrite, ReplacesContentAndLeavesNoTemporaryFile) {
  TempDir dir;
  const auto target = dir / "config.toml";
  ASSERT_TRUE(atomic_write(target, "first").has_value());
  ASSERT_TRUE(atomic_write(target, std::string("second\0with nul", 15)).has_value());
  EXPECT_EQ(read_file(target).value(), std::string("second\0with nul", 15));
  ASSERT_TRUE(atomic_write(target, "").has_value());
  EXPECT_EQ(read_file(target).value(), "");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"config.toml"});
}

TEST(AtomicWrite, SecretFilesAre0600AndNormalFiles0644EvenUnderAnOpenUmask) {
  TempDir dir;
  UmaskGuard mask(0);
  ASSERT_TRUE(atomic_write(dir / "key", "s3cret", FileMode::Secret).has_value());
  ASSERT_TRUE(atomic_write(dir / "notes", "plain").has_value());
  EXPECT_EQ(mode_of(dir / "key"), 0600u);
  EXPECT_EQ(mode_of(dir / "notes"), 0644u);
  // Rewriting a normal file as a secret narrows it.
  ASSERT_TRUE(atomic_write(dir / "notes", "now secret", FileMode::Secret).has_value());
  EXPECT_EQ(mode_of(dir / "notes"), 0600u);
}

TEST(AtomicWrite, ReplacesASymbolicLinkRatherThanWritingThroughIt) {
  TempDir dir;
  ASSERT_TRUE(atomic_write(dir / "elsewhere", "untouched").has_value());
  stdfs::create_symlink(dir / "elsewhere", dir / "link");
  ASSERT_TRUE(atomic_write(dir / "link", "new").has_value());
  EXPECT_EQ(read_file(dir / "elsewhere").value(), "untouched");
  EXPECT_FALSE(stdfs::is_symlink(dir / "link"));
  EXPECT_EQ(read_file(dir / "link").value(), "new");
}

TEST(AtomicWrite, MissingFolderFailsNamingThePath) {
  TempDir dir;
  const auto target = dir / "absent" / "file";
  const auto written = atomic_write(target, "x");
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().display(),
            "cannot write '" + target.string() + "': No such file or directory");
  EXPECT_EQ(written.error().code(), std::errc::no_such_file_or_directory);
}

TEST(ReadFile, MissingFileFailsNamingThePath) {
  TempDir dir;
  const auto missing = read_file(dir / "nope");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().display(),
            "cannot read '" + (dir / "nope").string() + "': No such file or directory");
}

TEST(EnsurePrivateDir, CreatesA0700FolderWithItsParentsAndAcceptsItAgain) {
  TempDir dir;
  UmaskGuard mask(0);
  const auto folder = dir / "a" / "b" / "private";
  ASSERT_TRUE(ensure_private_dir(folder).has_value());
  EXPECT_EQ(mode_of(folder), 0700u);
  EXPECT_TRUE(ensure_private_dir(folder, PrivateDirCheck::NoAccessByOthers).has_value());
}

TEST(EnsurePrivateDir, RefusesWhatOthersCouldControl) {
  TempDir dir;
  UmaskGuard mask(0);
  stdfs::create_directory(dir / "open");
  stdfs::permissions(dir / "open", stdfs::perms::all);
  stdfs::create_directory(dir / "readable");
  stdfs::permissions(dir / "readable", static_cast<stdfs::perms>(0755));
  stdfs::create_directory(dir / "target");
  stdfs::create_directory_symlink(dir / "target", dir / "link");
  std::ofstream(dir / "file") << "x";

  struct Case {
    const char* name;
    PrivateDirCheck check;
    const char* reason;  // null when accepted
  };
  const Case cases[] = {
      {"open", PrivateDirCheck::NotWritableByOthers, "other users can write to it"},
      {"readable", PrivateDirCheck::NotWritableByOthers, nullptr},
      {"readable", PrivateDirCheck::NoAccessByOthers, "other users have access to it"},
      {"link", PrivateDirCheck::NotWritableByOthers, "it is a symbolic link"},
      {"file", PrivateDirCheck::NotWritableByOthers, "it is not a folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = ensure_private_dir(dir / c.name, c.check);
    if (c.reason == nullptr) {
      EXPECT_TRUE(result.has_value());
      continue;
    }
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().display(),
              "refusing '" + (dir / c.name).string() + "': " + c.reason);
  }
  // An existing folder's permissions are left as they were.
  EXPECT_EQ(mode_of(dir / "open"), 0777u);
}

TEST(EnsurePrivateDir, RefusesAFolderOwnedByAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder away";
  TempDir dir;
  stdfs::create_directory(dir / "theirs");
  stdfs::permissions(dir / "theirs", static_cast<stdfs::perms>(0700));
  ASSERT_EQ(::chown((dir / "theirs").c_str(), 65534, 65534), 0);
  const auto result = ensure_private_dir(dir / "theirs");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().display(),
            "refusing '" + (dir / "theirs").string() + "': it is owned by another user");
}

TEST(ConfinePath, ResolvesInsideTheRootAndRefusesEscapes) {
  TempDir outside;
  TempDir dir;
  const auto root = stdfs::canonical(dir.path());
  stdfs::create_directories(root / "docs" / "inner");
  stdfs::create_directory_symlink(outside.path(), root / "escape");
  stdfs::create_directory_symlink(root / "docs" / "inner", root / "shortcut");

  struct Case {
    const char* relative;
    const char* inside;  // the answer relative to the root; null when refused
    const char* reason;
  };
  const Case cases[] = {
      {"docs/readme.md", "docs/readme.md", nullptr},
      {"", "", nullptr},
      {".", "", nullptr},
      {"docs/../notes.txt", "notes.txt", nullptr},
      {"docs/./inner/", "docs/inner", nullptr},
      {"shortcut/file", "docs/inner/file", nullptr},
      {"new/deeper/file", "new/deeper/file", nullptr},
      {"../etc/passwd", nullptr, "it leads outside its folder"},
      {"docs/../../x", nullptr, "it leads outside its folder"},
      {"escape/file", nullptr, "it leads outside its folder"},
      {"escape", nullptr, "it leads outside its folder"},
      {"/etc/passwd", nullptr, "an absolute path is not allowed here"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.relative);
    const auto result = confine_path(root, c.relative);
    if (c.inside != nullptr) {
      ASSERT_TRUE(result.has_value()) << result.error().display();
      const auto expected = *c.inside == '\0' ? root : root / c.inside;
      EXPECT_EQ(*result, expected);
      continue;
    }
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().display(), std::string("refusing '") + c.relative + "': " + c.reason);
  }
}

TEST(ConfinePath, RootGivenThroughALinkIsResolvedFirst) {
  TempDir dir;
  stdfs::create_directory(dir / "real");
  stdfs::create_directory_symlink(dir / "real", dir / "alias");
  const auto result = confine_path(dir / "alias", "file");
  ASSERT_TRUE(result.has_value()) << result.error().display();
  EXPECT_EQ(*result, stdfs::canonical(dir / "real") / "file");
}

}  // namespace
}  // namespace corvexa::core
