// Compaction folded back into a running turn: how the session and the working
// list are rebuilt from a summary and the kept messages, the overflow
// compaction's once-per-turn rule, the stored shadow state, and the context
// engine contract's defaults.

#include "runtime/context/turn_compaction.h"

#include <gtest/gtest.h>

#include "core/serde/serde.h"
#include "memory/db/database.h"
#include "runtime/context/session_repair.h"
#include "runtime/context/token_estimate.h"
#include "support/fake_context_engine.h"
#include "support/log_capture.h"
#include "support/message_builders.h"
#include "support/scripted_driver.h"
#include "support/temp_dir.h"

namespace corvexa::runtime {
using namespace corvexa::runtime::context;
using namespace corvexa::runtime::turn;
namespace {

using testing::FakeContextEngine;
using types::ContentBlock;
using types::Message;

Message user(std::string body) { return testing::plain_message(types::Role::User, std::move(body)); }
Message assistant(std::string body) { return testing::plain_message(types::Role::Assistant, std::move(body)); }
Message call(std::string id) { return testing::tool_call_message(std::move(id)); }
Message result(std::string id) { return testing::tool_result_message(std::move(id)); }

// Turns messages into short labels so that whole lists can be compared at a glance. A message with
// blocks is labelled by its first block alone and gives no entry if that block is neither a call
// nor a result.
std::vector<std::string> texts(const std::vector<Message>& messages) {
  std::vector<std::string> out;
  for (const auto& m : messages) {
    if (const auto* blocks = m.content.blocks()) {
      const auto& b = blocks->front();
      if (const auto* u = b.get_if<ContentBlock::ToolUse>()) out.push_back("call:" + u->id);
      if (const auto* r = b.get_if<ContentBlock::ToolResult>()) out.push_back("result:" + r->tool_use_id);
      continue;
    }
    const std::string t = m.content.text_content();
    // The summary prefix is swapped for a short "summary:", which keeps the expected lists free of
    // the full wording.
    out.push_back(t.starts_with(kCompactionSummaryPrefix) ? "summary:" + t.substr(kCompactionSummaryPrefix.size()) : t);
  }
  return out;
}

// Gives each test a session of seven messages and a working list equal to it, with no injections.
// The tests change these fields as needed before they compact.
class CompactionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    session_ = memory::Session::create(types::RadurId::random());
    // Three old exchanges, then the current turn: a question, a tool cycle.
    for (auto m : {user("u1"), assistant("a1"), user("u2"), assistant("a2"), user("now"), call("c1"), result("c1")}) {
      session_.push_message(std::move(m));
    }
    // The four messages of the old exchanges come first, so the current turn begins at 4, with
    // "now".
    index_ = 4;
    working_ = session_.messages;
  }

  memory::Session session_;
  std::vector<Message> working_;
  // Where the current turn starts in session_.messages. It does not point into working_, where
  // injected messages and a summary may shift the places.
  std::size_t index_ = 0;
  TurnInjections injections_;
};

// The kept messages already end with the complete turn, so it is not added a second time. The
// summary takes place 0 and moves the start of the turn to 1. The final `false` selects the
// destructive way, in which the session itself is rewritten and the working list matches it.
TEST_F(CompactionTest, KeptTailHoldingTheWholeTurnIsUsedInPlace) {
  apply_context_compaction(session_, working_, index_, "old talk", {user("now"), call("c1"), result("c1")},
                           injections_, false);
  EXPECT_EQ(texts(session_.messages), (std::vector<std::string>{"summary:old talk", "now", "call:c1", "result:c1"}));
  EXPECT_EQ(index_, 1u);
  EXPECT_EQ(working_, session_.messages);
}

TEST_F(CompactionTest, LaterOfTwoCopiesOfTheTurnIsTheBoundary) {
  // A turn made of one message that also occurs earlier in the kept tail.
  session_.replace_messages({user("q"), assistant("a"), user("q")});
  // The turn is the last "q" alone. The kept messages hold an equal "q" at 0, and taking that one
  // as the boundary would count the old exchange as part of the current turn.
  index_ = 2;
  working_ = session_.messages;
  apply_context_compaction(session_, working_, index_, "", {user("q"), assistant("a"), user("q")}, injections_, false);
  EXPECT_EQ(index_, 2u);
  EXPECT_EQ(texts(session_.messages), (std::vector<std::string>{"q", "a", "q"}));  // empty summary adds nothing
}

