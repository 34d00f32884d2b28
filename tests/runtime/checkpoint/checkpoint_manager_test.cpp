/*
 * Checks that snapshots of a workspace are committed to a shadow git repository kept outside it.
 * The fixture builds a fresh workspace and a manager for each test, and the tests run git against
 * the shadow repository to see what was committed. Its path is derived from the canonical
 * workspace path, so the tests resolve the workspace before asking for it. The remaining tests
 * cover refused folders, the file count behind the size limit, and how the git runner reports a
 * failure.
 */
#include "runtime/checkpoint/checkpoint_manager.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/fs.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/write_file.h"

namespace corvexa::runtime {
using namespace corvexa::runtime::checkpoint;
namespace {

namespace fs = std::filesystem;

// The order of the members matters: the temporary folder is set up first because the other two
// take their paths from it, and it is destroyed last.
class CheckpointTest : public ::testing::Test {
 protected:
  CheckpointTest() { fs::create_directories(ws_); }
  std::string commits() {
    const std::vector<std::string> args = {"rev-list", "--count", "HEAD"};
    // Comparing this with a bare "1" later works only because the output comes back without git's
    // final newline.
    return run_git(args, manager_.shadow_repo_path(fs::canonical(ws_)), ws_, kGitShortTimeout).stdout_text;
  }
  testing::TempDir dir_;
  fs::path ws_ = dir_.path() / "ws";
  CheckpointManager manager_{dir_.path() / "checkpoints"};
};

TEST_F(CheckpointTest, SnapshotsCommitTheTreeOnceAndLeaveTheWorkspaceAlone) {
  // An empty workspace has nothing to commit, so there is no hash to return, but the shadow
  // repository is still set up, as the next checks show.
  EXPECT_EQ(manager_.take_snapshot(ws_, "pre file_write").value(), "no-op");
  const fs::path shadow = manager_.shadow_repo_path(fs::canonical(ws_));
  EXPECT_EQ(shadow.filename().string().size(), kShadowRepoNameChars);
  EXPECT_EQ(core::read_file(shadow / kCheckpointWorkdirFile).value(), fs::canonical(ws_).string());
  const std::string exclude = core::read_file(shadow / "info" / "exclude").value();
  EXPECT_TRUE(exclude.starts_with("node_modules/\ndist/\n")) << exclude;
  EXPECT_TRUE(exclude.ends_with("target/\n.git/\n")) << exclude;

  testing::write_file(ws_ / "a.txt", "one");
  testing::write_file(ws_ / "node_modules" / "dep.js", "ignored");
  // Git obeys these variables, so if they reached the child process it would look for a repository
  // that does not exist. They stay set until the test ends, so every later git call here must
  // withstand them.
  testing::ScopedEnv env{{"GIT_DIR", "/nonexistent"}, {"GIT_INDEX_FILE", "/nonexistent/index"}};
  auto first = manager_.take_snapshot(ws_, "pre file_write");
  ASSERT_TRUE(first) << first.error().display();
  // A full SHA-1 commit id has 40 hex digits, which tells it from the no-op answer.
  EXPECT_EQ(first->size(), 40u) << *first;
  // Unchanged: the same commit; through a link: the same repository.
  fs::create_directory_symlink(ws_, dir_.path() / "link");
  EXPECT_EQ(manager_.take_snapshot(dir_.path() / "link", "again").value(), *first);
  EXPECT_EQ(commits(), "1");
  testing::write_file(ws_ / "a.txt", "two");
  // The reason is empty here, and the changed tree must be committed all the same.
  auto second = manager_.take_snapshot(ws_, "");
  ASSERT_TRUE(second) << second.error().display();
  EXPECT_NE(*second, *first);
  EXPECT_EQ(commits(), "2");
  EXPECT_FALSE(fs::exists(ws_ / ".git"));
  const std::vector<std::string> tracked = {"ls-files"};
  // Only a.txt is tracked: the file under node_modules was held back by the exclude list.
  EXPECT_EQ(run_git(tracked, manager_.shadow_repo_path(fs::canonical(ws_)), ws_, kGitShortTimeout).stdout_text,
            "a.txt");
  // The seam of the write tools answers the same way.
  EXPECT_EQ(manager_.snapshot(ws_, "pre apply_patch").value(), *second);
}

TEST_F(CheckpointTest, MissingFoldersAndOversizedTreesFail) {
  auto missing = manager_.take_snapshot(dir_.path() / "nope", "x");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), CheckpointError::Kind::WorkdirNotFound);
  EXPECT_EQ(missing.error().display(),
            "Working directory not found or not a directory: " + (dir_.path() / "nope").string());
  testing::write_file(dir_.path() / "plain", "x");
  // This call returns its error as plain text. The folder check names the resolved path here,
  // while the missing folder above, which cannot be resolved, is named as it was given.
  EXPECT_EQ(manager_.snapshot(dir_.path() / "plain", "x").error(),
            "Working directory not found or not a directory: " + fs::canonical(dir_.path() / "plain").string());
  // After a failure the next snapshot runs: the running count was released.
  EXPECT_EQ(manager_.take_snapshot(ws_, "x").value(), "no-op");

  // The loop includes the limit itself, so it creates one file too many. Each temporary stream
  // makes an empty file and closes it at once, so the open handles do not pile up.
  for (std::size_t i = 0; i <= kCheckpointMaxFiles; ++i) std::ofstream(ws_ / std::to_string(i));
  auto large = manager_.take_snapshot(ws_, "x");
  ASSERT_FALSE(large);
  EXPECT_EQ(large.error().display(), "Directory is too large to snapshot (>50000 files)");
}

TEST(CheckpointCount, SkipsDependencyFoldersAndDoesNotFollowLinks) {
  testing::TempDir dir;
  testing::write_file(dir.path() / "a", "");
  testing::write_file(dir.path() / "sub" / "b", "");
  testing::write_file(dir.path() / "target" / "c", "");
  testing::write_file(dir.path() / ".venv" / "d", "");
  // The link points back to the root, so following it would count the same files again at each
  // turn.
  fs::create_directory_symlink(dir.path(), dir.path() / "sub" / "loop");
  std::size_t count = 0;
  // The count is added to through a reference, so it has to start at zero. The files under target
  // and .venv do not reach it.
  count_recursive(dir.path(), count);
  EXPECT_EQ(count, 3u);  // a, sub/b and the link itself
}

TEST(RunGit, ReportsAMissingWorkTree) {
  const std::vector<std::string> args = {"status"};
  // The failure comes back in the returned struct, with a text in place of git's error output, so
  // callers need only look at success.
  const GitOutput out = run_git(args, "/nonexistent/shadow", "/nonexistent/work", kGitShortTimeout);
  EXPECT_FALSE(out.success);
  EXPECT_EQ(out.stderr_text, "working directory not found");
}

}  // namespace
}  // namespace corvexa::runtime
