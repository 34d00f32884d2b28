// A kernel turn with the agent's granted built-in tools, the session
// services the kernel owns (stream hub, injection channels, lifecycle bus)
// and the automatic session reset, end to end through the fake provider.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/fs.h"
#include "kernel/kernel_fixture.h"

namespace corvexa::kernel {
namespace {

using namespace std::chrono_literals;
using testing::FakeOpenAiServer;
using Lifecycle = sessions::SessionLifecycleEvent;

class KernelToolsTest : public testing::KernelTest {
 protected:
  types::RadurId spawn_with_tools() {
    auto m = manifest("toolsmith");
    m.capabilities.tools = {"file_write", "file_read", "shell_exec"};
    auto id = kernel_->spawn_radur(std::move(m));
    EXPECT_TRUE(id) << id.error().display();
    return id ? *id : types::RadurId::random();
  }
  types::SessionId own_session(const types::RadurId& id) { return kernel_->radur_registry().get(id)->session_id; }
};

std::vector<std::string> offered_tool_names(const testing::RecordedRequest& request) {
  std::vector<std::string> names;
  const auto body = request.json();
  if (!body.contains("tools")) return names;
  for (const auto& tool : body["tools"]) names.push_back(tool["function"]["name"].get<std::string>());
  return names;
}

// The content of the "tool" message answering `call_id`, or empty.
std::string tool_message_for(const testing::RecordedRequest& request, std::string_view call_id) {
  const auto body = request.json();
  for (const auto& m : body["messages"]) {
    if (m["role"] == "tool" && m.value("tool_call_id", "") == call_id) return m["content"].dump();
  }
  return {};
}

TEST_F(KernelToolsTest, GrantedToolWritesIntoTheWorkspaceAndItsResultReachesTheModel) {
  const auto id = spawn_with_tools();
  server_.enqueue_chat("", {{"call_1", "file_write", R"({"path":"notes/hello.txt","content":"hi there"})"}});
  server_.enqueue_chat("Written.");
  auto lifecycle = kernel_->lifecycle_bus().subscribe();

  auto sent = kernel_->send_message(id, "Write a note");
  ASSERT_TRUE(sent) << sent.error().display();
  EXPECT_EQ(sent->result.response, "Written.");

  const std::filesystem::path workspace = *kernel_->radur_registry().get(id)->manifest.workspace;
  auto written = core::read_file(workspace / "notes" / "hello.txt");
  ASSERT_TRUE(written);
  EXPECT_EQ(*written, "hi there");
  // The write was preceded by a snapshot into a shadow repository outside the
  // workspace, never a repository inside it.
  EXPECT_TRUE(std::filesystem::is_directory(home_ / "checkpoints"));
  EXPECT_FALSE(std::filesystem::exists(workspace / ".git"));

  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  // Exactly the granted tools, in catalogue order, and the reader of spilled
  // results.
  EXPECT_EQ(offered_tool_names(requests[0]),
            (std::vector<std::string>{"file_read", "file_write", "shell_exec", "read_artifact"}));
  const std::string result = tool_message_for(requests[1], "call_1");
  EXPECT_FALSE(result.empty());
  EXPECT_EQ(result.find("Error"), std::string::npos) << result;
  // The system prompt comes from the prompt builder: it names the granted tools.
  const auto first = requests[0].json();
  const auto& system = first["messages"][0];
  EXPECT_EQ(system["role"], "system");
  EXPECT_NE(system["content"].dump().find("Be brief."), std::string::npos);
  EXPECT_NE(system["content"].dump().find("file_write"), std::string::npos);

  auto started = lifecycle.try_receive();
  ASSERT_TRUE(started);
  EXPECT_EQ(started->value, (Lifecycle{Lifecycle::TurnStarted{id, *sent->session_id}}.value));
  auto ended = lifecycle.try_receive();
  ASSERT_TRUE(ended);
  const auto* completed = std::get_if<Lifecycle::TurnCompleted>(&ended->value);
  ASSERT_NE(completed, nullptr);
  EXPECT_EQ(completed->message_count, 4u);  // user, tool call, tool result, answer
}

TEST_F(KernelToolsTest, NamedWorkspacesReachTheFileTools) {
  // A write into a named workspace lies outside the agent's own folder, so
  // the default approval policy would hold it for a person; this test is
  // about where the writes land.
  boot_kernel("[approval]\nrequire_approval = false\n");
  auto m = manifest("sharer");
  m.capabilities.tools = {"file_write"};
  m.workspaces["team"] = types::WorkspaceDecl{std::string("team/notes"), std::nullopt, types::WorkspaceMode::ReadWrite};
  m.workspaces["docs"] = types::WorkspaceDecl{std::string("docs"), std::nullopt, types::WorkspaceMode::ReadOnly};
  auto id = kernel_->spawn_radur(std::move(m));
  ASSERT_TRUE(id) << id.error().display();
  server_.enqueue_chat("", {{"call_1", "file_write", R"({"path":"@team/plan.txt","content":"ship it"})"},
                            {"call_2", "file_write", R"({"path":"@docs/readme.txt","content":"no"})"}});
  server_.enqueue_chat("Done.");
  ASSERT_TRUE(kernel_->send_message(*id, "Share the plan"));

  const auto root = kernel_->config_snapshot()->effective_workspaces_dir();
  auto written = core::read_file(root / "team" / "notes" / "plan.txt");
  ASSERT_TRUE(written);
  EXPECT_EQ(*written, "ship it");
  EXPECT_FALSE(std::filesystem::exists(root / "docs" / "readme.txt"));
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_NE(tool_message_for(requests[1], "call_2").find("read-only"), std::string::npos);
}

TEST_F(KernelToolsTest, AToolTheManifestDoesNotGrantIsNeitherOfferedNorRun) {
  const auto id = spawn_with_tools();
  server_.enqueue_chat("", {{"call_1", "file_delete", R"({"path":"x"})"}});
  server_.enqueue_chat("Done.");
  auto sent = kernel_->send_message(id, "Delete x");
  ASSERT_TRUE(sent) << sent.error().display();
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_NE(tool_message_for(requests[1], "call_1").find("Permission denied"), std::string::npos);
}

TEST_F(KernelToolsTest, AnAgentWithoutGrantsIsOfferedNoTools) {
  const auto id = spawn();
  server_.enqueue_chat("Hi.");
  ASSERT_TRUE(kernel_->send_message(id, "Hi"));
  EXPECT_TRUE(offered_tool_names(server_.requests().at(0)).empty());
}

TEST_F(KernelToolsTest, StreamedTurnReachesBothTheSessionListenerAndTheOriginator) {
  const auto id = spawn();
  const auto session = own_session(id);
  auto listener = kernel_->stream_hub().subscribe(session);
  server_.enqueue_stream({FakeOpenAiServer::text_chunk("Hel"), FakeOpenAiServer::text_chunk("lo"),
                          FakeOpenAiServer::finish_chunk("stop"), FakeOpenAiServer::usage_chunk(8, 2)});
  auto turn = kernel_->send_message_streaming(id, "Hi");
  ASSERT_TRUE(turn) << turn.error().display();

  auto text_of = [](const llm::StreamEvent& event) {
    const auto* delta = std::get_if<llm::StreamEvent::TextDelta>(&event.value);
    return delta ? delta->text : std::string();
  };
  std::string originator;
  while (auto event = turn->events.receive()) originator += text_of(*event);
  EXPECT_EQ(originator, "Hello");
  ASSERT_TRUE(turn->result.get());

  std::string broadcast;
  while (auto event = listener.receiver().try_receive()) broadcast += text_of(*event);
  EXPECT_EQ(broadcast, "Hello");
}

TEST_F(KernelToolsTest, AMessageInjectedMeanwhileReachesTheRunningTurn) {
  const auto id = spawn();
  const auto session = own_session(id);
  auto slow = FakeOpenAiServer::json_reply(200, FakeOpenAiServer::chat_completion("First answer."));
  slow.delay_before_head = 800ms;
  server_.enqueue(slow);
  server_.enqueue_chat("Second answer.");

  // No turn runs yet: nothing is queued.
  auto idle = kernel_->injection_channels().inject_user_message(id, session, "too early");
  ASSERT_TRUE(idle);
  EXPECT_FALSE(*idle);

  std::optional<SendResult> sent;
  std::thread turn([&] { sent = kernel_->send_message(id, "Start"); });
  ASSERT_TRUE(server_.wait_for_requests(1, 5s));
  auto injected = kernel_->injection_channels().inject_user_message(id, session, "Also mention cats");
  turn.join();
  ASSERT_TRUE(injected);
  EXPECT_TRUE(*injected);
  ASSERT_TRUE(sent && *sent) << (sent && !*sent ? sent->error().display() : "");
  EXPECT_EQ((*sent)->result.response, "Second answer.");
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_NE(requests[1].body.find("Also mention cats"), std::string::npos);
  // The channel ends with the turn.
  EXPECT_EQ(kernel_->injection_channels().size(), 0u);
}

TEST_F(KernelToolsTest, ARequestedWipeEmptiesTheSessionBeforeTheTurn) {
  const auto id = spawn();
  server_.enqueue_chat("One.");
  server_.enqueue_chat("Two.");
  // Words no system prompt holds (its first-run protocol speaks of "First").
  ASSERT_TRUE(kernel_->send_message(id, "Opening remark"));
  kernel_->radur_registry().update(id, [](types::RadurEntry& e) { e.force_session_wipe = true; });
  auto sent = kernel_->send_message(id, "Closing remark");
  ASSERT_TRUE(sent) << sent.error().display();

  // The wiped turn is gone from the history; only recall (in the system
  // prompt) may still bring back what the agent remembers of it.
  const Json second = server_.requests().at(1).json();
  for (const auto& message : second["messages"]) {
    if (message.value("role", "") == "system") continue;
    EXPECT_EQ(message.dump().find("Opening remark"), std::string::npos) << message.dump();
  }
  const auto entry = kernel_->radur_registry().get(id);
  EXPECT_FALSE(entry->force_session_wipe);
  EXPECT_EQ(entry->reset_reason, types::SessionResetReason::Suspended);
  auto stored = kernel_->memory_substrate()->get_session(*sent->session_id);
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ((*stored)->messages.size(), 2u);
}

}  // namespace
}  // namespace corvexa::kernel
