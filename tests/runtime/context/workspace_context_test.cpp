/*
 * Runs the workspace readers against real files in a temporary directory and compares the results
 * exactly. The tests move from reading one file, through detecting the project kind, to the
 * Markdown section that joins project name, git state and file previews, and end with the identity
 * and metadata loaders. The file size cap is the boundary they share: several inputs sit exactly
 * on it, one byte over it, or have a character lying across it. Each test makes its own TempDir,
 * so no state passes between them.
 */
#include "runtime/context/workspace_context.h"

#include <gtest/gtest.h>

#include <thread>

#include "support/temp_dir.h"
#include "support/write_file.h"

namespace corvexa::runtime {
using namespace corvexa::runtime::context;
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

using testing::write_file;

TEST(ReadCachedFile, SortsOutcomes) {
  TempDir dir;
  EXPECT_TRUE(std::holds_alternative<FileMissing>(read_cached_file(dir / "none.md")));
  // A directory exists but cannot be read as text, so it counts as failed, not missing. The byte
  // FF below fails too, since it never occurs in UTF-8.
  EXPECT_TRUE(std::holds_alternative<FileFailed>(read_cached_file(dir.path())));
  write_file(dir / "bad.md", "ok \xFF");
  EXPECT_TRUE(std::holds_alternative<FileFailed>(read_cached_file(dir / "bad.md")));
  // The cap is inclusive: one byte more is too large, while a file of exactly the cap comes back
  // whole.
  write_file(dir / "big.md", std::string(kContextFileCapBytes + 1, 'x'));
  EXPECT_TRUE(std::holds_alternative<FileTooLarge>(read_cached_file(dir / "big.md")));
  write_file(dir / "max.md", std::string(kContextFileCapBytes, 'x'));
  const auto read = read_cached_file(dir / "max.md");
  ASSERT_TRUE(std::holds_alternative<CachedFile>(read));
  EXPECT_EQ(std::get<CachedFile>(read).content.size(), kContextFileCapBytes);
}

TEST(HasExtensionInDir, MatchesExactlyOneLevelDeep) {
  TempDir dir;
  EXPECT_FALSE(has_extension_in_dir(dir / "absent", "sln"));
  // None of these four may match: case matters, only the last extension counts, a name that is
  // nothing but ".sln" has no extension, and subdirectories are not searched.
  write_file(dir / "App.SLN", "");
  write_file(dir / "x.sln.bak", "");
  write_file(dir / ".sln", "");
  write_file(dir / "sub" / "deep.sln", "");
  EXPECT_FALSE(has_extension_in_dir(dir.path(), "sln"));
  write_file(dir / "App.sln", "");
  EXPECT_TRUE(has_extension_in_dir(dir.path(), "sln"));
}

TEST(WorkspaceContextDetect, ProjectKindAndGit) {
  struct Case {
    std::vector<std::string> files;
    bool git_dir;
    std::string expected;
  };
  // Cargo.toml decides the first row although package.json is present as well.
  const std::vector<Case> cases{
      {{"package.json", "Cargo.toml"}, false, "(Rust)"},
      {{"requirements.txt"}, false, "(Python)"},
      {{"App.csproj"}, true, "(.NET)\n- Git repository: yes"},
      {{".git"}, false, "(Unknown)\n- Git repository: yes"},  // a .git file counts
      {{}, false, "(Unknown)"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const fs::path root = dir / "proj";
    fs::create_directories(root);
    for (const auto& f : c.files) write_file(root / f, "");
    if (c.git_dir) fs::create_directories(root / ".git");
    auto context = WorkspaceContext::detect(root);
    EXPECT_EQ(context.build_context_section(), "## Workspace Context\n- Project: proj " + c.expected);
  }
}

TEST(WorkspaceContextSection, PreviewsIdentityFilesFirstAndBounded) {
  TempDir dir;
  const fs::path root = dir / "ws";
  write_file(root / "SOUL.md", "root soul");
  // The copy under .identity wins over the root one; the expected section shows only "identity
  // soul".
  write_file(root / ".identity" / "SOUL.md", "identity soul");
  // Byte 200 falls inside a two-byte character.
  write_file(root / "AGENTS.md", std::string(199, 'a') + "\xC3\xA9" + "tail");
  // A file of exactly the cap is still previewed, cut to 200 bytes, while HEARTBEAT.md, one byte
  // larger, is left out of the section.
  write_file(root / "IDENTITY.md", std::string(kContextFileCapBytes, 'i'));
  write_file(root / "HEARTBEAT.md", std::string(kContextFileCapBytes + 1, 'h'));
  auto context = WorkspaceContext::detect(root);
  EXPECT_EQ(context.build_context_section(),
            "## Workspace Context\n- Project: ws (Unknown)\n### AGENTS.md\n" + std::string(199, 'a') +
                "...\n### IDENTITY.md\n" + std::string(200, 'i') + "...\n### SOUL.md\nidentity soul");
}

TEST(WorkspaceContextSection, LinksCountOnlyInsideTheWorkspace) {
  TempDir dir;
  const fs::path root = dir / "ws";
  write_file(dir / "outside.md", "secret");
  write_file(root / "docs" / "agents.md", "inside");
  // This link leads out of the workspace, so SOUL.md gets no preview. The next one ends inside and
  // is shown under the link's own name.
  fs::create_symlink(dir / "outside.md", root / "SOUL.md");
  fs::create_symlink(root / "docs" / "agents.md", root / "AGENTS.md");
  auto context = WorkspaceContext::detect(root);
  EXPECT_EQ(context.build_context_section(), "## Workspace Context\n- Project: ws (Unknown)\n### AGENTS.md\ninside");
}

TEST(WorkspaceContextGetFile, RereadsChangedFilesAndForgetsRemovedOnes) {
  TempDir dir;
  write_file(dir / "AGENTS.md", "v1");
  auto context = WorkspaceContext::detect(dir.path());
  EXPECT_EQ(context.get_file("AGENTS.md"), std::optional<std::string>("v1"));
  write_file(dir / "AGENTS.md", "v2");
  // Both versions are two bytes long and may be written within one clock tick, so the time is
  // pushed forward to make the change visible.
  fs::last_write_time(dir / "AGENTS.md", fs::last_write_time(dir / "AGENTS.md") + std::chrono::seconds(5));
  EXPECT_EQ(context.get_file("AGENTS.md"), std::optional<std::string>("v2"));
  fs::remove(dir / "AGENTS.md");
  EXPECT_EQ(context.get_file("AGENTS.md"), std::nullopt);
  // Checked after get_file has found the file gone, which must also drop the remembered entry.
  EXPECT_TRUE(context.files().empty());
}

TEST(ReadIdentityFile, FirstUsableCandidateCutToTheCap) {
  TempDir dir;
  EXPECT_EQ(read_identity_file(dir / "absent", "SOUL.md"), std::nullopt);
  // A candidate of only white space is not usable, so the search goes on to the root copy.
  write_file(dir / ".identity" / "SOUL.md", "  \n");
  write_file(dir / "SOUL.md", "root soul");
  EXPECT_EQ(read_identity_file(dir.path(), "SOUL.md"), std::optional<std::string>("root soul"));

  // The two-byte character starts at the last byte under the cap. Cutting there would leave half
  // of it, so the result is one byte shorter than the cap.
  std::string long_text(kContextFileCapBytes - 1, 'u');
  long_text += "\xC3\xA9 more";  // the cut splits this character
  write_file(dir / "USER.md", long_text);
  EXPECT_EQ(read_identity_file(dir.path(), "USER.md"), std::optional<std::string>(long_text.substr(0, kContextFileCapBytes - 1)));

  write_file(dir / "MEMORY.md", "bad \xFF text");
  EXPECT_EQ(read_identity_file(dir.path(), "MEMORY.md"), std::nullopt);
}

TEST(LoadWorkspaceMetadata, HeartbeatOnlyWhenAsked) {
  TempDir dir;
  write_file(dir / "HEARTBEAT.md", "beat");
  write_file(dir / "TOOLS.md", "tools");
  const auto without = load_workspace_metadata(dir.path(), false);
  EXPECT_EQ(without.heartbeat_md, std::nullopt);
  EXPECT_EQ(without.tools_md, std::optional<std::string>("tools"));
  ASSERT_TRUE(without.workspace_context.has_value());
  // The flag governs only the heartbeat_md field; the preview in the context section appears
  // either way.
  EXPECT_NE(without.workspace_context->find("### HEARTBEAT.md\nbeat"), std::string::npos);
  EXPECT_EQ(load_workspace_metadata(dir.path(), true).heartbeat_md, std::optional<std::string>("beat"));

  // A directory that does not exist is no error: the section still carries its name, and the file
  // fields stay empty.
  const auto missing = load_workspace_metadata(dir / "gone", true);
  EXPECT_EQ(missing.workspace_context, std::optional<std::string>("## Workspace Context\n- Project: gone (Unknown)"));
  EXPECT_EQ(missing.soul_md, std::nullopt);
}

}  // namespace
}  // namespace corvexa::runtime
