#include <gtest/gtest.h>

#include <filesystem>

#include "kernel/kernel_fixture.h"
#include "types/manifest/forms/radur_manifest_toml.h"

namespace corvexa::kernel {
namespace {

using testing::KernelTest;

TEST_F(KernelTest, RestorationTakesTheManifestOnDiskAndKeepsTheStoredName) {
  const auto id = spawn("helper");
  testing::write_file(home_ / "workspaces" / "agents" / "helper" / "radur.toml",
                      "name = \"renamed\"\ndescription = \"From disk.\"\nenabled = false\n");
  ASSERT_NO_FATAL_FAILURE(boot_kernel());
  auto entry = kernel_->radur_registry().get(id);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->manifest.name, "helper");
  EXPECT_EQ(entry->manifest.description, "From disk.");
  // Disabled on disk: restored suspended, and a message to it says so.
  EXPECT_EQ(entry->state, types::RadurState::Suspended);
  auto sent = kernel_->send_message(id, "Hi");
  ASSERT_TRUE(sent) << sent.error().display();
  EXPECT_EQ(sent->status, TurnStatus::RadurSuspended);
  // The update was stored: the next boot reads it from the table as well.
  const auto stored = stored_agent(id);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->manifest.description, "From disk.");
}

TEST_F(KernelTest, UnreadableManifestOnDiskKeepsTheStoredOne) {
  const auto id = spawn("helper");
  testing::write_file(home_ / "workspaces" / "agents" / "helper" / "radur.toml", "name = [\n");
  ASSERT_NO_FATAL_FAILURE(boot_kernel());
  auto entry = kernel_->radur_registry().get(id);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->state, types::RadurState::Running);
  EXPECT_EQ(entry->manifest.model.provider, "fake-local");
}

// An agent whose manifest an earlier layout left alone in a folder of its own
// beside the workspace it names: boot moves the manifest into that workspace
// and restores the agent from it, under the home whatever the working folder.
TEST_F(KernelTest, BootMovesASplitManifestIntoItsWorkspaceAndRestoresTheAgentFromIt) {
  const auto id = spawn("helper");
  auto stored = stored_agent(id);
  ASSERT_TRUE(stored);
  const auto agents = home_ / "workspaces" / "agents";
  ASSERT_EQ(stored->manifest.workspace, (agents / "helper").string());
  auto on_disk = stored->manifest;
  on_disk.description = "Written by the earlier layout.";
  auto text = types::manifest_to_toml_text(on_disk);
  ASSERT_TRUE(text);
  testing::write_file(agents / "helper-manifest" / "radur.toml", *text);

  ASSERT_NO_FATAL_FAILURE(boot_kernel());
  EXPECT_TRUE(std::filesystem::is_regular_file(agents / "helper" / "radur.toml"));
  EXPECT_FALSE(std::filesystem::exists(agents / "helper-manifest"));
  auto entry = kernel_->radur_registry().get(id);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->state, types::RadurState::Running);
  EXPECT_EQ(entry->manifest.description, "Written by the earlier layout.");
  stored = stored_agent(id);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->manifest.description, "Written by the earlier layout.");
}

}  // namespace
}  // namespace corvexa::kernel
