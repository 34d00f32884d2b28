#pragma once

// The seams through which an agent turn reaches services that live outside
// the loop: hooks, the kernel, tool execution, step listeners. Each is an
// abstract class; the turn borrows them for its length and may call them
// from its worker thread (and, for tools, from the threads of one parallel
// group), so implementations must be safe for concurrent use.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"
#include "core/uuid.h"
#include "memory/namespace_acl.h"
#include "memory/session/trajectory_store.h"
#include "types/error.h"
#include "types/identity/radur.h"
#include "types/model/reasoning_echo_policy.h"
#include "types/prompt/prompt_records.h"
#include "types/tool/tool.h"
#include "types/tool/tool_deferred.h"

namespace corvexa::runtime {

struct TurnContext;

// One hook event fired by a turn.
struct HookContext {
  std::string radur_name;
  std::string radur_id;
  types::HookEvent event = types::HookEvent::RadurLoopEnd;
  Json payload;
};

// One prompt section contributed by a hook handler.
struct DynamicSection {
  std::string provider;  // who supplies it
  std::string heading;
  std::string content;
  friend bool operator==(const DynamicSection&, const DynamicSection&) = default;
};

// The registry of hook handlers. A failure is reported, never thrown; turns
// fire through fire_hook_best_effort, which logs and drops it.
class HookRegistry {
 public:
  virtual ~HookRegistry() = default;
  // Runs the event's handlers; for BeforeToolCall the first error text is a
  // veto and is returned.
  virtual std::expected<void, std::string> fire(const HookContext& context) = 0;
  // The first replacement text a TransformToolResult handler gives; none by
  // default.
  virtual std::optional<std::string> fire_transform(const HookContext& context) {
    (void)context;
    return std::nullopt;
  }
  // The sections BeforePromptBuild handlers contribute, capped and ordered;
  // none by default.
  virtual std::vector<DynamicSection> collect_prompt_sections(const HookContext& context) {
    (void)context;
    return {};
  }
};

// The per-user policy's answer for one tool call.
struct UserToolDecision {
  enum class Kind : std::uint8_t { Allow, Deny, NeedsApproval, GuestGateDefault };
  Kind kind = Kind::Allow;
  std::string reason;  // empty for Allow
};

// The answer of an approval submission: approved at once, or parked under a
// request id.
struct ToolApprovalSubmission {
  bool auto_approved = false;
  core::Uuid request_id;  // when not auto-approved
};

// A command run in an attached editor's terminal.
struct AcpTerminalRunResult {
  std::string output;
  bool truncated = false;
  std::optional<std::int32_t> exit_code;
  std::optional<std::string> signal;
};

// The terminal of an editor attached to a session. Shared between the
// dispatch and the task that runs a command in it; safe for concurrent use.
class AcpTerminalClient {
 public:
  virtual ~AcpTerminalClient() = default;
  // Whether the editor can run terminal commands at all.
  virtual bool supports_terminal() = 0;
  virtual std::expected<AcpTerminalRunResult, types::CorvexaError> run(
      const std::string& program, const std::vector<std::string>& args,
      const std::vector<std::pair<std::string, std::string>>& env, const std::optional<std::filesystem::path>& cwd,
      std::optional<std::uint64_t> output_limit) = 0;
};

// The file system of an editor attached to a session, asked before the local
// one by the file tools. An Unavailable error means the editor cannot serve
// the request and the caller falls back to the local files; any other error
// is the answer. Safe for concurrent use.
class AcpFsClient {
 public:
  virtual ~AcpFsClient() = default;
  // The text of `path` as the editor sees it (unsaved changes included),
  // from line `line` (1-based) for `limit` lines when given.
  virtual std::expected<std::string, types::CorvexaError> read_text_file(const std::string& path,
                                                                         std::optional<std::uint32_t> line,
                                                                         std::optional<std::uint32_t> limit) = 0;
  virtual std::expected<void, types::CorvexaError> write_text_file(const std::string& path,
                                                                   const std::string& content) = 0;
};

// Whether a model can see images, as the catalogue knows it.
enum class VisionSupport : std::uint8_t { Supported, Unsupported, Unknown };

// The part of the kernel a turn talks to.
class KernelHandle {
 public:
  virtual ~KernelHandle() = default;
  virtual types::ReasoningEchoPolicy reasoning_echo_policy_for(std::string_view model) = 0;
  virtual VisionSupport vision_support_for(std::string_view model) = 0;
  // Tells the kernel the agent is alive; called before every model call.
  virtual void touch_heartbeat(std::string_view radur_id) = 0;

  // Seconds one call of `tool_name` may run; 600 by default.
  virtual std::uint64_t tool_timeout_secs_for(std::string_view tool_name) {
    (void)tool_name;
    return 600;
  }