// The result alone can't stand for the turn. It is taken out of the kept messages and the full
// turn from the session is put after "a2", which places its start at 2.
TEST_F(CompactionTest, PartialTurnInKeptMessagesIsReplacedByTheWholeTurn) {
  // The engine kept the result without its call: both go, the turn comes once.
  apply_context_compaction(session_, working_, index_, "s", {assistant("a2"), result("c1")}, injections_, false);
  EXPECT_EQ(texts(session_.messages), (std::vector<std::string>{"summary:s", "a2", "now", "call:c1", "result:c1"}));
  EXPECT_EQ(index_, 2u);
}

TEST_F(CompactionTest, SplitToolCycleBeforeTheTurnIsRepaired) {
  testing::LogCapture log(core::log::Level::Warn);
  session_.replace_messages({user("u1"), call("old"), result("old"), user("now")});
  index_ = 3;
  working_ = session_.messages;
  // The kept messages begin with a result whose call was compacted away. Repair drops it and
  // warns. With the summary in front, "now" would stand at 3; after the removal it stands at 2, so
  // the index has to follow the repair.
  apply_context_compaction(session_, working_, index_, "s", {result("old"), assistant("a"), user("now")}, injections_,
                           false);
  EXPECT_EQ(texts(session_.messages), (std::vector<std::string>{"summary:s", "a", "now"}));
  EXPECT_EQ(index_, 2u);
  EXPECT_EQ(log.count("Context compaction left a split tool cycle in the kept window"), 1u);
}

// Injections live in the working list and not in the session, so they have to be put back when
// that list is rebuilt. The current time belongs right after the turn's question, and whatever
// follows the session's last message is carried over at the end.
TEST_F(CompactionTest, InjectionsAndWorkingTailKeepTheirPlaces) {
  injections_.head = {user("memory")};
  injections_.current_time = user("it is noon");
  // The working list: head, history, current-time after the question, and a
  // message the session has not seen yet (pushed only to the working list).
  working_ = {user("memory"), user("u1"), assistant("a1"), user("u2"),      assistant("a2"),
              user("now"),    user("it is noon"), call("c1"), result("c1"), user("late signal")};
  apply_context_compaction(session_, working_, index_, "s", {user("now"), call("c1"), result("c1")}, injections_,
                           true);
  EXPECT_EQ(texts(working_), (std::vector<std::string>{"memory", "summary:s", "now", "it is noon", "call:c1",
                                                      "result:c1", "late signal"}));
  // Non-destructive: the transcript stays, the cursor covers what was compacted.
  EXPECT_EQ(session_.messages.size(), 7u);
  // Seven messages in the session less three kept gives a cursor of 4. The transcript is not
  // shortened, so the index still points at "now" in the session.
  EXPECT_EQ(session_.compaction_cursor, 4u);
  EXPECT_EQ(index_, 4u);
}

TEST_F(CompactionTest, TailStartsAfterTheLaterCopyOfTheLastMessage) {
  // The session's last message, result("c1"), occurs twice in this working list. What is new
  // starts after the later copy; starting after the first would bring back "x" and a second
  // result.
  working_ = {user("u1"), result("c1"), user("x"), result("c1"), user("tail")};
  apply_context_compaction(session_, working_, index_, "", {user("now"), call("c1"), result("c1")}, injections_, true);
  EXPECT_EQ(texts(working_), (std::vector<std::string>{"now", "call:c1", "result:c1", "tail"}));
}

// Ten kept messages against seven in the session: the subtraction must stop at zero, since the
// difference would otherwise go below zero and wrap around to a huge cursor.
TEST_F(CompactionTest, MoreKeptThanTheSessionHeldGivesCursorZero) {
  std::vector<Message> kept(10, user("k"));
  apply_context_compaction(session_, working_, index_, "s", kept, injections_, true);
  EXPECT_EQ(session_.compaction_cursor, 0u);
}

