/*
 * Drives agent spawning through a booted kernel: a manifest goes in, and the tests look at the
 * registry, the stored row, the workspace on disk, the recorded identity and the capability grants
 * that result. Several refusals are compared with counts taken beforehand, to show that they leave
 * no session or agent behind. The id tests follow one order of precedence: an id fixed in the
 * options, then the one recorded for the name, then one derived from the name. The last two tests
 * call the module path check and the path component filter directly, without a kernel.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "core/fs.h"
#include "kernel/registry/module_path.h"
#include "kernel/registry/workspaces.h"
#include "kernel/kernel_fixture.h"
#include "support/log_capture.h"
#include "types/manifest/forms/radur_manifest_toml.h"

namespace corvexa::kernel {
namespace {

namespace fs = std::filesystem;
using testing::KernelTest;

// With a parent set, the requested capabilities are held against the parent's, and the new agent
// gets a fresh id that is not recorded under its name.
SpawnOptions child_of(const types::RadurId& parent) {
  SpawnOptions options;
  options.parent = parent;
  return options;
}
SpawnOptions with_id(const types::RadurId& id) {
  SpawnOptions options;
  options.predetermined_id = id;
  return options;
}

TEST_F(KernelTest, SpawnFromManifestRegistersStoresAndMakesTheWorkspace) {
  auto parsed = types::manifest_from_toml_text(
      "name = \"scribe\"\ndescription = \"Writes.\"\n[model]\nprovider = \"default\"\nmodel = \"default\"\n");
  ASSERT_TRUE(parsed) << parsed.error().display();
  auto id = kernel_->spawn_radur(*parsed);
  ASSERT_TRUE(id) << id.error().display();
  // No parent, no fixed id and no earlier record, so the id comes from the name and is the same on
  // every run.
  EXPECT_EQ(*id, types::RadurId::from_name("scribe"));

  auto entry = kernel_->radur_registry().find_by_name("scribe");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->state, types::RadurState::Running);
  const fs::path ws = home_ / "workspaces" / "agents" / "scribe";
  // The manifest set no workspace. The spawn picks the folder from the agent's name and writes the
  // path back into the registered manifest.
  EXPECT_EQ(entry->manifest.workspace, ws.string());
  EXPECT_TRUE(fs::is_regular_file(ws / ".identity" / "SOUL.md"));
  EXPECT_TRUE(fs::is_regular_file(ws / "RADUR.json"));

  // The stored row and the registry entry have to name the same session, or the agent would lose
  // its conversation when restored from the row.
  const auto stored = stored_agent(*id);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->session_id, entry->session_id);
}

TEST_F(KernelTest, SpawnOfATakenNameChangesNothing) {
  const auto id = spawn("helper");
  // Taken before the second spawn, so that a session created ahead of the name check would show up
  // as a difference.
  const auto sessions_before = kernel_->memory_substrate()->count_sessions().value_or(0);
  auto again = kernel_->spawn_radur(manifest("helper"));
  ASSERT_FALSE(again);
  ASSERT_NE(again.error().corvexa(), nullptr);
  EXPECT_EQ(again.error().corvexa()->kind(), types::CorvexaError::Kind::RadurAlreadyExists);
  EXPECT_EQ(kernel_->memory_substrate()->count_sessions().value_or(0), sessions_before);
  EXPECT_EQ(kernel_->radur_registry().count(), 2u);  // with the default assistant
  EXPECT_EQ(kernel_->radur_registry().find_by_name("helper")->id, id);
}

TEST_F(KernelTest, SpawnRefusals) {
  struct Case {
    std::string name;
    std::string module;
    std::optional<std::string> workspace;
    // A part of the error that must occur in it, not the whole text, so the paths around it may
    // vary.
    std::string_view text;
  };
  // Each row has one thing wrong with it. Relative workspaces count from the shared workspace
  // area: `.` is that area itself, and `agents/other` lies inside it but belongs to an agent not
  // named `peer`.
  const Case cases[] = {
      {"_operator:x", "builtin:chat", std::nullopt,
       "Radur name \"_operator:x\" uses reserved namespace '_operator:' (operator-node synthetic "
       "names — see #4980)"},
      {"mod", "python:../x.py", std::nullopt, "module path must not contain '..' traversal: python:../x.py"},
      {"ws", "builtin:chat", std::string("../../etc"), "Invalid workspace path: ../../etc"},
      {"abs", "builtin:chat", std::string("/etc"), "lies outside"},
      {"dot", "builtin:chat", std::string("."), "is the shared workspace area itself"},
      {"peer", "builtin:chat", std::string("agents/other"), "lies in another agent's workspace"},
  };
  for (const auto& c : cases) {
    auto m = manifest(c.name);
    m.module = c.module;
    m.workspace = c.workspace;
    const auto sessions_before = kernel_->memory_substrate()->count_sessions().value_or(0);
    auto id = kernel_->spawn_radur(m);
    ASSERT_FALSE(id) << c.name;
    EXPECT_NE(id.error().display().find(c.text), std::string::npos) << id.error().display();
    // Checked per row, so a session left behind by one refusal is reported under the name of its
    // case.
    EXPECT_EQ(kernel_->memory_substrate()->count_sessions().value_or(0), sessions_before) << c.name;
  }
  EXPECT_EQ(kernel_->radur_registry().count(), 1u);  // only the default assistant
}

TEST_F(KernelTest, ANameKeepsItsRecordedIdAndAFixedIdWins) {
  // A recorded id that differs from the name-derived one wins.
  const auto recorded = types::RadurId::random();
  ASSERT_TRUE(core::atomic_write(home_ / "radur_identities.toml",
                                 "[agents.keeper]\ncanonical_uuid = \"" + recorded.to_string() +
                                     "\"\ncreated_at = \"2026-01-02T03:04:05Z\"\n"));
  // The identity file is written first because this boot is what reads it.
  boot_kernel();
  EXPECT_EQ(spawn("keeper"), recorded);

  // A first spawn records the derived id; a fixed id wins over the record.
  EXPECT_EQ(spawn("fresh"), types::RadurId::from_name("fresh"));
  EXPECT_EQ(kernel_->radur_identities().get("fresh"), types::RadurId::from_name("fresh"));
  const auto fixed = types::RadurId::random();
  auto m = manifest("pinned");
  // Records some other id for the name, so the spawn below has a record for the fixed id to
  // overrule. The call returns the id now on record.
  ASSERT_TRUE(kernel_->radur_identities().register_if_absent("pinned", types::RadurId::random()) != fixed);
  auto pinned = kernel_->spawn_radur(m, with_id(fixed));
  ASSERT_TRUE(pinned) << pinned.error().display();
  EXPECT_EQ(*pinned, fixed);
}

TEST_F(KernelTest, AKillKeepsTheNamesIdUnlessPurged) {
  // A random id differs from the one derived from the name, so getting it back after the kill
  // proves that it came from the record.
  const auto recorded = types::RadurId::random();
  ASSERT_EQ(kernel_->radur_identities().register_if_absent("keeper", recorded), recorded);
  const auto id = spawn("keeper");
  ASSERT_EQ(id, recorded);
  ASSERT_TRUE(kernel_->kill_radur(id));
  EXPECT_TRUE(kernel_->capabilities().grants(id).empty());
  EXPECT_EQ(spawn("keeper"), recorded);  // the same id again

  // The avatar file is named after the id, which is why purging the identity has to remove it too.
  testing::write_file(home_ / "avatars" / (recorded.to_string() + ".png"), "img");
  ASSERT_TRUE(kernel_->kill_radur(recorded, /*purge_identity=*/true));
  EXPECT_FALSE(kernel_->radur_identities().get("keeper"));
  EXPECT_FALSE(fs::exists(home_ / "avatars" / (recorded.to_string() + ".png")));
  // With the record gone, the name falls back to its derived id.
  EXPECT_EQ(spawn("keeper"), types::RadurId::from_name("keeper"));
}

