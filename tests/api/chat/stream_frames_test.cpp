/*
 * Checks how streamed model events become JSON frames for a chat client, and how the neighbouring
 * text helpers cut, strip and clean strings. The mapping tests pass an event, a verbosity level
 * and a thinking switch to map_stream_event, then compare the whole frame text or single keys.
 * Some events yield no frame, and that absence is asserted too. The text helpers are called
 * directly on short literals.
 */
#include "api/chat/stream_frames.h"

#include <gtest/gtest.h>

namespace corvexa::api::chat {
namespace {

using E = llm::StreamEvent;

std::string frame_text(const llm::StreamEvent& event, VerboseLevel level, bool show_thinking = true) {
  const auto frame = map_stream_event(event, level, show_thinking);
  return frame ? dump_json(*frame) : std::string("<none>");
}

TEST(MapStreamEvent, FramesByKindAndLevel) {
  const Json input = {{"path", std::string(140, 'a')}};  // 151 characters as JSON text
  EXPECT_EQ(frame_text(E::ToolUseStart{"c1", "shell"}, VerboseLevel::Off), R"({"type":"tool_start","id":"c1","tool":"shell"})");
  // The finished call is dropped at Off, cut to the first 100 of its 151 characters at On, and
  // whole at Full.
  EXPECT_EQ(frame_text(E::ToolUseEnd{"c1", "shell", input}, VerboseLevel::Off), "<none>");
  const auto on = map_stream_event(E::ToolUseEnd{"c1", "shell", input}, VerboseLevel::On, true);
  EXPECT_EQ((*on)["input"].get<std::string>(), dump_json(input).substr(0, 100));
  const auto full = map_stream_event(E::ToolUseEnd{"c1", "shell", input}, VerboseLevel::Full, true);
  EXPECT_EQ((*full)["input"].get<std::string>(), dump_json(input));
  EXPECT_EQ(frame_text(E::PhaseChange{"response_complete", std::nullopt}, VerboseLevel::Full),
            R"({"type":"typing","state":"stop"})");
  EXPECT_EQ(frame_text(E::PhaseChange{"tool_use", std::nullopt}, VerboseLevel::Off),
            R"({"type":"phase","phase":"tool_use","detail":null})");
  EXPECT_EQ(frame_text(E::ThinkingDelta{"hm"}, VerboseLevel::Off), R"({"type":"thinking_delta","content":"hm"})");
  // The switch decides here, not the level: thinking passes at Off while shown and is dropped even
  // at Full once hidden.
  EXPECT_EQ(frame_text(E::ThinkingDelta{"hm"}, VerboseLevel::Full, false), "<none>");
  EXPECT_EQ(frame_text(E::TextDelta{"x"}, VerboseLevel::Full), "<none>");
  EXPECT_EQ(frame_text(E::ContentComplete{}, VerboseLevel::Full), "<none>");
}

TEST(MapStreamEvent, CanvasAtEveryLevelWithDefaults) {
  const auto a = map_stream_event(E::ToolUseEnd{"c", "canvas_present", Json{{"html", "<b>"}}}, VerboseLevel::Off, true);
  ASSERT_TRUE(a);
  EXPECT_EQ((*a)["html"], "<b>");
  EXPECT_EQ((*a)["title"], "Canvas");
  // The input is a bare number, not an object, so there is no "html" key to read and the frame
  // falls back to empty text.
  const auto b = map_stream_event(E::ToolUseEnd{"c", "canvas_present", Json(3)}, VerboseLevel::Off, true);
  EXPECT_EQ((*b)["html"], "");
  EXPECT_NE((*a)["canvas_id"], (*b)["canvas_id"]);
}

TEST(MapStreamEvent, ToolResultApprovalIdAndCuts) {
  const std::string id = "123e4567-e89b-12d3-a456-426614174000";
  // The text is 23 + 36 + 11 + 300 = 370 characters, long enough for the 200-character cut at On
  // to show.
  const std::string text = "Request submitted (ID: " + id + ") awaiting " + std::string(300, 'z');
  const auto off = map_stream_event(E::ToolExecutionResult{"shell", text, false}, VerboseLevel::Off, true);
  EXPECT_EQ(dump_json(*off), R"({"type":"tool_result","tool":"shell","is_error":false,"approval_request_id":")" + id +
                                 R"(","status":"waiting_approval"})");
  const auto on = map_stream_event(E::ToolExecutionResult{"shell", text, true}, VerboseLevel::On, true);
  EXPECT_EQ((*on)["result"].get<std::string>().size(), 200u);
  const auto full = map_stream_event(E::ToolExecutionResult{"shell", text, true}, VerboseLevel::Full, true);
  EXPECT_EQ((*full)["result"], text);
  // One id is a character short and the other lacks its closing parenthesis; either way both
  // approval keys stay in the frame as null.
  for (const std::string& bad : {"Request submitted (ID: " + id.substr(1) + ")", "Request submitted (ID: " + id}) {
    const auto frame = map_stream_event(E::ToolExecutionResult{"t", bad, false}, VerboseLevel::Off, true);
    EXPECT_TRUE((*frame)["approval_request_id"].is_null()) << bad;
    EXPECT_TRUE((*frame)["status"].is_null());
  }
}

TEST(CutChars, NeverSplitsACharacter) {
  // The limit counts characters, not bytes: two characters here take three bytes.
  EXPECT_EQ(cut_chars("h\xC3\xA9llo", 2), "h\xC3\xA9");
  EXPECT_EQ(cut_chars("ab", 5), "ab");
  EXPECT_EQ(cut_chars("ab", 0), "");
}

TEST(ThinkTags, StripAndExtract) {
  EXPECT_EQ(strip_think_tags("a<think>x</think>b<think>y</think>c"), "abc");
  // An unclosed tag swallows the rest of the text when stripping, while extraction returns that
  // same rest, trimmed.
  EXPECT_EQ(strip_think_tags("a<think>open"), "a");
  EXPECT_EQ(strip_think_tags("a</think>b"), "a</think>b");
  EXPECT_EQ(strip_think_tags("<THINK>x</THINK>"), "<THINK>x</THINK>");
  EXPECT_EQ(extract_think_content("<think> x </think>mid<think>y</think>"), "x\n\ny");
  EXPECT_EQ(extract_think_content("<think>   </think>"), std::nullopt);
  EXPECT_EQ(extract_think_content("<think> open "), "open");
  EXPECT_EQ(extract_think_content("none"), std::nullopt);
}

TEST(SanitizeText, RemovesControlsKeepsTabsAndNewlines) {
  // The last control is U+0085, two bytes in UTF-8, so the filter has to work on characters; the
  // outer spaces go as well.
  EXPECT_EQ(sanitize_text("  a\r\nb\x07\tc\xC2\x85 "), "a\nb\tc");
  EXPECT_EQ(sanitize_text("\x01\x02"), "");
}

}  // namespace
}  // namespace corvexa::api::chat
