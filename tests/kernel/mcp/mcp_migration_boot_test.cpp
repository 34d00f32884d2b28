// The boot moves an older home's MCP integrations before the MCP servers
// connect: the entry written into config.toml is in the running
// configuration, the server list and the catalogue of the same boot.

#include <gtest/gtest.h>

#include "kernel/kernel_fixture.h"
#include "kernel/mcp/mcp_subsystem.h"

namespace corvexa::kernel {
namespace {

using testing::KernelTest;

TEST_F(KernelTest, LegacyIntegrationsBecomeServersOfTheSameBoot) {
  testing::write_file(home_ / "integrations" / "notes.toml",
                      "id = \"notes\"\nname = \"Notes\"\ndescription = \"d\"\ncategory = \"productivity\"\n"
                      "[transport]\ntype = \"stdio\"\ncommand = \"/nonexistent/notes-mcp\"\n");
  testing::write_file(home_ / "integrations.toml", "[[installed]]\nid = \"notes\"\n");
  ASSERT_NO_FATAL_FAILURE(boot_kernel());
  ASSERT_EQ(kernel_->config_snapshot()->mcp_servers.size(), 1u);
  EXPECT_EQ(kernel_->config_snapshot()->mcp_servers[0].template_id, "notes");
  EXPECT_EQ(kernel_->mcp().effective_server_names(), std::vector<std::string>{"notes"});
  EXPECT_NE(kernel_->mcp().catalog()->get("notes"), nullptr);
  EXPECT_FALSE(std::filesystem::exists(home_ / "integrations.toml"));
}

}  // namespace
}  // namespace corvexa::kernel
