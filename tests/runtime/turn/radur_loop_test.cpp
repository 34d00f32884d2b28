// Whole agent turns, blocking and streaming, against the scripted
// OpenAI-compatible server: what the model was sent, what the consumer saw,
// what the turn returned and what the session store holds afterwards.

#include "runtime/turn/radur_loop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "memory/db/database.h"
#include "runtime/tools/builtin/builtin_catalog.h"
#include "runtime/tools/tool_call.h"
#include "runtime/turn/prompt_setup.h"
#include "runtime/turn/turn_signals.h"
#include "support/recording_hooks.h"
#include "support/fake_openai_driver.h"
#include "support/fake_openai_server.h"
#include "support/fixture.h"
#include "support/scoped_home.h"
#include "support/scripted_driver.h"
#include "support/temp_dir.h"
#include "support/turn_fixture.h"
#include "support/typical_agent_prompt.h"
#include "types/tool/tool_schema.h"

namespace corvexa::runtime {
using namespace corvexa::runtime::model_call;
using namespace corvexa::runtime::prompt;
using namespace corvexa::runtime::tools;
using namespace corvexa::runtime::tools::builtin;
using namespace corvexa::runtime::tools::text_calls;
using namespace corvexa::runtime::turn;
namespace {

using namespace std::chrono_literals;
using testing::FakeOpenAiServer;
using types::ContentBlock;
using types::Message;
using types::Role;

// Answers every call of "lookup" with the text "found:<query>"; "fail" fails
// hard; "wait" blocks until the turn is stopped.
class TestTools : public ToolExecutor {
 public:
  // The call is counted and on_call runs before any answer is made, so whatever the hook queues is
  // already waiting when the tool returns. The model's text is copied at the very end, after each
  // branch has set its content.
  std::expected<ExecutedToolCall, types::CorvexaError> execute(const types::ToolCall& call,
                                                               TurnContext& context) override {
    ++calls;
    if (on_call) on_call(call);
    ExecutedToolCall out;
    out.result.tool_use_id = call.id;
    if (call.name == "park") {
      // Returns a pending result with no outcome; the turn then has to wait for a decision from
      // elsewhere.
      out.result = types::ToolResult::waiting_approval(call.id, "req-1", call.name);
    } else if (call.name == "wait") {
      // Set before the wait begins, so a test can hold back its stop until the tool is really
      // running.
      started.store(true);
      while (!context.stop.stop_requested()) std::this_thread::sleep_for(2ms);
      out.result.content = "stopped";
    } else if (call.name == "fail") {
      out.result.content = "disk on fire";
      // The flag and the status are set together; this is what the tests below mean by a hard
      // failure.
      out.result.is_error = true;
      out.result.status = types::ToolExecutionStatus::Error;
    } else {
      out.result.content = "found:" + call.input.value("q", std::string());
    }
    out.model_text = out.result.content;
    return out;
  }
  // Atomic because a turn can run on a thread of its own and a batch can run calls side by side
  // while the test reads these.
  std::atomic<int> calls{0};
  std::atomic<bool> started{false};
  // Not guarded by a lock, so it has to be set before the turn starts.
  std::function<void(const types::ToolCall&)> on_call;
};

// Answers a glossary lookup as the tool runner behind the single-call core.
class Glossary : public ToolRunner {
 public:
  // Sits behind ToolCallCore, one layer below the executor that TestTools replaces, so the test
  // using it also passes through the core.
  types::ToolResult run(const ToolDispatch& d) override {
    return types::ToolResult::ok(d.call.id, "glossary: " + d.call.input.value("term", std::string()));
  }
};

// A response asking for `calls` (id, name, input).
llm::CompletionResponse tool_use(const std::vector<types::ToolCall>& calls) {
  // Every call is entered twice: as a content block, which becomes part of the history, and in
  // tool_calls, the list to be run. The ids must match in both.
  llm::CompletionResponse r;
  for (const auto& c : calls) {
    r.content.push_back(ContentBlock::ToolUse{c.id, c.name, c.input, std::nullopt});
    r.tool_calls.push_back(c);
  }
  r.stop_reason = llm::StopReason::ToolUse;
  return r;
}

class LoopTest : public testing::TurnTest<> {
 protected:
  void SetUp() override {
    // Store and server are set up by helpers whose fatal assertions would otherwise end just the
    // helper and let the test run on.
    ASSERT_NO_FATAL_FAILURE(open_memory());
    ASSERT_NO_FATAL_FAILURE(testing::connect_fake_openai(server_, manifest_, driver_));
    manifest_.model.system_prompt = "Be brief.";
  }

