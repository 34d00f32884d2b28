// What a turn's system prompt carries from the agent's workspace, seen in
// the request the fake provider receives: the "## Workspace Context"
// section (project kind, Git flag, previews of the context files, each read
// only from inside the workspace) and the "## Live Context" section read
// from context.md (links and FIFOs refused, the last good text kept per
// path, reused without reading when the agent caches it).

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "kernel/kernel_fixture.h"

namespace corvexa::kernel {
namespace {

namespace fs = std::filesystem;
using testing::FakeOpenAiServer;
using testing::write_file;

constexpr std::string_view kLiveContextHead =
    "## Live Context\nThe following context is refreshed from `context.md` each turn and may change between "
    "messages.\n\n";

class WorkspacePromptTest : public testing::KernelTest {
 protected:
  // An agent without generated identity files, so that the workspace holds
  // only what a case writes; answers its id and workspace.
  std::pair<types::RadurId, fs::path> bare_agent(const std::string& name, bool cache_context = false) {
    auto m = manifest(name);
    m.generate_identity_files = false;
    m.cache_context = cache_context;
    auto id = kernel_->spawn_radur(std::move(m));
    EXPECT_TRUE(id) << id.error().display();
    if (!id) return {types::RadurId::random(), {}};
    const auto entry = kernel_->radur_registry().get(*id);
    EXPECT_TRUE(entry && entry->manifest.workspace);
    return {*id, fs::path(*entry->manifest.workspace)};
  }

