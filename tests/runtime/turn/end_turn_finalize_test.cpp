// Finalising a successful turn: the reply in the session, pruning of old
// silent turns with the turn boundary, the routing record, what a fork or an
// incognito turn leaves out, the hooks and extraction, and the result fields.

#include "runtime/turn/end_turn_finalize.h"

#include <gtest/gtest.h>

#include "support/fake_proactive_store.h"
#include "support/recording_hooks.h"
#include "support/turn_fixture.h"

#include "memory/db/database.h"
#include "runtime/turn/end_turn.h"
#include "support/temp_dir.h"

namespace corvexa::runtime {
using namespace corvexa::runtime::turn;
namespace {

using types::Message;

using testing::RecordingHooks;

// Stands in for the extraction store and keeps what it was handed. The messages arrive as a span
// and the owner as a view, so both are copied to stay readable after the call. Each call
// overwrites the previous one, and an untouched, empty `seen` means extraction did not run.
class RecordingExtraction : public testing::FakeProactiveStore {
 public:
  std::expected<types::ExtractionResult, types::CorvexaError> auto_memorize(
      std::span<const Json> messages, std::string_view owner, std::optional<std::string_view>,
      std::optional<std::string_view>, std::optional<std::string_view>) override {
    seen.assign(messages.begin(), messages.end());
    owner_id = std::string(owner);
    return types::ExtractionResult{};
  }
  std::vector<Json> seen;
  std::string owner_id;
};

// The base fixture supplies the session, manifest and memory; this class adds the recorders. Call
// counts and phases pile up over a whole test, so a test that finalizes twice sees the sum unless
// it clears them.
class FinalizeTest : public testing::TurnTest<> {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(open_memory());
    radur_id_ = session_.radur_id.to_string();
  }

  // Builds a fresh context on each call, but its pointers lead to fixture members. A test can
  // therefore change options_ or session_ first and the next context sees it; the context must not
  // outlive the fixture.
  FinalizeContext context() {
    FinalizeContext c;
    c.manifest = &manifest_;
    c.session = &session_;
    c.memory = memory_.get();
    c.hooks = &hooks_;
    c.radur_id = radur_id_;
    c.user_message = "What is 2+2?";
    c.llm_messages = &session_.messages;
    c.options = &options_;
    c.proactive_memorize = extraction_;
    // Runs the task inline instead of in the background, so extraction has finished recording by
    // the time finalize returns and the tests need no waiting.
    c.spawn = [](std::function<void()> task) { task(); };
    c.after_turn = [this](std::string_view, const std::vector<Message>&) -> std::expected<void, std::string> {
      ++after_turn_calls_;
      return {};
    };
    c.phase = [this](std::string_view phase) { phases_.emplace_back(phase); };
    return c;
  }

  // The turn start is the index in the session's messages where this turn begins. The other values
  // are fixed so that the tests can assert them literally.
  FinalizeEndTurnResultData data(std::size_t turn_start) {
    FinalizeEndTurnResultData d;
    d.final_text = "Four.";
    d.usage.input_tokens = 10;
    d.usage.output_tokens = 2;
    d.turn_start_index = turn_start;
    d.iteration = 1;
    d.memories_used = {"likes math"};
    d.directives.reply_to_current = true;
    return d;
  }