  // Builds the inputs of one turn around the fixture's own session, memory, tools and cooldown.
  // These are passed as pointers, so consecutive turns of a test share their state. Tests
  // overwrite single fields, such as the driver, before they start the turn.
  TurnInputs inputs(std::string message) {
    TurnInputs in;
    in.manifest = &manifest_;
    in.user_message = std::move(message);
    in.session = &session_;
    in.memory = memory_.get();
    in.driver = driver_;
    in.available_tools = {{"lookup", "Looks things up", Json::parse(R"({"type":"object"})")},
                          {"fail", "Always fails", Json::parse(R"({"type":"object"})")},
                          {"wait", "Waits", Json::parse(R"({"type":"object"})")},
                          {"park", "Needs approval", Json::parse(R"({"type":"object"})")}};
    in.tools = &tools_;
    in.cooldown = &cooldown_;
    // Keeps the waits between retries short enough for a test.
    in.backoff_unit = 1ms;
    in.artifact_dir = dir_ / "artifacts";
    return in;
  }

  // Reads the session back from the store, so a test can compare what was saved with what the turn
  // left in memory. The answer can be an error, an absent session or a session; the first two fail
  // the test and give an empty list, which avoids a bad dereference.
  std::vector<Message> stored() {
    auto loaded = memory_->get_session(session_.id);
    EXPECT_TRUE(loaded && *loaded);
    return loaded && *loaded ? (*loaded)->messages : std::vector<Message>{};
  }

  // Turns each message into one line that a test can compare as text: "User: Hi" for plain
  // content, or "User: result(found:x)" for blocks, with one entry per block in their order. Block
  // kinds other than the three below leave no trace in the line.
  static std::vector<std::string> shape(const std::vector<Message>& messages) {
    std::vector<std::string> out;
    for (const auto& m : messages) {
      std::string line(types::display_name(m.role));
      line += ":";
      if (const auto* blocks = m.content.blocks()) {
        for (const auto& b : *blocks) {
          if (const auto* u = b.get_if<ContentBlock::ToolUse>()) line += " use(" + u->name + ")";
          if (const auto* r = b.get_if<ContentBlock::ToolResult>()) line += " result(" + r->content + ")";
          if (const auto* t = b.get_if<ContentBlock::Text>()) line += " text(" + t->text + ")";
        }
      } else {
        line += " " + m.content.text_content();
      }
      out.push_back(line);
    }
    return out;
  }

