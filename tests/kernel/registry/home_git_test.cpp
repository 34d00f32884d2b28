/*
 * Checks how a home directory is put under git: a new home gets a repository and a first commit,
 * while an existing one gets its ignore rule completed and its workspaces untracked. The tests
 * build real repositories in temporary folders, run init_git_if_missing, and then ask the git
 * command line and the captured log what happened. The central rule is that a migration commit
 * must not carry the user's own pending changes.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/fs.h"
#include "kernel/kernel_fixture.h"
#include "kernel/registry/home_git.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/write_file.h"

namespace corvexa::kernel {
namespace {

namespace fs = std::filesystem;
using testing::KernelTest;

// What `git` prints in `dir`, for checking the repository from outside.
std::string git_output(const fs::path& dir, const std::string& args) {
  // The folder is quoted for the shell but args is passed as written, so callers must quote it
  // themselves where needed.
  const std::string command = "git -C '" + dir.string() + "' " + args + " 2>/dev/null";
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    std::array<char, 512> buffer{};
    while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) out.append(buffer.data(), n);
    ::pclose(pipe);
  }
  // Empty output can also mean that git failed, since its error text is dropped and its exit
  // status is not read.
  return out;
}

// The identity is given on the command line so that commits work on a machine without a git
// configuration. ASSERT_EQ needs a void function and leaves only this helper, not the calling
// test.
void git_in(const fs::path& dir, const std::string& args) {
  ASSERT_EQ(std::system(("git -C '" + dir.string() + "' -c user.name=t -c user.email=t@t " + args +
                         " >/dev/null 2>&1")
                            .c_str()),
            0)
      << args;
}

// The placeholder keeps a missing file distinct from an empty one.
std::string read(const fs::path& path) { return core::read_file(path).value_or("<unreadable>"); }

TEST(HomeGit, TheWorkspacesRuleIsTheLastLineNamingTheFolder) {
  const std::pair<std::string_view, bool> cases[] = {
      {"", false},
      {"workspaces/\n", true},
      {"/workspaces", true},
      {"  /workspaces/  \r\n", true},
      {"workspaces/\n!workspaces/\n", false},
      {"!workspaces/\nworkspaces\n", true},
      {"! workspaces/\n", false},
      {"# workspaces/\n", false},
      {"workspaces/*\nworkspaces/**\n", false},
      {"data/\nworkspaces", true},
  };
  for (const auto& [text, covered] : cases) EXPECT_EQ(gitignore_covers_workspaces(text), covered) << text;
}

TEST(HomeGit, ANewHomeGetsARepositoryWithTheIgnoreFileAndOneCommit) {
  testing::TempDir home;
  // Only this file should reach the commit beside the ignore file; the database, the env file and
  // the workspace file below must stay out.
  testing::write_file(home / "config.toml", "log_level = \"info\"\n");
  testing::write_file(home / "data" / "corvexa.db", "x");
  testing::write_file(home / "secrets.env", "K=v\n");
  testing::write_file(home / "workspaces" / "agents" / "a" / "SOUL.md", "soul");
  testing::LogCapture log;
  init_git_if_missing(home.path());
  EXPECT_EQ(git_output(home.path(), "rev-parse --abbrev-ref HEAD"), "main\n");
  EXPECT_EQ(read(home / ".gitignore"), kHomeGitignore);
  // Pins the length, so any edit of the ignore text that changes its size has to be repeated here.
  EXPECT_EQ(kHomeGitignore.size(), 145u);
  EXPECT_EQ(git_output(home.path(), "log --format=%s"), "chore: initial corvexa config\n");
  EXPECT_EQ(git_output(home.path(), "ls-files"), ".gitignore\nconfig.toml\n");
  EXPECT_EQ(log.count("Initialized git repo in " + home.path().string()), 1u);

  // A second run finds everything in place and commits nothing.
  init_git_if_missing(home.path());
  EXPECT_EQ(git_output(home.path(), "rev-list --count HEAD"), "1\n");
}

TEST(HomeGit, AnExistingRepositoryIsMigratedOnlyWhenNothingOfTheUsersWouldBeSwept) {
  struct Case {
    std::string_view name;
    std::string_view ignore;   // the committed ignore file
    bool stage_other = false;  // another file staged by the user
    bool edit_ignore = false;  // the ignore file changed and not committed
    bool track_workspaces = false;
    std::string_view want_ignore;
    bool committed = false;
  };
  const Case cases[] = {
      {"missing rule", "logs/", false, false, false, "logs/\nworkspaces/\n", true},
      {"negated rule", "workspaces/\n!workspaces/\n", false, false, false, "workspaces/\n!workspaces/\nworkspaces/\n",
       true},
      {"covered", "workspaces/\n", false, false, false, "workspaces/\n", false},
      {"user staged a file", "logs/\n", true, false, false, "logs/\nworkspaces/\n", false},
      {"user edited the ignore file", "logs/\n", false, true, false, "logs/\ncache/\nworkspaces/\n", false},
      {"tracked workspaces", "workspaces/\n", false, false, true, "workspaces/\n", true},
  };
  // Each case starts from a new home with one commit by the user, so nothing carries over between
  // cases.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir home;
    git_in(home.path(), "init -q -b main");
    testing::write_file(home / ".gitignore", std::string(c.ignore));
    testing::write_file(home / "config.toml", "a = 1\n");
    git_in(home.path(), "add .gitignore config.toml");
    if (c.track_workspaces) {
      testing::write_file(home / "workspaces" / "agents" / "a" / "notes.md", "private");
      // Forced, because the committed ignore rule covers this folder and a plain add would refuse
      // it.
      git_in(home.path(), "add -f workspaces");
    }
    git_in(home.path(), "commit -q -m user");
    // Done after the commit, so that the change is still pending in the index when the migration
    // runs.
    if (c.stage_other) {
      testing::write_file(home / "config.toml", "a = 2\n");
      git_in(home.path(), "add config.toml");
    }
    if (c.edit_ignore) testing::write_file(home / ".gitignore", std::string(c.ignore) + "cache/\n");

    testing::LogCapture log;
    init_git_if_missing(home.path());
    EXPECT_EQ(read(home / ".gitignore"), c.want_ignore);
    const std::string subjects = git_output(home.path(), "log --format=%s");
    // Git lists the newest subject first, so the prefix appears only if the migration added a
    // commit on top of the user's.
    EXPECT_EQ(subjects.starts_with("chore: "), c.committed) << subjects;
    // In both refused cases the rule is still written to the ignore file; only the commit is held
    // back.
    const bool refused = c.stage_other || c.edit_ignore;
    EXPECT_EQ(log.count("Home Git migration was not committed because it would include user-owned changes"),
              refused ? 1u : 0u);
    if (c.edit_ignore) EXPECT_EQ(git_output(home.path(), "diff --cached --name-only"), "") << "nothing staged for the user";
    // The ignore file already has its rule here, so the commit comes from the index removal alone.
    if (c.track_workspaces) {
      EXPECT_EQ(git_output(home.path(), "ls-files -- workspaces"), "");
      EXPECT_TRUE(fs::exists(home / "workspaces" / "agents" / "a" / "notes.md")) << "files stay on disk";
      EXPECT_EQ(log.count("Runtime workspace files were removed from the home Git index; prior Git history may still "
                          "contain sensitive data and must be purged before sharing"),
                1u);
    }
  }
}

// Through the boot: the kernel's home is under history once it has booted.
TEST_F(KernelTest, BootPutsTheHomeUnderGit) {
  // The body boots nothing itself and relies on the fixture having done so.
  EXPECT_EQ(git_output(home_.path(), "log --format=%s"), "chore: initial corvexa config\n");
  EXPECT_EQ(read(home_ / ".gitignore"), kHomeGitignore);
}

}  // namespace
}  // namespace corvexa::kernel
