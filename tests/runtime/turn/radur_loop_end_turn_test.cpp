// The end of a turn inside whole turns, blocking and streaming alike: tool
// calls written as text run as tool batches, claimed actions are nudged
// once, silent answers and scaffolding leaks end silently, reasoning-only
// answers are kept, unreadable markup is replaced, and the escape hatch after
// a forced tools-stripped call retries once in prose.

#include <gtest/gtest.h>

#include "memory/db/database.h"
#include "runtime/turn/radur_loop.h"
#include "runtime/tools/text_calls/text_tool_calls.h"
#include "support/scripted_driver.h"
#include "support/temp_dir.h"
#include "support/turn_fixture.h"

namespace corvexa::runtime {
using namespace corvexa::runtime::tools::text_calls;
using namespace corvexa::runtime::turn;
namespace {

using testing::Attempt;
using types::ContentBlock;
using types::Message;

class EchoTools : public ToolExecutor {
 public:
  // Answers whatever tool is named. The result repeats the call's id, which is what ties it to its
  // call in the history.
  std::expected<ExecutedToolCall, types::CorvexaError> execute(const types::ToolCall& call, TurnContext&) override {
    ExecutedToolCall out;
    out.result.tool_use_id = call.id;
    out.result.content = "found:" + call.input.value("q", std::string());
    out.model_text = out.result.content;
    return out;
  }
};

llm::CompletionResponse tool_use(std::string name, Json input) {
  llm::CompletionResponse r;
  // Copies name and input into the block first; the next line moves them away, so swapping the two
  // lines would leave the block empty.
  r.content.push_back(ContentBlock::ToolUse{"c1", name, input, std::nullopt});
  r.tool_calls.push_back({"c1", std::move(name), std::move(input)});
  r.stop_reason = llm::StopReason::ToolUse;
  return r;
}

// Each test runs in both turn forms.
class EndTurnLoop : public testing::TurnTest<::testing::TestWithParam<bool>> {
 protected:
  void SetUp() override {
    // A fatal assertion inside a helper returns from that helper only. This wrapper ends the
    // set-up as well, so no test runs with a half-opened store.
    ASSERT_NO_FATAL_FAILURE(open_memory());
    manifest_.model.provider = "scripted";
    manifest_.model.model = "m";
  }

  bool streaming() const { return GetParam(); }

  // Runs one turn; `shown` collects the text the stream consumer saw.
  TurnResult run(std::vector<Attempt> attempts, std::string message = "Where is it?") {
    // A new driver for each run restarts the call count, and keeping it in a member lets the test
    // read the requests once the turn is over.
    driver_ = std::make_shared<testing::ScriptedDriver>(std::move(attempts));
    TurnInputs in;
    in.manifest = &manifest_;
    in.user_message = std::move(message);
    in.session = &session_;
    in.memory = memory_.get();
    in.driver = driver_;
    in.available_tools = {{"lookup", "Looks things up", Json::parse(R"({"type":"object"})")}};
    in.tools = &tools_;
    in.cooldown = nullptr;
    in.backoff_unit = std::chrono::milliseconds(1);
    in.artifact_dir = dir_ / "artifacts";
    // Runs detached work on the spot, so nothing is left running that could touch the fixture
    // after the test.
    in.spawn_detached = [](std::function<void()> task) { task(); };
    auto turn = start_turn(std::move(in), options_, TurnContext{}, streaming());
    if (streaming()) {
      // Reads until the channel gives no more events, and only then is the result fetched. In the
      // blocking form the events are not read and shown_ stays empty.
      while (auto event = turn.events.receive()) {
        if (const auto* d = event->get_if<llm::StreamEvent::TextDelta>()) shown_ += d->text;
      }
    }
    return turn.result.get();
  }

  // An attempt answering `text`, streamed as one delta in the streaming form.
  Attempt says(std::string text) const {
    // The text is copied into the response before it is moved into the event; the other order
    // would give the response an empty text.
    Attempt a = testing::ok(text);
    a.events.push_back(llm::StreamEvent::TextDelta{std::move(text)});
    return a;
  }

  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const auto& m : session_.messages) out.push_back(m.content.text_content());
    return out;
  }

  std::shared_ptr<testing::ScriptedDriver> driver_;
  EchoTools tools_;
  LoopOptions options_;
  std::string shown_;
};

TEST_P(EndTurnLoop, TextToolCallRunsAsToolBatch) {
  auto result = run({says(R"(<tool_call>{"name":"lookup","arguments":{"q":"oslo"}}</tool_call>)"),
                     says("Oslo it is.")});
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(result->response, "Oslo it is.");
  // The question, the recovered call, its result and the reply. The markup is stored as a real
  // tool-use block, not as text.
  ASSERT_EQ(session_.messages.size(), 4u);
  const auto* blocks = session_.messages[1].content.blocks();
  ASSERT_TRUE(blocks);
  const auto* use = blocks->front().get_if<ContentBlock::ToolUse>();
  ASSERT_TRUE(use);
  EXPECT_EQ(use->name, "lookup");
  // Markup carries no call id, so the turn makes one up with this prefix.
  EXPECT_TRUE(use->id.starts_with("recovered_"));
  EXPECT_EQ(session_.messages[2].content.blocks()->front().get_if<ContentBlock::ToolResult>()->content, "found:oslo");
  if (streaming()) {
    EXPECT_EQ(shown_, "Oslo it is.");  // the markup never reached the consumer
  }
}

