// Whole turns, blocking and streaming, with what memory and context upkeep
// add: recalled memories in the system prompt, file receipts and the sender
// tag in the message list, and a compaction the context engine asks for in
// the middle of the turn.

#include <gtest/gtest.h>

#include "memory/db/database.h"
#include "runtime/turn/llm_messages.h"
#include "runtime/turn/radur_loop.h"
#include "support/fake_context_engine.h"
#include "support/fake_proactive_store.h"
#include "support/scripted_driver.h"
#include "support/temp_dir.h"
#include "support/turn_fixture.h"

namespace corvexa::runtime {
using namespace corvexa::runtime::context;
using namespace corvexa::runtime::model_call;
using namespace corvexa::runtime::turn;
namespace {

using namespace std::chrono_literals;
using types::Message;

// Each test prepares store_, engine_ or options_, then builds a turn with inputs(). The TurnInputs
// it gets back points into the fixture, so it must not outlive the test.
class TurnMemoryTest : public testing::TurnTest<> {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(open_memory());
    manifest_.model.provider = "fake-local";
    manifest_.model.model = "gpt-4o";
    manifest_.model.system_prompt = "Be brief.";
    // A fresh session without history; the message counts checked below, 2 and 8, depend on that.
    session_ = memory::Session::create(types::RadurId::random());
    store_ = std::make_shared<testing::FakeProactiveStore>();
  }

  TurnInputs inputs(std::string message, std::vector<testing::Attempt> script) {
    // Each call replaces the driver, so driver_->requests() holds only the requests of the latest
    // inputs(). The compaction test relies on this for its second turn.
    driver_ = std::make_shared<testing::ScriptedDriver>(std::move(script));
    TurnInputs in;
    in.manifest = &manifest_;
    in.user_message = std::move(message);
    in.session = &session_;
    in.memory = memory_.get();
    in.driver = driver_;
    in.cooldown = &cooldown_;
    // Keeps the waits between any retries down to milliseconds.
    in.backoff_unit = 1ms;
    in.artifact_dir = dir_ / "artifacts";
    in.proactive_memory = store_;
    in.context_engine = &engine_;
    return in;
  }

