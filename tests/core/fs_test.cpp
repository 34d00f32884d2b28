/*
 * Runs the file helpers against real temporary folders: replacing files in one step, creating
 * private folders, keeping paths below a root, and opening and reading files there. Most tests set
 * up a folder, make one call, then look at the result on disk as well as at the returned value,
 * since a failed call must also leave the right things behind. Modes are checked under a chosen
 * umask, and refusals by their full text. Flush failures are injected through a hook that affects
 * the next folder flush.
 */
#include "core/fs.h"
#include "core/fs_staged.h"

#include "support/file_probe.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace corvexa::core {
namespace {

namespace stdfs = std::filesystem;
using testing::mode_of;
using testing::names_in;
using testing::TempDir;

// Runs the test body under a known umask, restoring the old one after.
class UmaskGuard {
 public:
  // umask sets the new mask and returns the previous one in the same call, which is what the
  // destructor puts back. The mask belongs to the whole process, so it also governs files that
  // other threads create meanwhile.
  explicit UmaskGuard(mode_t mask) : old_(::umask(mask)) {}
  ~UmaskGuard() { ::umask(old_); }

 private:
  mode_t old_;
};

TEST(AtomicWrite, ReplacesContentAndLeavesNoTemporaryFile) {
  TempDir dir;
  const auto target = dir / "config.toml";
  ASSERT_TRUE(atomic_write(target, "first").has_value());
  // The length is given because a string built from the bare literal would end at the NUL: 6
  // characters, the NUL and 8 more make 15.
  ASSERT_TRUE(atomic_write(target, std::string("second\0with nul", 15)).has_value());
  EXPECT_EQ(read_file(target).value(), std::string("second\0with nul", 15));
  ASSERT_TRUE(atomic_write(target, "").has_value());
  EXPECT_EQ(read_file(target).value(), "");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"config.toml"});
}

TEST(AtomicWrite, SecretFilesAre0600AndNormalFiles0644EvenUnderAnOpenUmask) {
  TempDir dir;
  // A mask of 0 takes no bits away, so the modes seen below are exactly those the writer asked
  // for.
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

TEST(AtomicWrite, NormalWritesKeepTheModeOfTheFileTheyReplace) {
  TempDir dir;
  UmaskGuard mask(022);
  // Every one of these differs from the 0644 that a new file gets, so a replace that ignored the
  // old mode would show. All rounds use the same file, which is why the mode is set anew each
  // time.
  for (const mode_t existing : {0600u, 0640u, 0604u}) {
    SCOPED_TRACE(existing);
    const auto target = dir / "kept";
    ASSERT_TRUE(atomic_write(target, "old").has_value());
    ASSERT_EQ(::chmod(target.c_str(), existing), 0);
    ASSERT_TRUE(atomic_write(target, "new").has_value());
    EXPECT_EQ(mode_of(target), existing);
    EXPECT_EQ(read_file(target).value(), "new");
  }
}

TEST(AtomicWrite, TargetNamesNearTheFileSystemLimitWork) {
  TempDir dir;
  // Common Linux file systems allow 255 bytes in a name. With 250 taken, a temporary name made by
  // adding more than five characters to the target's would be too long.
  const std::string name(250, 'n');
  ASSERT_TRUE(atomic_write(dir / name, "long").has_value());
  ASSERT_TRUE(atomic_write(dir / name, "longer").has_value());
  EXPECT_EQ(read_file(dir / name).value(), "longer");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{name});
}

TEST(AtomicWrite, AFailedFolderFlushAfterTheRenameSaysTheTargetWasReplaced) {
  TempDir dir;
  const auto target = dir / "state";
  ASSERT_TRUE(atomic_write(target, "old").has_value());
  // Armed only after the first write, because the next folder flush uses it up.
  fail_next_folder_flush_for_testing(std::make_error_code(std::errc::io_error));
  const auto written = atomic_write(target, "new");
  ASSERT_FALSE(written.has_value());
  // The action tells this failure apart from one that left the old content: a caller who sees it
  // must take the new text to be in place, though it may not survive a crash.
  EXPECT_EQ(written.error().action(), kReplacedButNotFlushed);
  EXPECT_EQ(written.error().code(), std::errc::io_error);
  EXPECT_EQ(read_file(target).value(), "new");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"state"});
}