  // Rate-limit lockouts the driver records stay with this test.
  testing::ScopedHome home_;
  // Declared before the driver. Members are destroyed in reverse order, so the driver goes away
  // before the server it is connected to.
  FakeOpenAiServer server_;
  std::shared_ptr<llm::LlmDriver> driver_;
  TestTools tools_;
  ProviderCooldown cooldown_;
  LoopOptions options_;
  TurnContext context_;
};

TEST_F(LoopTest, TextReplyIsSavedAndReturned) {
  server_.enqueue_chat("Hello there.", {}, FakeOpenAiServer::Usage{12, 3});
  auto in = inputs("Hi");
  auto result = run_radur_loop(in, options_, context_);
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(result->response, "Hello there.");
  EXPECT_FALSE(result->silent);
  EXPECT_EQ(result->iterations, 1u);
  EXPECT_EQ(result->usage.input_tokens, 12u);
  // The session was empty, so the inbound message took the first place in it.
  EXPECT_EQ(result->user_message_index, 0u);
  EXPECT_EQ(shape(stored()), (std::vector<std::string>{"User: Hi", "Assistant: Hello there."}));
  // The saved history and the one in memory must be equal, since the next turn may go on from
  // either.
  EXPECT_EQ(stored(), session_.messages);
  const Json body = server_.requests().at(0).json();
  EXPECT_EQ(body["model"], "gpt-4o");
  // The system prompt travels as the first message of the request, with the fixed blocks already
  // added to it.
  EXPECT_TRUE(body["messages"][0]["content"].get<std::string>().starts_with("Be brief.\n\n## File receipts"));
  EXPECT_EQ(body["messages"][1]["content"], "Hi");
}

// The kernel hands the `[prompt_cache]` strategy over as metadata text; the
// request carries it parsed, and a text that does not parse is left out.
TEST_F(LoopTest, PromptCacheStrategyMetadataReachesTheRequest) {
  // Outer blanks and case do not matter. A count that is not accepted, or a value that is not text
  // at all, leaves the strategy unset, and the turn goes through as usual.
  const struct {
    Json metadata;
    std::optional<types::PromptCacheStrategy> expected;
  } cases[] = {
      {" System_And_2 ", types::PromptCacheStrategy::system_and(2)},
      {"system_only", types::PromptCacheStrategy::system_only()},
      {"system_and_256", std::nullopt},
      {7, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.metadata.dump());
    manifest_.metadata["prompt_cache_strategy"] = c.metadata;
    // A new driver for each case, so its first request is the one this case produced.
    auto scripted = std::make_shared<testing::ScriptedDriver>(std::vector<testing::Attempt>{testing::ok("Cached.")});
    auto in = inputs("Hi");
    in.driver = scripted;
    ASSERT_TRUE(run_radur_loop(in, options_, context_));
    ASSERT_EQ(scripted->calls(), 1u);
    EXPECT_EQ(scripted->requests()[0].prompt_cache_strategy, c.expected);
    // A new session for the same agent keeps the exchange of one case out of the next case's
    // request.
    session_ = memory::Session::create(session_.radur_id);
  }
}

// The safety-net pass, when the turn carries its section and knows its
// window, prunes what the turn still sends in full; the prefix that a
// non-destructive compaction shadows stays as it was stored. Seen whole, the
// shadowed text alone would have kept the history over the threshold and
// been dropped.
TEST_F(LoopTest, GatewayPassPrunesOnlyTheLiveHistory) {
  // 20,000 characters against a window of 4,000 tokens: by itself this text would outweigh
  // everything else in the history.
  const std::string shadowed(20'000, 'o');
  ContentBlock::ToolResult big;
  // Matches the id of the tool use built below, so the two form a complete pair and the history is
  // well formed.
  big.tool_use_id = "call_1";
  big.tool_name = "lookup";
  big.content = std::string(20'000, 'r');
  Message call = Message::assistant("");
  call.content = types::MessageContent::Blocks{ContentBlock::ToolUse{"call_1", "lookup", Json::object(), std::nullopt}};
  // The cursor of 2 set below shadows the first two messages, the long assistant text among them.
  // The live part starts at index 2, with the call at index 3 and its large result at index 4.
  session_.messages = {Message::user("Earlier."), Message::assistant(shadowed), Message::user("Look it up."), call,
                       Message::user_with_blocks({big}), Message::assistant("Found it.")};
  session_.compaction_cursor = 2;
  // The session is written first and its compaction state second, so the turn finds both in the
  // store as an earlier compaction would have left them.
  ASSERT_TRUE(memory_->save_session(session_));
  ASSERT_TRUE(memory_->store_compaction_state(session_.radur_id, session_.id, "They talked.", 3, 2));
  // The round without the section has to come first: it shows that the result survives in full,
  // and leaves it whole for the second round to prune. The other way round the result would
  // already be shortened.
  for (const bool with_section : {false, true}) {
    SCOPED_TRACE(with_section);
    if (with_section) options_.gateway_compression = types::GatewayCompressionConfig{};
    server_.enqueue_chat("Done.");
    auto in = inputs("And now?");
    in.context_window_tokens = 4000;
    ASSERT_TRUE(run_radur_loop(in, options_, context_));
    const std::vector<Message> kept = stored();
    // Each turn adds its own question and answer, so the history is longer than the six seeded
    // messages, but their indices stay the same.
    ASSERT_GE(kept.size(), 6u);
    EXPECT_EQ(kept[1].content.text_content(), shadowed);
    const auto& result = *(*kept[4].content.blocks())[0].get_if<ContentBlock::ToolResult>();
    // The number in the marker is the length of the content it replaces. As the history is read
    // from the store, the pruning is seen to be saved and not just applied to the request.
    EXPECT_EQ(result.content.starts_with("[Gateway-pruned tool result — 20000 chars elided]"), with_section);
  }
}

TEST_F(LoopTest, ToolCallThenFinalReplyKeepsExactSequence) {
  server_.enqueue_chat("", {{"call_1", "lookup", R"({"q":"oslo"})"}});
  server_.enqueue_chat("Oslo it is.");
  auto in = inputs("Where?");
  auto result = run_radur_loop(in, options_, context_);
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(result->response, "Oslo it is.");
  // One iteration for the call and one for the reply.
  EXPECT_EQ(result->iterations, 2u);
  EXPECT_EQ(tools_.calls.load(), 1);
  // Tool results are stored under the user role, directly after the message that holds their
  // calls.
  EXPECT_EQ(shape(stored()), (std::vector<std::string>{"User: Where?", "Assistant: use(lookup)",
                                                       "User: result(found:oslo)", "Assistant: Oslo it is."}));
  EXPECT_EQ(stored(), session_.messages);
  // The second request carries the call and its result.
  const Json second = server_.requests().at(1).json();
  // Index 0 is the system prompt, 1 the question, 2 the call and 3 its result. The result leaves
  // with the role "tool", although the session stores it under the user.
  const Json& messages = second["messages"];
  EXPECT_EQ(messages[2]["tool_calls"][0]["id"], "call_1");
  EXPECT_EQ(messages[3]["role"], "tool");
  EXPECT_EQ(messages[3]["content"], "found:oslo");
  // A second turn on the same session reads back its history and extends it.
  server_.enqueue_chat("Still Oslo.");
  auto again = inputs("And now?");
  ASSERT_TRUE(run_radur_loop(again, options_, context_));
  // The four messages of the first turn plus a question and an answer.
  EXPECT_EQ(shape(stored()).size(), 6u);
  EXPECT_EQ(stored(), session_.messages);
}

TEST_F(LoopTest, RateLimitIsRetried) {
  // The driver gives up at once and locks the key out for the second the
  // server asked; the loop waits that second and tries again.
  server_.enqueue_rate_limited("1");
  server_.enqueue_chat("After the wait.");
  auto in = inputs("Hi");
  auto result = run_radur_loop(in, options_, context_);
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(result->response, "After the wait.");
  EXPECT_EQ(server_.requests().size(), 2u);
  // The successful retry leaves the provider open for calls, so the rate limit does not hold back
  // the next turn.
  EXPECT_TRUE(std::holds_alternative<CooldownVerdict::Allow>(cooldown_.check("fake-local").value));
}

TEST_F(LoopTest, TerminalErrorEndsTurnWithSanitisedText) {
  // The provider's message contains something shaped like a key. Neither that nor the raw provider
  // text may appear in the error shown to the user.
  server_.enqueue_provider_error(400, "Invalid value for 'messages' near key sk-abcdefghijklmnop", "invalid_request_error");
  auto in = inputs("Hi");
  auto result = run_radur_loop(in, options_, context_);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), types::CorvexaError::Kind::LlmDriver);
  const std::string text = result.error().display();
  EXPECT_EQ(text.find("sk-abcdefghijklmnop"), std::string::npos) << text;
  EXPECT_EQ(text.find("raw:"), std::string::npos) << text;
  // The blocking turn adds nothing for the failed call; the inbound message was saved.
  EXPECT_EQ(shape(stored()), (std::vector<std::string>{"User: Hi"}));
  // The failure opened the provider's circuit.
  EXPECT_FALSE(std::holds_alternative<CooldownVerdict::Allow>(cooldown_.check("fake-local").value));
}

TEST_F(LoopTest, StreamingTurnDeliversEventsAndNotesFailures) {
  server_.enqueue_stream({FakeOpenAiServer::text_chunk("Hel"), FakeOpenAiServer::text_chunk("lo"),
                          FakeOpenAiServer::finish_chunk("stop"), FakeOpenAiServer::usage_chunk(8, 2)});
  // The turn runs while the test reads its events. The loop below empties the channel before the
  // result is fetched.
  auto turn = start_turn(inputs("Hi"), options_, context_, true);
  std::string text;
  bool completed = false;
  while (auto event = turn.events.receive()) {
    if (const auto* d = event->get_if<llm::StreamEvent::TextDelta>()) text += d->text;
    // Each phase change overwrites the flag, so it ends up true only if the last phase reported
    // was the completion.
    if (const auto* p = event->get_if<llm::StreamEvent::PhaseChange>()) completed = p->phase == "response_complete";
  }
  auto result = turn.result.get();
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(text, "Hello");
  EXPECT_TRUE(completed);
  EXPECT_EQ(result->response, "Hello");
  EXPECT_EQ(shape(stored()), (std::vector<std::string>{"User: Hi", "Assistant: Hello"}));

  // A provider failure leaves the opaque note, never the provider's text.
  server_.enqueue_provider_error(401, "bad key sk-secretsecretsecret", "authentication_error");
  auto failing = start_turn(inputs("Again"), options_, context_, true);
  // Nothing in these events matters here; they are read so that the turn can run to its end.
  while (failing.events.receive()) {
  }
  auto failed = failing.result.get();
  ASSERT_FALSE(failed);
  const auto messages = stored();
  // Unlike the blocking turn, which adds nothing, the streaming turn closes its history with a
  // fixed note. Its wording does not depend on the provider's message, so the key in that message
  // cannot get into the session.
  EXPECT_EQ(messages.back().content.text_content(), kProviderFailureNote);
  EXPECT_EQ(messages, session_.messages);
}

TEST_F(LoopTest, StreamingToolTurnSendsToolResults) {
  // The model's first stream holds a call and no text. The second one answers after the tool has
  // run.
  server_.enqueue_stream({FakeOpenAiServer::tool_call_chunk(0, "call_9", "lookup", R"({"q":"x"})"),
                          FakeOpenAiServer::finish_chunk("tool_calls")});
  server_.enqueue_stream({FakeOpenAiServer::text_chunk("Done."), FakeOpenAiServer::finish_chunk("stop")});
  auto turn = start_turn(inputs("Go"), options_, context_, true);
  std::vector<std::string> previews;
  while (auto event = turn.events.receive()) {
    if (const auto* r = event->get_if<llm::StreamEvent::ToolExecutionResult>()) previews.push_back(r->result_preview);
  }
  auto result = turn.result.get();
  ASSERT_TRUE(result) << result.error().display();
  // The consumer hears of the tool's outcome through an event of its own, apart from the text
  // deltas.
  EXPECT_EQ(previews, std::vector<std::string>{"found:x"});
  EXPECT_EQ(shape(stored()), (std::vector<std::string>{"User: Go", "Assistant: use(lookup)", "User: result(found:x)",
                                                       "Assistant: Done."}));
}

TEST_F(LoopTest, CancelledTurnSavesWhatItHad) {
  server_.enqueue_chat("", {{"call_w", "wait", "{}"}});
  // The turn must run in the background: the tool blocks until it is told to stop, and the test
  // has to send that stop from here.
  auto turn = start_turn(inputs("Take your time"), options_, context_, false);
  while (!tools_.started.load()) std::this_thread::sleep_for(2ms);
  // Sent only once the tool has reported that it is running. An earlier stop could end the turn
  // before the call was made, and there would be no batch to save.
  turn.stop();
  auto result = turn.result.get();
  // A stopped turn counts as a success: silent, with no completed iteration and with no further
  // request to the model.
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_TRUE(result->silent);
  EXPECT_EQ(result->iterations, 0u);
  EXPECT_EQ(server_.requests().size(), 1u);
  // The interrupted batch is saved together with its result, so the session does not end on a call
  // that nothing answers.
  EXPECT_EQ(shape(stored()), (std::vector<std::string>{"User: Take your time", "Assistant: use(wait)",
                                                       "User: result(stopped)"}));
}

TEST_F(LoopTest, HardToolErrorsThreeTimesEndTheTurn) {
  // Three separate responses, each with one failing call under its own id, so the failures pile up
  // over iterations and not inside a single batch.
  for (int i = 0; i < 3; ++i) server_.enqueue_chat("", {{"call_f" + std::to_string(i), "fail", "{}"}});
  auto in = inputs("Break it");
  auto result = run_radur_loop(in, options_, context_);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), types::CorvexaError::Kind::RepeatedToolFailures);
  EXPECT_EQ(result.error().count(), 3u);
  // Every batch was committed and saved before the turn ended.
  EXPECT_EQ(stored().size(), 7u);
}