  std::shared_ptr<testing::ScriptedDriver> driver_;
  std::shared_ptr<testing::FakeProactiveStore> store_;
  testing::FakeContextEngine engine_;
  ProviderCooldown cooldown_;
  LoopOptions options_;
  TurnContext context_;
};

TEST_F(TurnMemoryTest, RecalledMemoriesReceiptsAndSenderReachTheModel) {
  store_->items = {types::MemoryItem::create("Prefers tea.", types::MemoryLevel::User)};
  store_->receipts = {types::FileReceipt{"notes.md", "abcdef", "todo list", std::nullopt, 0, std::nullopt, true, false}};
  auto in = inputs("what is in notes.md?", {testing::ok("Milk.")});
  // The display name becomes the "[Ann]: " tag in front of the message, both in the request and in
  // the stored session.
  in.sender.display_name = "Ann";
  in.sender.channel = "telegram";
  auto result = run_radur_loop(in, options_, context_);
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(result->memories_used, (std::vector<std::string>{"Prefers tea."}));
  EXPECT_EQ(engine_.ingests, 1);
  // The engine must have been told which model the turn uses; the name comes from the manifest set
  // in SetUp.
  ASSERT_TRUE(engine_.model);
  EXPECT_EQ(engine_.model->first, "gpt-4o");

  const llm::CompletionRequest sent = driver_->requests().at(0);
  ASSERT_TRUE(sent.system);
  // Recalled memories travel as list items in the system prompt, so they add nothing to the
  // message count below.
  EXPECT_NE(sent.system->find("- Prefers tea."), std::string::npos);
  // The receipts message and the user's message, in that order.
  ASSERT_EQ(sent.messages.size(), 2u);
  EXPECT_TRUE(sent.messages[0].content.text_content().starts_with("[File receipts — files you may have already read]\n- notes.md"));
  EXPECT_EQ(sent.messages[1].content.text_content(), "[Ann]: what is in notes.md?");
  // The receipts stay out of the session; the stored message carries the tag.
  auto stored = memory_->get_session(session_.id);
  ASSERT_TRUE(stored && *stored);
  // The question and its answer; a stored receipts message would make three.
  ASSERT_EQ((*stored)->messages.size(), 2u);
  EXPECT_EQ((*stored)->messages[0].content.text_content(), "[Ann]: what is in notes.md?");
}

TEST_F(TurnMemoryTest, EngineCompactionMidTurnShadowsTheHistory) {
  // Three question and answer pairs make six old messages, the base for the numbers 7 and 8
  // checked later.
  for (int i = 0; i < 3; ++i) {
    session_.push_message(Message::user("old question " + std::to_string(i)));
    session_.push_message(Message::assistant("old answer " + std::to_string(i)));
  }
  engine_.compress_answer = true;
  options_.compaction = types::CompactionTomlConfig{};
  // The engine keeps only what the turn itself added.
  engine_.compaction = CompactionResult{"they talked before", {}, 6, 1, false};
  auto in = inputs("new question", {testing::ok("New answer.")});
  auto [tx, rx] = core::bounded_channel<llm::StreamEvent>(64);
  auto result = run_radur_loop_streaming(in, std::move(tx), options_, context_);
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(engine_.compactions, 1);
  ASSERT_TRUE(engine_.last_config);
  EXPECT_TRUE(engine_.last_config->non_destructive);

  const llm::CompletionRequest sent = driver_->requests().at(0);
  // The summary stands in for all six old messages, leaving only it and the new question.
  ASSERT_EQ(sent.messages.size(), 2u);
  EXPECT_EQ(sent.messages[0].content.text_content(), std::string(kCompactionSummaryPrefix) + "they talked before");
  EXPECT_EQ(sent.messages[1].content.text_content(), "new question");
  // The transcript is whole; the cursor and the summary were stored.
  EXPECT_EQ(session_.messages.size(), 8u);
  // Seven covers the six old messages and the new question. The answer is the eighth and came
  // after the compaction, which had already shaped the first request.
  EXPECT_EQ(session_.compaction_cursor, 7u);
  EXPECT_EQ(*memory_->compacted_summary_for_session(session_.radur_id, session_.id),
            std::optional<std::string>("they talked before"));
  // Read back from memory to show that the cursor was saved and not just set on the session
  // object.
  auto stored = memory_->get_session(session_.id);
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ((*stored)->compaction_cursor, 7u);
  // The next turn starts from the summary instead of the compacted messages.
  engine_.compress_answer = false;
  auto next = inputs("and now?", {testing::ok("Fine.")});
  ASSERT_TRUE(run_radur_loop(next, options_, context_));
  const llm::CompletionRequest later = driver_->requests().at(0);
  EXPECT_EQ(later.messages[0].content.text_content(),
            std::string(kCompactionSummaryPrefix) + "they talked before");
}

TEST_F(TurnMemoryTest, TrimmedContextIsReportedOnTheStream) {
  engine_.assembly = AssembleResult{2};
  auto in = inputs("hi", {testing::ok("Hello.")});
  // The turn finishes before rx is read, so its events wait in the channel, which has 64 slots.
  auto [tx, rx] = core::bounded_channel<llm::StreamEvent>(64);
  ASSERT_TRUE(run_radur_loop_streaming(in, std::move(tx), options_, context_));
  std::vector<std::string> warnings;
  // Takes what is already queued and stops at the first empty receive; events other than context
  // warnings are skipped.
  while (auto event = rx.try_receive()) {
    const auto* phase = event->get_if<llm::StreamEvent::PhaseChange>();
    // A warning without detail is recorded as an empty string, so it fails the comparison below
    // instead of going unnoticed.
    if (phase && phase->phase == "context_warning") warnings.push_back(phase->detail.value_or(""));
  }
  // Comparing the whole list demands exactly one warning with exactly this wording.
  EXPECT_EQ(warnings, (std::vector<std::string>{
                          "Older messages trimmed to stay within context limits. Use /compact for smarter summarization."}));
}

TEST_F(TurnMemoryTest, FailedAssemblyEndsTheTurnWithItsError) {
  engine_.assembly_error = "cannot fit";
  // This reply must stay unused; it is scripted so that a turn that wrongly went on would succeed
  // and fail the ASSERT_FALSE below.
  auto in = inputs("hi", {testing::ok("never")});
  auto result = run_radur_loop(in, options_, context_);
  ASSERT_FALSE(result);
  // Searches for the engine's text inside the message, which leaves room for words added around
  // it.
  EXPECT_NE(result.error().display().find("cannot fit"), std::string::npos);
  // Assembly comes before the model call, so its failure means that no request reaches the driver.
  EXPECT_TRUE(driver_->requests().empty());
}

}  // namespace
}  // namespace corvexa::runtime
