/*
 * Checks the mirror that writes a session's messages to a JSONL file named after the session id,
 * one object per line. The main test saves a session, loads it back, mirrors it and compares each
 * line with the stored message, then rewrites the same file from an empty history. The other test
 * gives a plain file where a directory is expected.
 */
#include "memory/session/session_mirror.h"

#include <gtest/gtest.h>

#include <sstream>

#include "core/serde/serde.h"
#include "memory/session/session_store_fixture.h"

namespace corvexa::memory {
namespace {

using namespace corvexa::memory::testing;

// Returns no lines when the file cannot be read, after recording a failure. The final newline is
// checked separately because getline returns an unterminated last line just like a complete one.
std::vector<Json> read_lines(const std::filesystem::path& file) {
  auto text = core::read_file(file);
  EXPECT_TRUE(text) << (text ? "" : text.error().display());
  std::vector<Json> lines;
  if (!text) return lines;
  EXPECT_TRUE(text->empty() || text->ends_with('\n'));
  std::istringstream in(*text);
  for (std::string line; std::getline(in, line);) lines.push_back(Json::parse(line));
  return lines;
}

TEST_F(SessionStoreTest, MirrorHoldsOneLinePerMessageOfTheStoredHistory) {
  using B = ContentBlock;
  Session s = Session::create(agent_);
  s.push_message(text_message(Role::User, "hi"));
  // The tool call sits between text blocks to show that it leaves no gap in the joined text, and
  // the thinking is 250 characters long to go past the cut at 200.
  s.push_message(Message{Role::Assistant,
                         types::MessageContent::Blocks{
                             B::Text{"looking", {}},
                             B::ToolUse{"t1", "search", Json{{"q", "tea"}}, std::nullopt},
                             B::Thinking{repeat("z", 250), std::nullopt},
                             B::Image{"image/png", "AAAA"},
                             B::Text{"done", {}},
                         },
                         false, std::nullopt});
  s.push_message(Message{Role::User,
                         types::MessageContent::Blocks{B::ToolResult{"t1", "search", "found", true,
                                                                     types::ToolExecutionStatus::Completed, {}},
                                                       B::Unknown{}},
                         false, std::nullopt});
  save(s);
  // Mirrors the history as read back from the database, so the line count is compared with what
  // was really stored.
  const Session stored = load(s);
  const auto dir = dir_ / "workspace" / "sessions";  // made with its parents
  ASSERT_TRUE(write_jsonl_mirror(stored, dir));

  const auto lines = read_lines(dir / (s.id.to_string() + ".jsonl"));
  ASSERT_EQ(lines.size(), stored.messages.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i]["role"], serde::name_of(stored.messages[i].role));
    // The messages have no times of their own, and all lines of one write share a single
    // timestamp.
    EXPECT_EQ(lines[i]["timestamp"], lines[0]["timestamp"]);
  }
  // Comparing the whole object shows that a message without tool blocks gets no tool_use key at
  // all.
  EXPECT_EQ(dump_json(lines[0]), dump_json(Json{{"timestamp", lines[0]["timestamp"]}, {"role", "user"},
                                                {"content", "hi"}}));
  // Text, shortened thinking and the image's media type are joined by newlines. The image data is
  // left out, and the tool call appears only under tool_use.
  EXPECT_EQ(lines[1]["content"], "looking\n[thinking: " + repeat("z", 200) + "]\n[image: image/png]\ndone");
  EXPECT_EQ(dump_json(lines[1]["tool_use"]),
            R"([{"type":"tool_use","id":"t1","name":"search","input":{"q":"tea"}}])");
  // A tool result's text goes to tool_use alone, and the unknown block adds nothing to either
  // field.
  EXPECT_EQ(lines[2]["content"], "");
  // The tool name and the execution status of the result are not written.
  EXPECT_EQ(dump_json(lines[2]["tool_use"]),
            R"([{"type":"tool_result","tool_use_id":"t1","content":"found","is_error":true}])");

  // A rewrite replaces everything; an empty history leaves an empty file.
  Session empty = stored;
  empty.replace_messages({});
  ASSERT_TRUE(write_jsonl_mirror(empty, dir));
  EXPECT_EQ(core::read_file(dir / (s.id.to_string() + ".jsonl")).value(), "");
}

TEST_F(SessionStoreTest, MirrorIntoAPathThatIsAFileFails) {
  ASSERT_TRUE(core::atomic_write(dir_ / "plain", "x"));
  Session s = saved_with(agent_, "hi");
  auto written = write_jsonl_mirror(s, dir_ / "plain");
  EXPECT_FALSE(written);
  // The failed write must leave the existing file as it was.
  EXPECT_EQ(core::read_file(dir_ / "plain").value(), "x");
}

}  // namespace
}  // namespace corvexa::memory
