// Kernel turns record their steps into the session's trajectory (numbered by
// turn, redacted under the agent's policy, read back through the kernel
// facade), and a session's trajectory bundle is exported from what is
// stored.

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "kernel/api/kernel_ports.h"
#include "kernel/api/session_trajectory_port.h"
#include "kernel/kernel_fixture.h"
#include "kernel/trajectory/trajectory_sink.h"

namespace corvexa::kernel {
namespace {

using memory::TrajectoryStep;
using memory::TrajectoryStepKind;

// An editor whose buffers answer every read with `text`.
class EditorBuffers : public runtime::handle::AcpFsClient {
 public:
  explicit EditorBuffers(std::string text) : text_(std::move(text)) {}
  std::expected<std::string, types::CorvexaError> read_text_file(const std::string& path, std::optional<std::uint32_t>,
                                                                 std::optional<std::uint32_t>) override {
    std::lock_guard lock(mutex_);
    reads_.push_back(path);
    return text_;
  }
  std::expected<void, types::CorvexaError> write_text_file(const std::string&, const std::string&) override {
    return std::unexpected(types::CorvexaError::unavailable("writes"));
  }
  std::vector<std::string> reads() {
    std::lock_guard lock(mutex_);
    return reads_;
  }

 private:
  const std::string text_;
  std::mutex mutex_;
  std::vector<std::string> reads_;
};

class TrajectoryTurns : public testing::KernelTest {
 protected:
  SessionTrajectoryPort& port() {
    if (!ports_.session_trajectories) ports_ = make_kernel_ports(kernel_);
    return *ports_.session_trajectories;
  }
  std::vector<TrajectoryStep> steps(const types::RadurId& radur, const types::SessionId& session) {
    auto listed = port().session_trajectory_steps(radur, session);
    EXPECT_TRUE(listed) << listed.error().display();
    return listed ? *listed : std::vector<TrajectoryStep>{};
  }
  types::SessionId session_of(const types::RadurId& radur) { return kernel_->radur_registry().get(radur)->session_id; }