// The exits reached without the server, through the scripted driver.
TEST_F(LoopTest, NoReplyExitAdvancesTheGeneration) {
  auto scripted = std::make_shared<testing::ScriptedDriver>(std::vector<testing::Attempt>{testing::ok("")});
  auto in = inputs("psst");
  in.driver = scripted;
  // Without this an empty answer would not be allowed to pass as silence.
  options_.silent_allowed = true;
  auto result = run_radur_loop(in, options_, context_);
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_TRUE(result->silent);
  EXPECT_EQ(result->response, "");
  // The caller gets an empty response, but the history keeps the marker, so the user message does
  // not stand there unanswered.
  EXPECT_EQ(session_.messages.back().content.text_content(), kNoReplyMarker);
  EXPECT_EQ(session_.messages_generation, 2u);  // the user message and the marker
  EXPECT_EQ(stored(), session_.messages);
}

TEST_F(LoopTest, IterationCapEndsWithSoftStop) {
  // One scripted attempt serves both iterations, as the call count at the end shows, so the model
  // asks for a tool every time and would never finish by itself.
  auto scripted = std::make_shared<testing::ScriptedDriver>(std::vector<testing::Attempt>{
      {{}, [] {
         llm::CompletionResponse r;
         r.content.push_back(ContentBlock::ToolUse{"c", "lookup", Json::object(), std::nullopt});
         r.tool_calls.push_back({"c", "lookup", Json::object()});
         r.stop_reason = llm::StopReason::ToolUse;
         return r;
       }()}});
  auto in = inputs("loop");
  in.driver = scripted;
  options_.max_iterations = 2;
  auto result = run_radur_loop(in, options_, context_);
  // Reaching the cap is a normal result carrying a notice, not an error.
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(result->iterations, 2u);
  EXPECT_TRUE(result->max_iterations_reached) << "the exit record and the owner's notice read the cap from this";
  EXPECT_EQ(result->response,
            "[Stopped after 2 iterations without a final answer. The task may be incomplete — try again, narrow the "
            "request, or split it into smaller steps.]");
  // The cap of 2 counts calls to the model: there is no extra call to sum up what was done.
  EXPECT_EQ(scripted->calls(), 2u);
}

