// Forked turns on a booted kernel with the fake provider: a fork of an idle
// agent runs on its current session and answers the reply, it never takes
// the place of the agent's running-turn entry, and the refusals come back as
// the texts the calling tool shows.

#include <gtest/gtest.h>

#include <chrono>

#include "kernel/kernel_fixture.h"
#include "kernel/send/running_turns.h"
#include "runtime/handle/kernel_handle.h"

namespace corvexa::kernel {
namespace {

using testing::FakeOpenAiServer;

class ForkedTurnTest : public testing::KernelTest {};

TEST_F(ForkedTurnTest, AForkOfAnIdleAgentAnswersOnItsCurrentSession) {
  auto id = kernel_->spawn_radur(manifest("dreamer"));
  ASSERT_TRUE(id) << id.error().display();
  server_.enqueue_stream({FakeOpenAiServer::text_chunk("Consolidated."), FakeOpenAiServer::finish_chunk("stop"),
                          FakeOpenAiServer::usage_chunk(10, 3)});
  const auto entry = kernel_->radur_registry().get(*id);
  ASSERT_TRUE(entry);
  auto handle = kernel_->kernel_handle();
  auto reply = handle->run_forked_radur_oneshot(id->to_string(), "Tidy your memory.",
                                                std::vector<std::string>{"memory_store"});
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(*reply, "Consolidated.");

  // Straight through the kernel: the fork runs on the agent's own session
  // and leaves no running entry behind.
  server_.enqueue_stream({FakeOpenAiServer::text_chunk("Again."), FakeOpenAiServer::finish_chunk("stop")});
  auto fork = kernel_->run_forked_radur_streaming(*id, "Once more.", std::nullopt);
  ASSERT_TRUE(fork) << fork.error().display();
  EXPECT_EQ(fork->session_id, entry->session_id);
  while (fork->events.receive()) {
  }
  ASSERT_TRUE(fork->result.get());
  EXPECT_EQ(fork->result.get()->result.response, "Again.");
  EXPECT_FALSE(kernel_->running_turns().any_turn_for(id->to_string()));
}

TEST_F(ForkedTurnTest, AForkBesideARunningTurnTakesItsSessionAndStopsWithIt) {
  auto id = kernel_->spawn_radur(manifest("busy"));
  ASSERT_TRUE(id) << id.error().display();
  // A turn of the agent registered as running in another session, already
  // stopped by its caller.
  const auto running_session = types::SessionId::random();
  runtime::turn::SessionInterrupt running_interrupt;
  running_interrupt.cancel();
  const auto key = RunningTurns::key_of(*id, running_session);
  ASSERT_FALSE(kernel_->running_turns().insert(
      key, RunningTurn{"running-turn", {}, running_interrupt, std::chrono::system_clock::now()}));

  server_.enqueue_stream({FakeOpenAiServer::text_chunk("never"), FakeOpenAiServer::finish_chunk("stop")});
  auto fork = kernel_->run_forked_radur_streaming(*id, "Side work.", std::nullopt);
  ASSERT_TRUE(fork) << fork.error().display();
  EXPECT_EQ(fork->session_id, running_session);
  while (fork->events.receive()) {
  }
  const auto& outcome = fork->result.get();
  EXPECT_TRUE(!outcome || outcome->result.response != "never");
  // The running turn's entry is still its own.
  EXPECT_EQ(kernel_->running_turns().turn_id(key), "running-turn");
  kernel_->running_turns().remove_own(key, "running-turn");
}

TEST_F(ForkedTurnTest, RefusalsAreTextsAndStartNoTurn) {
  auto handle = kernel_->kernel_handle();
  auto by_name = handle->run_forked_radur_oneshot("dreamer", "x", std::nullopt);
  ASSERT_FALSE(by_name);
  EXPECT_TRUE(by_name.error().starts_with("bad radur_id: ")) << by_name.error();

  auto unknown = handle->run_forked_radur_oneshot(types::RadurId::random().to_string(), "x", std::nullopt);
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(unknown.error().starts_with("fork start failed: ")) << unknown.error();

  // A turn of an agent cannot fork that agent: the fork would wait for the
  // locks its own caller holds.
  auto self = kernel_->spawn_radur(manifest("self"));
  ASSERT_TRUE(self) << self.error().display();
  auto own = kernel_->bound_handle(*self, std::nullopt)->run_forked_radur_oneshot(self->to_string(), "x", std::nullopt);
  ASSERT_FALSE(own);
  EXPECT_NE(own.error().find("would deadlock"), std::string::npos) << own.error();

  auto wasm = manifest("plugin");
  wasm.module = "wasm:plugin.wasm";
  auto id = kernel_->spawn_radur(std::move(wasm));
  if (id) {
    auto refused = kernel_->run_forked_radur_streaming(*id, "x", std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().display().find("only supported for LLM agents"), std::string::npos);
  }
  EXPECT_TRUE(server_.requests().empty());
}

}  // namespace
}  // namespace corvexa::kernel
