/*
 * Follows trajectory steps from a recorder into the database and back, then checks a function that
 * derives a turn index from message history. The recorder puts its own turn index and a running
 * sequence number on each step, passes the payload through the redactor it was given and hands the
 * result to the store, which lists a session's steps by turn and then by sequence.
 */
#include "memory/session/trajectory_store.h"

#include <gtest/gtest.h>

#include "memory/session/session_store_fixture.h"
#include "support/log_capture.h"

namespace corvexa::memory {
namespace {

using namespace corvexa::memory::testing;

class TrajectoryTest : public SessionStoreTest {
 protected:
  TrajectoryStep step(std::string id, TrajectoryStepKind kind = TrajectoryStepKind::Tool) {
    TrajectoryStep s;
    s.id = std::move(id);
    s.session_id = session_.to_string();
    s.label = "read_file";
    s.turn_index = 99;  // the recorder's index wins
    s.kind = kind;
    s.started_at = at("2025-03-01T09:30:00.5Z");
    return s;
  }
  // Shows each step as id@turn, so one comparison covers both the order and the turn it was stored
  // under.
  std::vector<std::string> listed_ids() {
    auto steps = TrajectoryStore(pool_).list_steps(session_);
    EXPECT_TRUE(steps) << steps.error().display();
    std::vector<std::string> ids;
    if (steps) {
      for (const auto& s : *steps) ids.push_back(s.id + "@" + std::to_string(s.turn_index));
    }
    return ids;
  }
  types::SessionId session_ = types::SessionId::random();
};

TEST_F(TrajectoryTest, RecorderNumbersRedactsAndStoresStepsThatReadBackInOrder) {
  TrajectoryRecorder recorder(TrajectoryStore(pool_), 2, [](std::string_view text) {
    std::string out(text);
    // Replaces the first match only; 6 is the length of the text searched for.
    if (auto at = out.find("sk-123"); at != std::string::npos) out.replace(at, 6, "[REDACTED]");
    return out;
  });
  TrajectoryStep first = step("s1", TrajectoryStepKind::Llm);
  first.payload = "key sk-123 used";
  first.finished_at = at("2025-03-01T09:30:01Z");
  first.duration_ms = 500;
  first.tokens = TrajectoryTokens{12, std::nullopt};
  recorder.record_step(first);
  {
    corvexa::testing::LogCapture log(core::log::Level::Warn);
    recorder.record_step(step("s1"));  // a repeated id: logged, dropped, its number used up
    EXPECT_EQ(log.count("failed to persist trajectory step: Memory error: trajectory step insert failed: "), 1u);
  }
  recorder.record_step(step("s3", TrajectoryStepKind::Subagent));
  // Number 1 went to the refused duplicate, so a gap remains: s1 has 0 and s3 has 2.
  EXPECT_EQ(rows("SELECT id || ':' || seq FROM trajectory_steps WHERE session_id = ?1 ORDER BY seq",
                 session_.to_string()),
            (std::vector<std::string>{"s1:0", "s3:2"}));

  auto steps = TrajectoryStore(pool_).list_steps(session_);
  ASSERT_TRUE(steps);
  ASSERT_EQ(steps->size(), 2u);
  // Two fields may differ from what was passed in: the recorder's turn 2 replaces 99, and the
  // payload is redacted. Times, duration and tokens come back unchanged, the missing token count
  // included.
  TrajectoryStep expected = first;
  expected.turn_index = 2;
  expected.payload = "key [REDACTED] used";
  EXPECT_EQ((*steps)[0], expected);
  EXPECT_EQ((*steps)[1].finished_at, std::nullopt);
  EXPECT_EQ((*steps)[1].tokens, std::nullopt);
}

TEST_F(TrajectoryTest, ListingOrdersByTurnThenSequenceAndFailsOnBadRows) {
  const TrajectoryStore store(pool_);
  // insert_step keeps the step's own turn index and takes the sequence as given. The rows go in
  // against the expected order: late has the lowest sequence but turn 1, and a (4) sorts before b
  // (5).
  ASSERT_TRUE(store.insert_step([&] { auto s = step("late"); s.turn_index = 1; return s; }(), 0));
  ASSERT_TRUE(store.insert_step([&] { auto s = step("b"); s.turn_index = 0; return s; }(), 5));
  ASSERT_TRUE(store.insert_step([&] { auto s = step("a"); s.turn_index = 0; return s; }(), 4));
  auto other = step("elsewhere");
  other.session_id = types::SessionId::random().to_string();
  ASSERT_TRUE(store.insert_step(other, 0));
  EXPECT_EQ(listed_ids(), (std::vector<std::string>{"a@0", "b@0", "late@1"}));
  EXPECT_TRUE(store.list_steps(types::SessionId::random()).value().empty());

  run("UPDATE trajectory_steps SET kind = 'Tool' WHERE id = 'b'");
  auto bad_kind = store.list_steps(session_);
  ASSERT_FALSE(bad_kind);
  EXPECT_NE(bad_kind.error().display().find("unknown trajectory step kind 'Tool'"), std::string::npos)
      << bad_kind.error().display();
  // The kind is put right again, so this failure can come only from the unreadable start time.
  run("UPDATE trajectory_steps SET kind = 'tool', started_at = 'yesterday' WHERE id = 'b'");
  EXPECT_FALSE(store.list_steps(session_));
}

TEST(TrajectoryTurnIndex, CountsRepliesThatSaySomething) {
  using B = ContentBlock;
  std::vector<Message> history{
      text_message(Role::User, "q"),
      text_message(Role::Assistant, "answer"),
      text_message(Role::Assistant, "   "),
      Message{Role::Assistant, types::MessageContent::Blocks{B::ToolUse{"t", "x", Json::object(), {}}}, false, {}},
      Message{Role::Assistant, types::MessageContent::Blocks{B::Text{" ", {}}, B::Thinking{"\n", {}}}, false, {}},
  };
  // The text answer and the tool call count; blank text and blank thinking do not, nor does the
  // user message.
  EXPECT_EQ(trajectory_turn_index(history), 2u);
  EXPECT_EQ(trajectory_turn_index({}), 0u);
}

}  // namespace
}  // namespace corvexa::memory
