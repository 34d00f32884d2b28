// Run records: their names, stored rows and JSON views.

#include "kernel/workflow/workflow_run.h"

#include <array>

#include "core/digest.h"
#include "core/serde/json_value.h"

namespace corvexa::kernel {

namespace {

// The order must match WorkflowRunState::Kind: name() indexes by the enum value and
// run_state_kind_of casts the index back. Index 2 is "paused" and Kind::Paused is 2, so a new kind
// needs its name at the same position.
constexpr std::array<std::string_view, 6> kStateNames{"pending",   "running", "paused",
                                                      "completed", "failed",  "cancelled"};
// The table's state check admits no "cancelled": a cancelled run is stored
// as failed under this error text and read back as cancelled.
constexpr std::string_view kCancelledText = "workflow run cancelled";

std::string row_time(core::Timestamp t) { return core::format_rfc3339_offset(t); }

// For columns whose bad text is tolerated: row_to_workflow_run leaves the field empty on nullopt
// instead of refusing the row.
std::optional<Json> parse_outside(std::string_view text) {
  auto parsed = core::serde::parse_json_value(text);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

}  // namespace

std::string_view WorkflowRunState::name() const { return kStateNames[static_cast<std::size_t>(kind)]; }

// The match is exact and case-sensitive: "paused" is found, "Paused" gives nullopt.
std::optional<WorkflowRunState::Kind> run_state_kind_of(std::string_view name) {
  for (std::size_t i = 0; i < kStateNames.size(); ++i) {
    if (kStateNames[i] == name) return static_cast<WorkflowRunState::Kind>(i);
  }
  return std::nullopt;
}

// The snapshot fields have to go together with the request: workflow_run_to_row stores them
// whatever the state, so a value left here would be written to the row again.
void WorkflowRun::clear_pause_state() {
  pause_request.reset();
  paused_step_index.reset();
  paused_variables.clear();
  paused_current_input.reset();
}

Json step_results_to_json(const std::vector<StepResult>& results) {
  Json out = Json::array();
  for (const StepResult& r : results) {
    Json item = Json::object();
    item["step_name"] = r.step_name;
    item["radur_id"] = r.radur_id;
    item["radur_name"] = r.radur_name;
    item["prompt"] = r.prompt;
    item["output"] = r.output;
    item["input_tokens"] = r.input_tokens;
    item["output_tokens"] = r.output_tokens;
    item["duration_ms"] = r.duration_ms;
    // Left out when unset, as are empty variables below; step_results_from_json reads a missing
    // key back as the same empty value.
    if (r.error) item["error"] = *r.error;
    if (!r.variables.empty()) item["variables"] = r.variables;
    out.push_back(std::move(item));
  }
  return out;
}

// Lenient reader: anything but an array gives an empty list, items that are not objects are
// dropped, and a missing or mistyped field takes its default. The result can therefore be shorter
// than the array.
std::vector<StepResult> step_results_from_json(const Json& array) {
  std::vector<StepResult> out;
  if (!array.is_array()) return out;
  auto text = [](const Json& item, const char* key) {
    const auto found = item.find(key);
    return found != item.end() && found->is_string() ? found->get<std::string>() : std::string();
  };
  auto count = [](const Json& item, const char* key) -> std::uint64_t {
    const auto found = item.find(key);
    // Only unsigned integers count, so -5, 1.5 or "12" all read as 0.
    return found != item.end() && found->is_number_unsigned() ? found->get<std::uint64_t>() : 0;
  };
  for (const Json& item : array) {
    if (!item.is_object()) continue;
    StepResult r;
    r.step_name = text(item, "step_name");
    r.radur_id = text(item, "radur_id");
    r.radur_name = text(item, "radur_name");
    r.prompt = text(item, "prompt");
    r.output = text(item, "output");
    r.input_tokens = count(item, "input_tokens");
    r.output_tokens = count(item, "output_tokens");
    r.duration_ms = count(item, "duration_ms");
    if (const auto e = item.find("error"); e != item.end() && e->is_string()) r.error = e->get<std::string>();
    if (const auto v = item.find("variables"); v != item.end() && v->is_object()) {
      for (const auto& [k, value] : v->items()) {
        // Values that are not strings are dropped, since the map holds only strings.
        if (value.is_string()) r.variables.emplace(k, value.get<std::string>());
      }
    }
    out.push_back(std::move(r));
  }
  return out;
}

// Counterpart of row_to_workflow_run. The current step index and a pending pause request are not
// written, so a run read back from its row has neither.
memory::WorkflowRunRow workflow_run_to_row(const WorkflowRun& run) {
  memory::WorkflowRunRow row;
  row.id = run.id.to_string();
  row.workflow_id = run.workflow_id.to_string();
  row.workflow_name = run.workflow_name;
  row.state = std::string(run.state.name());
  row.error = run.error;
  // Replaces the state and error set just above. The run's own error text is not stored; the fixed
  // text is what marks the row as cancelled when it is read.
  if (run.state.is(WorkflowRunState::Kind::Cancelled)) {
    row.state = "failed";
    row.error = std::string(kCancelledText);
  }
  // The resume columns are filled for paused runs only, and resume_token holds the digest, not the
  // token itself.
  if (run.state.is(WorkflowRunState::Kind::Paused)) {
    row.resume_token = run.state.resume_token_hash;
    row.pause_reason = run.state.reason;
    row.paused_at = row_time(run.state.paused_at);
  }
  row.input = run.input;
  row.output = run.output;
  row.paused_step_index = run.paused_step_index ? std::optional<std::int64_t>(*run.paused_step_index) : std::nullopt;
  // An empty map leaves the column unset, which reads back as an empty map.
  if (!run.paused_variables.empty()) row.paused_variables = Json(run.paused_variables).dump();
  row.paused_current_input = run.paused_current_input;
  row.step_results = step_results_to_json(run.step_results).dump();
  row.total_steps = static_cast<std::int64_t>(run.total_steps);
  row.started_at = row_time(run.started_at);
  if (run.completed_at) row.completed_at = row_time(*run.completed_at);
  // The run keeps no creation time of its own, so the start time serves for both columns.
  row.created_at = row.started_at;
  if (run.owner_radur_id) row.owner_radur_id = run.owner_radur_id->to_string();
  return row;
}

// Ids, state, the token of a paused run, started_at and a present completed_at must be valid, or
// the row is refused with a reason. Step results, paused variables, paused_at and the owner fall
// back to a default or stay unset.
std::expected<WorkflowRun, std::string> row_to_workflow_run(const memory::WorkflowRunRow& row) {
  WorkflowRun run;
  auto id = core::Uuid::parse(row.id);
  if (!id) return std::unexpected("invalid run id '" + row.id + "': " + id.error().display());
  run.id = *id;
  auto workflow = core::Uuid::parse(row.workflow_id);
  if (!workflow) return std::unexpected("invalid workflow_id '" + row.workflow_id + "': " + workflow.error().display());
  run.workflow_id = *workflow;
  const auto kind = run_state_kind_of(row.state);
  // "cancelled" is a name run_state_kind_of knows, but workflow_run_to_row never stores it, so a
  // row carrying it is refused like an unknown state.
  if (!kind || *kind == WorkflowRunState::Kind::Cancelled) {
    return std::unexpected("unknown workflow run state: " + row.state);
  }
  run.state = WorkflowRunState::of(*kind);
  run.error = row.error;
  // Compares the whole text, so a run that failed with any other error stays Failed. The error
  // field keeps the marker text.
  if (*kind == WorkflowRunState::Kind::Failed && row.error == kCancelledText) {
    run.state = WorkflowRunState::of(WorkflowRunState::Kind::Cancelled);
  }
  if (*kind == WorkflowRunState::Kind::Paused) {
    if (!row.resume_token) return std::unexpected("run '" + row.id + "' has state=paused but no resume_token in the store");
    // A SHA-256 digest is 32 bytes, or 64 hex characters, so any other length cannot come from
    // hash_resume_token. Only the length is checked here.
    if (row.resume_token->size() != 64) {
      return std::unexpected("run '" + row.id + "' has a legacy plaintext resume_token (len=" +
                             std::to_string(row.resume_token->size()) +
                             ") that cannot be used after the at-rest hashing migration; the run must be re-paused");
    }
    // With paused_at missing or unreadable, the pause counts from the moment of loading.
    core::Timestamp at = core::now_utc();
    if (row.paused_at) {
      if (auto parsed = core::parse_rfc3339(*row.paused_at)) at = *parsed;
    }
    // Replaces the bare Paused state set earlier, which had no hash, reason or time.
    run.state = WorkflowRunState::paused(*row.resume_token, row.pause_reason.value_or("unknown"), at);
  }
  auto started = core::parse_rfc3339(row.started_at);
  if (!started) return std::unexpected("invalid started_at '" + row.started_at + "': " + started.error().display());
  run.started_at = *started;
  if (row.completed_at) {
    auto completed = core::parse_rfc3339(*row.completed_at);
    if (!completed) {
      return std::unexpected("invalid completed_at '" + *row.completed_at + "': " + completed.error().display());
    }
    run.completed_at = *completed;
  }
  if (auto results = parse_outside(row.step_results); results && results->is_array()) {
    run.step_results = step_results_from_json(*results);
  }
  if (row.paused_variables) {
    if (auto vars = parse_outside(*row.paused_variables); vars && vars->is_object()) {
      for (const auto& [k, v] : vars->items()) {
        // Variables that are not strings are skipped; the others are still restored.
        if (v.is_string()) run.paused_variables.emplace(k, v.get<std::string>());
      }
    }
  }
  run.workflow_name = row.workflow_name;
  run.input = row.input;
  run.output = row.output;
  run.paused_current_input = row.paused_current_input;
  // A negative index is dropped, because casting -1 to an unsigned 64-bit value would give
  // 18446744073709551615. A negative total_steps becomes 0 below for the same reason.
  if (row.paused_step_index && *row.paused_step_index >= 0) {
    run.paused_step_index = static_cast<std::uint64_t>(*row.paused_step_index);
  }
  run.total_steps = row.total_steps < 0 ? 0 : static_cast<std::uint64_t>(row.total_steps);
  if (row.owner_radur_id) {
    if (auto owner = types::RadurId::parse(*row.owner_radur_id)) run.owner_radur_id = *owner;
  }
  return run;
}

// No salt goes in, so the same token always gives the same digest and can be compared with the
// stored one. The 64 characters it returns are what row_to_workflow_run expects.
std::string hash_resume_token(std::string_view token) { return core::sha256_hex(token); }

}  // namespace corvexa::kernel