TEST_F(KernelTest, AChildCannotAskForMoreThanItsParentHasAndGrantsAreStored) {
  auto parent_manifest = manifest("parent");
  parent_manifest.capabilities.tools = {"file_read"};
  parent_manifest.capabilities.radur_spawn = true;
  auto parent = kernel_->spawn_radur(parent_manifest);
  ASSERT_TRUE(parent) << parent.error().display();
  // One grant for the tool `file_read` and one for the right to spawn.
  EXPECT_EQ(kernel_->capabilities().grants(*parent).size(), 2u);

  auto greedy = manifest("greedy");
  // The parent holds no shell capability at all, so any shell pattern asks for more than it has.
  greedy.capabilities.shell = {"rm *"};
  auto refused = kernel_->spawn_radur(greedy, child_of(*parent));
  ASSERT_FALSE(refused);
  const std::string text = refused.error().display();
  EXPECT_NE(text.find("Privilege escalation denied: child requests"), std::string::npos) << text;
  // The prefix must not be wrapped around an error that already carries it.
  EXPECT_EQ(text.find("Privilege escalation denied: Privilege"), std::string::npos) << text;
  EXPECT_FALSE(kernel_->radur_registry().find_by_name("greedy"));

  auto modest = manifest("modest");
  modest.capabilities.tools = {"file_read"};
  auto child = kernel_->spawn_radur(modest, child_of(*parent));
  ASSERT_TRUE(child) << child.error().display();
  EXPECT_NE(*child, types::RadurId::from_name("modest"));  // a child gets a fresh id
  EXPECT_FALSE(kernel_->radur_identities().get("modest"));  // and is never recorded
}