TEST_F(LoopTest, CutOffRepliesContinueFourTimesThenReturnPartial) {
  llm::CompletionResponse cut;
  cut.content.push_back(ContentBlock::Text{"partial", std::nullopt});
  // The cut-off reply also asks for a tool. The message count checked below leaves no room for
  // tool results, so a call from a truncated reply is not run.
  cut.tool_calls.push_back({"c", "lookup", Json::object()});
  cut.stop_reason = llm::StopReason::MaxTokens;
  auto scripted = std::make_shared<testing::ScriptedDriver>(std::vector<testing::Attempt>{{{}, cut}});
  auto in = inputs("long one");
  in.driver = scripted;
  auto result = run_radur_loop(in, options_, context_);
  ASSERT_TRUE(result) << result.error().display();
  // The first call and four continuations. The fifth cut-off reply is returned as it stands, and
  // that bounds the cost of a model that never finishes.
  EXPECT_EQ(scripted->calls(), 5u);
  EXPECT_EQ(result->response, "partial");
  // The user message, four continuations of two messages each, the partial reply.
  EXPECT_EQ(stored().size(), 10u);
  // Index 0 is the question and 1 the first partial text; the request to go on follows as a
  // message of its own.
  EXPECT_EQ(stored()[2].content.text_content(), kPleaseContinue);
}

