#include "desktop/bundled_runtime.h"

#include <fstream>

#include <gtest/gtest.h>

#include "core/env.h"
#include "support/temp_dir.h"

namespace corvexa::desktop {
namespace {

namespace fs = std::filesystem;

void touch(const fs::path& file) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << "";
}

// A package layout in a temporary folder, with the three variables forgotten
// before and after so each case starts from the process environment.
class BundledRuntimeTest : public ::testing::Test {
 protected:
  BundledRuntimeTest() { reset(); }
  ~BundledRuntimeTest() override { reset(); }
  static void reset() {
    for (auto name : {"CORVEXA_PYTHON", "PATH", "CORVEXA_MCP_SERVERS"}) core::env_forget(name);
  }
  fs::path bin() const { return dir_ / "bin"; }
  testing::TempDir dir_;
};

TEST_F(BundledRuntimeTest, PythonTakesTheFirstShippedInterpreterUnlessOneIsChosen) {
  touch(bin() / "python" / "bin" / "python3");
  touch(bin() / "resources" / "python" / "bin" / "python3");
  ensure_bundled_python_env(bin());
  EXPECT_EQ(core::env_get("CORVEXA_PYTHON"), (bin() / "python" / "bin" / "python3").string());

  core::env_set("CORVEXA_PYTHON", "/opt/mine/python3");
  ensure_bundled_python_env(bin());
  EXPECT_EQ(core::env_get("CORVEXA_PYTHON"), "/opt/mine/python3");

  // Blanks count as unset; a folder is not an interpreter.
  core::env_set("CORVEXA_PYTHON", "   ");
  fs::remove(bin() / "python" / "bin" / "python3");
  fs::create_directories(bin() / "python" / "bin" / "python3");
  ensure_bundled_python_env(bin());
  EXPECT_EQ(core::env_get("CORVEXA_PYTHON"), (bin() / "resources" / "python" / "bin" / "python3").string());
}

TEST_F(BundledRuntimeTest, NodeGoesInFrontOfPathAsJoined) {
  fs::create_directories(bin());
  touch(dir_ / "resources" / "node" / "node.exe");
  core::env_set("PATH", "/usr/bin:/bin");
  ensure_bundled_node_env(bin());
  EXPECT_EQ(core::env_get("PATH"), (bin() / ".." / "resources" / "node").string() + ":/usr/bin:/bin");

  // No PATH at all: the folder alone.
  core::env_unset("PATH");
  ensure_bundled_node_env(bin());
  EXPECT_EQ(core::env_get("PATH"), (bin() / ".." / "resources" / "node").string());
}

TEST_F(BundledRuntimeTest, McpServersNeedANodeModulesFolder) {
  fs::create_directories(bin() / "mcp-servers");
  fs::create_directories(bin() / "resources" / "mcp-servers" / "node_modules");
  core::env_set("CORVEXA_MCP_SERVERS", "/old");
  ensure_bundled_mcp_servers_env(bin());
  EXPECT_EQ(core::env_get("CORVEXA_MCP_SERVERS"), (bin() / "resources" / "mcp-servers").string());

  // Nothing shipped: the value already there stays, PATH is not touched.
  testing::TempDir empty;
  core::env_set("CORVEXA_MCP_SERVERS", "/old");
  const auto path = core::env_get("PATH");
  ensure_bundled_mcp_servers_env(empty.path());
  ensure_bundled_node_env(empty.path());
  EXPECT_EQ(core::env_get("CORVEXA_MCP_SERVERS"), "/old");
  EXPECT_EQ(core::env_get("PATH"), path);
}

TEST(StripVerbatim, RemovesOnlyWindowsVerbatimPrefixes) {
  EXPECT_EQ(strip_verbatim(R"(\\?\UNC\server\share)"), R"(\\server\share)");
  EXPECT_EQ(strip_verbatim(R"(\\?\C:\Program Files)"), R"(C:\Program Files)");
  EXPECT_EQ(strip_verbatim("/opt/radur/node"), "/opt/radur/node");
}

}  // namespace
}  // namespace corvexa::desktop