TEST(AtomicWrite, MissingFolderFailsNamingThePath) {
  TempDir dir;
  const auto target = dir / "absent" / "file";
  // The parent folder is not created on the way; its absence is reported with the target's path,
  // not that of the temporary file.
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
  // The second call meets an existing folder, and with the stricter check, which 0700 satisfies.
  EXPECT_TRUE(ensure_private_dir(folder, PrivateDirCheck::NoAccessByOthers).has_value());
}

TEST(EnsurePrivateDir, ATrailingSeparatorStillMakesTheFolderItselfPrivate) {
  TempDir dir;
  UmaskGuard mask(022);
  const auto folder = dir / "a" / "b";
  // In std::filesystem a path that ends in a slash has an empty last component. Taking that for
  // the folder to protect would turn b into a mere parent and give it 0755 instead of 0700.
  ASSERT_TRUE(ensure_private_dir(folder.string() + "/").has_value());
  EXPECT_EQ(mode_of(folder), 0700u);
  EXPECT_EQ(mode_of(dir / "a"), 0755u);
  ASSERT_TRUE(ensure_private_dir((dir / "c").string() + "//").has_value());
  EXPECT_EQ(mode_of(dir / "c"), 0700u);
}

TEST(EnsurePrivateDir, RefusesWhatOthersCouldControl) {
  TempDir dir;
  UmaskGuard mask(0);
  stdfs::create_directory(dir / "open");
  stdfs::permissions(dir / "open", stdfs::perms::all);
  stdfs::create_directory(dir / "readable");
  stdfs::permissions(dir / "readable", static_cast<stdfs::perms>(0755));
  stdfs::create_directory(dir / "target");
  // The link leads to a proper folder, so a check that followed it would find a folder and miss
  // the link.
  stdfs::create_directory_symlink(dir / "target", dir / "link");
  std::ofstream(dir / "file") << "x";

  struct Case {
    const char* name;
    PrivateDirCheck check;
    const char* reason;  // null when accepted
  };
  // The folder readable appears under both checks because 0755 lets others read but not write: it
  // passes the weaker check and fails the stricter one.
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

// A folder anyone may write to, without the sticky bit, lets anyone move a
// private folder below it away and put their own in its place, however far
// up it is; with the bit (as on /tmp) only the owner may.
TEST(EnsurePrivateDir, RefusesAFolderUnderOneAnyoneMayRenameIn) {
  TempDir dir;
  UmaskGuard mask(0);
  struct Case {
    const char* open;   // the folder whose mode is set, below dir
    unsigned mode;
    const char* target;  // the private folder asked for, below dir
    bool accepted;
  };
  // Only write access for everyone counts against a folder above, so 0770 is accepted although the
  // group may write. In the second row deeper does not exist yet, and the refusal still names
  // shared, two levels above the target.
  const Case cases[] = {
      {"shared", 0777, "shared/private", false},
      {"shared", 0777, "shared/deeper/private", false},
      {"sticky", 01777, "sticky/private", true},
      {"group", 0770, "group/private", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    // Two rows share one folder; create_directories accepts that it already exists.
    stdfs::create_directories(dir / c.open);
    stdfs::permissions(dir / c.open, static_cast<stdfs::perms>(c.mode));
    const auto result = ensure_private_dir(dir / c.target);
    if (c.accepted) {
      // GoogleTest evaluates the streamed text only when the check fails, so error() is not called
      // on a result that holds a value.
      EXPECT_TRUE(result.has_value()) << result.error().display();
      continue;
    }
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().display(), "refusing '" + (dir / c.target).string() + "': anyone can write to '" +
                                            (dir / c.open).string() + "' above it, which lacks the sticky bit");
  }
  // Folders made on the way stay closed to others even under a umask of 0.
  ASSERT_TRUE(ensure_private_dir(dir / "made" / "on" / "private").has_value());
  EXPECT_EQ(mode_of(dir / "made"), 0755u);
  EXPECT_EQ(mode_of(dir / "made" / "on"), 0755u);
}

TEST(EnsurePrivateDir, RefusesAFolderOwnedByAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder away";
  TempDir dir;
  stdfs::create_directory(dir / "theirs");
  stdfs::permissions(dir / "theirs", static_cast<stdfs::perms>(0700));
  // The mode is already 0700, so ownership is the only ground left for a refusal.
  ASSERT_EQ(::chown((dir / "theirs").c_str(), 65534, 65534), 0);
  const auto result = ensure_private_dir(dir / "theirs");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().display(),
            "refusing '" + (dir / "theirs").string() + "': it is owned by another user");
}