  // The approval and quota policy of tool calls. Without a kernel that
  // configures them nothing is denied, nobody is asked and no quota applies
  // (the defaults); a submission without an approval system fails.
  // Whether the channel's policy forbids the tool.
  virtual bool is_tool_denied_with_context(std::string_view tool_name, const std::optional<std::string>& sender_id,
                                           const std::optional<std::string>& channel) {
    (void)tool_name;
    (void)sender_id;
    (void)channel;
    return false;
  }
  virtual UserToolDecision resolve_user_tool_decision(std::string_view tool_name,
                                                      const std::optional<std::string>& sender_id,
                                                      const std::optional<std::string>& channel, bool is_system_call,
                                                      bool skip_guest_gate) {
    (void)tool_name;
    (void)sender_id;
    (void)channel;
    (void)is_system_call;
    (void)skip_guest_gate;
    return {};
  }
  virtual bool requires_approval_with_context(std::string_view tool_name, const std::optional<std::string>& sender_id,
                                              const std::optional<std::string>& channel) {
    (void)tool_name;
    (void)sender_id;
    (void)channel;
    return false;
  }
  virtual std::expected<ToolApprovalSubmission, types::CorvexaError> submit_tool_approval(
      std::string_view radur_id, std::string_view tool_name, std::string_view description,
      types::DeferredToolExecution deferred, const std::optional<std::string>& session_id) {
    (void)radur_id;
    (void)tool_name;
    (void)description;
    (void)deferred;
    (void)session_id;
    return std::unexpected(types::CorvexaError::unavailable("Approval queue"));
  }
  // Fails when the agent's network byte quota is spent.
  virtual std::expected<void, types::CorvexaError> check_network_quota(std::string_view radur_id) {
    (void)radur_id;
    return {};
  }
  virtual void record_network_bytes(std::string_view radur_id, std::uint64_t bytes) {
    (void)radur_id;
    (void)bytes;
  }
  // The roots of the agent's read-only named workspaces.
  virtual std::vector<std::filesystem::path> readonly_workspace_prefixes(std::string_view radur_id) {
    (void)radur_id;
    return {};
  }
  // Where uploaded and generated files go; none when not configured.
  virtual std::optional<std::filesystem::path> effective_upload_dir() { return std::nullopt; }
  // The terminal of the editor attached to the session, if any.
  virtual std::shared_ptr<AcpTerminalClient> acp_terminal_client(const types::SessionId& session) {
    (void)session;
    return nullptr;
  }
  // The file system of the editor attached to the session, if any.
  virtual std::shared_ptr<AcpFsClient> acp_fs_client(const types::SessionId& session) {
    (void)session;
    return nullptr;
  }
  // Where channel attachments are downloaded; the reading tools may read
  // there. None when not configured.
  virtual std::optional<std::filesystem::path> channel_file_download_dir() { return std::nullopt; }
  // Whether a repeated read of an unchanged file is answered with a notice
  // (the context engine's deduplicate_file_reads, on by default).
  virtual bool deduplicate_file_reads() { return true; }

  // The memory rules of the user behind a sender, when user accounts are
  // configured and that user is found; none otherwise (and by default).
  virtual std::optional<memory::MemoryNamespaceGuard> memory_acl_for_sender(
      const std::optional<std::string>& sender_user_id, const std::optional<std::string>& sender_channel) {
    (void)sender_user_id;
    (void)sender_channel;
    return std::nullopt;
  }

  // The prompt store, through the kernel. A kernel without one answers none
  // and records nothing (the defaults).
  // The agent's running experiment with its variants (`radur_id` as UUID text).
  virtual std::expected<std::optional<types::PromptExperiment>, types::CorvexaError> get_running_experiment(
      std::string_view radur_id) {
    (void)radur_id;
    return std::nullopt;
  }
  // Stores `system_prompt` as the agent's new active version when it differs
  // from the active one.
  virtual std::expected<void, types::CorvexaError> auto_track_prompt_version(types::RadurId radur_id,
                                                                             std::string_view system_prompt) {
    (void)radur_id;
    (void)system_prompt;
    return {};
  }
  // The version with the given id (UUID text), or none.
  virtual std::expected<std::optional<types::PromptVersion>, types::CorvexaError> get_prompt_version(
      std::string_view version_id) {
    (void)version_id;
    return std::nullopt;
  }
};

// One executed tool call: the tool's result (with its owner notice and the
// tool it loaded, if any) and the text shown to the model for it.
struct ExecutedToolCall {
  types::ToolResult result;
  std::string model_text;
  // Absent when the call never reached its tool (denied, vetoed, dropped or
  // blocked by the loop guard).
  std::optional<double> execution_secs;
  // Present exactly when the call reached its tool.
  std::optional<types::DecisionTrace> decision_trace;
};

// Runs one tool call of a turn. An error (as opposed to a result that reports
// one) ends the turn. The context carries the turn's stop token: a call that
// waits must end its wait when it fires.
class ToolExecutor {
 public:
  virtual ~ToolExecutor() = default;
  virtual std::expected<ExecutedToolCall, types::CorvexaError> execute(const types::ToolCall& call,
                                                                       TurnContext& context) = 0;
};

// One step of a turn's trajectory, handed to a step listener.
using TrajectoryStep = memory::TrajectoryStep;

class StepListener {
 public:
  virtual ~StepListener() = default;
  virtual void on_step(TrajectoryStep step) = 0;
};

}  // namespace corvexa::runtime
