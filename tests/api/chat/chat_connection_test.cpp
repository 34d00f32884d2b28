#include "api/chat/chat_connection.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "api/chat/chat_fakes.h"
#include "api/chat/chat_threads.h"

namespace corvexa::api::chat {
namespace {

using testing::FakeChatKernel;
using testing::FakeWsPort;

class ChatConnectionTest : public ::testing::Test {
 protected:
  ChatConnectionTest() {
    radur = kernel->add_agent("helper").id;
    limits.ping_interval = std::chrono::seconds(0);
  }
  ~ChatConnectionTest() override {
    port->end_stream();
    EXPECT_TRUE(wait_for_chat_threads(std::chrono::seconds(10)));
    EXPECT_TRUE(port->settle());
  }

  void start() {
    auto guard = try_acquire_ws_slot(*IpAddress::parse("198.51.100.1"), 100);
    ConnectionContext context{std::nullopt, *IpAddress::parse("198.51.100.1"), std::nullopt};
    // Returns at once: the connection lives on the port's I/O thread.
    handle_radur_ws(port, kernel, radur, radur.to_string(), context, std::move(*guard), limits, pool);
    port->wait_written(2);  // "connected" and "agents_updated"
  }

  // Waits until the kernel has been asked for `count` turns (or 10 s).
  void wait_for_turns(std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (kernel->turns_started() < count && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  // Starts a turn that runs until `finish` is fulfilled.
  std::promise<kernel::SendResult> hold_turn() {
    std::promise<kernel::SendResult> finish;
    kernel->next_turn.pending = finish.get_future().share();
    return finish;
  }

  std::shared_ptr<FakeChatKernel> kernel = std::make_shared<FakeChatKernel>();
  std::shared_ptr<FakeWsPort> port = std::make_shared<FakeWsPort>();
  std::shared_ptr<HandlerPool> pool = std::make_shared<HandlerPool>(HandlerPoolOptions{});
  ChatLimits limits;
  types::RadurId radur;
};

TEST_F(ChatConnectionTest, FramesOfATurnWaitAndPingsAreAnsweredAtOnce) {
  start();
  auto finish = hold_turn();
  port->push_text(R"({"content":"first"})");
  wait_for_turns(1);  // the turn has sent its typing frame and waits in the kernel
  port->push_text(R"({"content":"second"})");
  port->push_text(R"({"type":"ping"})");
  EXPECT_EQ(port->wait_written(4).back(), R"({"type":"pong"})");
  EXPECT_EQ(kernel->sent_messages, std::vector<std::string>{"first"});
  finish.set_value(kernel::TurnOutcome{});
  wait_for_turns(2);
  EXPECT_EQ(kernel->sent_messages, (std::vector<std::string>{"first", "second"}));
}

TEST_F(ChatConnectionTest, TooMuchQueuedDuringATurnClosesWith1009) {
  start();
  auto finish = hold_turn();
  port->push_text(R"({"content":"long"})");
  port->wait_written(3);
  port->push(FakeWsPort::frame(WsFrame::Kind::Binary, std::string(600000, 'b')));
  port->push(FakeWsPort::frame(WsFrame::Kind::Binary, std::string(600000, 'b')));
  EXPECT_TRUE(port->wait_dropped());
  EXPECT_EQ(port->closes, std::vector<std::uint16_t>{kCloseTooBig});
  finish.set_value(kernel::TurnOutcome{});  // the turn still ends in the kernel
}

TEST_F(ChatConnectionTest, ZeroMessagesPerMinuteRefusesEveryFrame) {
  limits.messages_per_minute = 0;
  start();
  port->push_text(R"({"type":"ping"})");
  EXPECT_EQ(port->wait_written(3).back(),
            R"({"type":"error","content":"Rate limit exceeded. Max 0 messages per minute."})");
  port->push_text(std::string(kMaxTextFrameBytes + 1, 'x'));
  EXPECT_EQ(port->wait_written(4).back(), R"js({"type":"error","content":"Message too large (max 64KB)"})js");
}

TEST_F(ChatConnectionTest, ASilentPeerIsPingedThenDropped) {
  limits.ping_interval = std::chrono::seconds(1);
  start();
  EXPECT_TRUE(port->wait_dropped());
  EXPECT_EQ(port->pings, 1);
}

TEST_F(ChatConnectionTest, AFailedGreetingEndsAtOnce) {
  port->fail_writes = true;
  ConnectionContext context{std::nullopt, *IpAddress::parse("198.51.100.2"), std::nullopt};
  auto guard = try_acquire_ws_slot(context.client_ip, 1);
  handle_radur_ws(port, kernel, radur, radur.to_string(), context, std::move(*guard), limits, pool);
  EXPECT_TRUE(port->wait_dropped());
  EXPECT_TRUE(port->settle());
  EXPECT_EQ(port->closes, std::vector<std::uint16_t>{kCloseServerError});
  EXPECT_TRUE(try_acquire_ws_slot(context.client_ip, 1));  // the slot was freed
}

// Many idle sockets hold no thread each: the connection runs on the port's
// I/O thread, and only a turn takes a worker.
TEST_F(ChatConnectionTest, AnIdleConnectionHoldsNoWorker) {
  start();
  EXPECT_EQ(pool->load(HandlerLane::Waiting), 0u);
  auto finish = hold_turn();
  port->push_text(R"({"content":"one"})");
  wait_for_turns(1);
  EXPECT_EQ(pool->load(HandlerLane::Waiting), 1u);
  finish.set_value(kernel::TurnOutcome{});
  EXPECT_TRUE(pool->wait_idle(std::chrono::seconds(10)));
}

}  // namespace
}  // namespace corvexa::api::chat