  KernelPorts ports_;
};

TEST_F(TrajectoryTurns, EachTurnRecordsItsModelCallUnderTheNextTurnNumber) {
  const auto id = spawn("diarist");
  const auto session = session_of(id);
  EXPECT_TRUE(steps(id, session).empty());  // the current session, before its first save
  blocking_turn_request(id, "First question");
  blocking_turn_request(id, "Second question");

  const auto recorded = steps(id, session);
  ASSERT_EQ(recorded.size(), 2u);
  for (std::uint32_t turn = 0; turn < 2; ++turn) {
    const TrajectoryStep& step = recorded[turn];
    EXPECT_EQ(step.turn_index, turn);
    EXPECT_EQ(step.kind, TrajectoryStepKind::Llm);
    EXPECT_EQ(step.session_id, session.to_string());
    EXPECT_EQ(step.tokens, (memory::TrajectoryTokens{10, 2}));
    EXPECT_TRUE(step.finished_at);
  }
  // Another agent's session is not this agent's to read.
  const auto other = spawn("stranger");
  auto refused = port().session_trajectory_steps(other, session);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().corvexa()->kind(), types::CorvexaError::Kind::SessionNotFound);
}

TEST_F(TrajectoryTurns, AToolReadsTheAttachedEditorsBufferAndItsRecordedStepIsRedacted) {
  auto m = manifest("reader");
  m.capabilities.tools = {"file_read"};
  auto spawned = kernel_->spawn_radur(std::move(m));
  ASSERT_TRUE(spawned) << spawned.error().display();
  const auto id = *spawned;
  const auto session = session_of(id);
  auto editor = std::make_shared<EditorBuffers>("unsaved: token=abcdefghijklmnopqrstuv");
  kernel_->bound_handle(id, session)->register_acp_fs_client(session, editor);

  server_.enqueue_chat("", {{"call_1", "file_read", R"({"path":"notes.txt"})"}});
  server_.enqueue_chat("Read it.");
  auto sent = kernel_->send_message(id, "Read my notes");
  ASSERT_TRUE(sent) << sent.error().display();

  EXPECT_EQ(editor->reads(), std::vector<std::string>{"notes.txt"});
  // The model saw the editor's buffer ...
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_NE(requests[1].body.find("abcdefghijklmnopqrstuv"), std::string::npos);
  // ... and the stored timeline holds it redacted.
  const auto recorded = steps(id, session);
  const auto tool = std::find_if(recorded.begin(), recorded.end(),
                                 [](const TrajectoryStep& s) { return s.kind == TrajectoryStepKind::Tool; });
  ASSERT_NE(tool, recorded.end());
  EXPECT_EQ(tool->label, "file_read");
  ASSERT_TRUE(tool->payload);
  EXPECT_NE(tool->payload->find("<REDACTED:CREDENTIAL>"), std::string::npos) << *tool->payload;
  EXPECT_EQ(tool->payload->find("abcdefghijklmnopqrstuv"), std::string::npos) << *tool->payload;
  EXPECT_EQ(tool->turn_index, 0u);

  // Detached, the editor is no longer asked.
  kernel_->kernel_handle()->unregister_acp_fs_client(session);
  EXPECT_EQ(kernel_->kernel_handle()->acp_fs_client(session), nullptr);
}

TEST_F(TrajectoryTurns, ASinkForAnUnknownAgentStillRecordsWithoutWorkspaceRedaction) {
  const auto stranger = types::RadurId::random();
  const auto session = types::SessionId::random();
  const auto sink = trajectory_sink(*kernel_, stranger, session);
  EXPECT_EQ(sink->turn_index(), 0u);
  EXPECT_EQ(sink->debug_string(), "KernelTrajectorySink { turn_index: 0 }");
  for (int i = 0; i < 3; ++i) {
    TrajectoryStep step;
    step.id = "step-" + std::to_string(i);
    step.session_id = session.to_string();
    step.label = "tool";
    step.kind = TrajectoryStepKind::Tool;
    step.turn_index = 9;  // the sink's own turn number wins
    step.started_at = core::now_utc();
    step.payload = "/srv/elsewhere/file";
    sink->on_step(step);
  }
  auto stored = kernel_->memory_substrate()->trajectories().list_steps(session);
  ASSERT_TRUE(stored) << stored.error().display();
  ASSERT_EQ(stored->size(), 3u);
  for (const auto& step : *stored) {
    EXPECT_EQ(step.turn_index, 0u);
    EXPECT_EQ(step.payload, "/srv/elsewhere/file");
  }
}

TEST_F(TrajectoryTurns, TheBundleOfASessionIsItsRedactedConversation) {
  const auto id = spawn("exporter");
  const auto session = session_of(id);
  // Before any turn the current session exports as an empty conversation.
  auto empty = port().export_session_trajectory(id, session);
  ASSERT_TRUE(empty) << empty.error().display();
  EXPECT_TRUE(empty->messages.empty());
  EXPECT_EQ(empty->to_jsonl().find('\n') + 1, empty->to_jsonl().size());  // the metadata line alone

  blocking_turn_request(id, "My secret: abcdefghijklmnopqrstuvwx", {}, "Kept safe.");
  auto bundle = port().export_session_trajectory(id, session);
  ASSERT_TRUE(bundle) << bundle.error().display();
  const Json document = bundle->to_json();
  EXPECT_EQ(document["schema_version"], 1);
  const Json& meta = document["metadata"];
  EXPECT_EQ(meta["radur_id"], id.to_string());
  EXPECT_EQ(meta["radur_name"], "exporter");
  EXPECT_EQ(meta["message_count"], bundle->messages.size());
  EXPECT_EQ(meta["redaction_workspace_paths"], true);
  EXPECT_FALSE(meta.contains("cache_hit_ratio"));
  EXPECT_EQ(meta["system_prompt_sha256"].get<std::string>().size(), 64u);
  const std::string text = document["messages"].dump();
  EXPECT_NE(text.find("My <REDACTED:CREDENTIAL>"), std::string::npos) << text;
  EXPECT_NE(text.find("Kept safe."), std::string::npos) << text;

  std::istringstream lines(bundle->to_jsonl());
  std::vector<Json> parsed;
  for (std::string line; std::getline(lines, line);) parsed.push_back(Json::parse(line));
  ASSERT_EQ(parsed.size(), bundle->messages.size() + 1);
  EXPECT_EQ(parsed[0]["kind"], "metadata");
  EXPECT_EQ(parsed[1]["kind"], "message");
  EXPECT_EQ(parsed[1]["index"], 0);

  // A session the agent does not have, and an agent that does not exist.
  auto missing = port().export_session_trajectory(id, types::SessionId::random());
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().display().find("not found"), std::string::npos);
  const auto other = spawn("bystander");
  auto foreign = port().export_session_trajectory(other, session);
  ASSERT_FALSE(foreign);
  EXPECT_NE(foreign.error().display().find("does not belong to agent"), std::string::npos);
  auto unknown = port().export_session_trajectory(types::RadurId::random(), session);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().corvexa()->kind(), types::CorvexaError::Kind::RadurNotFound);
}

}  // namespace
}  // namespace corvexa::kernel
