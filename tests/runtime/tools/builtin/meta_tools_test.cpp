#include "runtime/tools/builtin/meta_tools.h"

#include <gtest/gtest.h>

namespace corvexa::runtime {
using namespace corvexa::runtime::tools::builtin;
namespace {

std::vector<types::ToolDefinition> catalogue() {
  return {
      {"file_read", "Read a file.\nLong text.", Json::object()},
      {"alpha_tool", "Mentions read and file in passing", Json::object()},
      {"beta_tool", "Mentions read and file in passing", Json::object()},
      {"quiet", "", Json::object()},
  };
}

TEST(ToolLoad, LoadsByTrimmedNameIgnoringAsciiCase) {
  auto loaded = tool_meta_load(Json{{"name", "  File_Read "}}, catalogue());
  ASSERT_FALSE(loaded.is_error) << loaded.content;
  EXPECT_TRUE(loaded.tool_use_id.empty());
  ASSERT_TRUE(loaded.loaded_tool);
  EXPECT_EQ(loaded.loaded_tool->name, "file_read");
  EXPECT_EQ(loaded.content,
            "Loaded tool 'file_read'. Schema:\n{\n  \"name\": \"file_read\",\n  \"description\": \"Read a file.\\nLong "
            "text.\",\n  \"input_schema\": {}\n}\n\nYou can call this tool on your next turn.");
  EXPECT_EQ(tool_meta_load(Json{{"name", " "}}, catalogue()).content, "tool_load requires a 'name' string");
  auto unknown = tool_meta_load(Json{{"name", "FİLE_READ"}}, catalogue());
  EXPECT_TRUE(unknown.is_error);
  EXPECT_EQ(unknown.content, "Unknown tool 'FİLE_READ'. Call tool_search(query) to find available tools.");
  // Without a list the built-in catalogue is searched.
  EXPECT_FALSE(tool_meta_load(Json{{"name", "shell_exec"}}, std::nullopt).is_error);
}

TEST(ToolSearch, ScoresNameSummaryAndDescriptionAndOrdersTies) {
  auto found = tool_meta_search(Json{{"query", " Read FILE "}}, catalogue());
  ASSERT_FALSE(found.is_error);
  const std::string head = "Matches for 'read file' (call tool_load(name) to get a tool's schema):\n";
  ASSERT_TRUE(found.content.starts_with(head)) << found.content;
  const std::string lines = found.content.substr(head.size());
  // file_read first (name, hint and description), then the equal pair by name.
  EXPECT_TRUE(lines.starts_with("file_read: ")) << lines;
  EXPECT_NE(lines.find("\nalpha_tool: Mentions read and file in passing\nbeta_tool: Mentions"), std::string::npos)
      << lines;
  auto one = tool_meta_search(Json{{"query", "read"}, {"limit", 0}}, catalogue());
  EXPECT_EQ(std::count(one.content.begin(), one.content.end(), '\n'), 1);
  auto bare = tool_meta_search(Json{{"query", "quiet"}}, catalogue());
  EXPECT_TRUE(bare.content.ends_with("\nquiet")) << bare.content;
  EXPECT_EQ(tool_meta_search(Json{{"query", "zzz"}}, catalogue()).content,
            "No tools matched 'zzz'. Browse the tool catalog in the system prompt.");
  EXPECT_EQ(tool_meta_search(Json{{"query", 5}}, catalogue()).content,
            "tool_search requires a non-empty 'query' string");
  auto many = tool_meta_search(Json{{"query", "e"}, {"limit", 500}}, std::nullopt);
  EXPECT_LE(std::count(many.content.begin(), many.content.end(), '\n'), 50);
}

TEST(NotifyOwner, SanitisesBothTextsAndRefusesEmptyOnes) {
  auto sent = tool_notify_owner("id-1", Json{{"reason", "  bug\x07 found "}, {"summary", "see \xC2\x85log"}});
  EXPECT_FALSE(sent.is_error);
  EXPECT_EQ(sent.tool_use_id, "id-1");
  EXPECT_EQ(sent.content, "Notice queued for the owner. Do not repeat the summary in your public reply.");
  EXPECT_EQ(sent.owner_notice, "[NOTIFY] bug found: see log");
  auto refused = tool_notify_owner("id-2", Json{{"reason", "\x01"}, {"summary", "s"}});
  EXPECT_TRUE(refused.is_error);
  EXPECT_EQ(refused.status, types::ToolExecutionStatus::Completed);
  EXPECT_EQ(refused.content, "Error: notify_owner requires non-empty 'reason' and 'summary' string fields.");
  EXPECT_FALSE(refused.owner_notice);
  auto cut = tool_notify_owner("id-3", Json{{"reason", std::string(5000, 'r')}, {"summary", "s"}});
  EXPECT_EQ(cut.owner_notice->size(), std::string("[NOTIFY] : s").size() + kOwnerNoticeMaxChars);
}

}  // namespace
}  // namespace corvexa::runtime
