/*
 * Checks that a configuration file is replaced as a whole or not at all. Writes go through a
 * temporary sibling, so the tests look at the target's content, mode and links and also list the
 * folder to show that no temporary file stays behind. Refusals are provoked with a dangling link,
 * a FIFO, a read-only file, a folder and a missing parent. The last two tests cover the staging
 * itself: a temporary name that is already taken, and the unique names made by persist_tmp_path.
 */
#include "kernel/config/config_write.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <string>
#include <vector>

#include "core/fs.h"
#include "core/fs_staged.h"
#include "support/file_probe.h"
#include "support/temp_dir.h"
#include "support/write_file.h"

namespace corvexa::kernel {
namespace {

namespace stdfs = std::filesystem;
using testing::mode_of;
using testing::names_in;
using testing::TempDir;
using testing::write_file;

TEST(AtomicWriteConfig, CreatesOrReplacesTheFileAndKeepsItsMode) {
  TempDir dir;
  const stdfs::path target = dir / "config.toml";
  ASSERT_TRUE(atomic_write_config(target, "a = 1\n").has_value());
  EXPECT_EQ(core::read_file(target).value(), "a = 1\n");

  ::chmod(target.c_str(), 0600);
  // The new content arrives in a different file that takes the old one's place, so the mode 0600
  // has to be carried over. Otherwise a private file could become readable to others after a save.
  ASSERT_TRUE(atomic_write_config(target, "a = 2\n").has_value());
  EXPECT_EQ(core::read_file(target).value(), "a = 2\n");
  EXPECT_EQ(mode_of(target), 0600u);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"config.toml"});
}

TEST(AtomicWriteConfig, WritesThroughASymbolicLinkAndKeepsTheLink) {
  TempDir dir;
  write_file(dir / "conf" / "real.toml", "old");
  stdfs::create_symlink("conf/real.toml", dir / "config.toml");
  ASSERT_TRUE(atomic_write_config(dir / "config.toml", "new").has_value());
  // Replacing the path as given would turn the link into a regular file and leave real.toml with
  // its old content. The link has to be followed first.
  EXPECT_TRUE(stdfs::is_symlink(dir / "config.toml"));
  EXPECT_EQ(core::read_file(dir / "conf" / "real.toml").value(), "new");
  // Staging beside the link's target must not leave anything in that folder either.
  EXPECT_EQ(names_in(dir / "conf"), std::vector<std::string>{"real.toml"});
}

TEST(AtomicWriteConfig, ADanglingLinkWritesNothing) {
  TempDir dir;
  stdfs::create_symlink("nowhere.toml", dir / "config.toml");
  // A link to nothing is an error and not a request to create the file it names.
  EXPECT_FALSE(atomic_write_config(dir / "config.toml", "new").has_value());
  EXPECT_FALSE(stdfs::exists(dir / "nowhere.toml"));
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"config.toml"});
}

TEST(AtomicWriteConfig, ATargetThatRefusesWritesIsLeftAloneWithoutATemporaryFile) {
  TempDir dir;
  // A FIFO with no reader refuses a non-blocking open for writing, whoever
  // runs the test.
  ASSERT_EQ(::mkfifo((dir / "fifo.toml").c_str(), 0644), 0);
  // Renaming over the FIFO would succeed, since a rename asks only for rights on the folder. The
  // refusal has to come from probing the target itself.
  EXPECT_FALSE(atomic_write_config(dir / "fifo.toml", "new").has_value());
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"fifo.toml"});
}

TEST(AtomicWriteConfig, AReadOnlyTargetIsLeftAloneWithoutATemporaryFile) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes read-only files";
  TempDir dir;
  write_file(dir / "ro.toml", "old");
  ::chmod((dir / "ro.toml").c_str(), 0444);
  // As with the FIFO, the folder is writable and a rename would go through. The file's own mode
  // has to be respected, or a file protected on purpose would be overwritten.
  EXPECT_FALSE(atomic_write_config(dir / "ro.toml", "new").has_value());
  EXPECT_EQ(core::read_file(dir / "ro.toml").value(), "old");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"ro.toml"});
}

TEST(AtomicWriteConfig, AFailedWriteLeavesNoTemporaryFile) {
  TempDir dir;
  const stdfs::path target = dir / "config.toml";
  write_file(target, "old");
  // A folder in the target's place is probed as unwritable.
  stdfs::create_directory(dir / "folder.toml");
  EXPECT_FALSE(atomic_write_config(dir / "folder.toml", "new").has_value());
  // A path whose folder does not exist cannot be staged.
  EXPECT_FALSE(atomic_write_config(dir / "missing" / "config.toml", "new").has_value());
  // The old file and the empty folder are all that remain, so neither failure left a staged file
  // behind.
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"config.toml", "folder.toml"}));
}

TEST(AtomicWriteStaged, RefusesATemporaryNameThatExistsAndTouchesNeitherFile) {
  TempDir dir;
  write_file(dir / "config.toml", "old");
  write_file(dir / "config.toml.1.2.3.tmp", "planted");
  // The temporary name is fixed by the caller here, which makes the collision certain.
  const auto written = core::atomic_write_staged(dir / "config.toml", "new", "config.toml.1.2.3.tmp");
  ASSERT_FALSE(written.has_value());
  // The temporary file has to be created exclusively. Opening an existing one would write into a
  // file, or through a link, that someone else put there.
  EXPECT_EQ(written.error().code(), std::errc::file_exists);
  EXPECT_EQ(core::read_file(dir / "config.toml").value(), "old");
  EXPECT_EQ(core::read_file(dir / "config.toml.1.2.3.tmp").value(), "planted");
}

TEST(PersistTmpPath, NamesAUniqueJsonTmpSiblingWhateverTheExtension) {
  const std::string pid = std::to_string(::getpid());
  struct Case {
    stdfs::path path;
    std::string prefix;
  };
  // An extension is replaced and a missing one is added, so cron_jobs.json, radur_identities.toml
  // and state all get ".json.tmp." after their stem, in the same folder. Staying in that folder
  // matters because a rename works only within one file system.
  for (const Case& c : {Case{"/h/cron_jobs.json", "/h/cron_jobs.json.tmp."},
                        Case{"/h/radur_identities.toml", "/h/radur_identities.json.tmp."},
                        Case{"/h/state", "/h/state.json.tmp."}}) {
    SCOPED_TRACE(c.path);
    const std::string staged = persist_tmp_path(c.path).string();
    ASSERT_TRUE(staged.starts_with(c.prefix)) << staged;
    // "<pid>.<seq>.<nanoseconds>": three decimal numbers.
    const std::string suffix = staged.substr(c.prefix.size());
    // The dot after the process id keeps an id such as 12 from matching a name that starts with
    // 123.
    EXPECT_TRUE(suffix.starts_with(pid + ".")) << staged;
    // Two dots part the three numbers; the check below allows nothing but digits and dots.
    EXPECT_EQ(std::count(suffix.begin(), suffix.end(), '.'), 2) << staged;
    EXPECT_TRUE(std::all_of(suffix.begin(), suffix.end(), [](char ch) { return ch == '.' || std::isdigit(static_cast<unsigned char>(ch)); }))
        << staged;
  }
  // Calls in the same nanosecond still differ by their sequence number.
  std::set<stdfs::path> seen;
  // All the names come from one process and share its id, so the other two numbers have to tell
  // them apart.
  for (int i = 0; i < 100; ++i) seen.insert(persist_tmp_path("/h/state.json"));
  EXPECT_EQ(seen.size(), 100u);
}

}  // namespace
}  // namespace corvexa::kernel