TEST_F(LoopTest, UnconfiguredDriverTouchesNothing) {
  class Unconfigured : public testing::ScriptedDriver {
   public:
    Unconfigured() : ScriptedDriver({testing::ok("x")}) {}
    // The loop asks this before it does anything else to the session, so the scripted reply "x" is
    // never used.
    bool is_configured() const override { return false; }
  };
  auto in = inputs("Hi");
  in.driver = std::make_shared<Unconfigured>();
  auto result = run_radur_loop(in, options_, context_);
  ASSERT_TRUE(result);
  // Reported through a flag on a successful result, so the caller can tell a missing set-up from a
  // failed call.
  EXPECT_TRUE(result->provider_not_configured);
  // Not even the user message has been added.
  EXPECT_TRUE(session_.messages.empty());
}

// A signal queued during a batch interrupts it, in both forms of the turn;
// one queued when the model answers keeps the loop going.
TEST_F(LoopTest, SignalsInterruptBatchesAndExtendTurns) {
  for (bool streaming : {false, true}) {
    // Each form gets an agent and a session of its own, so the second round does not start with
    // the history of the first.
    session_ = memory::Session::create(types::RadurId::from_name(streaming ? "streamer" : "blocker"));
    auto [signal_tx, signal_rx] = make_turn_signal_channel();
    auto scripted = std::make_shared<testing::ScriptedDriver>(std::vector<testing::Attempt>{
        {{}, tool_use({{"a", "lookup", Json{{"q", "a"}}}, {"b", "lookup", Json{{"q", "b"}}},
                       {"c", "lookup", Json{{"q", "c"}}}})},
        testing::ok("Okay.")});
    // The tools object is shared by both rounds, and the check below expects the calls of one
    // round alone.
    tools_.calls = 0;
    // The signal goes out from inside the first call, so it is queued by the time the loop looks
    // between two calls. The closure holds its own copy of the sender, and try_send does not make
    // the tool wait.
    tools_.on_call = [tx = signal_tx](const types::ToolCall&) mutable {
      (void)tx.try_send({RadurLoopSignal::UserMessage{"change of plan"}});
    };
    auto in = inputs("go");
    in.driver = scripted;
    in.signals = signal_rx.get();
    auto turn = start_turn(in, options_, context_, streaming);
    if (streaming) {
      // The channel has to be emptied in the streaming form; what it carries is not of interest
      // here.
      while (turn.events.receive()) {
      }
    }
    auto result = turn.result.get();
    ASSERT_TRUE(result) << result.error().display();
    EXPECT_EQ(result->response, "Okay.");
    // Only the first of three calls ran. The other two still receive a result, the fixed
    // interruption text, because each tool use in the history needs its answer.
    EXPECT_EQ(tools_.calls.load(), 1);
    const auto lines = shape(stored());
    // The request, the three calls, their results, the new message and the reply.
    ASSERT_EQ(lines.size(), 5u) << streaming;
    EXPECT_TRUE(lines[2].starts_with("User: result(found:a) result(" + std::string(kInterruptedCallText) + ")"))
        << lines[2];
    EXPECT_EQ(lines[3], "User: change of plan");
    EXPECT_EQ(lines[4], "Assistant: Okay.");
    // The model saw the interruption last.
    const auto sent = scripted->requests().back().messages;
    EXPECT_EQ(sent->back().content.text_content(), "change of plan");
  }
  // Releases the sender copy held by the last round's closure, so later calls cannot queue
  // anything more.
  tools_.on_call = nullptr;

  auto [signal_tx, signal_rx] = make_turn_signal_channel();
  // Queued before the turn starts, yet taken up only after the first answer. The model's "First."
  // is kept in the history, the message follows it, and the turn goes on to a second call instead
  // of ending.
  ASSERT_TRUE(signal_tx.try_send({RadurLoopSignal::UserMessage{"and one more"}}));
  session_ = memory::Session::create(types::RadurId::from_name("ender"));
  auto scripted = std::make_shared<testing::ScriptedDriver>(
      std::vector<testing::Attempt>{testing::ok("First."), testing::ok("Second.")});
  auto in = inputs("Hi");
  in.driver = scripted;
  in.signals = signal_rx.get();
  auto result = run_radur_loop(in, options_, context_);
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(result->response, "Second.");
  EXPECT_EQ(shape(stored()), (std::vector<std::string>{"User: Hi", "Assistant: First.", "User: and one more",
                                                       "Assistant: Second."}));
}