TEST(CompactionSummary, EstimateIsTheMessagePlusItsOverhead) {
  const std::string summary = "User asked about Oslo; we looked it up.";
  // The estimate has to agree with what the summary costs once it stands in a list, where each
  // message also carries the fixed overhead.
  EXPECT_EQ(estimate_compaction_summary_tokens(summary),
            estimate_message_tokens(compaction_summary_message(summary)) + kPerMessageOverheadTokens);
  EXPECT_FALSE(compaction_summary_message(summary).timestamp.has_value());
}

// The list holds separately built copies of the injected messages, so they are recognised by their
// content and not by being the same object.
TEST(TurnInjections, AreLeftOutByJson) {
  TurnInjections injections;
  injections.head = {user("memory")};
  injections.current_time = user("noon");
  const std::vector<Message> list = {user("memory"), user("q"), user("noon"), assistant("a")};
  EXPECT_EQ(texts(without_turn_injections(list, injections)), (std::vector<std::string>{"q", "a"}));
  // With nothing injected the list must come back equal.
  EXPECT_EQ(without_turn_injections(list, TurnInjections{}), list);
}

// Adds a real database, a scripted engine and the once-per-turn flag to the compaction fixture,
// for the tests that go through the engine and store the outcome.
class OverflowTest : public CompactionTest {
 protected:
  void SetUp() override {
    // The base must run first, because the session saved below is the one it fills.
    CompactionTest::SetUp();
    auto pool = memory::open_database(dir_ / "corvexa.db", 2);
    ASSERT_TRUE(pool) << pool.error().display();
    memory_ = std::make_unique<memory::MemorySubstrate>(*pool);
    ASSERT_TRUE(memory_->save_session(session_));
    // The engine answers with a summary and the whole current turn of three messages. With seven
    // in the session, that gives the cursor of 4 which the tests expect.
    engine_.compaction = CompactionResult{"old talk", {user("now"), call("c1"), result("c1")}, 4, 1, false};
    how_.engine = &engine_;
    how_.context_window = 1000;
  }

  // Declared before memory_ so that it is destroyed after it: the database is let go before its
  // folder is removed.
  testing::TempDir dir_;
  std::unique_ptr<memory::MemorySubstrate> memory_;
  FakeContextEngine engine_;
  OverflowCompaction how_;
  // Belongs to the caller and lasts for a turn. Once it is true, a further overflow compaction
  // does nothing.
  bool compacted_ = false;
};

// Follows one compaction from the engine to the database: the working list shows the summary, the
// session keeps its seven messages and moves its cursor, and both summary and cursor can be read
// back.
TEST_F(OverflowTest, CompactsOnceAndStoresTheShadowState) {
  try_overflow_compaction(how_, session_, working_, index_, injections_, *memory_, compacted_);
  EXPECT_TRUE(compacted_);
  EXPECT_EQ(engine_.compactions, 1);
  EXPECT_EQ(session_.compaction_cursor, 4u);
  EXPECT_EQ(session_.messages.size(), 7u);
  EXPECT_EQ(texts(working_).front(), "summary:old talk");
  auto stored = memory_->compacted_summary_for_session(session_.radur_id, session_.id);
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, std::optional<std::string>("old talk"));
  auto reloaded = memory_->get_session(session_.id);
  // The outer check is for a read that worked, the inner one for a session that was found.
  ASSERT_TRUE(reloaded && *reloaded);
  EXPECT_EQ((*reloaded)->compaction_cursor, 4u);
  // Another session of the same agent does not see that summary.
  EXPECT_EQ(*memory_->compacted_summary_for_session(session_.radur_id, types::SessionId::random()), std::nullopt);

  // The flag is set by now, so the engine's count must stay at 1.
  try_overflow_compaction(how_, session_, working_, index_, injections_, *memory_, compacted_);
  EXPECT_EQ(engine_.compactions, 1);
}

