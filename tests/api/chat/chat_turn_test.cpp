/*
 * Drives message turns, chat commands and the stream forwarder without a network socket. Text goes
 * in through handle_text_message or handle_command, a scripted FakeChatKernel supplies the events
 * and the outcome, and the resulting frames pass through a ChatSender into a FakeWsPort that
 * records them. Within one test the kernel, port and verbose level are shared, so recorded frames
 * and sent messages pile up from call to call. Checks therefore look at the last frame or at what
 * one call added, and tests with background work wait for a number of written frames. Two small
 * tables cover error classification and context pressure.
 */
#include "api/chat/chat_turn.h"

#include <gtest/gtest.h>

#include "api/chat/chat_commands.h"
#include "api/chat/chat_threads.h"
#include "api/chat/stream_forwarder.h"
#include "api/chat/chat_fakes.h"

namespace corvexa::api::chat {
namespace {

using testing::FakeChatKernel;
using testing::FakeWsPort;
using E = llm::StreamEvent;

std::vector<Json> parsed(const std::vector<std::string>& texts) {
  std::vector<Json> out;
  for (const auto& text : texts) out.push_back(Json::parse(text));
  return out;
}

// Typing frames get their state appended, so {"type":"typing","state":"stop"} becomes
// "typing:stop" and a start can be told from a stop in one list comparison.
std::vector<std::string> types_of(const std::vector<Json>& frames) {
  std::vector<std::string> out;
  for (const auto& frame : frames) {
    std::string type = frame["type"];
    if (type == "typing") type += ":" + frame["state"].get<std::string>();
    out.push_back(type);
  }
  return out;
}

// The default name matches the author of the fixture's agent, so a refusal in these tests comes
// from the role and not from ownership.
AuthenticatedApiUser user_with(types::UserRole role, std::string name = "alice") {
  return AuthenticatedApiUser{name, types::UserId::from_name(name), role};
}

class ChatTurnTest : public ::testing::Test {
 protected:
  ChatTurnTest() {
    radur = kernel->add_agent("helper", "alice").id;
  }

  // Returns every frame the port has recorded so far, not just those of this call, which is why
  // callers mostly look at back(). The user is stored in the shared context and is reset to none
  // by a call that names no user. A true result from handle_text_message means failure; refused
  // messages still return false, because they are answered with an error frame.
  std::vector<Json> run(std::string_view text, std::optional<AuthenticatedApiUser> user = std::nullopt) {
    context.user = std::move(user);
    const bool failed = handle_text_message(kernel, radur, text, sender, verbose, context);
    EXPECT_FALSE(failed);
    return parsed(port->written());
  }

  // Only the frames this message wrote.
  std::vector<Json> run_next(std::string_view text) {
    // The count must be taken before run(), since the port keeps the frames of earlier messages.
    // With 3 frames recorded before and 7 after, the first 3 are erased and 4 are returned.
    const auto before = port->written().size();
    auto frames = run(text);
    frames.erase(frames.begin(), frames.begin() + static_cast<std::ptrdiff_t>(before));
    return frames;
  }

