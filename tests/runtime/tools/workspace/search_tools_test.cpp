/*
 * Runs code_search and read_artifact through run_builtin_tool and compares the text they return.
 * The fixture puts the word "needle" both in files the search must report and in places it must
 * pass over: a hidden file, node_modules, a file with a NUL byte and a link out of the workspace.
 * The artifact test stores its own bytes first, because the handle it pages through comes from
 * write_artifact.
 */
#include "runtime/tools/workspace/search_tools.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "runtime/tools/builtin/builtin_dispatch.h"
#include "runtime/tools/workspace/artifact_store.h"
#include "support/temp_dir.h"

namespace corvexa::runtime {
using namespace corvexa::runtime::tools::builtin;
using namespace corvexa::runtime::tools::workspace;
namespace {

class SearchToolsTest : public ::testing::Test {
 protected:
  SearchToolsTest() {
    context_.workspace = dir_ / "ws";
    context_.artifact_dir = dir_ / "artifacts";
    std::filesystem::create_directories(context_.workspace / "src" / "deep");
    std::filesystem::create_directories(context_.workspace / "node_modules");
    std::filesystem::create_directories(context_.artifact_dir);
    put("src/a.txt", "alpha\nNeedle here\nomega\n");
    put("src/deep/b.txt", "needle again\n");
    put("node_modules/c.txt", "needle skipped\n");
    put(".hidden.txt", "needle hidden\n");
    // The length of 13 (6 + 1 + 6) keeps the NUL and what follows; without it the string would end
    // at the NUL and leave a plain text file that matches.
    put("bin.dat", std::string("needle\0binary", 13));
    std::ofstream(dir_ / "outside.txt") << "needle outside\n";
    // The link leads to the parent of the workspace, so following it would reach outside.txt and
    // also come back into ws in a loop.
    std::filesystem::create_directory_symlink(dir_.path(), context_.workspace / "src" / "link");
  }
  void put(const std::string& rel, const std::string& text) {
    std::ofstream(context_.workspace / rel, std::ios::binary) << text;
  }
  types::ToolResult call(std::string name, Json input) {
    return run_builtin_tool(types::ToolCall{"c", std::move(name), std::move(input)}, context_);
  }
  testing::TempDir dir_;
  BuiltinToolContext context_;
};

TEST_F(SearchToolsTest, CodeSearchFindsTextRowsAndSkipsTheRest) {
  auto found = call("code_search", {{"query", "needle"}});
  ASSERT_FALSE(found.is_error) << found.content;
  EXPECT_EQ(found.content, "src/a.txt:2: Needle here\nsrc/deep/b.txt:1: needle again\n");
  auto exact = call("code_search", {{"query", "needle"}, {"case_sensitive", true}, {"path", "src"}});
  EXPECT_EQ(exact.content, "src/deep/b.txt:1: needle again\n");
  // Both "alpha" and "omega" contain an "a", so the cap of 1 really cuts a match off.
  auto capped = call("code_search", {{"query", "a"}, {"max_results", 1}});
  EXPECT_EQ(capped.content, "src/a.txt:1: alpha\n[stopped at 1 matches]\n");
  EXPECT_TRUE(call("code_search", {{"query", "("}}).is_error);
  EXPECT_TRUE(call("code_search", {{"query", "x"}, {"path", "../"}}).is_error);
  EXPECT_EQ(call("code_search", {{"query", "zzz"}}).content, "No matches found.");
}

TEST_F(SearchToolsTest, ReadArtifactPagesAndRefusesBadHandles) {
  auto handle = write_artifact("0123456789", context_.artifact_dir, 1 << 20);
  ASSERT_TRUE(handle.has_value()) << handle.error();
  EXPECT_EQ(call("read_artifact", {{"handle", *handle}}).content, "0123456789");
  // Bytes 2, 3 and 4 are shown, so the next page starts at 2 + 3 = 5.
  EXPECT_EQ(call("read_artifact", {{"handle", *handle}, {"offset", 2}, {"length", 3}}).content,
            "234\n[3 of 10 bytes shown; pass offset 5 for more]");
  for (const char* bad : {"sha256:../../etc/passwd", "sha256:ABC", "md5:00", ""}) {
    EXPECT_TRUE(call("read_artifact", {{"handle", bad}}).is_error) << bad;
  }
  // Well formed, but no artifact was stored under it: a valid shape alone is not enough.
  EXPECT_TRUE(call("read_artifact", {{"handle", "sha256:" + std::string(64, '0')}}).is_error);
}

}  // namespace
}  // namespace corvexa::runtime