TEST_F(LoopTest, ApprovalDecisionArrivesWhileTheTurnWaits) {
  auto [signal_tx, signal_rx] = make_turn_signal_channel();
  // Declared after the channel and so destroyed before it. A jthread joins when it is destroyed,
  // which means the send below is finished while the channel still exists.
  std::jthread operator_thread;
  tools_.on_call = [&operator_thread, tx = signal_tx](const types::ToolCall& call) mutable {
    // Plays the operator from a second thread. The pause lets the tool return its pending result
    // first, so the decision meets a turn that is already waiting. The id is copied, since the
    // call may be gone by the time the thread wakes.
    operator_thread = std::jthread([tx, id = call.id]() mutable {
      std::this_thread::sleep_for(200ms);
      (void)tx.send({RadurLoopSignal::ApprovalResolution{id, "park", "approved", "parked and done", false,
                                                         types::ToolExecutionStatus::Completed}});
    });
  };
  auto scripted = std::make_shared<testing::ScriptedDriver>(std::vector<testing::Attempt>{
      {{}, tool_use({{"p1", "park", Json::object()}})}, testing::ok("All set.")});
  auto in = inputs("do the risky thing");
  in.driver = scripted;
  in.signals = signal_rx.get();
  auto result = run_radur_loop(in, options_, context_);
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(result->response, "All set.");
  const auto stored_messages = stored();
  // The pending result is replaced in its place by the real outcome, so the call has one answer
  // and not two. A note under the user role then tells the model how the approval was decided.
  EXPECT_EQ(shape(stored_messages),
            (std::vector<std::string>{"User: do the risky thing", "Assistant: use(park)",
                                      "User: result(parked and done)",
                                      "User: [System] Tool 'park' approval resolved (approved). Result: parked and done",
                                      "Assistant: All set."}));
  EXPECT_EQ(stored_messages, session_.messages);
}

TEST_F(LoopTest, LoopGuardCircuitBreakEndsTheTurn) {
  std::vector<types::ToolCall> many;
  // Each query is different, so no two calls are the same and it is the total that trips the
  // guard. The first 30 run, and the 31st breaks the circuit.
  for (int i = 0; i < 31; ++i) many.push_back({"c" + std::to_string(i), "lookup", Json{{"q", std::to_string(i)}}});
  auto scripted =
      std::make_shared<testing::ScriptedDriver>(std::vector<testing::Attempt>{{{}, tool_use(many)}});
  testing::RecordingHooks hooks;
  auto in = inputs("spin");
  in.driver = scripted;
  in.hooks = &hooks;
  // Well above the one iteration needed, so the cap cannot be what ends this turn.
  options_.max_iterations = 10;
  auto result = run_radur_loop(in, options_, context_);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), types::CorvexaError::Kind::Internal) << result.error().display();
  EXPECT_NE(result.error().display().find("Circuit breaker: exceeded 30 total tool calls"), std::string::npos);
  EXPECT_EQ(tools_.calls.load(), 30);
  const auto fired = hooks.fired();
  ASSERT_FALSE(fired.empty());
  // The last hook fired must state the reason, which lets an observer tell this ending from other
  // failures.
  EXPECT_EQ(fired.back().payload.value("reason", ""), "circuit_break");
  // The batch was dropped uncommitted; the session saved on the break holds
  // the user message.
  EXPECT_EQ(shape(stored()), (std::vector<std::string>{"User: spin"}));
  // The saved session is marked as repaired up to its current generation, so the two counters have
  // to agree after the break.
  EXPECT_EQ(session_.last_repaired_generation, session_.messages_generation);
}

TEST_F(LoopTest, ParallelDispatchKeepsCallOrder) {
  auto scripted = std::make_shared<testing::ScriptedDriver>(std::vector<testing::Attempt>{
      {{}, tool_use({{"r1", "lookup", Json{{"q", "1"}}}, {"r2", "lookup", Json{{"q", "2"}}},
                     {"f", "fail", Json::object()}, {"r3", "lookup", Json{{"q", "3"}}}})},
      testing::ok("Read them.")});
  auto in = inputs("read all");
  in.driver = scripted;
  // Only "lookup" is declared read-only. "fail" has no such mark, so it runs alone and splits the
  // batch: first r1 and r2, then "fail", then r3.
  in.available_tools[0].input_schema = Json{{"type", "object"}, {"x-parallel-safety", "read_only"}};
  options_.parallel_tools = ParallelToolsSettings{true, 2, {}, {}};
  auto result = run_radur_loop(in, options_, context_);
  ASSERT_TRUE(result) << result.error().display();
  // [r1 r2] ran together, "fail" alone failed hard, r3 was skipped.
  const auto lines = shape(stored());
  // All four results share one message, in the order of the calls and not in the order in which
  // they finished.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_TRUE(lines[2].starts_with("User: result(found:1) result(found:2) result(disk on fire) result(Skipped: "
                                   "previous tool call in the same batch failed with a hard error)"))
      << lines[2];
  // r1, r2 and "fail" reached the executor. r3 has a result in the history but was never run.
  EXPECT_EQ(tools_.calls.load(), 3);
}