  std::shared_ptr<FakeChatKernel> kernel = std::make_shared<FakeChatKernel>();
  std::shared_ptr<FakeWsPort> port = std::make_shared<FakeWsPort>();
  SharedSender sender = std::make_shared<ChatSender>(port);
  // Level 2 is the one reported as "full"; the verbose test depends on starting there.
  VerboseCell verbose = std::make_shared<std::atomic<std::uint8_t>>(2);
  ConnectionContext context{std::nullopt, *IpAddress::parse("127.0.0.1"), std::nullopt};
  types::RadurId radur;
};

TEST_F(ChatTurnTest, DispatchesByType) {
  EXPECT_EQ(dump_json(run(R"({"type":"ping"})").back()), R"({"type":"pong"})");
  // Message types are matched with case, and the error quotes the type as it was sent.
  EXPECT_EQ(dump_json(run(R"({"type":"PING"})").back()), R"({"type":"error","content":"Unknown message type: PING"})");
  // The text "42" is valid JSON but no object, so it has no content field. Text that is not JSON
  // at all, such as "hello there" in the next test, is taken as the message itself.
  EXPECT_EQ(run("42").back()["content"], "Missing or empty 'content' field");
  EXPECT_EQ(run(R"({"type":"message","content":"   "})").back()["content"], "Missing or empty 'content' field");
  // The control characters are not blank, so they pass the check for missing content and are then
  // removed by sanitization. That leaves nothing, which has an error of its own, and the message
  // id is still echoed.
  EXPECT_EQ(run(R"({"content":"\u0001\u0002","message_id":"m1"})").back(),
            Json({{"type", "error"}, {"content", "Message content is empty after sanitization"}, {"message_id", "m1"}}));
  EXPECT_TRUE(kernel->sent_messages.empty());
}

TEST_F(ChatTurnTest, MessageRunsATurnAndClosesWithTheResponse) {
  // The two deltas are expected as a single "Hello" frame, because the forwarder gathers text
  // before it sends.
  kernel->next_turn.events = {E::TextDelta{"Hel"}, E::TextDelta{"lo"}};
  // The think block is cut from the visible content and returned in the separate "thinking" field.
  kernel->next_turn.outcome.result.response = "<think>why</think>Hello";
  kernel->next_turn.outcome.result.usage = {12, 30, 0, 0};
  kernel->next_turn.outcome.result.iterations = 1;
  kernel->next_turn.outcome.result.cost = 4.0;
  kernel->next_turn.outcome.result.currency = "RUB";
  kernel->next_turn.outcome.result.cost_usd = 0.05;
  const auto frames = run("hello there");
  EXPECT_EQ(types_of(frames), (std::vector<std::string>{"typing:start", "text_delta", "typing:stop", "response"}));
  EXPECT_EQ(frames[1]["content"], "Hello");
  const Json& response = frames.back();
  EXPECT_EQ(response["content"], "Hello");
  EXPECT_EQ(response["input_tokens"], 12);
  EXPECT_EQ(response["output_tokens"], 30);
  EXPECT_EQ(response["thinking"], "why");
  // 12 input tokens in one iteration are far below half of the context window.
  EXPECT_EQ(response["context_pressure"], "low");
  EXPECT_EQ(response["cost"], 4.0);
  EXPECT_EQ(response["currency"], "RUB");
  EXPECT_EQ(response["cost_usd"], 0.05);
  // No session is pinned in the context, so the response names the agent's own session.
  EXPECT_EQ(response["session_id"], kernel->agent(radur)->session_id.to_string());
  ASSERT_EQ(kernel->sent_messages.size(), 1u);
  EXPECT_EQ(kernel->sent_messages[0], "hello there");
  EXPECT_EQ(kernel->senders[0].channel, "webui");
  EXPECT_EQ(kernel->senders[0].display_name, "Web UI");
}

TEST_F(ChatTurnTest, ResponseCompleteStopsTypingOnceAndMessageIdIsEchoed) {
  // The event makes the forwarder write the typing stop itself. The turn must notice this and not
  // write a second one when it ends.
  kernel->next_turn.events = {E::PhaseChange{"response_complete", std::nullopt}};
  const std::string id(128, 'm');
  // The content is itself a JSON text with a content field. It is unwrapped once, so the kernel
  // receives "hi" and not the inner JSON.
  const auto frames = run(R"({"type":"message","content":"{\"content\":\"hi\"}","message_id":")" + id + R"("})");
  EXPECT_EQ(types_of(frames), (std::vector<std::string>{"typing:start", "typing:stop", "response"}));
  EXPECT_EQ(frames.back()["message_id"], id);
  // An empty response is replaced by a notice built from the usage figures, so the client still
  // has something to show.
  EXPECT_EQ(frames.back()["content"],
            "[The agent completed processing but returned no text response. (0 in / 0 out | 0 iter)]");
  EXPECT_EQ(kernel->sent_messages.back(), "hi");
  // 128 characters is the longest id that is echoed. One more and the id is left out, while the
  // message itself is still processed.
  const auto long_id = run(R"({"content":"x","message_id":")" + std::string(129, 'm') + R"("})");
  EXPECT_FALSE(long_id.back().contains("message_id"));
}

TEST_F(ChatTurnTest, SilentAndFailedTurns) {
  kernel->next_turn.outcome.result.silent = true;
  // A silent turn ends with its own frame type in place of "response", without content but with
  // the token counts and the message id.
  EXPECT_EQ(run(R"({"content":"x","message_id":"a"})").back(),
            Json({{"type", "silent_complete"}, {"input_tokens", 0}, {"output_tokens", 0}, {"message_id", "a"}}));
  kernel->next_turn.outcome.result.silent = false;
  // The error is given as a function, so the fake can produce a new one for each turn.
  kernel->next_turn.error = [] { return types::CorvexaError::radur_not_found("x"); };
  const auto frames = run("x");
  EXPECT_EQ(types_of(frames).back(), "error");
  EXPECT_EQ(frames.back()["code"], "radur_not_found");
  // The typing stop comes directly before the error, so a failed turn does not leave the client
  // showing a busy agent.
  EXPECT_EQ(frames[frames.size() - 2]["state"], "stop");
}

TEST_F(ChatTurnTest, ViewerMayNotSendButUserMay) {
  // The agent's author is also "alice", so the role alone refuses this message.
  const auto refused = run(R"({"content":"hi"})", user_with(types::UserRole::Viewer));
  EXPECT_EQ(refused.back()["content"], "Role 'viewer' is not allowed to access this endpoint");
  EXPECT_TRUE(kernel->sent_messages.empty());
  run(R"({"content":"hi"})", user_with(types::UserRole::User));
  EXPECT_EQ(kernel->sent_messages.size(), 1u);
}

TEST_F(ChatTurnTest, AttachmentsEnterTheSessionBeforeTheTurnUnlessOneIsRefused) {
  kernel->readable_uploads = {"mine"};
  // The first attachment is readable and the second is not. One refusal rejects the whole message:
  // no block is added, not even for the readable file, and no turn starts.
  const auto refused =
      run(R"({"content":"see","attachments":[{"file_id":"mine"},{"file_id":"theirs","filename":"a"}]})");
  EXPECT_EQ(refused.back()["code"], "upload_access_denied");
  EXPECT_EQ(refused.back()["content"], "You are not authorized to access this upload");
  EXPECT_TRUE(kernel->added_blocks.empty());
  EXPECT_TRUE(kernel->sent_messages.empty());

  run(R"({"content":"see","attachments":[{"file_id":"mine","filename":"a.png","content_type":"image/png"}]})");
  ASSERT_EQ(kernel->added_blocks.size(), 1u);
  EXPECT_EQ(kernel->added_blocks[0].second.size(), 1u);
  EXPECT_EQ(kernel->sent_messages.back(), "see");  // the blocks travel in the session, not the text

  // Elements that are no attachment reference are skipped; the turn runs.
  run(R"({"content":"see","attachments":[42],"mentions":[{"radur_id":"r1","name":"Bob[x]"}]})");
  EXPECT_EQ(kernel->added_blocks.size(), 1u);
  EXPECT_EQ(kernel->sent_messages.back(), "see\n\n[Mentioned agents: Bobx (r1)]");
}

TEST_F(ChatTurnTest, AProviderWithoutUsableCredentialsRefusesBeforeTheTurn) {
  // The fake agent runs on "openai"; only the four unusable states refuse.
  for (const auto status : {types::AuthStatus::Missing, types::AuthStatus::InvalidKey,
                            types::AuthStatus::CliNotInstalled, types::AuthStatus::LocalOffline}) {
    kernel->provider_status["openai"] = status;
    const auto frames = run_next(R"({"content":"hi","message_id":"m1"})");
    // A single frame means that not even a typing start was written: the check comes before the
    // turn begins.
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0]["type"], "error");
    EXPECT_EQ(frames[0]["content"], "API key not configured for provider 'openai'. Set it in Settings > Providers.");
    EXPECT_EQ(frames[0]["message_id"], "m1");
  }
  EXPECT_TRUE(kernel->sent_messages.empty());
  // The same agent and message succeed once the status is Configured, so the refusals depended on
  // the provider status.
  kernel->provider_status["openai"] = types::AuthStatus::Configured;
  run(R"({"content":"hi"})");
  EXPECT_EQ(kernel->sent_messages.size(), 1u);
}