TEST_F(KernelTest, RemoteToolExecBackendNeedsItsSubTableAndWarnsWhenSpawned) {
  auto daytona = manifest("remote");
  daytona.tool_exec_backend = types::BackendKind::Daytona;
  auto refused = kernel_->spawn_radur(daytona);
  ASSERT_FALSE(refused);
  // The kind tells the caller that the manifest is at fault; the text names the agent, the backend
  // and the missing section.
  EXPECT_EQ(refused.error().corvexa()->kind(), types::CorvexaError::Kind::InvalidInput);
  EXPECT_EQ(refused.error().corvexa()->text(),
            "radur \"remote\" tool_exec_backend = \"daytona\" but radur manifest sets tool_exec_backend = "
            "\"daytona\" but [tool_exec.daytona] is missing in config.toml");
  EXPECT_EQ(kernel_->radur_registry().count(), 1u);  // only the default assistant

  // Docker needs no sub-table (nor does the section's own kind matter): it
  // spawns, with the warning that its commands still run on the host.
  testing::LogCapture log(core::log::Level::Warn);
  auto docker = manifest("boxed");
  docker.tool_exec_backend = types::BackendKind::Docker;
  ASSERT_TRUE(kernel_->spawn_radur(docker));
  // Matched with its fields in order, so the warning has to name both the agent and its backend.
  EXPECT_EQ(log.count(std::string(types::kNonLocalRadurBackendWarning) + " radur=boxed configured_backend=docker"), 1u)
      << log.text();
  auto local = manifest("plain");
  local.tool_exec_backend = types::BackendKind::Local;
  ASSERT_TRUE(kernel_->spawn_radur(local));
  // The shorter search text would match a warning for any backend. The total stays at the one from
  // `boxed`, so the local agent added none.
  EXPECT_EQ(log.count("configured_backend="), 1u);
}

TEST(ModulePath, Table) {
  struct Case {
    std::string_view module;
    bool ok;
  };
  // A `..` segment is refused with either slash, even where the path would stay inside, while a
  // lone `.` passes. After the prefix, `C:x` reads as a drive letter but `1:x` does not. Control
  // characters are refused, including U+0085, which lies outside ASCII, and so are an empty path
  // and an absolute one.
  const Case cases[] = {{"builtin:chat", true}, {"scripts/radur.py", true}, {"../radur.py", false},
                        {"x:a/../b", false},    {"x:./a/b", true},          {"x:\\abs", false},
                        {"x:a\\..\\b", false},  {"x:C:x", false},           {"x:1:x", true},
                        {"x:a\tb", false},      {"x:a\u0085b", false},      {"python:dir:x", true},
                        {"x:", false},          {"x:/etc/passwd", false}};
  for (const auto& c : cases) EXPECT_EQ(validate_manifest_module_path(c.module, "a").has_value(), c.ok) << c.module;
}

TEST(SafePathComponent, KeepsOnlyPlainCharacters) {
  // The space and the exclamation mark are dropped, not replaced. In the next line each é goes
  // with both of its bytes, leaving `rsum`. Of `../` nothing remains, and then the second argument
  // is used.
  EXPECT_EQ(safe_path_component("My Radur!", "x"), "MyRadur");
  EXPECT_EQ(safe_path_component("résumé", "x"), "rsum");
  EXPECT_EQ(safe_path_component("../", "fallback"), "fallback");
}

}  // namespace
}  // namespace corvexa::kernel
