/*
 * Sends messages through a booted kernel to a scripted fake provider and checks each outcome from
 * several sides: the returned status or error, the requests the provider recorded, the stored
 * session and the recorded usage. Replies are queued before the sends that use them and are handed
 * out in order, so a test with several provider calls depends on the order of its queue. Refused
 * sends are also checked for what must not happen, mostly that no request reached the provider.
 * The tests cover blocking and streamed sends, turns that compete for one session or replace each
 * other, and sends that name a session or a conversation key.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "kernel/send/usage_meter.h"
#include "kernel/kernel_fixture.h"

namespace corvexa::kernel {
namespace {

using namespace std::chrono_literals;
using testing::FakeOpenAiServer;
using testing::KernelTest;

// Searches the raw JSON text, so a phrase holding quotes or line breaks would be escaped there and
// not match; plain words are fine.
bool request_mentions(const testing::RecordedRequest& request, std::string_view text) {
  return request.body.find(text) != std::string::npos;
}

TEST_F(KernelTest, BlockingSendRunsOneTurnAndSavesTheSession) {
  const auto id = spawn();
  server_.enqueue_chat("Hello there.", {}, FakeOpenAiServer::Usage{12, 3});
  auto sent = kernel_->send_message(id, "  Hi!  ");
  ASSERT_TRUE(sent) << sent.error().display();
  EXPECT_EQ(sent->status, TurnStatus::Completed);
  EXPECT_EQ(sent->result.response, "Hello there.");

  ASSERT_EQ(server_.requests().size(), 1u);
  // The surrounding blanks of "  Hi!  " are gone by the time the model sees the message.
  EXPECT_EQ(last_user_text(server_.requests()[0]), "Hi!");
  // The fake provider is an endpoint only the manifest names: no key goes there.
  EXPECT_EQ(server_.requests()[0].header("authorization"), std::nullopt);

  auto session = kernel_->memory_substrate()->get_session(*sent->session_id);
  ASSERT_TRUE(session && *session);
  // One user message and one reply.
  EXPECT_EQ((*session)->messages.size(), 2u);
  auto usage = recorded_usage(*kernel_->memory_substrate()->pool(), id);
  ASSERT_TRUE(usage);
  EXPECT_EQ(usage->input_tokens, 12u);
  EXPECT_EQ(usage->output_tokens, 3u);
}

TEST_F(KernelTest, StreamedSendDeliversEventsThenTheResult) {
  const auto id = spawn();
  server_.enqueue_stream({FakeOpenAiServer::text_chunk("Hel"), FakeOpenAiServer::text_chunk("lo"),
                          FakeOpenAiServer::finish_chunk("stop"), FakeOpenAiServer::usage_chunk(8, 2)});
  auto turn = kernel_->send_message_streaming(id, "Hi");
  ASSERT_TRUE(turn) << turn.error().display();
  std::string text;
  // An empty value from receive marks the end of the stream, so this loop also waits for the turn
  // to be over.
  while (auto event = turn->events.receive()) {
    if (const auto* delta = std::get_if<llm::StreamEvent::TextDelta>(&event->value)) text += delta->text;
  }
  EXPECT_EQ(text, "Hello");
  // The stream ends only after settlement: the result is ready.
  ASSERT_EQ(turn->result.wait_for(0s), std::future_status::ready);
  const auto& result = turn->result.get();
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(result->result.response, "Hello");
  auto usage = recorded_usage(*kernel_->memory_substrate()->pool(), id);
  ASSERT_TRUE(usage);
  EXPECT_EQ(usage->input_tokens, 8u);
}

TEST_F(KernelTest, StreamedSendToAnUnknownAgentFailsAtOnce) {
  auto turn = kernel_->send_message_streaming(types::RadurId::random(), "Hi");
  // The error comes back from the call itself, so there is no stream to drain and no result to
  // wait for.
  ASSERT_FALSE(turn);
  // The accessor gives a null pointer when the error is not of this kind, so it is asserted before
  // the kind is read.
  ASSERT_NE(turn.error().corvexa(), nullptr);
  EXPECT_EQ(turn.error().corvexa()->kind(), types::CorvexaError::Kind::RadurNotFound);
}

TEST_F(KernelTest, RestartFindsTheAgentAndItsSession) {
  const auto id = spawn();
  server_.enqueue_chat("Remembered.");
  auto sent = kernel_->send_message(id, "Remember this.");
  ASSERT_TRUE(sent) << sent.error().display();
  const auto session_id = *sent->session_id;

  // Boots a second kernel in place of the first. What the checks below find must therefore have
  // come from storage, not from the first kernel's memory. The macro ends the test if an assertion
  // inside the boot helper fails, since kernel_ could not be used then.
  ASSERT_NO_FATAL_FAILURE(boot_kernel());
  auto entry = kernel_->radur_registry().find_by_name("helper");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->id, id);
  EXPECT_EQ(entry->session_id, session_id);
  EXPECT_EQ(entry->state, types::RadurState::Running);

  server_.enqueue_chat("Still here.");
  auto again = kernel_->send_message(id, "Are you there?");
  ASSERT_TRUE(again) << again.error().display();
  EXPECT_EQ(*again->session_id, session_id);
  // The second turn's request carries the first turn's history.
  EXPECT_TRUE(request_mentions(server_.requests().back(), "Remembered."));
}

TEST_F(KernelTest, ConcurrentSendsToOneSessionRunOneAfterTheOther) {
  const auto id = spawn();
  const auto other = types::SessionId::random();
  // Each reply comes slowly, so both sends are in flight at once.
  for (const auto* reply : {"first reply", "second reply", "third reply", "fourth reply"}) {
    auto r = FakeOpenAiServer::json_reply(200, FakeOpenAiServer::chat_completion(reply));
    r.delay_before_head = 150ms;
    server_.enqueue(std::move(r));
  }
  auto send = [&](std::optional<types::SessionId> session) {
    SendOptions options;
    options.session_id = session;
    auto sent = kernel_->send_message_full(id, "go", options);
    EXPECT_TRUE(sent) << sent.error().display();
  };
  // Two on the agent's own session, two on an explicitly named other one.
  std::jthread a(send, std::nullopt);
  std::jthread b(send, other);
  // The pause is far shorter than the 150 ms each reply takes, so c and d are meant to arrive
  // while the turns of a and b are still waiting for the provider.
  std::this_thread::sleep_for(20ms);
  std::jthread c(send, std::nullopt);
  std::jthread d(send, other);
  a.join();
  b.join();
  c.join();
  d.join();

  // The later turn of each session saw the earlier one's reply: the turns of
  // one session never overlapped.
  auto requests = server_.requests();
  // All four sends must have reached the provider, one request each, or the count of histories
  // below would mean nothing.
  ASSERT_EQ(requests.size(), 4u);
  // (The system prompt may use the word "reply" itself: look for an earlier
  // answer among the messages.)
  int with_history = 0;
  for (const auto& r : requests) {
    const auto body = r.json();
    for (const auto& m : body["messages"]) {
      if (m["role"] == "assistant") {
        ++with_history;
        // Counts requests, not messages: one earlier answer is enough to mark a request as a later
        // turn.
        break;
      }
    }
  }
  // Two sessions with two turns each: the first turn of a session has no earlier answer, the
  // second has one, which makes 2. Overlapping turns would both start from an empty history and
  // lower the count.
  EXPECT_EQ(with_history, 2);
  for (const auto& s : {kernel_->radur_registry().get(id)->session_id, other}) {
    auto session = kernel_->memory_substrate()->get_session(s);
    ASSERT_TRUE(session && *session);
    // Two turns of a user message and a reply each. A turn that overwrote the other's save would
    // leave only 2.
    EXPECT_EQ((*session)->messages.size(), 4u);
  }
}

TEST_F(KernelTest, MessageToASuspendedAgentHasItsOwnOutcome) {
  const auto id = spawn();
  kernel_->radur_registry().set_state(id, types::RadurState::Suspended);
  auto sent = kernel_->send_message(id, "Hi");
  // Suspension is not an error: the call returns a value, and the status tells the caller that no
  // turn ran. That is why there is no session id either.
  ASSERT_TRUE(sent) << sent.error().display();
  EXPECT_EQ(sent->status, TurnStatus::RadurSuspended);
  EXPECT_FALSE(sent->session_id);
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(KernelTest, ReentrantSendToAHeldAgentIsRefused) {
  const auto id = spawn();
  runtime::turn::TurnContext caller;
  // The caller claims to hold the target's own lock, recorded as the text of its id. Waiting for a
  // lock that the waiting chain itself holds would never end, so the send has to fail at once.
  caller.held_radur_locks = {id.to_string()};
  SendOptions options;
  options.caller = &caller;
  auto sent = kernel_->send_message_full(id, "Hi", options);
  ASSERT_FALSE(sent);
  EXPECT_NE(sent.error().display().find("re-entrant message to agent " + id.to_string()), std::string::npos);
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(KernelTest, SessionOfAnotherAgentIsRefused) {
  const auto a = spawn("a");
  const auto b = spawn("b");
  SendOptions options;
  // The session exists but belongs to b, while the message goes to a. Accepting it would mix one
  // agent's history into another's turn.
  options.session_id = kernel_->radur_registry().get(b)->session_id;
  auto sent = kernel_->send_message_full(a, "Hi", options);
  ASSERT_FALSE(sent);
  EXPECT_NE(sent.error().display().find("belongs to a different agent"), std::string::npos);
}

TEST_F(KernelTest, UsageOfAFailedTurnIsStillRecorded) {
  // A provider of its own: the failure puts it in the process-wide cooldown.
  ASSERT_NO_FATAL_FAILURE(boot_kernel("[provider_max_retries]\nfake-failing = 0\n"));
  auto m = manifest();
  m.model.provider = "fake-failing";
  auto spawned = kernel_->spawn_radur(m);
  ASSERT_TRUE(spawned) << spawned.error().display();
  const auto id = *spawned;
  // The first call is answered (and paid) with a tool call; the second fails.
  server_.enqueue_chat("", {{"call_1", "lookup", "{}"}}, FakeOpenAiServer::Usage{20, 7});
  // Answers the follow-up call that carries the tool's result. With the retries for this provider
  // set to 0, this one failure ends the turn.
  server_.enqueue_status(400, "bad request");
  auto sent = kernel_->send_message(id, "Hi");
  ASSERT_FALSE(sent);
  auto usage = recorded_usage(*kernel_->memory_substrate()->pool(), id);
  ASSERT_TRUE(usage);
  // The 20 and 7 tokens are those of the first call alone; the failed call adds nothing.
  EXPECT_EQ(usage->input_tokens, 20u);
  EXPECT_EQ(usage->output_tokens, 7u);
}

TEST_F(KernelTest, ANewerStreamedMessageSupersedesTheRunningTurn) {
  const auto id = spawn();
  auto slow = FakeOpenAiServer::sse({FakeOpenAiServer::text_chunk("slow"), FakeOpenAiServer::finish_chunk("stop")});
  slow.delay_before_head = 2s;
  server_.enqueue(std::move(slow));
  server_.enqueue_stream({FakeOpenAiServer::text_chunk("fast"), FakeOpenAiServer::finish_chunk("stop")});

  auto first = kernel_->send_message_streaming(id, "one");
  ASSERT_TRUE(first);
  // The second message may go out only once the slow reply has been taken by the first turn.
  // Otherwise the second turn could draw the slow reply from the queue and the texts would be
  // swapped.
  ASSERT_TRUE(server_.wait_for_requests(1, 2s));
  auto second = kernel_->send_message_streaming(id, "two");
  ASSERT_TRUE(second);
  while (second->events.receive()) {
  }
  const auto& r2 = second->result.get();
  ASSERT_TRUE(r2) << r2.error().display();
  EXPECT_EQ(r2->result.response, "fast");
  // The first turn was stopped; its stream ended without its reply, and only
  // the second turn's entry was ever removed by the second turn.
  first->result.wait();
  // Both turns are over at this point, so an entry still listed would be a leftover.
  EXPECT_EQ(kernel_->running_turns().size(), 0u);
}

}  // namespace
}  // namespace corvexa::kernel

namespace corvexa::kernel {
namespace {

TEST_F(KernelTest, KeyedAgentMessagesShareOneSessionPerKeyIgnoringCase) {
  const auto caller = spawn("caller");
  const auto target = spawn("target");
  server_.enqueue_chat("one");
  server_.enqueue_chat("two");
  // The two keys differ only in case, "Report" and "report", and must lead to the same session,
  // which is not the target's own one.
  auto first = kernel_->send_message_as_with_key(target, "Report", caller, "Report");
  auto second = kernel_->send_message_as_with_key(target, "again", caller, "report");
  ASSERT_TRUE(first) << first.error().display();
  ASSERT_TRUE(second) << second.error().display();
  EXPECT_EQ(first->session_id, second->session_id);
  EXPECT_NE(*first->session_id, kernel_->radur_registry().get(target)->session_id);

  // A send back into that session from a turn that holds it is refused.
  runtime::turn::TurnContext holder;
  // Here the session lock is held, not the agent lock. The third spelling, "REPORT", must resolve
  // to the same session for the clash to be noticed, and the error has to mention the key as its
  // cause.
  holder.held_session_locks = {first->session_id->to_string()};
  auto looped = kernel_->send_message_as_with_key(target, "x", caller, "REPORT", &holder);
  ASSERT_FALSE(looped);
  EXPECT_NE(looped.error().display().find("conversation_key"), std::string::npos);
}

}  // namespace
}  // namespace corvexa::kernel

namespace corvexa::kernel {
namespace {

TEST_F(KernelTest, AModuleWithoutARuntimeIsRefusedNotRunAsChat) {
  auto m = manifest("scripted");
  // Spawning accepts the module and only the send is refused. The empty request list shows that
  // the message did not fall through to the chat model.
  m.module = "wasm:agents/x.wasm";
  auto id = kernel_->spawn_radur(m);
  ASSERT_TRUE(id) << id.error().display();
  auto sent = kernel_->send_message(*id, "Hi");
  ASSERT_FALSE(sent);
  ASSERT_NE(sent.error().corvexa(), nullptr);
  EXPECT_EQ(sent.error().corvexa()->kind(), types::CorvexaError::Kind::Unavailable);
  EXPECT_TRUE(server_.requests().empty());
}

}  // namespace
}  // namespace corvexa::kernel
