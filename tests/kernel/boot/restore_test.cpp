#include <gtest/gtest.h>

#include "kernel/kernel_fixture.h"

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

}  // namespace
}  // namespace corvexa::kernel
