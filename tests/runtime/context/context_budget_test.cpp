// Bounding tool output: one result cut to its share of the window, and the
// guard that shortens the oldest results once all of them pass the headroom.

#include "runtime/context/context_budget.h"

#include <gtest/gtest.h>

#include "core/text_cut.h"
#include "core/utf8.h"

namespace corvexa::runtime {
using namespace corvexa::runtime::context;
namespace {

using types::ContentBlock;
using types::Message;

Message result_message(std::string content, std::string tool = "lookup") {
  ContentBlock::ToolResult r;
  r.tool_use_id = "c";
  r.tool_name = std::move(tool);
  r.content = std::move(content);
  Message m;
  m.content = types::MessageContent::Blocks{r};
  return m;
}

const std::string& content_of(const Message& m) {
  return m.content.blocks()->front().get_if<ContentBlock::ToolResult>()->content;
}

TEST(TruncateToolResult, FitsUnchangedAndLongResultKeepsHeadTailAndNote) {
  // 128000 tokens * 0.3 * 2.0 = 76800 characters.
  const std::string fits(76800, 'a');
  EXPECT_EQ(truncate_tool_result_dynamic(fits, 128000, 2.0), fits);

  const std::string big = std::string(100000, 'h') + std::string(100000, 't');
  const std::string cut = truncate_tool_result_dynamic(big, 200000, 0.5);  // cap 30000
  EXPECT_LE(core::char_count(cut), 30000u);
  EXPECT_EQ(cut.substr(0, 10), std::string(10, 'h'));
  EXPECT_NE(cut.find("\n\n[...truncated middle...]\n\n"), std::string::npos);
  EXPECT_TRUE(cut.ends_with("\n\n[TRUNCATED: result was 200000 chars (budget: 30% of 200K context window)]"));
  EXPECT_NE(cut.find("ttt\n\n[TRUNCATED"), std::string::npos);
}

TEST(TruncateToolResult, TinyWindowsGiveBarePrefixes) {
  EXPECT_EQ(truncate_tool_result_dynamic("abcdefghijkl", 10, 2.0), "abcdef");  // cap 6, no room for the note
  EXPECT_EQ(truncate_tool_result_dynamic("abc", 0, 2.0), "");
}

TEST(TruncateToolResult, MultiByteTextIsCountedAndCutByCharacters) {
  std::string text;
  for (int i = 0; i < 5000; ++i) text += "\u00e9\u4e2d";  // 10000 characters, 25000 bytes
  const std::string cut = truncate_tool_result_dynamic(text, 1000, 2.0);  // cap 600
  EXPECT_TRUE(core::utf8_valid(cut));
  EXPECT_LE(core::char_count(cut), 600u);
  EXPECT_NE(cut.find("result was 10000 chars"), std::string::npos);
}

TEST(SafeBreaks, PreferNearbyLineFeedsWithinTwoHundredBytes) {
  const std::string text = std::string(1000, 'a') + "\n" + std::string(1000, 'b');
  EXPECT_EQ(find_safe_break_before(text, 1150), 1000u);  // the head ends before the line feed
  EXPECT_EQ(find_safe_break_before(text, 1300), 1300u);  // too far back
  EXPECT_EQ(find_safe_break_after(text, 850), 1001u);    // the tail starts after it
  EXPECT_EQ(find_safe_break_after(text, 700), 700u);
  EXPECT_EQ(find_safe_break_before("\u00e9\u00e9", 3), 2u);  // back to a character boundary
}

TEST(ContextGuard, WithinHeadroomOrOutsideToolResultsNothingChanges) {
  // Window 10000: headroom 15000 characters, single cap 10000.
  std::vector<Message> history = {result_message(std::string(12000, 'x')), Message::user(std::string(90000, 'p'))};
  const auto before = history;
  apply_context_guard(history, {10000, 2.0});
  EXPECT_EQ(history, before);
}

TEST(ContextGuard, OldestResultsShrinkFirstAndSendRepliesKeepMore) {
  // Window 10000: headroom 15000, single cap 10000.
  std::vector<Message> history = {result_message(std::string(9000, 's'), "radur_send"),
                                  result_message(std::string(9000, 'a')), result_message(std::string(6000, 'b')),
                                  result_message(std::string(3000, 'c'))};
  apply_context_guard(history, {10000, 2.0});
  EXPECT_EQ(core::char_count(content_of(history[0])), 8000u);
  EXPECT_NE(content_of(history[0]).find("[COMPACTED: 9000 chars by context guard]"), std::string::npos);
  EXPECT_EQ(core::char_count(content_of(history[1])), 2000u);
  // 8000 + 2000 + 6000 + 3000 > 15000 still: pass 2 goes on to the third one.
  EXPECT_EQ(core::char_count(content_of(history[2])), 2000u);
  EXPECT_EQ(content_of(history[3]), std::string(3000, 'c'));  // the total fits before the newest one
}

TEST(ContextGuard, LastPassMayEmptyAnOldResult) {
  // Window 1000: headroom 1500, single cap 1000; pass 2 cannot help (all at or below 2000 after pass 1).
  std::vector<Message> history = {result_message(std::string(1000, 'a')), result_message(std::string(1000, 'b')),
                                  result_message(std::string(1000, 'c'))};
  apply_context_guard(history, {1000, 2.0});
  EXPECT_EQ(content_of(history[0]), "");
  EXPECT_EQ(core::char_count(content_of(history[1])), 500u);
  EXPECT_EQ(content_of(history[2]), std::string(1000, 'c'));
}

}  // namespace
}  // namespace corvexa::runtime