TEST_F(ChatTurnTest, AnImageForAModelWithoutVisionWarnsAndTheTurnGoesOn) {
  kernel->readable_uploads = {"pic"};
  const std::string with_image =
      R"({"content":"see","attachments":[{"file_id":"pic","filename":"a.png","content_type":"image/png"}]})";
  // A warning needs a definite Unsupported. Unknown counts as no reason to warn, so a model
  // missing from the catalog does not bother the user.
  for (const auto [support, warned] : {std::pair{runtime::catalog::VisionSupport::Unsupported, true},
                                       std::pair{runtime::catalog::VisionSupport::Unknown, false},
                                       std::pair{runtime::catalog::VisionSupport::Supported, false}}) {
    kernel->vision["gpt-4o-mini"] = support;
    const auto frames = run_next(with_image);
    ASSERT_FALSE(frames.empty());
    // The warning must be the first frame, ahead of the typing start, and it must be absent in the
    // other two cases.
    EXPECT_EQ(frames[0]["type"] == "command_result", warned);
    if (warned) {
      EXPECT_NE(frames[0]["message"].get<std::string>().find("the current model `gpt-4o-mini` cannot analyze images"),
                std::string::npos);
    }
    // The warning does not refuse anything; each case still ends with a normal response.
    EXPECT_EQ(types_of(frames).back(), "response");
  }
  // Without an attachment there is nothing to warn about.
  kernel->vision["gpt-4o-mini"] = runtime::catalog::VisionSupport::Unsupported;
  EXPECT_EQ(types_of(run_next(R"({"content":"plain"})"))[0], "typing:start");
}

