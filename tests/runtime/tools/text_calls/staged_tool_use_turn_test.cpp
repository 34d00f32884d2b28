#include "runtime/tools/text_calls/staged_tool_use_turn.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace corvexa::runtime {
using namespace corvexa::runtime::tools::text_calls;
using namespace corvexa::runtime::turn;
namespace {

using types::ContentBlock;
using types::ToolExecutionStatus;

llm::CompletionResponse tool_response(std::vector<std::string> ids) {
  llm::CompletionResponse r;
  for (const auto& id : ids) {
    r.content.push_back(ContentBlock::ToolUse{id, "tool_" + id, Json::object(), std::nullopt});
    r.tool_calls.push_back({id, "tool_" + id, Json::object()});
  }
  r.stop_reason = llm::StopReason::ToolUse;
  return r;
}

StagedResult result(std::string id, std::string content, bool is_error,
                    ToolExecutionStatus status = ToolExecutionStatus::Completed) {
  StagedResult r;
  r.block.tool_use_id = std::move(id);
  r.block.tool_name = "t";
  r.block.content = std::move(content);
  r.block.is_error = is_error;
  r.block.status = status;
  return r;
}

class StagedTurnTest : public ::testing::Test {
 protected:
  StagedToolUseTurn stage(std::vector<std::string> ids) {
    return StagedToolUseTurn(tool_response(std::move(ids)), session_, {}, ToolResultLimits{}, dir_ / "a");
  }
  testing::TempDir dir_;
  memory::Session session_ = memory::Session::create(types::RadurId::from_name("a"));
  std::vector<types::Message> working_;
};

TEST_F(StagedTurnTest, CommitWritesTwoMessagesOnceAndPadsMissingCalls) {
  auto staged = stage({"1", "2"});
  staged.append_result(result("1", "ok", false));
  staged.pad_missing_results();
  const auto counts = staged.commit(session_, working_);
  EXPECT_EQ(counts, (ToolBatchOutcome{1, 1, 0}));
  ASSERT_EQ(session_.messages.size(), 2u);
  EXPECT_EQ(working_, session_.messages);
  const auto& blocks = *session_.messages[1].content.blocks();
  EXPECT_EQ(blocks[1].get_if<ContentBlock::ToolResult>()->content, kInterruptedCallText);
  EXPECT_EQ(staged.commit(session_, working_), ToolBatchOutcome{});
  EXPECT_EQ(session_.messages.size(), 2u);
}

TEST_F(StagedTurnTest, GuidanceFollowsResultsInOrder) {
  auto staged = stage({"1", "2", "3", "4", "5", "6"});
  for (const char* id : {"1", "2", "3"}) staged.append_result(result(id, "no", true, ToolExecutionStatus::Denied));
  staged.append_result(result("4", "missing parameter 'path'", true, ToolExecutionStatus::Error));
  staged.append_result(result("5", "boom", true, ToolExecutionStatus::Error));
  staged.append_result(result("6", "bang", true, ToolExecutionStatus::Error));
  const auto counts = staged.commit(session_, working_);
  EXPECT_EQ(counts, (ToolBatchOutcome{2, 0, 4}));
  const auto& blocks = *session_.messages[1].content.blocks();
  ASSERT_EQ(blocks.size(), 9u);
  EXPECT_TRUE(blocks[6].get_if<ContentBlock::Text>()->text.starts_with("[System: 3 tool call(s) were denied"));
  EXPECT_TRUE(blocks[7].get_if<ContentBlock::Text>()->text.starts_with("[System: 1 tool call(s) failed due to"));
  EXPECT_TRUE(blocks[8].get_if<ContentBlock::Text>()->text.starts_with("[System: 2 tool(s) returned errors."));
}

TEST_F(StagedTurnTest, AssistantOnlyWithoutResults) {
  auto staged = stage({});
  EXPECT_EQ(staged.commit(session_, working_), ToolBatchOutcome{});
  EXPECT_EQ(session_.messages.size(), 1u);
}

TEST(HarvestArtifacts, FindsTrimmedLinksOfArtifactTools) {
  std::vector<types::Message> messages;
  messages.push_back(types::Message::user_with_blocks(
      {ContentBlock::ToolUse{"w", "file_write", Json::object(), std::nullopt},
       ContentBlock::ToolUse{"r", "file_read", Json::object(), std::nullopt}}));
  ContentBlock::ToolResult written;
  written.tool_use_id = "w";
  written.tool_name = "file_write";
  written.content = "Saved to https://files.example/a.txt. Done";
  ContentBlock::ToolResult read;
  read.tool_use_id = "r";
  read.tool_name = "file_read";
  read.content = "see https://other.example/b";
  messages.push_back(types::Message::user_with_blocks({written, read}));
  EXPECT_EQ(harvest_turn_artifacts(messages), std::vector<std::string>{"https://files.example/a.txt"});
}

}  // namespace
}  // namespace corvexa::runtime
