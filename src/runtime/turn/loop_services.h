#pragma once

// The seams through which an agent turn reaches services that live outside
// the loop: hooks, the kernel (KernelHandle and its roles, runtime/handle/),
// tool execution, step listeners. Each is an abstract class; the turn
// borrows them for its length and may call them from its worker thread (and,
// for tools, from the threads of one parallel group), so implementations
// must be safe for concurrent use.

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
#include "memory/session/trajectory_store.h"
#include "runtime/handle/kernel_handle.h"
#include "types/error.h"
#include "types/identity/radur.h"
#include "types/tool/tool.h"

namespace corvexa::runtime::turn {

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

}  // namespace corvexa::runtime::turn
