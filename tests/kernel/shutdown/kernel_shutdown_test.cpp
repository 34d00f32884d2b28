#include <gtest/gtest.h>

#include <signal.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "kernel/kernel_fixture.h"
#include "runtime/tools/process/process_tools.h"
#include "support/log_capture.h"

namespace corvexa::kernel {
namespace {

using namespace std::chrono_literals;
using corvexa::testing::FakeOpenAiServer;
using corvexa::testing::KernelTest;
using corvexa::testing::LogCapture;

// Starts a shell under the process manager that prints its pid and then
// waits far longer than any test; answers that pid.
pid_t start_sleeper(runtime::tools::process::ProcessManager& processes, const types::RadurId& radur) {
  runtime::tools::process::ProcessLaunch launch;
  launch.program = "/bin/sh";
  launch.args = {"-c", "echo $$; exec /bin/sleep 600"};
  auto started = processes.start(radur.to_string(), launch);
  EXPECT_TRUE(started) << started.error();
  if (!started) return 0;
  std::string out;
  for (int i = 0; i < 200 && out.empty(); ++i) {
    auto read = processes.read(started->id, radur.to_string());
    if (read && !read->stdout_lines.empty()) out = read->stdout_lines.front();
    std::this_thread::sleep_for(10ms);
  }
  return static_cast<pid_t>(std::stol(out));
}

TEST_F(KernelTest, ShutdownEndsRunningTurnsKillsBackgroundProcessesAndSuspendsAgents) {
  const auto id = spawn();
  auto slow = FakeOpenAiServer::sse({FakeOpenAiServer::text_chunk("slow"), FakeOpenAiServer::finish_chunk("stop")});
  slow.delay_before_head = 3s;
  server_.enqueue(std::move(slow));
  auto turn = kernel_->send_message_streaming(id, "hello");
  ASSERT_TRUE(turn);
  ASSERT_TRUE(server_.wait_for_requests(1, 2s));
  const pid_t sleeper = start_sleeper(kernel_->process_manager(), id);
  ASSERT_GT(sleeper, 0);
  ASSERT_EQ(::kill(sleeper, 0), 0);

  kernel_->shutdown();

  // The turn thread was joined: the result is there, and it is not the
  // reply the provider had not sent yet.
  ASSERT_EQ(turn->result.wait_for(0s), std::future_status::ready);
  const auto& result = turn->result.get();
  if (result) {
    EXPECT_NE(result->result.response, "slow");
  }
  EXPECT_EQ(kernel_->running_turns().size(), 0u);
  // The process was killed and reaped.
  EXPECT_EQ(::kill(sleeper, 0), -1);
  EXPECT_EQ(errno, ESRCH);
  EXPECT_TRUE(kernel_->process_manager().list(id.to_string()).empty());
  // New sends are refused; the agent is suspended in memory and on disk.
  EXPECT_FALSE(kernel_->send_message(id, "again"));
  EXPECT_EQ(kernel_->radur_registry().get(id)->state, types::RadurState::Suspended);
  const auto stored = stored_agent(id);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->state, types::RadurState::Suspended);
  EXPECT_EQ(stored_agent(assistant_id())->state, types::RadurState::Suspended);
}

TEST_F(KernelTest, ASecondShutdownDoesNothingAndTheNextBootRunsTheAgentsAgain) {
  const auto id = spawn();
  auto receiver = kernel_->event_bus().subscribe_all();
  {
    LogCapture log;
    kernel_->shutdown();
    kernel_->shutdown();
    // Subscribers heard of the stop once, from no agent of the registry.
    std::size_t stopping = 0;
    while (auto got = receiver.try_receive()) {
      const auto* system = std::get_if<types::SystemPayload>(&(*got)->payload);
      if (system == nullptr || system->kind != types::SystemPayload::Kind::KernelStopping) continue;
      ++stopping;
      EXPECT_FALSE(kernel_->radur_registry().get((*got)->source));
    }
    EXPECT_EQ(stopping, 1u);
    EXPECT_EQ(log.count("Shutting down Corvexa kernel..."), 1u);
    EXPECT_EQ(log.count("Corvexa kernel shut down (2 agents preserved)"), 1u);
    // Nothing to release: no teardown line.
    EXPECT_EQ(log.count("killed managed processes"), 0u);
  }
  boot_kernel();
  ASSERT_TRUE(kernel_->radur_registry().get(id));
  EXPECT_EQ(kernel_->radur_registry().get(id)->state, types::RadurState::Running);
}

}  // namespace
}  // namespace corvexa::kernel