TEST_F(OverflowTest, NothingHappensWithoutEngineOrForDestructiveSettings) {
  // Without an engine the call has to return without touching anything, and the flag stays clear.
  how_.engine = nullptr;
  try_overflow_compaction(how_, session_, working_, index_, injections_, *memory_, compacted_);
  how_.engine = &engine_;
  how_.config = CompactionConfig{};
  // Overflow compaction works without shortening the transcript, so a configuration that asks for
  // the destructive way turns it off before the engine is called.
  how_.config->non_destructive = false;
  try_overflow_compaction(how_, session_, working_, index_, injections_, *memory_, compacted_);
  EXPECT_EQ(engine_.compactions, 0);
  EXPECT_FALSE(compacted_);
  EXPECT_EQ(working_, session_.messages);
}

TEST_F(OverflowTest, FailuresAndEmptyResultsFallThrough) {
  testing::LogCapture log(core::log::Level::Warn);
  engine_.compaction_error = "summariser down";
  try_overflow_compaction(how_, session_, working_, index_, injections_, *memory_, compacted_);
  // The failed attempt left the flag clear, so the second call does reach the engine. This time it
  // gets a result with no summary and no kept messages.
  engine_.compaction_error.reset();
  engine_.compaction = CompactionResult{};
  try_overflow_compaction(how_, session_, working_, index_, injections_, *memory_, compacted_);
  EXPECT_FALSE(compacted_);
  // After either outcome the working list must be as it was, because the trimming that comes next
  // starts from it.
  EXPECT_EQ(working_, session_.messages);
  const std::string written = log.text();
  EXPECT_NE(written.find("Overflow compaction failed (falling through to destructive trim): "), std::string::npos);
  EXPECT_NE(written.find("summariser down"), std::string::npos);
  EXPECT_NE(written.find("Overflow compaction yielded nothing to shadow"), std::string::npos);
}

TEST_F(OverflowTest, ShadowStateIsStoredOnlyForNonDestructiveWork) {
  // Two ways to store nothing: a leading zero with the flag set, and a leading 3 with the flag
  // clear. The read must still succeed and find no summary.
  persist_compaction_shadow_state(*memory_, session_, "s", 0, 5, true);
  persist_compaction_shadow_state(*memory_, session_, "s", 3, 5, false);
  EXPECT_EQ(*memory_->compacted_summary_for_session(session_.radur_id, session_.id), std::nullopt);
}

TEST_F(OverflowTest, IterationHeadCompactsWhenTheEngineAsksAndFailsOnAssembly) {
  // The engine itself asks for the compaction here. Assembly runs after it in the same call, and
  // the configuration given in how_ reaches the engine.
  engine_.compress_answer = true;
  how_.config = CompactionConfig{};
  ContextStep step{how_, 10, 0, false};
  auto stage = keep_context_in_window(step, session_, working_, index_, injections_, *memory_, compacted_, "sys", {});
  ASSERT_TRUE(stage);
  EXPECT_EQ(*stage, kRecoveryNone);
  EXPECT_EQ(engine_.compactions, 1);
  EXPECT_EQ(engine_.assemblies, 1);
  EXPECT_TRUE(engine_.last_config.has_value());
  EXPECT_EQ(session_.compaction_cursor, 4u);
  // The flag stays clear, so the turn can still use its one overflow compaction later.
  EXPECT_FALSE(compacted_);  // engine-asked compaction is not the overflow one

  engine_.compress_answer = false;
  // An assembly error comes back to the caller as a failure; unlike a failed overflow compaction,
  // it is not passed over.
  engine_.assembly_error = "cannot fit";
  stage = keep_context_in_window(step, session_, working_, index_, injections_, *memory_, compacted_, "sys", {});
  ASSERT_FALSE(stage);
  EXPECT_EQ(stage.error().display().find("cannot fit") != std::string::npos, true);
}

