#pragma once

// One execution of a workflow definition: the run record, its state, the
// result of each executed step and a pending pause request, with the row
// the run store keeps for it and the JSON the routes and tools show. Plain
// values: copies share nothing.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/time.h"
#include "core/uuid.h"
#include "memory/workflow_store.h"
#include "types/identity/ids.h"

namespace corvexa::kernel {

using WorkflowRunId = core::Uuid;

// Where a run stands. Completed, Failed and Cancelled are terminal.
struct WorkflowRunState {
  enum class Kind : std::uint8_t { Pending, Running, Paused, Completed, Failed, Cancelled };
  Kind kind = Kind::Pending;
  // Paused only: the digest of the resume token, why, and since when.
  std::string resume_token_hash;
  std::string reason;
  core::Timestamp paused_at{};

  static WorkflowRunState of(Kind kind) { return WorkflowRunState{kind, {}, {}, {}}; }
  static WorkflowRunState paused(std::string hash, std::string reason, core::Timestamp at) {
    return WorkflowRunState{Kind::Paused, std::move(hash), std::move(reason), at};
  }
  bool is(Kind k) const { return kind == k; }
  bool terminal() const { return kind == Kind::Completed || kind == Kind::Failed || kind == Kind::Cancelled; }
  // "pending", "running", "paused", "completed", "failed", "cancelled".
  std::string_view name() const;
};

std::optional<WorkflowRunState::Kind> run_state_kind_of(std::string_view name);

// One executed step.
struct StepResult {
  std::string step_name;
  std::string radur_id;
  std::string radur_name;
  std::string prompt;
  std::string output;
  std::uint64_t input_tokens = 0;
  std::uint64_t output_tokens = 0;
  std::uint64_t duration_ms = 0;
  std::optional<std::string> error;
  std::map<std::string, std::string> variables;
};

// A pause an operator asked for that the executor has not yet acted on.
struct PauseRequest {
  std::string reason;
  std::string resume_token_hash;
};

struct WorkflowRun {
  WorkflowRunId id;
  core::Uuid workflow_id;
  std::string workflow_name;
  std::string input;
  WorkflowRunState state;
  std::vector<StepResult> step_results;
  std::optional<std::uint64_t> current_step_index;
  std::uint64_t total_steps = 0;
  std::optional<std::string> output;
  std::optional<std::string> error;
  core::Timestamp started_at{};
  std::optional<core::Timestamp> completed_at;
  std::optional<PauseRequest> pause_request;
  std::optional<std::uint64_t> paused_step_index;
  std::map<std::string, std::string> paused_variables;
  std::optional<std::string> paused_current_input;
  std::optional<types::RadurId> owner_radur_id;

  // Drops the pause request and the resume snapshot; the state stays.
  void clear_pause_state();
};

// The step results as the row and the run views store them: a JSON array
// of {"step_name", "radur_id", "radur_name", "prompt", "output",
// "input_tokens", "output_tokens", "duration_ms", "error"?, "variables"?}.
Json step_results_to_json(const std::vector<StepResult>& results);
std::vector<StepResult> step_results_from_json(const Json& array);

// The stored row of a run, and the run a row reads back to (or why the row
// is refused).
memory::WorkflowRunRow workflow_run_to_row(const WorkflowRun& run);
std::expected<WorkflowRun, std::string> row_to_workflow_run(const memory::WorkflowRunRow& row);

// SHA-256 of a resume token, in lower-case hex.
std::string hash_resume_token(std::string_view token);

}  // namespace corvexa::kernel