TEST_P(EndTurnLoop, ClaimedActionIsNudgedOnceAndNeverSaved) {
  auto result = run({says("I've sent the email."), says("I've sent the email, honestly.")}, "hello");
  ASSERT_TRUE(result) << result.error().display();
  // The second answer makes the same claim and is accepted all the same, so a model that insists
  // costs one extra call and cannot hold the turn in a loop.
  EXPECT_EQ(result->response, "I've sent the email, honestly.");
  ASSERT_EQ(driver_->calls(), 2u);
  const std::vector<Message>& second = *driver_->requests()[1].messages;
  // Guards the index size() - 2 below, which would wrap around on a shorter list.
  ASSERT_GE(second.size(), 2u);
  EXPECT_EQ(second.back().content.text_content(), kHallucinatedActionNudge);
  EXPECT_EQ(second[second.size() - 2].content.text_content(), "I've sent the email.");
  // The first claim and the nudge were sent to the model, as checked above, but neither stays in
  // the session.
  EXPECT_EQ(texts(), (std::vector<std::string>{"hello", "I've sent the email, honestly."}));
}

TEST_P(EndTurnLoop, SilentAnswersAndLeaks) {
  struct Case {
    std::string answer;
    bool silent_allowed;
    std::string stored;
  };
  // Silence is recognised in several forms: the bare word, a tag after ordinary text, headings
  // that look like parts of a prompt, and a mere progress phrase. Where silence is allowed the
  // marker is stored and the response is empty; where it is not, the apology takes both places.
  const std::vector<Case> cases = {
      {"NO_REPLY", true, std::string(kNoReplyMarker)},
      {"NO_REPLY", false, std::string(kNoReplyApology)},
      {"Fine. [[silent]]", true, std::string(kNoReplyMarker)},
      {"## Persona\nfriendly\n## Safety\ncareful", false, std::string(kNoReplyApology)},
      {"Working on it...", true, std::string(kNoReplyMarker)},
  };
  for (const auto& c : cases) {
    // Starts each case from an empty history. The options carry over, which is why silent_allowed
    // is set again every time.
    session_.messages.clear();
    options_.silent_allowed = c.silent_allowed;
    auto result = run({says(c.answer)}, "hi");
    ASSERT_TRUE(result) << result.error().display();
    EXPECT_EQ(result->silent, c.silent_allowed) << c.answer;
    EXPECT_EQ(result->response, c.silent_allowed ? "" : std::string(kNoReplyApology)) << c.answer;
    EXPECT_EQ(texts().back(), c.stored) << c.answer;
    // None of these answers is worth a second call to the model.
    EXPECT_EQ(driver_->calls(), 1u);
  }
}

TEST_P(EndTurnLoop, ReasoningOnlyAnswerIsKept) {
  llm::CompletionResponse thought;
  // There is no text block at all, only reasoning. The reply is taken from its last paragraph, the
  // part after the blank line, and no retry is made.
  thought.content.push_back(ContentBlock::Thinking{"Let me think.\n\nThe answer is 42.", std::nullopt});
  thought.usage.output_tokens = 9;
  auto result = run({{{}, thought}}, "hi");
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(result->response, "The answer is 42.");
  EXPECT_EQ(driver_->calls(), 1u);
}

TEST_P(EndTurnLoop, UnreadableMarkupIsReplaced) {
  // The tag is never closed and the name is not among the offered tools, so no call can be
  // recovered from it. The raw markup must not reach the user, and the streaming consumer sees
  // just the replacement.
  auto result = run({says(R"(<tool_call>{"name":"format_disk"})")}, "hi");
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(result->response, kUnrecoverableToolCallReply);
  EXPECT_EQ(texts().back(), kUnrecoverableToolCallReply);
  if (streaming()) {
    EXPECT_EQ(shown_, kUnrecoverableToolCallReply);
  }
}

TEST_P(EndTurnLoop, EscapeHatchRetriesOnceInProse) {
  // The budget leaves no room for another call after the batch, so the next
  // call offers no tools.
  options_.per_turn_token_budget = 4'000;
  const std::string markup = R"(<tool_call>{"name":"lookup","arguments":{"q":"x"}})";
  // The first attempt is a proper tool batch, which uses up the budget. The second answers the
  // call without tools in markup and earns the one retry. The third does the same again, and the
  // turn ends with the fixed reply instead of asking a fourth time.
  auto result = run({{{}, tool_use("lookup", Json{{"q", "a"}})}, says(markup), says(markup)}, "hi");
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(result->response, kMarkupOnlyFailureReply);
  ASSERT_EQ(driver_->calls(), 3u);
  const auto requests = driver_->requests();
  EXPECT_TRUE(requests[1].tools.empty());
  EXPECT_TRUE(requests[2].tools.empty());
  // The retry is asked for by a closing message in the request, still with no tools on offer.
  EXPECT_EQ(requests[2].messages->back().content.text_content(), kMarkupOnlyProseRetry);
}

// The suffix names the form in the test output in place of a bare index.
INSTANTIATE_TEST_SUITE_P(BothForms, EndTurnLoop, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Streaming" : "Blocking"; });

}  // namespace
}  // namespace corvexa::runtime
