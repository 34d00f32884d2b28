// Declarative provisioning across boots: declared agents are created,
// recorded and left alone while unchanged; an edited file is applied again;
// a refused file is listed; a declaration that leaves the tree is released
// or pruned; the status reports drift and presence.

#include <gtest/gtest.h>

#include <string>

#include "core/fs.h"
#include "kernel/kernel_fixture.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace corvexa::kernel {
namespace {

class ProvisioningTest : public testing::KernelTest {
 protected:
  void SetUp() override {}

  void declare(const std::string& file, const std::string& text) {
    testing::write_file(tree_.path() / "agents" / file, text);
  }
  bool running(std::string_view name) const { return kernel_->radur_registry().find_by_name(name) != nullptr; }
  std::filesystem::path state_file() const { return home_.path() / "provisioning-state.json"; }

  testing::TempDir tree_;
  testing::ScopedEnv env_{{"CORVEXA_PROVISIONING_PATH", std::optional<std::string_view>()}};
};

TEST_F(ProvisioningTest, DeclaredAgentsAreReconciledAcrossBoots) {
  env_.set("CORVEXA_PROVISIONING_PATH", "  " + tree_.path().string() + "  ");
  declare("ops.toml", "name = \" ops \"\ndescription = \"operations\"\n");
  declare("Scout.TOML", "name = \"scout\"\n");
  declare("zdup.toml", "name = \"ops\"\n");
  declare("broken.toml", "description = \"no name\"\n");
  declare("notes.txt", "name = \"ignored\"\n");
  std::filesystem::create_directories(tree_.path() / "skills");

  boot_kernel();
  EXPECT_TRUE(running("ops") && running("scout"));
  EXPECT_FALSE(running("ignored"));
  auto report = kernel_->provisioning_runtime()->report;
  EXPECT_EQ(report.created, 2u);
  EXPECT_EQ(report.failed, 3u);
  const auto status = kernel_->provisioning_status();
  EXPECT_TRUE(status.enabled);
  ASSERT_EQ(status.resources.size(), 2u);
  EXPECT_EQ(status.resources[0].record.name, "ops");
  EXPECT_FALSE(status.resources[0].drifted);
  EXPECT_TRUE(status.resources[0].present);
  ASSERT_EQ(status.failures.size(), 3u);
  EXPECT_NE(status.failures[0].error.find("declares no `name`"), std::string::npos) << status.failures[0].error;
  EXPECT_NE(status.failures[1].error.find("already declares the agent `ops`"), std::string::npos);
  EXPECT_EQ(status.failures[2].error,
            "`skills` is not a supported provisioning resource kind; this release provisions `agents` only");
  ASSERT_TRUE(kernel_->provisioned_resource(ResourceKind::Radur, "ops"));
  EXPECT_FALSE(kernel_->provisioned_resource(ResourceKind::Radur, "OPS"));
  const std::string first_state = core::read_file(state_file()).value_or("");
  EXPECT_NE(first_state.find("\"radur/ops\": {"), std::string::npos) << first_state;

  // Nothing changed: nothing is applied and the state file is not written.
  std::filesystem::remove(tree_.path() / "agents" / "zdup.toml");
  std::filesystem::remove(tree_.path() / "agents" / "broken.toml");
  std::filesystem::remove(tree_.path() / "skills");
  boot_kernel();
  report = kernel_->provisioning_runtime()->report;
  EXPECT_EQ(report.unchanged, 2u);
  EXPECT_TRUE(report.is_noop());
  EXPECT_EQ(core::read_file(state_file()).value_or(""), first_state);

  // An edited file is applied again and drifts until then; a file that left
  // the tree is released (kept running) or, asked for, pruned.
  declare("ops.toml", "name = \"ops\"\ndescription = \"on call\"\n");
  EXPECT_TRUE(kernel_->provisioning_status().resources[0].drifted);
  std::filesystem::remove(tree_.path() / "agents" / "Scout.TOML");
  boot_kernel();
  report = kernel_->provisioning_runtime()->report;
  EXPECT_EQ(report.applied, 1u);
  EXPECT_EQ(report.adopted, 0u);
  EXPECT_EQ(report.released, 1u);
  EXPECT_TRUE(running("scout"));
  EXPECT_FALSE(kernel_->provisioned_resource(ResourceKind::Radur, "scout"));

  std::filesystem::remove(tree_.path() / "agents" / "ops.toml");
  env_.set("CORVEXA_PROVISIONING_PRUNE", " Delete ");
  boot_kernel();
  EXPECT_EQ(kernel_->provisioning_runtime()->report.pruned, 1u);
  EXPECT_FALSE(running("ops"));
}

TEST_F(ProvisioningTest, DisabledProvisioningTouchesNothing) {
  testing::write_file(state_file(), "{\"resources\":{}}");
  boot_kernel();
  const auto status = kernel_->provisioning_status();
  EXPECT_FALSE(status.enabled);
  EXPECT_FALSE(status.root.has_value());
  EXPECT_TRUE(status.resources.empty() && status.failures.empty());
  EXPECT_EQ(core::read_file(state_file()).value_or(""), "{\"resources\":{}}");
}

}  // namespace
}  // namespace corvexa::kernel