TEST_F(OverflowTest, OverThresholdTriesOverflowCompaction) {
  // The engine does not ask for compaction, so the single one counted below must come from the
  // overflow path, which the flag confirms.
  engine_.compress_answer = false;
  how_.context_window = 10;  // 0.7 of it is 7 tokens: the list is well over
  ContextStep step{how_, 0, 0, true};
  ASSERT_TRUE(keep_context_in_window(step, session_, working_, index_, injections_, *memory_, compacted_, "sys", {}));
  EXPECT_TRUE(compacted_);
  EXPECT_EQ(engine_.compactions, 1);
}

TEST(ContextEngineDefaults, ShouldCompressFromFourFifths) {
  FakeContextEngine engine;
  struct Case {
    std::uint64_t tokens, window;
    bool expected;
  };
  // The threshold is rounded down to a whole number: 9 * 4 / 5 gives 7, so 7 of 9 counts although
  // it is just under 80%. For a window of 1 it becomes 0, which even 0 tokens reach. A window of 0
  // gives false whatever the count.
  for (const Case& c : {Case{1'000'000, 0, false}, Case{8, 10, true}, Case{7, 10, false}, Case{7, 9, true},
                        Case{0, 1, true}}) {
    EXPECT_EQ(engine.should_compress(c.tokens, c.window), c.expected) << c.tokens << "/" << c.window;
  }
}

TEST(ContextEngineDefaults, NoHooksMeansNothingToReport) {
  FakeContextEngine engine;
  EXPECT_FALSE(engine.hook_metrics().has_value());
  EXPECT_TRUE(engine.hook_traces().empty());
  EXPECT_TRUE(engine.per_radur_metrics().empty());
  // Success without a value means that the engine offers no replacement for the tool's output.
  auto transformed = engine.transform_tool_result(types::RadurId::random(), "t", "id", Json::object(), "out", false,
                                                  types::ToolExecutionStatus::Completed);
  ASSERT_TRUE(transformed);
  EXPECT_FALSE(transformed->has_value());
}

TEST(ContextEngineRecords, BootstrapOverridesAndTracesReadAndWrite) {
  // Unknown keys are ignored and missing ones keep their defaults, so this equals an empty record.
  auto empty = serde::from_json<BootstrapOverrides>(R"({"unknown": 1})");
  ASSERT_TRUE(empty) << empty.error().display();
  EXPECT_EQ(*empty, BootstrapOverrides{});
  auto set = serde::from_json<BootstrapOverrides>(R"({"env_overrides": {"A": "1"}, "allow_network": false})");
  ASSERT_TRUE(set) << set.error().display();
  EXPECT_EQ(set->env_overrides.at("A"), "1");
  EXPECT_EQ(set->allow_network, std::optional<bool>(false));
  // A repeated key is an error; neither of the two values is taken.
  EXPECT_EQ(serde::from_json<BootstrapOverrides>(R"({"allow_network": true, "allow_network": false})").error().message,
            "duplicate field `allow_network`");
  EXPECT_EQ(serde::from_json<BootstrapOverrides>("true").error().message,
            "invalid type: boolean `true`, expected struct BootstrapOverrides");

  HookTrace trace;
  trace.trace_id = "00000000000000af";
  trace.hook = "ingest";
  // Empty optional fields are written as null and not left out, and the keys keep a fixed order.
  EXPECT_EQ(serde::to_json(trace),
            R"({"trace_id":"00000000000000af","correlation_id":"","hook":"ingest","started_at":"","elapsed_ms":0,)"
            R"("success":false,"error":null,"input_preview":null,"output_preview":null})");
  EXPECT_TRUE(serde::to_json(HookMetrics{}).ends_with(
      R"("merge_subagent":{"calls":0,"successes":0,"failures":0,"total_ms":0}})"));
}