TEST(ConfinePath, ResolvesInsideTheRootAndRefusesEscapes) {
  TempDir outside;
  TempDir dir;
  // Answers come back with links resolved. Without this step, a temporary folder that is itself
  // reached through a link would make every comparison fail.
  const auto root = stdfs::canonical(dir.path());
  stdfs::create_directories(root / "docs" / "inner");
  stdfs::create_directory_symlink(outside.path(), root / "escape");
  stdfs::create_directory_symlink(root / "docs" / "inner", root / "shortcut");

  struct Case {
    const char* relative;
    const char* inside;  // the answer relative to the root; null when refused
    const char* reason;
  };
  // Dots and links are resolved before the result is judged, and the rest of the path need not
  // exist. docs/../notes.txt goes down one level and up one, so it stays inside; docs/../../x goes
  // up once more than it went down and is refused. An absolute path is refused for its form,
  // before its place matters.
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
      // Appending an empty path to the root would add a trailing slash, and the result would no
      // longer equal the root.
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

TEST(ConfinePath, RefusesDanglingLinksAndAnEmptyRoot) {
  TempDir dir;
  const auto root = stdfs::canonical(dir.path()) / "root";
  stdfs::create_directories(root);
  stdfs::create_directories(dir / "outside");
  // Both point outside at names that do not exist yet: the first write
  // through them would land outside the root.
  stdfs::create_symlink("../outside/planted.txt", root / "out.txt");
  // A relative link target is read from the folder that holds the link, so this one leads to
  // newdir beside the root.
  stdfs::create_directory_symlink("../outside/newdir", root / "d");
  // Even a link whose missing target would lie inside the root is refused.
  stdfs::create_symlink("missing-inside", root / "inside-dangling");

  // The link d is tried both as a step on the way and as the last component.
  for (const char* relative : {"out.txt", "d/x", "d", "inside-dangling"}) {
    SCOPED_TRACE(relative);
    const auto result = confine_path(root, relative);
    ASSERT_FALSE(result.has_value()) << *result;
    EXPECT_EQ(result.error().action(), "refusing");
  }
  const auto empty_root = confine_path("", "file");
  ASSERT_FALSE(empty_root.has_value());
  EXPECT_EQ(empty_root.error().display(), "refusing 'file': no root folder was given");
  // A relative root would be read from the working folder, whatever it is.
  for (const char* relative_root : {"root", ".", "./root", "../root"}) {
    SCOPED_TRACE(relative_root);
    const auto relative = confine_path(relative_root, "file");
    ASSERT_FALSE(relative.has_value()) << *relative;
    EXPECT_EQ(relative.error().display(), "refusing 'file': the root folder is not an absolute path");
  }
}

using OpenFn = std::expected<UniqueFd, FsError> (*)(const stdfs::path&, const stdfs::path&, int, mode_t);

// Takes the function under test as its parameter, so both ways of opening have to give the same
// answers in every case.
class OpenBeneath : public ::testing::TestWithParam<OpenFn> {};

TEST_P(OpenBeneath, OpensInsideTheRootAndRefusesEveryLinkAndEscape) {
  TempDir dir;
  const auto root = dir / "root";
  stdfs::create_directories(root / "docs" / "inner");
  stdfs::create_directories(dir / "outside");
  std::ofstream(root / "docs" / "inner" / "file") << "inside";
  std::ofstream(dir / "outside" / "secret") << "outside";
  stdfs::create_symlink("../outside/secret", root / "to-secret");
  stdfs::create_symlink("docs/inner/file", root / "to-inside");
  stdfs::create_symlink("../outside/planted", root / "dangling");
  stdfs::create_directory_symlink("docs", root / "docs-link");
  stdfs::create_directory_symlink("../outside", root / "out-dir");

  struct Case {
    const char* relative;
    const char* content;  // null when refused
  };
  // This is stricter than confine_path: to-inside and docs-link stay below the root and are
  // refused all the same, because they are links. A dot-dot that stays inside is accepted.
  // docs/missing fails merely because there is no such file.
  const Case cases[] = {
      {"docs/inner/file", "inside"},
      {"docs/./inner/../inner/file", "inside"},
      {"to-secret", nullptr},
      {"to-inside", nullptr},
      {"dangling", nullptr},
      {"docs-link/inner/file", nullptr},
      {"out-dir/secret", nullptr},
      {"../outside/secret", nullptr},
      {"docs/../../outside/secret", nullptr},
      {"/etc/passwd", nullptr},
      {"docs/missing", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.relative);
    // A call through a function pointer has no default arguments, so the mode is passed here even
    // though opening for reading makes no use of it.
    auto fd = GetParam()(root, c.relative, O_RDONLY, 0);
    if (c.content == nullptr) {
      EXPECT_FALSE(fd.has_value());
      continue;
    }
    ASSERT_TRUE(fd.has_value()) << fd.error().display();
    EXPECT_EQ(read_regular_file(*fd, c.relative, 100).value(), c.content);
  }
  EXPECT_FALSE(GetParam()("", "docs/inner/file", O_RDONLY, 0).has_value());

  // Creating through a dangling link is refused too, and nothing appears outside.
  EXPECT_FALSE(GetParam()(root, "dangling", O_WRONLY | O_CREAT, 0600).has_value());
  // Creating through the link would have made the file at the link's target, so its absence shows
  // that the link was not followed.
  EXPECT_FALSE(stdfs::exists(dir / "outside" / "planted"));
  // O_EXCL makes the call fail if the name exists, so the mode read below belongs to a file made
  // by this very call.
  auto made = GetParam()(root, "docs/new", O_WRONLY | O_CREAT | O_EXCL, 0600);
  ASSERT_TRUE(made.has_value()) << made.error().display();
  EXPECT_EQ(mode_of(root / "docs" / "new") & 0777, 0600u);
}

INSTANTIATE_TEST_SUITE_P(KernelAndWalk, OpenBeneath, ::testing::Values(&open_beneath, &open_beneath_by_walk));

TEST(ReadRegularFile, RefusesWhatIsNotASmallEnoughRegularFile) {
  TempDir dir;
  stdfs::create_directory(dir / "folder");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  {
    // Sparse: over 2 GiB on paper, nothing on disk.
    UniqueFd big(::open((dir / "big").c_str(), O_WRONLY | O_CREAT, 0600));
    // The shift is done in off_t because 3 GiB, 3221225472 bytes, does not fit a 32-bit int.
    ASSERT_EQ(::ftruncate(big.get(), (off_t{3} << 30)), 0);
  }
  std::ofstream(dir / "small") << "0123456789";

  struct Case {
    stdfs::path root;
    const char* relative;
    const char* reason;
  };
  // Opening succeeds in all these cases, and the read has to refuse. /dev/zero shows why the type
  // matters and not just the size: it reports no length, yet reading it never comes to an end.
  const Case cases[] = {
      {dir.path(), "folder", "it is not a regular file"},
      {dir.path(), "fifo", "it is not a regular file"},
      {"/dev", "zero", "it is not a regular file"},
      {dir.path(), "big", "it is larger than 1048576 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.relative);
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
    auto fd = open_beneath(c.root, c.relative, O_RDONLY | O_NONBLOCK);
    ASSERT_TRUE(fd.has_value()) << fd.error().display();
    // 1 << 20 is the 1048576 that the message for the big file quotes.
    const auto read = read_regular_file(*fd, c.relative, 1 << 20);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().display(), std::string("refusing '") + c.relative + "': " + c.reason);
  }

  auto small = open_beneath(dir.path(), "small", O_RDONLY);
  ASSERT_TRUE(small.has_value());
  // The file holds ten bytes, one more than this limit.
  EXPECT_FALSE(read_regular_file(*small, "small", 9).has_value());
  std::stop_source stop;
  stop.request_stop();
  // Here the limit of 100 is ample, so only the stop requested beforehand can make the read fail.
  const auto cancelled = read_regular_file(*small, "small", 100, stop.get_token());
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_EQ(cancelled.error().code(), std::errc::operation_canceled);
}

// The MCP configuration writer's replace: a new file is exactly 0600, a
// replaced one keeps its bits (special bits included), whatever the umask.
TEST(DurableAtomicWrite, NewFilesAre0600AndReplacedFilesKeepTheirBits) {
  TempDir dir;
  // This mask takes the owner's write bit as well: a file created as 0600 would come out as 0400.
  // The exact 0600 below therefore requires setting the mode explicitly after creation.
  UmaskGuard mask(0277);
  const auto target = dir / "config.toml";
  ASSERT_TRUE(durable_atomic_write(target, "first"));
  EXPECT_EQ(mode_of(target), 0600u);
  // 04755 includes the set-user-ID bit. On Linux, writing to a file can clear that bit, so the
  // order of writing the content and setting the mode matters.
  for (const mode_t existing : {0644u, 04755u}) {
    SCOPED_TRACE(existing);
    ASSERT_EQ(::chmod(target.c_str(), existing), 0);
    ASSERT_TRUE(durable_atomic_write(target, "next"));
    EXPECT_EQ(mode_of(target), existing);
  }
  EXPECT_EQ(read_file(target).value(), "next");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"config.toml"});
}

