#pragma once

// One tool call of a turn, from the model's request to the finished record:
// the fork allow-list, the incognito memory guard, the tool-start notice,
// the BeforeToolCall hook (which may veto), dispatch to the tool runner under
// the tool's time limit, the trajectory steps and decision trace, the
// AfterToolCall and TransformToolResult hooks, the context engine's
// transform, spilling of large output into the artifact store, detail
// stripping and cutting to the window, and an audit-only prompt-injection
// scan of the raw output. The loop guard's precheck, its note and the
// tool-call metric are the caller's (tool_group.h).
//
// Threading: ToolCallCore keeps no per-call state; the calls of one parallel
// group run it concurrently on the same TurnContext, which it only reads.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/json.h"
#include "runtime/turn/loop_services.h"
#include "runtime/turn/loop_types.h"
#include "types/error.h"
#include "types/tool/tool.h"

namespace corvexa::runtime::tools {

// Defaults of the spill settings (a tool's time limit is
// kDefaultToolTimeoutSecs, runtime/handle/tool_policy.h).
inline constexpr std::uint64_t kDefaultSpillThresholdBytes = 16'384;
inline constexpr std::uint64_t kDefaultMaxArtifactBytes = 67'108'864;
// Bytes of a result kept as its decision-trace summary; characters of a tool
// name handed to the tool-start notice.
inline constexpr std::size_t kOutputSummaryBytes = 200;
inline constexpr std::size_t kToolStartNameChars = 64;

// What the tool runner is given for one call. It owns its values, so a
// runner that outlives its time limit still reads valid data.
struct ToolDispatch {
  types::ToolCall call;
  std::string session_id;
  handle::KernelHandle* kernel = nullptr;
  // As configured (0 is passed as 0).
  std::uint64_t spill_threshold_bytes = kDefaultSpillThresholdBytes;
  std::uint64_t max_artifact_bytes = kDefaultMaxArtifactBytes;
  // The turn is a fork or incognito: the tool must not make the turn's
  // content last (no memories, no persisted side records).
  bool ephemeral = false;
  // Fires at the time limit and when the turn stops.
  std::stop_token stop;
  // The turn's per-call values (call depth, held locks, canvas, limits).
  turn::TurnContext turn;
};

// Runs the actual tool of a call. Every refusal, approval wait or failure
// comes back as a ToolResult (status WaitingApproval while an approval is
// pending). Must end its work soon after `dispatch.stop` fires; may be
// called concurrently.
class ToolRunner {
 public:
  virtual ~ToolRunner() = default;
  virtual types::ToolResult run(const ToolDispatch& dispatch) = 0;
};

// The per-call core behind the ToolExecutor seam. It never fails: every
// problem becomes an error result or a log line.
class ToolCallCore : public turn::ToolExecutor {
 public:
  // `artifact_dir` empty: default_artifact_storage_dir().
  explicit ToolCallCore(std::shared_ptr<ToolRunner> runner, std::filesystem::path artifact_dir = {});

  std::expected<turn::ExecutedToolCall, types::CorvexaError> execute(const types::ToolCall& call,
                                                               turn::TurnContext& context) override;

 private:
  std::shared_ptr<ToolRunner> runner_;
  std::filesystem::path artifact_dir_;
};

// The tool name as the tool-start notice shows it: control characters
// dropped, at most 64 characters.
std::string tool_start_name(std::string_view name);

// The child session a "radur_spawn" result names: the first line starting
// "Session:" with a non-blank remainder.
std::optional<std::string> spawned_child_session(std::string_view content);

}  // namespace corvexa::runtime::tools