  std::string prompt_of_turn(const types::RadurId& radur) {
    return system_text_of(blocking_turn_request(radur, "Hello"));
  }
};

// The section from its heading to the blank line that ends it; empty when
// the prompt has none.
std::string section_of(const std::string& prompt, std::string_view heading) {
  const auto at = prompt.find(heading);
  if (at == std::string::npos) return {};
  const auto end = prompt.find("\n\n", at);
  return prompt.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// The Live Context text of a prompt; none when the section is missing.
std::optional<std::string> live_context_of(const std::string& prompt) {
  const auto at = prompt.find(kLiveContextHead);
  if (at == std::string::npos) return std::nullopt;
  const std::string rest = prompt.substr(at + kLiveContextHead.size());
  return rest.substr(0, rest.find("\n\n"));
}

TEST_F(WorkspacePromptTest, TheSectionNamesTheProjectKindAndGitFlag) {
  struct Case {
    std::string label;
    std::vector<std::string> files;
    std::vector<std::string> folders;
    std::string expected_tail;  // after "- Project: <name> "
  };
  const std::vector<Case> cases{
      {"a Cargo.toml wins over package.json", {"Cargo.toml", "package.json"}, {}, "(Rust)"},
      {"requirements.txt alone", {"requirements.txt"}, {}, "(Python)"},
      {"a project file ending in csproj", {"App.csproj"}, {}, "(.NET)"},
      {"the extension is compared with its case", {"App.CSPROJ"}, {}, "(Unknown)"},
      {"a .git folder", {"go.mod"}, {".git"}, "(Go)\n- Git repository: yes"},
      {"a .git file, as in a linked worktree", {".git", "pom.xml"}, {}, "(Java)\n- Git repository: yes"},
      {"nothing at all", {}, {}, "(Unknown)"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string name = "kind" + std::to_string(n++);
    const auto [id, workspace] = bare_agent(name);
    for (const auto& file : c.files) write_file(workspace / file, "x");
    for (const auto& folder : c.folders) fs::create_directories(workspace / folder);
    const std::string section = section_of(prompt_of_turn(id), "## Workspace Context");
    EXPECT_EQ(section, "## Workspace Context\n- Project: " + workspace.filename().string() + " " + c.expected_tail);
  }
}

// Each of AGENTS.md, SOUL.md, IDENTITY.md and HEARTBEAT.md is previewed in
// name order: the ".identity" copy before the root one, 200 bytes at most
// (never half a character), an oversized file or one that leads outside the
// workspace left out.
TEST_F(WorkspacePromptTest, TheSectionPreviewsTheContextFilesInsideTheWorkspace) {
  const auto [id, workspace] = bare_agent("previewer");
  testing::TempDir outside;
  write_file(outside.path() / "secret.md", "OUTSIDE SECRET");
  // 199 ASCII bytes, then a two-byte character straddling byte 200.
  const std::string agents = std::string(199, 'a') + "\xC3\xA9" + "tail";
  write_file(workspace / "AGENTS.md", agents);
  write_file(workspace / ".identity" / "SOUL.md", "Identity soul.");
  write_file(workspace / "SOUL.md", "Root soul.");
  write_file(workspace / "HEARTBEAT.md", "Check the tides.");
  write_file(workspace / "IDENTITY.md", std::string(32'769, 'i'));
  fs::create_symlink(outside.path() / "secret.md", workspace / ".identity" / "IDENTITY.md");

  const std::string prompt = prompt_of_turn(id);
  const std::string expected = "## Workspace Context\n- Project: " + workspace.filename().string() +
                               " (Unknown)\n### AGENTS.md\n" + std::string(199, 'a') +
                               "...\n### HEARTBEAT.md\nCheck the tides.\n### SOUL.md\nIdentity soul.";
  EXPECT_EQ(section_of(prompt, "## Workspace Context"), expected);
  EXPECT_EQ(prompt.find("OUTSIDE SECRET"), std::string::npos) << prompt;
  EXPECT_EQ(prompt.find("Root soul."), std::string::npos) << "the .identity copy is the one read";
}

TEST_F(WorkspacePromptTest, LiveContextFollowsContextMdAsTheAgentCachesIt) {
  struct Case {
    std::string label;
    bool cache_context;
    std::function<void(const fs::path&)> first, second;
    std::optional<std::string> first_seen, second_seen;
  };
  const auto write_root = [](std::string text) {
    return [text](const fs::path& ws) { write_file(ws / "context.md", text); };
  };
  const std::vector<Case> cases{
      {"read every turn", false, write_root("Tide at noon."), write_root("Tide at dusk."), "Tide at noon.",
       "Tide at dusk."},
      {"cached: an edit is not seen", true, write_root("Tide at noon."), write_root("Tide at dusk."),
       "Tide at noon.", "Tide at noon."},
      {"the .identity copy is preferred",
       false,
       [](const fs::path& ws) {
         write_file(ws / "context.md", "Root text.");
         write_file(ws / ".identity" / "context.md", "Identity text.");
       },
       {},
       "Identity text.",
       "Identity text."},
      {"a removed file shows nothing when not cached", false, write_root("Tide at noon."),
       [](const fs::path& ws) { fs::remove(ws / "context.md"); }, "Tide at noon.", std::nullopt},
      {"a file that became unreadable keeps its last text", false, write_root("Tide at noon."),
       [](const fs::path& ws) {
         fs::remove(ws / "context.md");
         write_file(ws / "real.md", "Planted through a link.");
         fs::create_symlink(ws / "real.md", ws / "context.md");
       },
       "Tide at noon.", "Tide at noon."},
      {"a link is never followed", false,
       [](const fs::path& ws) {
         write_file(ws / "real.md", "Planted through a link.");
         fs::create_symlink(ws / "real.md", ws / "context.md");
       },
       {}, std::nullopt, std::nullopt},
      {"a FIFO is refused without blocking the turn", false,
       [](const fs::path& ws) { ASSERT_EQ(::mkfifo((ws / "context.md").c_str(), 0600), 0); }, {}, std::nullopt,
       std::nullopt},
      {"only white space shows nothing", false, write_root(" \n\t\n"), {}, std::nullopt, std::nullopt},
      {"the text is shown trimmed", false, write_root("\n  Tide at noon.  \n"), {}, "Tide at noon.",
       "Tide at noon."},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto [id, workspace] = bare_agent("live" + std::to_string(n++), c.cache_context);
    c.first(workspace);
    EXPECT_EQ(live_context_of(prompt_of_turn(id)), c.first_seen);
    if (c.second) c.second(workspace);
    EXPECT_EQ(live_context_of(prompt_of_turn(id)), c.second_seen);
  }
}

}  // namespace
}  // namespace corvexa::kernel