TEST(DurableAtomicWrite, FailuresLeaveTheTargetAndNoTemporaryFile) {
  TempDir dir;
  // The rename onto a folder fails; the folder stays as it was.
  stdfs::create_directory(dir / "taken");
  const auto onto_folder = durable_atomic_write(dir / "taken", "x");
  ASSERT_FALSE(onto_folder);
  EXPECT_TRUE(stdfs::is_directory(dir / "taken"));
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"taken"});
  // An empty path, one that ends in dot-dot and the bare root name no file that could be replaced.
  // Each must be refused with the same reason and without creating anything.
  for (const stdfs::path& nameless : {stdfs::path(), dir / "taken" / "..", stdfs::path("/")}) {
    const auto refused = durable_atomic_write(nameless, "x");
    ASSERT_FALSE(refused) << nameless;
    EXPECT_NE(refused.error().display().find(kNoFileNameReason), std::string::npos) << refused.error().display();
  }
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"taken"});
}

TEST(DurableAtomicWrite, AFolderThatCannotBeFlushedAfterTheRenameIsAWarningOnly) {
  TempDir dir;
  testing::LogCapture log;
  const auto target = dir / "config.toml";
  // The same fault makes atomic_write return an error. Here the call succeeds, and the log line is
  // the only sign that the folder was not flushed.
  fail_next_folder_flush_for_testing(std::make_error_code(std::errc::io_error));
  ASSERT_TRUE(durable_atomic_write(target, "new"));
  EXPECT_EQ(read_file(target).value(), "new");
  EXPECT_EQ(log.count("MCP config was published but its parent directory could not be synced"), 1u);
}

}  // namespace
}  // namespace corvexa::core