// The kernel assembles the prompt of a typical agent; the turn offers its
// tools under that prompt and runs a call through the single-call core.
TEST_F(LoopTest, TypicalAgentIsOfferedItsCatalogueUnderTheAssembledPrompt) {
  manifest_.model.system_prompt = build_system_prompt(testing::typical_agent_context());
  server_.enqueue_chat("", {{"call_1", "lookup", R"({"term":"radur"})"}});
  server_.enqueue_chat("A radur is an agent.");
  // Lives on the test's stack and is passed to the turn as a plain pointer. That works because the
  // blocking call returns before the core is destroyed.
  ToolCallCore core(std::make_shared<Glossary>(), dir_ / "artifacts");
  auto in = inputs("What is a radur?");
  in.available_tools = testing::typical_agent_tools();
  in.tools = &core;
  auto result = run_radur_loop(in, options_, context_);
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(result->response, "A radur is an agent.");

  const Json first = server_.requests().at(0).json();
  // Compared as a whole, so any change of wording, order or spacing in the assembled prompt shows
  // up here.
  EXPECT_EQ(first["messages"][0]["content"].get<std::string>(),
            std::string(testing::kTypicalAgentPrompt) + "\n\n" + std::string(kFileReceiptsBlock) +
                std::string(kLanguageInstruction));
  std::vector<std::string> offered;
  for (const Json& tool : first["tools"]) offered.push_back(tool["function"]["name"]);
  // The tools must be offered in the order in which they were passed, not sorted by name.
  EXPECT_EQ(offered, (std::vector<std::string>{"file_read", "shell_exec", "web_fetch", "memory_store", "lookup"}));

  const Json second = server_.requests().at(1).json();
  // Index 3 again holds the tool's result, after the system prompt, the question and the call.
  EXPECT_EQ(second["messages"][3]["content"], "glossary: radur");
  // One tool call leaves one trace, with the tool's name and its output in short form.
  ASSERT_EQ(result->decision_traces.size(), 1u);
  EXPECT_EQ(result->decision_traces[0].tool_name, "lookup");
  EXPECT_EQ(result->decision_traces[0].output_summary, "glossary: radur");
}

// An agent granted every built-in tool, with lazy loading off, is offered
// the whole catalogue as the golden file holds it, each schema in the strict
// form the driver sends, under the prompt the builder assembles for it.
TEST_F(LoopTest, WholeBuiltinCatalogueIsOfferedUnderTheBuiltPrompt) {
  const auto catalogue = builtin_tool_definitions();
  PromptContext context = testing::typical_agent_context();
  // The names and the hints come from the same catalogue in one step, so the prompt describes the
  // very tools that are offered below.
  std::tie(context.granted_tools, context.tool_descriptions) = collect_granted_tool_names_and_hints(catalogue);
  const std::string prompt = build_system_prompt(context);
  manifest_.model.system_prompt = prompt;
  // Must be switched off here, or the request need not carry the full catalogue that the
  // comparison expects.
  manifest_.metadata["lazy_tools"] = false;
  server_.enqueue_chat("Ready.");
  auto in = inputs("Hello");
  in.available_tools = catalogue;
  auto result = run_radur_loop(in, options_, context_);
  ASSERT_TRUE(result) << result.error().display();

  const Json sent = server_.requests().at(0).json();
  EXPECT_EQ(sent["messages"][0]["role"], "system");
  EXPECT_EQ(sent["messages"][0]["content"].get<std::string>(),
            prompt + "\n\n" + std::string(kFileReceiptsBlock) + std::string(kLanguageInstruction));
  // Shows that the granted names really reached the prompt. The comparison above would hold just
  // as well for a prompt that mentions no tools.
  EXPECT_NE(prompt.find("docker_exec"), std::string::npos);

  Json want = Json::array();
  // Builds the expected list from the stored catalogue and not from the definitions in code, so a
  // change to a name, description or schema has to be made in both places. The schemas pass
  // through the same normalisation the driver applies, since the fixture holds them in their plain
  // form.
  for (const Json& def : Json::parse(testing::read_fixture("builtin_tool_catalog.json"))) {
    want.push_back(Json{{"type", "function"},
                        {"function", Json{{"name", def["name"]},
                                          {"description", def["description"]},
                                          {"parameters", types::normalize_schema_for_strict_validators(
                                                             def["input_schema"])}}}});
  }
  // Checked before the comparison, so a fixture with entries missing or added is reported as a
  // wrong count and not as one very long difference.
  ASSERT_EQ(want.size(), kBuiltinToolCount);
  // Arrays compare element by element, so the order of the tools counts as well as their content.
  EXPECT_EQ(sent["tools"], want);
}

}  // namespace
}  // namespace corvexa::runtime
