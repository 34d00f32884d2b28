/*
 * Runs the built-in file tools against a real temporary directory and checks both the returned
 * text and what is left on disk. The fixture makes a workspace folder inside that directory, and
 * each test sends its calls through one helper to run_builtin_tool, the dispatcher the tests
 * share. Failures are expected back as results with is_error set, so an assertion can read the
 * message from the same content field that carries a successful answer.
 */
#include "runtime/tools/workspace_tools.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "core/fs.h"
#include "runtime/tools/builtin_dispatch.h"
#include "support/temp_dir.h"

namespace corvexa::runtime {
namespace {

class WorkspaceToolsTest : public ::testing::Test {
 protected:
  WorkspaceToolsTest() {
    // The workspace sits one level below the temporary directory, which leaves room for files that
    // are outside the workspace yet still belong to the test.
    std::filesystem::create_directories(dir_ / "ws");
    context_.workspace = dir_ / "ws";
    context_.radur_id = "agent-1";
  }
  types::ToolResult call(std::string name, Json input) {
    return run_builtin_tool(types::ToolCall{"call-1", std::move(name), std::move(input)}, context_);
  }
  testing::TempDir dir_;
  BuiltinToolContext context_;
};

TEST_F(WorkspaceToolsTest, WritesCreateFoldersAndReadBack) {
  auto written = call("file_write", {{"path", "notes/day/one.txt"}, {"content", "h\xC3\xA9llo"}});
  ASSERT_FALSE(written.is_error) << written.content;
  EXPECT_EQ(written.tool_use_id, "call-1");
  auto read = call("file_read", {{"path", "notes/day/one.txt"}});
  ASSERT_FALSE(read.is_error) << read.content;
  EXPECT_EQ(read.content, "h\xC3\xA9llo");
  // A second write replaces the whole file.
  ASSERT_FALSE(call("file_write", {{"path", "notes/day/one.txt"}, {"content", "x"}}).is_error);
  EXPECT_EQ(call("file_read", {{"path", "notes/day/one.txt"}}).content, "x");
}

TEST_F(WorkspaceToolsTest, PathsNeverLeaveTheWorkspace) {
  {
    std::ofstream(dir_ / "secret.txt") << "outside";
  }
  // The link points at the workspace's parent, so link/secret.txt names an existing file without
  // containing any "..". A purely textual path check would accept it.
  std::filesystem::create_directory_symlink(dir_.path(), dir_ / "ws" / "link");
  for (const char* path : {"../secret.txt", "/etc/passwd", "link/secret.txt", "a/../../secret.txt"}) {
    EXPECT_TRUE(call("file_read", {{"path", path}}).is_error) << path;
    EXPECT_TRUE(call("file_write", {{"path", path}, {"content", "x"}}).is_error) << path;
    EXPECT_TRUE(call("file_list", {{"path", path}}).is_error) << path;
  }
  // Here the target does not exist yet, so the refusal has to come from resolving the parent
  // folder. The next check looks where the file would have landed.
  EXPECT_TRUE(call("file_write", {{"path", "link/new.txt"}, {"content", "x"}}).is_error);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "new.txt"));
  std::string kept;
  std::ifstream(dir_ / "secret.txt") >> kept;
  EXPECT_EQ(kept, "outside");
}

TEST_F(WorkspaceToolsTest, ArgumentErrorsAndOversizedReadsAreErrors) {
  EXPECT_EQ(call("file_read", Json::object()).content, "Missing 'path' parameter");
  EXPECT_TRUE(call("file_read", {{"path", 7}}).is_error);
  EXPECT_TRUE(call("file_write", {{"path", "a.txt"}}).is_error);
  EXPECT_TRUE(call("file_list", {{"path", "."}, {"limit", -1}}).is_error);
  EXPECT_TRUE(call("no_such_tool", Json::object()).is_error);
  {
    std::ofstream big(dir_ / "ws" / "big.bin", std::ios::binary);
    // One byte over the limit, the smallest size that must be refused.
    big << std::string(kFileReadMaxBytes + 1, 'a');
  }
  EXPECT_TRUE(call("file_read", {{"path", "big.bin"}}).is_error);
  // A FIFO is refused instead of blocking the call until a writer appears.
  ASSERT_EQ(::mkfifo((dir_ / "ws" / "pipe").c_str(), 0600), 0);
  EXPECT_TRUE(call("file_read", {{"path", "pipe"}}).is_error);
}

TEST_F(WorkspaceToolsTest, ListsSortedAndPaged) {
  for (const char* name : {"b.txt", "a.txt", "c.txt", ".hidden"}) std::ofstream(dir_ / "ws" / name) << "x";
  std::filesystem::create_directory(dir_ / "ws" / "sub");
  auto all = call("file_list", {{"path", "."}});
  ASSERT_FALSE(all.is_error) << all.content;
  EXPECT_EQ(all.content, ".hidden\na.txt\nb.txt\nc.txt\nsub/");
  // An empty path lists the workspace root, like ".". Offset 1 skips .hidden, limit 2 takes a.txt
  // and b.txt, and the hint names 1 + 2 = 3 as the next offset.
  auto page = call("file_list", {{"path", ""}, {"limit", 2}, {"offset", 1}});
  EXPECT_EQ(page.content,
            "a.txt\nb.txt\n--- showing 2 of 5 entries (offset: 1); pass \"offset\": 3 to list more ---");
  // An offset past the five entries gives empty content without a paging line.
  EXPECT_EQ(call("file_list", {{"path", "."}, {"offset", 9}}).content, "");
}

}  // namespace
}  // namespace corvexa::runtime
