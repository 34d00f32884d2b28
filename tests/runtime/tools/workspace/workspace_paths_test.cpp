// Path confinement against a small fixture tree with links: traversal, a
// symbolic-link leaf, escape through a linked folder, links inside the
// workspace, named workspaces and their aliases, and a link planted between
// resolution and open.

#include "runtime/tools/workspace/workspace_paths.h"

#include <gtest/gtest.h>
#include <fcntl.h>

#include <filesystem>

#include "support/temp_dir.h"
#include "support/write_file.h"

namespace corvexa::runtime {
using namespace corvexa::runtime::tools::workspace;
namespace {

namespace fs = std::filesystem;

// Common start of the refusals for paths that resolve outside; each case appends the path as it
// was given, up to the part it wants to check.
constexpr std::string_view kAccessDeniedStart = "Access denied: path '";

// dir/ws/{sub/f.txt, link_in -> sub, link_out -> ../outside, leaf_out ->
// ../outside/secret.txt, dangling -> nowhere}; dir/outside/secret.txt;
// dir/shared (a named workspace).
class WorkspacePathsTest : public ::testing::Test {
 protected:
  WorkspacePathsTest() {
    testing::write_file(ws_ / "sub" / "f.txt", "inside");
    testing::write_file(dir_ / "outside" / "secret.txt", "secret");
    fs::create_directories(dir_ / "shared");
    // The target is relative, so it is resolved from the folder that holds the link and stays
    // inside ws. The links below use paths under dir_ and lead out of ws.
    fs::create_directory_symlink("sub", ws_ / "link_in");
    fs::create_directory_symlink(dir_ / "outside", ws_ / "link_out");
    fs::create_symlink(dir_ / "outside" / "secret.txt", ws_ / "leaf_out");
    // The target is never created, so the link exists while the thing it names does not.
    fs::create_symlink(dir_ / "nowhere", ws_ / "dangling");
  }
  testing::TempDir dir_;
  // Canonical because the tests compare it with resolved paths, and the temporary folder may
  // itself lie behind a link. Only the parent is canonicalised: ws does not exist yet when this
  // member is initialised. dir_ must stay declared above it, since members are initialised in
  // declaration order.
  fs::path ws_ = fs::canonical(dir_.path()) / "ws";
};

TEST_F(WorkspacePathsTest, ResolutionConfinesEveryPath) {
  struct Case {
    std::string path;
    std::string expected;  // resolved (relative to dir) or the start of the refusal
    bool ok;
  };
  // Targets need not exist: "new/dir/f.txt" resolves although none of its folders are there. Any
  // ".." is refused by its presence, even in "sub/../sub/f.txt", which would end up inside. A link
  // as the last component gives two different refusals: "dangling" is named as a symlink, while
  // "leaf_out", whose target exists, is reported as resolving outside.
  const std::vector<Case> cases = {
      {"sub/f.txt", "ws/sub/f.txt", true},
      {"new/dir/f.txt", "ws/new/dir/f.txt", true},
      {"sub/./f.txt", "ws/sub/f.txt", true},
      {"link_in/f.txt", "ws/sub/f.txt", true},  // a link that stays inside is followed
      {"link_in/new.txt", "ws/sub/new.txt", true},
      {"../outside/secret.txt", "Path traversal denied: '..' components are forbidden", false},
      {"sub/../sub/f.txt", "Path traversal denied: '..' components are forbidden", false},
      {"dangling", "Symlink leaf denied: 'dangling' is a symlink; refusing to follow it", false},
      {"leaf_out", std::string(kAccessDeniedStart) + "leaf_out' resolves outside workspace. If the path", false},
      {"link_out/secret.txt", std::string(kAccessDeniedStart) + "link_out/secret.txt' resolves outside", false},
      {"link_out/new.txt", std::string(kAccessDeniedStart) + "link_out/new.txt'", false},
      {"link_out/deep/new.txt", std::string(kAccessDeniedStart) + "link_out/deep/new.txt'", false},
      {"/etc/passwd", std::string(kAccessDeniedStart) + "/etc/passwd'", false},
      {"a\\b.txt", "path 'a\\b.txt' contains backslash separators which are forbidden on this platform", false},
  };
  for (const Case& c : cases) {
    auto resolved = resolve_file_path_ext(c.path, ws_, {});
    if (c.ok) {
      ASSERT_TRUE(resolved) << c.path << ": " << resolved.error();
      // Expected paths start at the folder above ws, so "link_in/f.txt" must come back as
      // ws/sub/f.txt, with the link already replaced by its target.
      EXPECT_EQ(*resolved, ws_.parent_path() / c.expected) << c.path;
    } else {
      ASSERT_FALSE(resolved) << c.path << " resolved to " << *resolved;
      EXPECT_TRUE(resolved.error().starts_with(c.expected)) << c.path << ": " << resolved.error();
    }
  }
  // With no extra roots the refusal ends in this general hint; the next test checks the other
  // wording, used when named workspaces are declared.
  EXPECT_TRUE(resolve_file_path_ext("/etc/passwd", ws_, {}).error().ends_with(
      "to access files outside the workspace."));
  // Without a workspace even a plain relative name is refused, as there is no root to resolve it
  // against.
  EXPECT_EQ(resolve_file_path_ext("notes.md", std::nullopt, {}).error(), kWorkspaceNotConfigured);
}

TEST_F(WorkspacePathsTest, ExtraRootsAdmitNamedWorkspacesOnly) {
  const std::vector<fs::path> extra = {fs::canonical(dir_ / "shared")};
  // An absolute path is accepted here because it lies beneath an extra root; notes.md itself is
  // never created.
  auto inside = resolve_file_path_ext((extra[0] / "notes.md").string(), ws_, extra);
  ASSERT_TRUE(inside) << inside.error();
  EXPECT_EQ(*inside, extra[0] / "notes.md");
  // Outside every root: the hint names the declared workspaces.
  auto outside = resolve_file_path_ext("link_out/secret.txt", ws_, extra);
  ASSERT_FALSE(outside);
  EXPECT_NE(outside.error().find("The agent has named workspaces declared"), std::string::npos);
  // A sibling sharing a prefix of the text is not inside.
  EXPECT_FALSE(core::is_within("/ws", "/ws2/x"));
  // The comparison goes by whole components: "/ws2/x" starts with the text "/ws" but is not
  // beneath it, whereas "/ws/x" is.
  EXPECT_TRUE(core::is_within("/ws", "/ws/x"));
  // A root counts as inside itself, and a trailing slash on the root makes no difference.
  EXPECT_TRUE(core::is_within("/ws/", "/ws"));
}

TEST_F(WorkspacePathsTest, OpenRefusesALinkPlantedAfterResolution) {
  auto resolved = resolve_file_path_ext("sub/f.txt", ws_, {});
  ASSERT_TRUE(resolved);
  // Shows that the path opens normally before the swap, so the later refusal can only come from
  // the changed folder.
  auto opened = open_confined(*resolved, ws_, {}, O_RDONLY);
  ASSERT_TRUE(opened) << opened.error();
  // The folder is swapped for a link to the outside between check and open.
  fs::rename(ws_ / "sub", ws_ / "sub_old");
  fs::create_directory_symlink(dir_ / "outside", ws_ / "sub");
  // A file with the same name is placed behind the link. Without it the open could fail merely
  // because f.txt is missing, and the test would prove nothing about links.
  testing::write_file(dir_ / "outside" / "f.txt", "planted");
  auto raced = open_confined(*resolved, ws_, {}, O_RDONLY);
  ASSERT_FALSE(raced);
  // The text of the error is checked too, so that a failure for some unrelated reason does not
  // pass as a refusal of the link.
  EXPECT_NE(raced.error().find("symbolic link"), std::string::npos) << raced.error();
  // A path outside every root is never opened.
  EXPECT_FALSE(open_confined(dir_ / "outside" / "secret.txt", ws_, {}, O_RDONLY));
}

TEST_F(WorkspacePathsTest, ParentFoldersAreMadeBeneathTheRoot) {
  // The path names the file, yet what gets made are the folders above it, here a and a/b.
  auto made = open_confined_parent(ws_ / "a" / "b" / "c.txt", ws_, {});
  ASSERT_TRUE(made) << made.error();
  EXPECT_TRUE(fs::is_directory(ws_ / "a" / "b"));
  // A linked folder on the way is refused, even one that resolution of a
  // stale name would have passed.
  auto through_link = open_confined_parent(ws_ / "link_out" / "x" / "c.txt", ws_, {});
  EXPECT_FALSE(through_link);
  // A refusal is not sufficient by itself: x must not have been created in the outside folder
  // before the call gave up.
  EXPECT_FALSE(fs::exists(dir_ / "outside" / "x"));
}

// These cases create no files; the paths are judged against a given root and one fixed prefix. An
// empty result means the path may go on, and a value is the text of the refusal.
TEST(WorkspacePathsPrecheck, AbsolutePathsMustLieInsideTheAllowedRoots) {
  const std::vector<fs::path> prefixes = {"/data/shared"};
  struct Case {
    std::optional<std::string> raw;
    std::optional<fs::path> root;
    std::optional<std::string> refusal_start;
  };
  // A missing path passes, as does a relative one without ".." or a backslash. "/data/shared/a"
  // passes with no root at all, because the prefix alone admits it. "/ws2/x" is refused although
  // its text starts with "/ws".
  const std::vector<Case> cases = {
      {std::nullopt, fs::path("/ws"), std::nullopt},
      {"notes.md", fs::path("/ws"), std::nullopt},
      {"/ws/x", fs::path("/ws"), std::nullopt},
      {"/data/shared/a", std::nullopt, std::nullopt},
      {"/ws2/x", fs::path("/ws"), "path '/ws2/x' is outside the agent's workspace and named-workspace allowlist"},
      {"/tmp/x", fs::path("/ws"), "path '/tmp/x' is outside"},
      {"../etc/passwd", fs::path("/ws"), "path '../etc/passwd' contains '..' components which are forbidden"},
      {"sub/../x", fs::path("/ws"), "path 'sub/../x' contains '..' components"},
      {"a\\b", fs::path("/ws"), "path 'a\\b' contains backslash separators"},
  };
  for (const Case& c : cases) {
    const auto refusal = check_absolute_path_inside_workspace(c.raw, c.root, prefixes);
    if (!c.refusal_start) {
      EXPECT_FALSE(refusal) << c.raw.value_or("<none>") << ": " << *refusal;
    } else {
      // Reading raw here is sound because the one case without a path expects no refusal and takes
      // the other branch.
      ASSERT_TRUE(refusal) << *c.raw;
      EXPECT_TRUE(refusal->starts_with(*c.refusal_start)) << *refusal;
    }
  }
}

TEST(WorkspacePathsAliases, AtNamesExpandIntoNamedWorkspaces) {
  const std::vector<NamedWorkspace> named = {{"shared", "/data/shared", types::WorkspaceMode::ReadWrite},
                                             {"docs", "/data/docs", types::WorkspaceMode::ReadOnly}};
  // The extra "other" key is there to show that expansion rewrites the path and carries the
  // remaining input over.
  const auto expand = [&](std::string_view tool, std::string path) {
    return expand_alias_in_tool_input(tool, Json{{"path", path}, {"other", 1}}, named);
  };
  // Two layers are unwrapped: the outer one holds an error or a result, the inner one is empty
  // when the input needs no rewriting. A bare "@shared" and "@shared/" both give the root without
  // a trailing slash.
  EXPECT_EQ(**expand("file_read", "@shared"), (Json{{"path", "/data/shared"}, {"other", 1}}));
  EXPECT_EQ((**expand("file_read", "@shared/"))["path"], "/data/shared");
  EXPECT_EQ((**expand("file_write", "@shared/a/b.txt"))["path"], "/data/shared/a/b.txt");
  // What follows "@shared/" is "/a", an absolute path, which could replace the root when joined to
  // it.
  EXPECT_EQ(expand("file_read", "@shared//a").error(),
            "path '@shared//a' is not valid: the part after '@shared/' must be relative");
  EXPECT_EQ(expand("file_read", "@shared/../x").error(),
            "path '@shared/../x' is not valid: '..' components are forbidden inside a named workspace");
  // Alias names are case-sensitive. The message lists the names sorted, docs before shared,
  // although they are declared the other way round.
  EXPECT_EQ(expand("file_read", "@Shared/a").error(),
            "unknown named workspace '@Shared'. Declared for this agent: docs, shared");
  // Left alone: a tool without an alias argument, a plain path, no workspaces.
  EXPECT_FALSE(*expand("shell_exec", "@docs/x"));
  EXPECT_FALSE(*expand("file_read", "notes.md"));
  EXPECT_FALSE(*expand_alias_in_tool_input("file_read", Json{{"path", "@docs/x"}}, {}));
  // The writable and read-only lists divide the workspaces by mode; the unqualified list holds
  // both.
  EXPECT_EQ(named_ws_prefixes_writable(named), std::vector<fs::path>{"/data/shared"});
  EXPECT_EQ(readonly_workspace_prefixes(named), std::vector<fs::path>{"/data/docs"});
  EXPECT_EQ(named_ws_prefixes(named).size(), 2u);
}

TEST_F(WorkspacePathsTest, OwnManifestIsRefusedOnlyInTheRoot) {
  // Other spellings count as the manifest as well: different case, a trailing dot and space, and a
  // suffix after a colon. Some file systems open the same file for such names, so an exact
  // comparison would let them through.
  for (const char* name : {"radur.toml", "Radur.Toml", "RADUR.TOML. ", "radur.toml:stream"}) {
    EXPECT_TRUE(deny_own_manifest_write(ws_ / name, ws_)) << name;
  }
  // The same name in a subfolder is an ordinary file, and so is a longer name such as
  // radur.toml.bak in the root.
  EXPECT_FALSE(deny_own_manifest_write(ws_ / "sub" / "radur.toml", ws_));
  EXPECT_FALSE(deny_own_manifest_write(ws_ / "radur.toml.bak", ws_));
  EXPECT_FALSE(deny_own_manifest_write(ws_ / "radur.toml", dir_ / "no-such-root"));
}

}  // namespace
}  // namespace corvexa::runtime
