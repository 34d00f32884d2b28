// Agents whose module is a Python script answer through it, on the blocking
// and the streamed road alike; a WebAssembly module is refused.

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "kernel/kernel_fixture.h"
#include "kernel/send/module_agents.h"

namespace corvexa::kernel {
namespace {

constexpr std::string_view kReplyScript =
    "import json, sys\n"
    "data = json.loads(sys.stdin.readline())\n"
    "print(json.dumps({'type': 'response', 'text': data['context']['radur_name'] + ' heard: ' + data['message']}))\n";
constexpr std::string_view kFailingScript = "import sys\nsys.stderr.write('no luck')\nsys.exit(2)\n";

class ModuleAgentTest : public testing::KernelTest {
 protected:
  types::RadurId spawn_module(std::string name, std::string module) {
    auto m = manifest(std::move(name));
    m.module = std::move(module);
    auto id = kernel_->spawn_radur(std::move(m));
    EXPECT_TRUE(id) << id.error().display();
    return id ? *id : types::RadurId::random();
  }
  types::RadurId python_agent(std::string name, std::string_view body) {
    testing::write_file(home_ / "agents" / (name + ".py"), body);
    return spawn_module(name, "python:agents/" + name + ".py");
  }
};

TEST_F(ModuleAgentTest, ABlockingSendIsAnsweredByTheScript) {
  const auto id = python_agent("echo", kReplyScript);
  auto sent = kernel_->send_message(id, "ping");
  ASSERT_TRUE(sent) << sent.error().display();
  EXPECT_EQ(sent->result.response, "echo heard: ping");
  EXPECT_EQ(sent->result.iterations, 1u);
  EXPECT_FALSE(sent->session_id);  // the script keeps no session
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_EQ(kernel_->radur_registry().get(id)->state, types::RadurState::Running);
  const auto entries = kernel_->audit_log().recent(1);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].radur_id, id.to_string());
  EXPECT_EQ(entries[0].detail, "tokens_in=0, tokens_out=0");
  EXPECT_EQ(entries[0].outcome, "ok");
}

TEST_F(ModuleAgentTest, AStreamedReplyComesAsTextContentEndAndPhase) {
  const auto id = python_agent("echo", kReplyScript);
  auto turn = kernel_->send_message_streaming(id, "ping");
  ASSERT_TRUE(turn) << turn.error().display();
  std::vector<llm::StreamEvent> events;
  while (auto event = turn->events.receive()) events.push_back(std::move(*event));
  const auto& result = turn->result.get();
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(result->result.response, "echo heard: ping");
  ASSERT_EQ(events.size(), 3u);
  const auto* text = std::get_if<llm::StreamEvent::TextDelta>(&events[0].value);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->text, "echo heard: ping");
  EXPECT_TRUE(std::holds_alternative<llm::StreamEvent::ContentComplete>(events[1].value));
  const auto* phase = std::get_if<llm::StreamEvent::PhaseChange>(&events[2].value);
  ASSERT_NE(phase, nullptr);
  EXPECT_EQ(phase->phase, "response_complete");
}

// A failed script streams nothing, reaches the caller as the error and is
// counted against the agent; the blocking road also audits it.
TEST_F(ModuleAgentTest, AFailingScriptIsCountedAndReported) {
  const auto id = python_agent("broken", kFailingScript);
  const std::string text = "Python execution failed: Script error: Script exited with code Some(2). Stderr: no luck";
  const auto panics = kernel_->supervisor().panic_count();

  auto turn = kernel_->send_message_streaming(id, "ping");
  ASSERT_TRUE(turn) << turn.error().display();
  std::size_t events = 0;
  while (turn->events.receive()) ++events;
  const auto& streamed = turn->result.get();
  ASSERT_FALSE(streamed);
  EXPECT_EQ(streamed.error().display(), text);
  EXPECT_EQ(events, 0u);
  EXPECT_EQ(kernel_->supervisor().panic_count(), panics + 1);

  auto sent = kernel_->send_message(id, "ping");
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().display(), text);
  EXPECT_EQ(kernel_->supervisor().panic_count(), panics + 2);
  const auto entries = kernel_->audit_log().recent(1);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].detail, "radur loop failed");
  EXPECT_EQ(entries[0].outcome, "error: " + text);
}

// A script still running when the daemon stops is ended with it, however
// long its own limit: shutdown never waits out a stuck script.
TEST_F(ModuleAgentTest, ShutdownEndsARunningScript) {
  testing::write_file(home_ / "agents" / "sleepy.py", "import time\ntime.sleep(600)\n");
  auto m = manifest("sleepy");
  m.module = "python:agents/sleepy.py";
  m.resources.max_cpu_time_ms = 3'600'000;
  auto id = kernel_->spawn_radur(std::move(m));
  ASSERT_TRUE(id) << id.error().display();
  auto turn = kernel_->send_message_streaming(*id, "wake up");
  ASSERT_TRUE(turn) << turn.error().display();
  kernel_->shutdown();
  const auto& result = turn->result.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display(), "Python execution failed: IO error: stopped before the script finished");
}

// The blocking road's refusal is in send_test; the streamed one refuses
// before any turn starts.
TEST_F(ModuleAgentTest, AStreamedMessageToAWasmAgentIsRefused) {
  const auto id = spawn_module("wasm-echo", "wasm:agents/echo.wasm");
  auto turn = kernel_->send_message_streaming(id, "ping");
  ASSERT_FALSE(turn);
  EXPECT_NE(turn.error().display().find("agent module wasm:agents/echo.wasm"), std::string::npos)
      << turn.error().display();
}

// A script's time limit follows the manifest's CPU time, never below 30 s.
TEST(PythonTimeout, FollowsTheCpuTimeWithAFloor) {
  types::RadurManifest m;
  for (const auto& [cpu_ms, secs] : {std::pair<std::uint64_t, std::uint64_t>{30000, 30}, {10, 30}, {90500, 90}}) {
    m.resources.max_cpu_time_ms = cpu_ms;
    EXPECT_EQ(python_timeout_secs(m), secs) << cpu_ms;
  }
}

}  // namespace
}  // namespace corvexa::kernel