TEST(CompactionConfigs, OverridesApplyAndToolResultCapHasAFloor) {
  types::CompactionTomlConfig section;
  section.max_tool_result_chars = 100;
  section.non_destructive = false;
  types::CompactionOverrides overrides;
  overrides.keep_recent = 3;
  overrides.token_threshold_ratio = 4.0;
  // The override of 3 wins for keep_recent, the ratio of 4.0 is held to 1.0, and 100 characters
  // are raised to the floor of 256.
  const auto config = CompactionConfig::from_toml_with_overrides(section, overrides);
  EXPECT_EQ(config.keep_recent, 3u);
  EXPECT_EQ(config.token_threshold_ratio, 1.0);
  EXPECT_EQ(config.max_tool_result_chars, 256u);
  EXPECT_FALSE(config.non_destructive);
  // Zero is exempt from the floor: it stays 0 and is not raised to 256.
  section.max_tool_result_chars = 0;
  EXPECT_EQ(CompactionConfig::from_toml_with_overrides(section, std::nullopt).max_tool_result_chars, 0u);
  EXPECT_EQ(CompactionConfig::from_toml_with_overrides(section, std::nullopt).keep_recent, 10u);
}


TEST(FitWithoutEngine, OverflowIsTrimmedRepairedAndToolResultsGuarded) {
  std::vector<Message> working;
  for (int i = 0; i < 12; ++i) {
    working.push_back(testing::plain_message(i % 2 ? types::Role::Assistant : types::Role::User,
                                             "m" + std::to_string(i) + std::string(400, 'w')));
  }
  working.push_back(testing::tool_call_message("c"));
  Message result = testing::tool_result_message("c");
  (*result.content.blocks())[0].get_if<ContentBlock::ToolResult>()->content = std::string(3000, 'r');
  working.push_back(result);
  // Sizes the window so that the list fills about 95% of it, which is far enough to start overflow
  // recovery.
  const std::uint64_t window = estimate_token_count(working, "", {}) * 100 / 95;
  EXPECT_EQ(fit_context_without_engine(working, "", {}, window), kRecoveryOverflowCompaction);
  // Trimming may not leave a reply at the front, nor a result whose call was cut away.
  EXPECT_EQ(working.front().role, types::Role::User);
  EXPECT_FALSE(has_orphaned_tool_results(working));

  // Within the window only the guard acts: a window of 1500 tokens leaves 2250 characters of results.
  std::vector<Message> small = {testing::plain_message(types::Role::User, "q"), testing::tool_call_message("c"),
                                result};
  // With ample room neither trimming nor the guard acts, and the result comes back whole.
  EXPECT_EQ(fit_context_without_engine(small, "", {}, 100000), kRecoveryNone);
  EXPECT_EQ(small[2], result);
  // The 3000 characters are about 750 tokens, roughly half the window, so no recovery is reported.
  // They are still over the guard's share for results, so the text is shortened in place.
  EXPECT_EQ(fit_context_without_engine(small, "", {}, 1500), kRecoveryNone);
  EXPECT_LT((*small[2].content.blocks())[0].get_if<ContentBlock::ToolResult>()->content.size(), 3000u);
}

TEST(FitWithoutEngine, CompressorSummarisesTheMiddleBeforeRecovery) {
  std::vector<Message> working;
  for (int i = 0; i < 20; ++i) {
    working.push_back(testing::plain_message(i % 2 ? types::Role::Assistant : types::Role::User,
                                             "m" + std::to_string(i) + std::string(400, 'w')));
  }
  // The list stands at 85% of the window: past the compressor's 80%; once
  // compressed it is below the 70% where overflow recovery begins.
  const std::uint64_t window = estimate_token_count(working, "", {}) * 100 / 85;
  const ContextCompressor compressor(std::nullopt);
  testing::ScriptedDriver driver({testing::ok("they worked")});
  const ContextCompression compression{compressor, driver, "m"};
  // The compressor runs before recovery is considered. Because it brings the list down far enough,
  // the stage returned is None even though the list was changed.
  EXPECT_EQ(fit_context_without_engine(working, "", {}, window, &compression), kRecoveryNone);
  // The seven messages in the middle became one: 20 - 7 + 1 = 14.
  ASSERT_EQ(working.size(), 14u);  // three, the summary, ten
  EXPECT_EQ(working[3].content.text_content(), std::string(kCompressionSummaryPreamble) + "\n\nthey worked");
  EXPECT_EQ(driver.calls(), 1u);
}

}  // namespace
}  // namespace corvexa::runtime