TEST(ClassifyStreamingError, Table) {
  EXPECT_EQ(classify_streaming_error("Radur not found: x").second, "radur_not_found");
  // With nothing after the colon, the message must not gain empty parentheses. With "tokens" after
  // it, the detail appears as " (tokens)".
  EXPECT_EQ(classify_streaming_error("Resource quota exceeded:").first.find(" ("), std::string::npos);
  EXPECT_NE(classify_streaming_error("Resource quota exceeded: tokens").first.find(" (tokens)"), std::string::npos);
  // The status code inside the driver error decides here: 429 is reported as a rate limit and not
  // as a general driver failure.
  EXPECT_EQ(classify_streaming_error("LLM driver error: API error (429): slow down").second, "rate_limited");
  EXPECT_EQ(classify_streaming_error("context length exceeded: maximum context length").second,
            "context_length_exceeded");
}

// The input total is averaged over the iterations and measured against 200000 tokens, the size
// these figures imply: 170000 / 200000 is 85 %. A value exactly on a bound stays in the level
// below it.
TEST(ContextPressure, BoundsFallToTheLowerLevel) {
  EXPECT_EQ(context_pressure(170000, 1), "high");     // exactly 85 %
  EXPECT_EQ(context_pressure(100000, 1), "low");      // exactly 50 %
  EXPECT_EQ(context_pressure(100002, 0), "medium");   // zero iterations: the whole input
  // 400000 over 2 iterations is 200000 each, the full window. Without the division it would look
  // like 200 %.
  EXPECT_EQ(context_pressure(400000, 2), "critical");
}

class ChatCommandTest : public ChatTurnTest {
 protected:
  // Calls the command handler directly and returns its immediate reply. Nothing from that reply
  // lands in the port, where only output sent later, such as the end of a compaction, shows up.
  Json command(std::string_view name, std::string_view args, std::optional<AuthenticatedApiUser> user = std::nullopt) {
    return handle_command(kernel, sender, radur, name, args, verbose, user);
  }
};

TEST_F(ChatCommandTest, UnknownNamesAndVerboseCycle) {
  EXPECT_EQ(command("help", "")["content"], "Unknown command: help");
  // Command names are matched with case, unlike the verbose argument "FULL" further down.
  EXPECT_EQ(command("NEW", "")["content"], "Unknown command: NEW");
  EXPECT_EQ(command("", "")["content"], "Unknown command: ");
  // Without an argument the level moves on by one and wraps: it starts at 2 (full), so the next is
  // 0 (off).
  EXPECT_EQ(command("verbose", "")["message"], "Verbose level: **off**");
  // An unknown word acts like no argument, so the level steps from 0 to 1.
  EXPECT_EQ(command("verbose", "loud")["message"], "Verbose level: **on**");
  EXPECT_EQ(command("verbose", "FULL")["message"], "Verbose level: **full**");
  EXPECT_EQ(verbose->load(), 2);
  // The leading space is not trimmed, so " on" matches no level and the cycle steps from 2 to 0. A
  // match would have answered "on".
  EXPECT_EQ(command("verbose", " on")["message"], "Verbose level: **off**");
}