  std::string radur_id_;
  LoopOptions options_;
  RecordingHooks hooks_;
  std::shared_ptr<RecordingExtraction> extraction_ = std::make_shared<RecordingExtraction>();
  int after_turn_calls_ = 0;
  std::vector<std::string> phases_;
};

TEST_F(FinalizeTest, SavesRemembersAndReports) {
  session_.push_message(Message::user("What is 2+2?"));
  options_.routed_model = "small-model";
  auto result = finalize_successful_end_turn(context(), data(0));
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(result->response, "Four.");
  EXPECT_FALSE(result->silent);
  // The iteration passed in counts from zero: index 1 means two rounds, and the hook payload below
  // reports the same 2.
  EXPECT_EQ(result->iterations, 2u);
  EXPECT_FALSE(result->complex_task);
  EXPECT_EQ(result->memories_used, std::vector<std::string>{"likes math"});
  EXPECT_TRUE(result->directives.reply_to_current);

  auto stored = memory_->get_session(session_.id);
  // Two layers are checked: the outer one says the lookup worked, the inner one says a session was
  // found.
  ASSERT_TRUE(stored && *stored);
  // The test pushed just the user message; the second one is the reply that finalizing appended
  // before saving.
  ASSERT_EQ((*stored)->messages.size(), 2u);
  EXPECT_EQ((*stored)->messages[1].content.text_content(), "Four.");
  EXPECT_EQ((*stored)->routing_records.at(1).served_model, "small-model");
  auto rows = memory_->recall("", 10, types::MemoryFilter::radur(session_.radur_id));
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ(rows->front().content, "[Past exchange]\nThem: What is 2+2?\nYou: Four.");
  EXPECT_EQ(after_turn_calls_, 1);
  EXPECT_EQ(phases_, std::vector<std::string>{std::string(kTurnDonePhase)});
  ASSERT_EQ(extraction_->seen.size(), 2u);
  EXPECT_EQ(extraction_->seen[1], Json::parse(R"({"role":"assistant","content":"Four."})"));
  EXPECT_EQ(extraction_->owner_id, radur_id_);
  ASSERT_EQ(hooks_.fired().size(), 1u);
  EXPECT_EQ(hooks_.fired()[0].event, types::HookEvent::RadurLoopEnd);
  // The payload is compared as dumped text, so key order counts as well as the values. The
  // response length 5 is that of "Four.".
  EXPECT_EQ(dump_json(hooks_.fired()[0].payload),
            R"({"iterations":2,"response_length":5,"session_id":")" + session_.id.to_string() + R"(","is_fork":false})");
}

TEST_F(FinalizeTest, ForkAndIncognitoLeaveNoTrace) {
  for (const bool fork : {true, false}) {
    options_ = {};
    options_.is_fork = fork;
    // Exactly one of the two flags is set in each pass, so each is shown to suppress the writes by
    // itself.
    options_.incognito = !fork;
    hooks_.clear();
    auto result = finalize_successful_end_turn(context(), data(0));
    ASSERT_TRUE(result);
    // The end hook still fires for both kinds of turn. The hooks are cleared in each pass, hence
    // 1, while phases_ is not, hence the 2 after the loop.
    EXPECT_EQ(hooks_.fired().size(), 1u);
    EXPECT_EQ(hooks_.fired()[0].payload.at("is_fork"), Json(fork));
  }
  auto stored = memory_->get_session(session_.id);
  ASSERT_TRUE(stored);
  // The lookup itself succeeds but holds no session: nothing was saved in either pass.
  EXPECT_FALSE(*stored);
  auto rows = memory_->recall("", 10, types::MemoryFilter::radur(session_.radur_id));
  ASSERT_TRUE(rows);
  EXPECT_TRUE(rows->empty());
  EXPECT_EQ(after_turn_calls_, 0);
  EXPECT_TRUE(extraction_->seen.empty());
  EXPECT_EQ(phases_.size(), 2u);
}

TEST_F(FinalizeTest, ComplexTaskFromFiveTraces) {
  auto d = data(0);
  // Four traces are just below the threshold and five just reach it; nothing else in the data
  // changes between the two calls.
  d.decision_traces.resize(4);
  EXPECT_FALSE(finalize_successful_end_turn(context(), d)->complex_task);
  d.decision_traces.resize(5);
  EXPECT_TRUE(finalize_successful_end_turn(context(), d)->complex_task);
}

TEST_F(FinalizeTest, PruningMovesTheTurnBoundary) {
  // 12 messages; the first assistant answer is silent and older than the last 10.
  session_.push_message(Message::user("ping"));
  session_.push_message(Message::assistant("NO_REPLY"));
  // Odd steps add five more silent answers, all within the last 10 messages. They must survive, so
  // exactly one message is removable.
  for (int i = 0; i < 10; ++i) session_.push_message(i % 2 ? Message::assistant("NO_REPLY") : Message::user("u"));
  std::size_t turn_start = 5;
  const auto generation = session_.messages_generation;
  const PrunedTurns pruned = prune_heartbeat_turns_tracking_boundary(session_, 10, turn_start);
  EXPECT_EQ(pruned.removed, 1u);
  EXPECT_EQ(pruned.removed_before_turn_start, 1u);
  // The removed answer stood at index 1, before the boundary at 5, so the boundary moves to 4 and
  // still points at the same message.
  EXPECT_EQ(turn_start, 4u);
  EXPECT_EQ(session_.messages.size(), 11u);
  // Code that remembers the generation can tell that the message list changed under it.
  EXPECT_GT(session_.messages_generation, generation);

  // One text block plus a tool call is not a silent turn.
  types::MessageContent::Blocks blocks = {types::ContentBlock::Text{"NO_REPLY", std::nullopt},
                                          types::ContentBlock::ToolUse{"c", "t", Json::object(), std::nullopt}};
  Message mixed = Message::assistant("");
  mixed.content = std::move(blocks);
  // Inserted at the front, the mixed message makes 12 again and lies outside the protected last
  // 10. Its tool call is then the only thing that keeps it from being pruned.
  session_.messages.insert(session_.messages.begin(), std::move(mixed));
  turn_start = 0;
  EXPECT_EQ(prune_heartbeat_turns_tracking_boundary(session_, 10, turn_start).removed, 0u);
}

TEST(TurnEndResult, SilentOrApology) {
  llm::TokenUsage usage;
  usage.output_tokens = 7;
  // Unlike finalizing, this builder takes the iteration count as it is: 3 in, 3 out. The last
  // argument comes back as the user message index.
  const auto silent = build_turn_end_result(true, usage, 3, {}, {}, {"m"}, 4);
  EXPECT_TRUE(silent.silent);
  EXPECT_EQ(silent.response, "");
  EXPECT_EQ(silent.iterations, 3u);
  EXPECT_EQ(silent.user_message_index, 4u);
  EXPECT_EQ(silent.memories_used, std::vector<std::string>{"m"});
  const auto loud = build_turn_end_result(false, usage, 1, {}, {}, {}, 0);
  EXPECT_FALSE(loud.silent);
  // A turn that was not meant to be silent must not end with an empty reply, so the apology takes
  // its place.
  EXPECT_EQ(loud.response, kNoReplyApology);
}

}  // namespace
}  // namespace corvexa::runtime