TEST_F(ChatCommandTest, StateChangesNeedTheRoleTheirHttpTwinNeeds) {
  const auto viewer = user_with(types::UserRole::Viewer);
  const auto user = user_with(types::UserRole::User);
  for (const auto& [name, args] : std::vector<std::pair<std::string, std::string>>{
           {"new", ""}, {"reset", ""}, {"reboot", ""}, {"compact", ""}, {"stop", ""}, {"model", "gpt-5"}, {"goal", "x"}}) {
    EXPECT_EQ(command(name, args, viewer)["content"], "Role 'viewer' is not allowed to access this endpoint") << name;
    // A user may send messages, but these commands change the agent and need at least an admin.
    EXPECT_EQ(command(name, args, user)["content"], "Role 'user' is not allowed to access this endpoint") << name;
  }
  // Seven commands were tried with two roles each; none of the fourteen refusals got as far as a
  // write in the kernel.
  EXPECT_EQ(kernel->writes, 0);
  // The role check depends on the argument: "model" without one just reads the current model, so a
  // viewer may use it.
  EXPECT_EQ(command("model", "", viewer)["message"], "Current model: gpt-4o-mini (provider: openai)");
  EXPECT_EQ(command("queue", "", viewer)["message"], "Radur is idle.");
  const Json switched = command("model", "gpt-5", user_with(types::UserRole::Admin));
  EXPECT_EQ(switched["model"], "gpt-5");
  EXPECT_EQ(command("new", "", user_with(types::UserRole::Owner))["message"], "New session created.");
}

TEST_F(ChatCommandTest, UsageGoalAndReadOnlyReplies) {
  // A cost of zero leaves the cost part out of the line; the next check sets one and expects it
  // with four decimals.
  kernel->usage_value = {12, 30, 0.0};
  EXPECT_EQ(command("usage", "")["message"], "Session usage: ~12 in / ~30 out (~42 total)");
  kernel->usage_value.cost_usd = 0.0123;
  EXPECT_EQ(command("usage", "")["message"], "Session usage: ~12 in / ~30 out (~42 total) | $0.0123");
  // After the flag is taken out, no description remains, so the usage text is returned and no goal
  // is set.
  EXPECT_EQ(command("goal", "  --loop-engineering ")["content"], "Usage: /goal <description> [--loop-engineering]");
  // The limit is 4096 characters, and this is the first length beyond it.
  EXPECT_EQ(command("goal", std::string(4097, 'g'))["content"], "Goal description too long (4097 chars, max 4096)");
  // No budget has been put into the fake yet, which stands for a failed read. The order matters,
  // since the loop below sets one.
  EXPECT_EQ(command("budget", "")["content"], "Budget status is temporarily unavailable.");
  struct Case {
    api::chat::ChatBudget budget;
    std::string line;
  };
  // Each pair is an amount spent and its limit, for the hour, the day and the month. A limit of 0
  // or below reads as unlimited, so 1.25 with 10 gives "$1.2500 / $10.00" and 0 with -1 gives
  // "$0.0000 / unlimited". Spending has four decimals, limits two.
  const Case budgets[] = {
      {{0, 0, 1.25, 10, 3, 0}, "Hourly: $0.0000 / unlimited  |  Daily: $1.2500 / $10.00  |  Monthly: $3.0000 / unlimited"},
      {{0.5, 2.5, 0, 0, 0, -1}, "Hourly: $0.5000 / $2.50  |  Daily: $0.0000 / unlimited  |  Monthly: $0.0000 / unlimited"},
  };
  for (const auto& c : budgets) {
    kernel->budget_value = c.budget;
    EXPECT_EQ(command("budget", "")["message"], c.line);
  }
  EXPECT_EQ(command("peers", "")["message"], "KTW network disabled.");
  EXPECT_EQ(command("a2a", "")["message"], "No external A2A agents discovered.");
  EXPECT_EQ(command("stop", "")["message"], "No active run to cancel.");
}

TEST_F(ChatCommandTest, CompactRepliesAtOnceThenReportsCompletion) {
  // The command returns at once with the started frame, while the compaction goes on in the
  // background and reports through the port.
  EXPECT_EQ(dump_json(command("compact", "")),
            R"({"type":"compaction:started","command":"compact","message":"Compaction started."})");
  const auto later = port->wait_written(1);
  ASSERT_EQ(later.size(), 1u);
  EXPECT_EQ(later[0], R"({"type":"compaction:complete","command":"compact","message":"compacted"})");
  // Having the frame does not mean that the thread has ended, so the test waits for it before the
  // fixture goes away.
  EXPECT_TRUE(wait_for_chat_threads(std::chrono::seconds(10)));
}

TEST(StreamForwarder, FlushesTextBeforeOtherFramesAndMarksTypingStop) {
  auto port = std::make_shared<FakeWsPort>();
  auto sender = std::make_shared<ChatSender>(port);
  auto verbose = std::make_shared<std::atomic<std::uint8_t>>(0);
  auto stopped = std::make_shared<std::atomic<bool>>(false);
  // The forwarder runs on this same thread after the sends, so the capacity must hold all six
  // events; a full channel would block with nobody receiving.
  auto [tx, rx] = core::bounded_channel<llm::StreamEvent>(16);
  for (const llm::StreamEvent& event : std::vector<llm::StreamEvent>{
           E::TextDelta{"a"}, E::TextDelta{"b"}, E::ToolUseStart{"c1", "shell"}, E::TextDelta{"tail"},
           E::PhaseChange{"response_complete", std::nullopt}, E::TextDelta{"end"}}) {
    (void)tx.send(event);
  }
  // Dropping the sender closes the channel. The forwarder then drains what is queued and returns;
  // with the sender still held, it would wait for more events.
  tx.reset();
  ForwarderSettings settings;
  // A delay this long cannot pass during the test, so each flush seen below is caused by another
  // event or by the end of the stream.
  settings.debounce = std::chrono::seconds(60);
  run_stream_forwarder(std::move(rx), verbose, sender, stopped, settings);
  const auto frames = port->written();
  // "a" and "b" are joined and must go out before the tool frames, or the client would see the
  // text in the wrong order. "tail" is flushed by the phase change, and "end" by the close of the
  // channel.
  EXPECT_EQ(frames, (std::vector<std::string>{
                        R"({"type":"text_delta","content":"ab"})",
                        R"({"type":"typing","state":"tool","tool":"shell"})",
                        R"({"type":"tool_start","id":"c1","tool":"shell"})",
                        R"({"type":"text_delta","content":"tail"})",
                        R"({"type":"typing","state":"stop"})",
                        R"({"type":"text_delta","content":"end"})",
                    }));
  // The flag tells the turn that the typing stop has been written, so that it is not repeated.
  EXPECT_TRUE(stopped->load());
}

TEST(StreamForwarder, SizeThresholdAndDelayFlush) {
  auto port = std::make_shared<FakeWsPort>();
  auto sender = std::make_shared<ChatSender>(port);
  auto verbose = std::make_shared<std::atomic<std::uint8_t>>(2);
  auto stopped = std::make_shared<std::atomic<bool>>(false);
  auto [tx, rx] = core::bounded_channel<llm::StreamEvent>(16);
  ForwarderSettings settings;
  // Six characters pass this threshold of 4 and go out undivided, while the single "x" has to wait
  // for the 20 ms delay.
  settings.debounce_chars = 4;
  settings.debounce = std::chrono::milliseconds(20);
  // The forwarder needs its own thread here, because the test waits for frames while the stream is
  // still open. The receiver is moved in, and moving it on again requires a mutable lambda.
  std::thread forwarder([&, rx = std::move(rx)]() mutable {
    run_stream_forwarder(std::move(rx), verbose, sender, stopped, settings);
  });
  (void)tx.send(E::TextDelta{"abcdef"});  // over the threshold: sent whole at once
  EXPECT_EQ(port->wait_written(1).at(0), R"({"type":"text_delta","content":"abcdef"})");
  (void)tx.send(E::TextDelta{"x"});  // below: sent when the delay passes, stream still open
  EXPECT_EQ(port->wait_written(2).at(1), R"({"type":"text_delta","content":"x"})");
  // The channel must be closed before the join, otherwise the forwarder would go on waiting for
  // events.
  tx.reset();
  forwarder.join();
  EXPECT_EQ(port->written().size(), 2u);
  // No response_complete event was sent, so the flag stays false and the typing stop is left to
  // the turn.
  EXPECT_FALSE(stopped->load());
}

TEST(StreamForwarder, EndsAtTheFirstFailedSend) {
  auto port = std::make_shared<FakeWsPort>();
  port->fail_writes = true;
  auto sender = std::make_shared<ChatSender>(port);
  auto [tx, rx] = core::bounded_channel<llm::StreamEvent>(4);
  (void)tx.send(E::ToolUseStart{"c", "t"});
  // `tx` is still open at this point, so the call can return just because the write failed, not
  // because the stream ended.
  run_stream_forwarder(std::move(rx), std::make_shared<std::atomic<std::uint8_t>>(2), sender,
                       std::make_shared<std::atomic<bool>>(false), {});
  // A failed write closes the port once, with the server error code.
  EXPECT_EQ(port->closes, (std::vector<std::uint16_t>{kCloseServerError}));
  // The receiver is gone: the turn's sends fail instead of blocking.
  EXPECT_FALSE(tx.send(E::TextDelta{"x"}).has_value());
}

}  // namespace
}  // namespace corvexa::api::chat
