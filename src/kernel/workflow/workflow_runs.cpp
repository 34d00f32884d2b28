// The engine's run table: creation, lookup, cancellation, pauses and their
// resumption, eviction, and the runs' rows in the store.

#include <fmt/format.h>

#include <algorithm>
#include <condition_variable>

#include "core/digest.h"
#include "core/fs_capped.h"
#include "core/log.h"
#include "core/random.h"
#include "core/text.h"
#include "kernel/workflow/workflow_engine.h"
#include "kernel/workflow/workflow_run_document.h"

namespace corvexa::kernel {

using core::log::Level;
using Kind = WorkflowRunState::Kind;

namespace {

// States whose write is followed by a WAL checkpoint in upsert_run_to_store and persist_runs.
// Pending, Running and Cancelled do not ask for one.
bool checkpoint_state(const WorkflowRunState& state) {
  return state.is(Kind::Paused) || state.is(Kind::Completed) || state.is(Kind::Failed);
}

// The names "a" and "b" become "`a`, `b`"; an empty list gives an empty string.
std::string quote_list(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& name : names) {
    if (!out.empty()) out += ", ";
    out += "`" + name + "`";
  }
  return out;
}

// Callers pass the token through hash_resume_token before storing it, so the run record holds the
// hash and not the token.
std::string new_resume_token() { return core::Uuid::new_v4().to_string(); }

}  // namespace

// Inside this member, Kind means ResumeRunError::Kind, not the file-level alias for the run
// state's kind. What detail holds depends on the kind: the state name for NotPaused, the
// underlying error for ExecutionFailed.
std::string ResumeRunError::display() const {
  const std::string id = run.to_string();
  switch (kind) {
    case Kind::NotFound:
      return "Workflow run not found: " + id;
    case Kind::NotPaused:
      return fmt::format("Cannot resume workflow run {}: state is {}, expected Paused", id, detail);
    case Kind::TokenMismatch:
      return fmt::format("Resume token mismatch for run {}: presented token does not match stored hash", id);
    case Kind::DagNotSupported:
      return fmt::format("Resuming a DAG workflow run {} is not yet supported", id);
    // Leaves the switch for the shared return below, so the function ends in a return without
    // needing a default case.
    case Kind::ExecutionFailed:
      break;
  }
  return fmt::format("Resume of run {} failed: {}", id, detail);
}

// Builds one message from up to three groups of skill names, each with its own remedy, joined by
// "; " in the order they are tested. An agent without a name is shown by its id alone.
std::string format_required_skill_error(std::string_view step, std::string_view radur_name,
                                        const types::RadurId& radur, const SkillGateOutcome& outcome) {
  const std::string label =
      radur_name.empty() ? radur.to_string() : fmt::format("'{}' ({})", radur_name, radur.to_string());
  // Disabled skills make the per-skill remedies pointless, so this case returns early. The names
  // come from not_declared alone here; the other two lists are not read.
  if (outcome.skills_disabled) {
    return fmt::format("Workflow step '{}' requires skills {}, but agent {} has skills disabled (`skills_disabled = "
                       "true` in its radur.toml) — no skill requirement can be met until that is turned off",
                       step, quote_list(outcome.not_declared), label);
  }
  std::vector<std::string> clauses;
  if (!outcome.not_declared.empty()) {
    clauses.push_back(fmt::format("not declared by the agent: {} (add them to `skills` in the agent's radur.toml, "
                                  "or empty that list — `skills = []` grants every loaded skill; `[\"*\"]` is NOT a "
                                  "wildcard for skills and grants none)",
                                  quote_list(outcome.not_declared)));
  }
  if (!outcome.declared_not_loaded.empty()) {
    clauses.push_back(fmt::format("declared by the agent but not loaded: {} (install the skill, then reload the "
                                  "registry via POST /api/skills/reload)",
                                  quote_list(outcome.declared_not_loaded)));
  }
  if (!outcome.not_loaded.empty()) {
    clauses.push_back(fmt::format("no skill by that name is loaded on this instance: {} (check the spelling — "
                                  "`corvexa skill list` shows the loaded names)",
                                  quote_list(outcome.not_loaded)));
  }
  return fmt::format("Workflow step '{}' requires skills that agent {} cannot use: {}", step, label,
                     fmt::join(clauses, "; "));
}

// The wording follows how the step refers to its agent, since an id, a name and a type each fail
// for different reasons. Type leaves the switch and uses the final return.
std::string format_missing_radur_error(const WorkflowStep& step) {
  switch (step.radur.kind) {
    case StepRadur::Kind::Id:
      return fmt::format("Registry agent with id '{}' not found for workflow step '{}' (referenced by id; check the "
                         "agent exists and the id is well-formed)",
                         step.radur.value, step.name);
    case StepRadur::Kind::Name:
      return fmt::format("Registry agent '{}' not found for workflow step '{}' (referenced by name; ensure the "
                         "agent is registered in the kernel)",
                         step.radur.value, step.name);
    case StepRadur::Kind::Type:
      break;
  }
  return fmt::format("Radur type '{}' could not be resolved for workflow step '{}' (referenced by type; no "
                     "registered agent is named '{}' and no spawnable template of that name was loaded — the daemon "
                     "log carries the specific missing / unreadable / malformed / name-mismatch reason)",
                     step.radur.value, step.name, step.radur.value);
}

// Only takes over the options. Runs enter the table later, through migrate_from_json followed by
// load_runs; the migration writes to the store and not to the table, so it has to come first.
WorkflowEngine::WorkflowEngine(Options options)
    : workflows_dir_(std::move(options.workflows_dir)),
      persist_path_(std::move(options.persist_path)),
      store_(std::move(options.store)),
      default_total_timeout_secs_(options.default_total_timeout_secs) {}

WorkflowEngine::~WorkflowEngine() {
  std::unordered_map<WorkflowRunId, std::jthread> watchdogs;
  {
    std::lock_guard lock(runs_mutex_);
    // The threads are taken out under the lock but joined after it is released. A watchdog locks
    // runs_mutex_ itself once its wait ends, so joining while holding the mutex could deadlock.
    watchdogs.swap(watchdogs_);
  }
  // Each watchdog waits on its stop token; destroying it stops and joins it.
}

void WorkflowEngine::mark_run_failed(const WorkflowRunId& id, const std::string& error) {
  // During shutdown, steps fail because the daemon is going away. Returning here leaves the run
  // paused as drain_on_shutdown set it instead of recording such an error as its outcome.
  if (draining_) return;
  with_run(id, [&](WorkflowRun& run) {
    // A step that was stopped by a cancellation also ends in an error; the check keeps Cancelled
    // from turning into Failed.
    if (run.state.is(Kind::Cancelled)) return;
    run.state = WorkflowRunState::of(Kind::Failed);
    run.current_step_index.reset();
    run.error = error;
    run.completed_at = core::now_utc();
  });
}

// The result answers one question, whether the run had been cancelled. While draining it is still
// true although the run is left as it was, so true does not prove that the state is Completed.
bool WorkflowEngine::complete_run_unless_cancelled(const WorkflowRunId& id, const std::string& output) {
  bool completed = true;
  with_run(id, [&](WorkflowRun& run) {
    if (run.state.is(Kind::Cancelled)) {
      completed = false;
      return;
    }
    if (draining_) return;
    run.state = WorkflowRunState::of(Kind::Completed);
    run.output = output;
    run.completed_at = core::now_utc();
    run.clear_pause_state();
  });
  return completed;
}

// An unknown or evicted id counts as not cancelled.
bool WorkflowEngine::run_is_cancelled(const WorkflowRunId& id) const {
  std::lock_guard lock(runs_mutex_);
  const auto found = runs_.find(id);
  return found != runs_.end() && found->second.state.is(Kind::Cancelled);
}

void WorkflowEngine::append_result(const WorkflowRunId& id, StepResult result) {
  with_run(id, [&](WorkflowRun& run) { run.step_results.push_back(std::move(result)); });
}

// Copies names and outputs while holding the lock, so the caller can work on them while further
// results are appended. The order is that of append_result; an unknown id gives an empty list.
std::vector<PriorStep> WorkflowEngine::prior_steps(const WorkflowRunId& id) const {
  std::vector<PriorStep> out;
  std::lock_guard lock(runs_mutex_);
  const auto found = runs_.find(id);
  if (found == runs_.end()) return out;
  for (const StepResult& r : found->second.step_results) out.push_back({r.step_name, r.output});
  return out;
}

// Creates the signal when there is none, which is the case for runs that load_runs brought back
// and for runs whose signal cleanup_terminal_pause_state erased. The returned token keeps working
// after the entry is erased, because it shares ownership of the stop state.
std::stop_token WorkflowEngine::cancel_token(const WorkflowRunId& id) {
  std::lock_guard lock(runs_mutex_);
  auto& signal = signals_[id];
  if (!signal) signal = std::make_shared<RunSignal>();
  return signal->cancel.get_token();
}

// Returns nullopt for an unknown workflow, before anything is stored. Otherwise the run is written
// to the store first, then entered in the table together with a fresh cancel signal.
std::optional<WorkflowRunId> WorkflowEngine::create_run_owned(const core::Uuid& workflow_id, std::string input,
                                                              std::optional<types::RadurId> owner) {
  auto workflow = get_workflow(workflow_id);
  if (!workflow) return std::nullopt;
  WorkflowRun run;
  run.id = core::Uuid::new_v4();
  run.workflow_id = workflow_id;
  run.workflow_name = workflow->name;
  run.input = std::move(input);
  run.total_steps = workflow->steps.size();
  run.started_at = core::now_utc();
  run.owner_radur_id = owner;
  // Must come before the move into the table below, which empties the local run; the id is copied
  // out for the same reason.
  upsert_run_to_store(run);
  const WorkflowRunId id = run.id;
  {
    std::lock_guard lock(runs_mutex_);
    runs_.insert_or_assign(id, std::move(run));
    signals_.insert_or_assign(id, std::make_shared<RunSignal>());
  }
  // Called after the block above has released runs_mutex_, because eviction locks it again.
  evict_terminal_runs_over_cap();
  return id;
}

// Returns a copy, so the caller sees a snapshot that later changes to the run do not reach.
std::optional<WorkflowRun> WorkflowEngine::get_run(const WorkflowRunId& id) const {
  std::lock_guard lock(runs_mutex_);
  const auto found = runs_.find(id);
  if (found == runs_.end()) return std::nullopt;
  return found->second;
}

std::vector<WorkflowRun> WorkflowEngine::list_runs(std::optional<Kind> state) const {
  std::vector<WorkflowRun> out;
  {
    std::lock_guard lock(runs_mutex_);
    for (const auto& [id, run] : runs_) {
      if (!state || run.state.is(*state)) out.push_back(run);
    }
  }
  // Newest start first. The sort runs on the copies, outside the lock; runs with equal start times
  // come in no particular order.
  std::ranges::sort(out, [](const WorkflowRun& a, const WorkflowRun& b) { return a.started_at > b.started_at; });
  return out;
}

// Ends a run whose caller gave up on it. It acts on Pending and Running only: a paused, finished
// or unknown run gives false and is left alone.
bool WorkflowEngine::fail_running_run(const WorkflowRunId& id, const std::string& error) {
  std::shared_ptr<RunSignal> signal;
  {
    std::lock_guard lock(runs_mutex_);
    const auto found = runs_.find(id);
    if (found == runs_.end()) return false;
    WorkflowRun& run = found->second;
    if (!run.state.is(Kind::Pending) && !run.state.is(Kind::Running)) return false;
    run.state = WorkflowRunState::of(Kind::Failed);
    run.current_step_index.reset();
    run.error = error;
    run.completed_at = core::now_utc();
    run.pause_request.reset();
    // Takes shared ownership, because cleanup_terminal_pause_state below erases the table's entry.
    if (const auto s = signals_.find(id); s != signals_.end()) signal = s->second;
  }
  // request_stop runs registered stop callbacks on this thread, so it is called without
  // runs_mutex_; a callback that needed the mutex would otherwise block.
  if (signal) signal->cancel.request_stop();
  // Goes before the store write so that the row is saved without leftover pause fields.
  cleanup_terminal_pause_state(id);
  if (auto run = get_run(id)) upsert_run_to_store(*run);
  persist_runs();
  core::log::event(Level::Warn, "Workflow run abandoned by its caller and marked failed",
                   {{"run_id", id.to_string()}, {"error", error}});
  return true;
}

// Does nothing unless the run has reached a terminal state, so it can be called after an attempted
// transition that may not have taken place. It leaves watchdogs_ alone; stopping the timer is the
// caller's part.
void WorkflowEngine::cleanup_terminal_pause_state(const WorkflowRunId& id) {
  std::lock_guard lock(runs_mutex_);
  const auto found = runs_.find(id);
  if (found == runs_.end() || !found->second.state.terminal()) return;
  found->second.current_step_index.reset();
  found->second.clear_pause_state();
  signals_.erase(id);
}

// Brings the table back towards kRunRetentionCap by dropping terminal runs from memory and store.
// Runs still pending, running or paused are never chosen, so the table may stay above the cap.
void WorkflowEngine::evict_terminal_runs_over_cap() {
  std::vector<std::pair<core::Timestamp, WorkflowRunId>> finished;
  std::size_t excess = 0;
  {
    std::lock_guard lock(runs_mutex_);
    if (runs_.size() <= kRunRetentionCap) return;
    for (const auto& [id, run] : runs_) {
      if (run.state.terminal()) finished.emplace_back(run.started_at, id);
    }
    excess = runs_.size() - kRunRetentionCap;
  }
  // Oldest start time first; the completion time plays no part.
  std::ranges::stable_sort(finished, {}, &std::pair<core::Timestamp, WorkflowRunId>::first);
  // Both bounds matter: with three runs over the cap and two of them finished, the two go and the
  // table stays one above it.
  for (std::size_t i = 0; i < finished.size() && i < excess; ++i) {
    const WorkflowRunId& id = finished[i].second;
    // Declared outside the locked block, so the thread is stopped and joined at the end of the
    // iteration, when runs_mutex_ is free.
    std::jthread watchdog;
    {
      std::lock_guard lock(runs_mutex_);
      runs_.erase(id);
      signals_.erase(id);
      if (auto w = watchdogs_.find(id); w != watchdogs_.end()) {
        watchdog = std::move(w->second);
        watchdogs_.erase(w);
      }
    }
    if (store_) {
      // A failed delete is only logged. The row then survives, and the next load_runs brings the
      // run back and puts it through eviction again.
      if (auto deleted = store_->delete_run(id.to_string()); !deleted) {
        core::log::event(Level::Warn, "SQLite delete of evicted workflow run failed",
                         {{"run_id", id.to_string()}, {"error", deleted.error().display()}});
      }
    }
    core::log::event(Level::Debug, "Evicted old workflow run", {{"run_id", id.to_string()}});
  }
}

// Works from any state that is not terminal, Paused included. A second cancellation, or one that
// arrives after the run has finished, gets an error naming the present state.
std::expected<void, std::string> WorkflowEngine::cancel_run(const WorkflowRunId& id) {
  std::shared_ptr<RunSignal> signal;
  // Lives until the function returns, so a pending operator timeout is stopped and joined after
  // the lock below is gone.
  std::jthread watchdog;
  std::optional<WorkflowRun> stored;
  {
    std::lock_guard lock(runs_mutex_);
    const auto found = runs_.find(id);
    if (found == runs_.end()) return std::unexpected("Workflow run not found: " + id.to_string());
    WorkflowRun& run = found->second;
    if (run.state.terminal()) {
      return std::unexpected(fmt::format("workflow run {} is already {}", id.to_string(), run.state.name()));
    }
    // The state changes before the stop is requested. A step that wakes on the token and reports
    // an error then finds Cancelled, and mark_run_failed leaves it in place.
    run.state = WorkflowRunState::of(Kind::Cancelled);
    run.completed_at = core::now_utc();
    run.clear_pause_state();
    // The copy made under the lock is what gets written later, so the row shows the cancellation
    // whatever happens to the table entry meanwhile.
    stored = run;
    if (const auto s = signals_.find(id); s != signals_.end()) signal = s->second;
    if (auto w = watchdogs_.find(id); w != watchdogs_.end()) {
      watchdog = std::move(w->second);
      watchdogs_.erase(w);
    }
  }
  if (signal) signal->cancel.request_stop();
  upsert_run_to_store(*stored);
  core::log::event(Level::Info, "Workflow run cancelled", {{"run_id", id.to_string()}});
  return {};
}

// Records the wish to pause and leaves the state as it is. The plain token goes out in the ticket
// while the run keeps its hash, so it cannot be looked up again later. A second request made
// before the run pauses replaces the first hash, and the earlier ticket stops matching.
std::expected<PauseTicket, std::string> WorkflowEngine::request_pause(const WorkflowRunId& id, std::string reason) {
  const std::string token = new_resume_token();
  std::lock_guard lock(runs_mutex_);
  const auto found = runs_.find(id);
  if (found == runs_.end()) return std::unexpected(std::string("Workflow run not found"));
  WorkflowRun& run = found->second;
  if (!run.state.is(Kind::Running) && !run.state.is(Kind::Pending)) {
    return std::unexpected(fmt::format("workflow run is not running (state: {})", run.state.name()));
  }
  run.pause_request = PauseRequest{std::move(reason), hash_resume_token(token)};
  return PauseTicket{token};
}

// Resumes a paused run with the token from its ticket and drives it on the calling thread,
// returning when execute_run does. Refusals are tested in a fixed order: unknown run, workflow
// with dependencies, then state and token. A run of a dependency workflow therefore gets
// DagNotSupported whether or not it is paused.
std::expected<std::string, ResumeRunError> WorkflowEngine::resume_run(const WorkflowRunId& id, std::string_view token,
                                                                      const StepCallbacks& callbacks) {
  const std::string presented = hash_resume_token(token);
  auto refusal = [&](ResumeRunError::Kind kind, std::string detail = {}) {
    return std::unexpected(ResumeRunError{kind, id, std::move(detail)});
  };
  auto run = get_run(id);
  if (!run) return refusal(ResumeRunError::Kind::NotFound);
  const auto workflow = get_workflow(run->workflow_id);
  if (workflow && workflow->has_dependencies()) return refusal(ResumeRunError::Kind::DagNotSupported);
  bool resumed = false;
  std::string state_name;
  bool mismatch = false;
  // State check, token check and the switch to Running share one callback. Split apart, two
  // callers with the same token could both see Paused and both execute the remaining steps.
  with_run(id, [&](WorkflowRun& r) {
    state_name = std::string(r.state.name());
    if (!r.state.is(Kind::Paused)) return;
    // Compares hash with hash, since the plain token was not kept. A mismatch leaves the run
    // paused, so the right token can still be presented.
    if (!core::constant_time_equals(presented, r.state.resume_token_hash)) {
      mismatch = true;
      return;
    }
    r.state = WorkflowRunState::of(Kind::Running);
    resumed = true;
  });
  if (mismatch) return refusal(ResumeRunError::Kind::TokenMismatch);
  if (!resumed) return refusal(ResumeRunError::Kind::NotPaused, state_name);
  // Tested only after the token was accepted, so a caller with a wrong token cannot turn the run
  // into a failed one.
  if (!workflow) {
    mark_run_failed(id, "Workflow definition not found");
    return refusal(ResumeRunError::Kind::ExecutionFailed, "Workflow definition not found");
  }
  // Called for its side effect: a run reloaded from the store has no signal yet, and without one
  // cancel_run would have nothing to stop.
  cancel_token(id);
  auto result = execute_run(id, callbacks);
  if (!result) return refusal(ResumeRunError::Kind::ExecutionFailed, result.error());
  return std::move(*result);
}

// Describes the operator step a run is waiting at, or gives nullopt when the run is not paused or
// the pause belongs to another kind of step, which hitl_pause_spec decides from the step's mode.
std::optional<OperatorPause> WorkflowEngine::inspect_operator_pause(const WorkflowRunId& id) const {
  auto run = get_run(id);
  if (!run || !run->state.is(Kind::Paused) || !run->paused_step_index || *run->paused_step_index == 0) {
    return std::nullopt;
  }
  auto workflow = get_workflow(run->workflow_id);
  // paused_step_index is one past the step that paused: 3 means steps[2]. Zero was refused above
  // because the subtraction would wrap around.
  const std::uint64_t index = *run->paused_step_index - 1;
  // The definition is looked up afresh and may have fewer steps than when the run paused, hence
  // the range check.
  if (!workflow || index >= workflow->steps.size()) return std::nullopt;
  const WorkflowStep& step = workflow->steps[index];
  auto spec = hitl_pause_spec(step.mode);
  if (!spec) return std::nullopt;
  return OperatorPause{id, run->workflow_name, step.name, index, std::move(*spec), run->state.reason,
                       run->state.paused_at};
}

// Newest start first, as list_runs sorts them. Each run is looked up again, so one that has left
// Paused since the listing drops out.
std::vector<OperatorPause> WorkflowEngine::pending_operator_pauses() const {
  std::vector<OperatorPause> out;
  for (const WorkflowRun& run : list_runs(Kind::Paused)) {
    if (auto pause = inspect_operator_pause(run.id)) out.push_back(std::move(*pause));
  }
  return out;
}

// Applies an operator's decision to a paused run. All checks come before the first change, so a
// refused action leaves both the run and its timeout running as they were.
std::expected<void, std::string> WorkflowEngine::resolve_operator_step(const WorkflowRunId& id,
                                                                       OperatorOutcome outcome) {
  auto run = get_run(id);
  if (!run || !run->state.is(Kind::Paused)) return std::unexpected(std::string("not paused"));
  auto pause = inspect_operator_pause(id);
  if (!pause) return std::unexpected(std::string("not an operator-step pause"));
  bool allowed = false;
  // Compares kinds only; the contents of the action are not matched against the step's
  // specification.
  for (const auto& action : pause->spec.actions) allowed = allowed || action.kind() == outcome.action.kind();
  if (!allowed) {
    return std::unexpected(fmt::format("operator action {} is not authorised at step '{}' (allowed: {})",
                                       outcome.action.diagnostic(), pause->step_name,
                                       actions_diagnostic(pause->spec.actions)));
  }
  if (outcome.action.needs_payload() && !outcome.payload) {
    return std::unexpected(fmt::format("operator action {} requires a payload", outcome.action.diagnostic()));
  }
  if (std::holds_alternative<OperatorAction::Reject>(outcome.action.value)) {
    // Stopped and joined before the state changes, so the timeout cannot settle the same pause
    // alongside the operator.
    stop_watchdog(id);
    with_run(id, [&](WorkflowRun& r) {
      r.state = WorkflowRunState::of(Kind::Failed);
      r.error = "operator step rejected by operator";
      r.completed_at = core::now_utc();
    });
    cleanup_terminal_pause_state(id);
    if (auto stored = get_run(id)) upsert_run_to_store(*stored);
    return {};
  }
  // Approve passes the input saved at the pause through unchanged, or an empty text if none was
  // saved. Other actions use the payload, and the dereference relies on needs_payload() being true
  // for each of them, as the check above tests it.
  std::string text = std::holds_alternative<OperatorAction::Approve>(outcome.action.value)
                         ? run->paused_current_input.value_or("")
                         : *outcome.payload;
  stop_watchdog(id);
  resume_after_operator(id, std::move(text));
  return {};
}

// Continues a run with the text that the operator step yields. Reached from resolve_operator_step
// and, when a timeout approves, from the watchdog's thread.
void WorkflowEngine::resume_after_operator(const WorkflowRunId& id, std::string text) {
  // Read while the run is still Paused; after the switch to Running, inspect_operator_pause would
  // return nullopt and the step's output variable would be lost.
  auto pause = inspect_operator_pause(id);
  auto workflow = pause ? get_workflow(get_run(id)->workflow_id) : std::nullopt;
  const std::optional<std::string> output_var =
      workflow ? workflow->steps[pause->step_index].output_var : std::nullopt;
  bool resumed = false;
  with_run(id, [&](WorkflowRun& r) {
    if (!r.state.is(Kind::Paused)) return;
    // The text becomes the input of what follows and, if the step names an output variable, its
    // value too.
    r.paused_current_input = text;
    if (output_var) r.paused_variables[*output_var] = text;
    r.pause_request.reset();
    r.state = WorkflowRunState::of(Kind::Running);
    resumed = true;
  });
  // Someone else settled the pause first, so this call must not start a second execution.
  if (!resumed) return;
  if (auto stored = get_run(id)) upsert_run_to_store(*stored);
  std::optional<StepCallbacks> driver;
  Spawner spawner;
  {
    // Copies both callables so that the spawner is invoked without wiring_mutex_ held.
    std::lock_guard lock(wiring_mutex_);
    driver = resume_driver_;
    spawner = spawner_;
  }
  if (!driver || !spawner) {
    core::log::event(Level::Warn,
                     "Operator timeout=approve elapsed but no resume driver installed — run left Paused (cannot "
                     "drive downstream steps without kernel closures)",
                     {{"run_id", id.to_string()}});
    return;
  }
  // Makes sure a signal exists before the task starts, so a cancellation can reach it from the
  // beginning.
  cancel_token(id);
  // The task captures this, so the engine has to outlive it. The result is dropped because no
  // caller waits for it.
  spawner([this, id, callbacks = std::move(*driver)] { (void)execute_run(id, callbacks); });
}

// Starts the timer thread for an operator pause. After the wait, capped at kTimeoutCeilingSecs, it
// either fails the run or resumes it with its saved input, depending on the action.
void WorkflowEngine::start_watchdog(const WorkflowRunId& id, std::uint64_t timeout_secs,
                                    OperatorTimeoutAction action) {
  const auto wait = std::chrono::seconds(std::min(timeout_secs, kTimeoutCeilingSecs));
  std::jthread thread([this, id, wait, action](std::stop_token stop) {
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    // The predicate is never true, so wait_for returns false after a timeout and after a stop
    // alike; stop_requested() is what tells them apart. Spurious wakeups simply go on waiting.
    if (cv.wait_for(lock, stop, wait, [] { return false; }) || stop.stop_requested()) {
      core::log::event(Level::Debug, "Operator timeout watchdog cancelled — resolved in time",
                       {{"run_id", id.to_string()}});
      return;
    }
    lock.unlock();
    {
      // The watchdog ends itself: it leaves the table without joining.
      std::lock_guard table(runs_mutex_);
      if (auto w = watchdogs_.find(id); w != watchdogs_.end()) {
        w->second.detach();
        watchdogs_.erase(w);
      }
    }
    // An operator or a cancellation may have settled the run between the end of the wait and this
    // point.
    auto run = get_run(id);
    if (!run || !run->state.is(Kind::Paused)) {
      core::log::event(Level::Info, "Operator timeout fired but run no longer paused — skipping",
                       {{"run_id", id.to_string()}});
      return;
    }
    core::log::event(Level::Info, "Operator timeout elapsed — applying timeout_action",
                     {{"run_id", id.to_string()}, {"action", std::string(timeout_action_name(action))}});
    // Reject and Fail both end in Failed and differ only in the error text. What remains goes on
    // to resume_after_operator as an approval.
    if (action == OperatorTimeoutAction::Reject || action == OperatorTimeoutAction::Fail) {
      const std::string error = action == OperatorTimeoutAction::Reject ? "operator step rejected: timeout elapsed"
                                                                        : "operator step failed: timeout elapsed";
      with_run(id, [&](WorkflowRun& r) {
        // Checked again inside the callback, since the state may have changed after the snapshot
        // above was taken.
        if (!r.state.is(Kind::Paused)) return;
        r.state = WorkflowRunState::of(Kind::Failed);
        r.error = error;
        r.completed_at = core::now_utc();
      });
      // Has no effect if the callback found the run already resumed, because the state is then not
      // terminal.
      cleanup_terminal_pause_state(id);
      if (auto stored = get_run(id)) upsert_run_to_store(*stored);
      return;
    }
    resume_after_operator(id, run->paused_current_input.value_or(""));
  });
  std::lock_guard lock(runs_mutex_);
  watchdogs_.insert_or_assign(id, std::move(thread));
}

// Does nothing for a run without a watchdog. Otherwise it blocks until the thread has ended, and
// as it locks runs_mutex_ itself, callers must not hold it. Joining under the lock could deadlock
// with a watchdog waiting for that mutex.
void WorkflowEngine::stop_watchdog(const WorkflowRunId& id) {
  std::jthread watchdog;
  std::lock_guard lock(runs_mutex_);
  if (auto w = watchdogs_.find(id); w != watchdogs_.end()) {
    watchdog = std::move(w->second);
    watchdogs_.erase(w);
  }
  // `watchdog` is declared first, so it is stopped and joined after the lock
  // is released.
}

// Writes one run through to the store. Failures are logged and not returned, so callers go on with
// the state in memory.
void WorkflowEngine::upsert_run_to_store(const WorkflowRun& run) {
  if (!store_) return;
  if (auto written = store_->upsert_run(workflow_run_to_row(run)); !written) {
    core::log::event(Level::Warn, "Immediate SQLite upsert failed",
                     {{"run_id", run.id.to_string()}, {"error", written.error().display()}});
  }
  if (checkpoint_state(run.state)) {
    if (auto checkpointed = store_->wal_checkpoint(); !checkpointed) {
      core::log::event(Level::Warn, "WAL checkpoint after terminal upsert failed: " + checkpointed.error().display());
    }
  }
}

// Writes the whole table from a copy, so the lock is not held during database work. One failed row
// does not stop the others, and a single checkpoint at the end serves them all.
void WorkflowEngine::persist_runs() {
  if (!store_) return;
  std::vector<WorkflowRun> runs;
  {
    std::lock_guard lock(runs_mutex_);
    for (const auto& [id, run] : runs_) runs.push_back(run);
  }
  bool checkpoint = false;
  for (const WorkflowRun& run : runs) {
    if (auto written = store_->upsert_run(workflow_run_to_row(run)); !written) {
      core::log::event(Level::Warn, "Failed to persist workflow run to SQLite",
                       {{"run_id", run.id.to_string()}, {"error", written.error().display()}});
    }
    checkpoint = checkpoint || checkpoint_state(run.state);
  }
  if (checkpoint) {
    if (auto done = store_->wal_checkpoint(); !done) {
      core::log::event(Level::Warn, "WAL checkpoint after workflow persist failed: " + done.error().display());
    }
  }
  core::log::event(Level::Debug, "Persisted workflow runs to SQLite");
}

// Moves runs from the JSON file into the store and returns how many were written. It must run
// before anything else adds rows, because a table that is not empty makes it skip the file.
std::expected<std::size_t, std::string> WorkflowEngine::migrate_from_json() {
  if (!store_ || !persist_path_) return 0;
  const std::filesystem::path& path = *persist_path_;
  std::error_code ec;
  // With an error code passed, a failed lookup also yields false and is treated like an absent
  // file.
  if (!std::filesystem::exists(path, ec)) return 0;
  auto existing = store_->count_runs();
  if (!existing) return std::unexpected("count_runs during migration: " + existing.error().display());
  if (*existing != 0) {
    core::log::event(Level::Debug, "SQLite workflow_runs already populated, skipping JSON migration",
                     {{"existing", *existing}});
    return 0;
  }
  auto text = core::read_file_capped(path, kMaxLegacyRunFileBytes);
  if (!text) return std::unexpected(fmt::format("Failed to read {}: {}", path.string(), text.error().display()));
  const std::string_view trimmed = core::trim_white_space(*text);
  // An empty file or a bare "[]" counts as nothing to do and is left under its name. Variants such
  // as "[ ]" are parsed and caught by the empty() check below.
  if (trimmed.empty() || trimmed == "[]") return 0;
  auto runs = workflow_runs_from_document(trimmed);
  if (!runs) return std::unexpected(fmt::format("Failed to parse {}: {}", path.string(), runs.error()));
  if (runs->empty()) return 0;
  if (runs->size() > kMaxLegacyRunCount) {
    return std::unexpected(fmt::format("Failed to parse {}: {} runs, more than the {} a migration takes",
                                       path.string(), runs->size(), kMaxLegacyRunCount));
  }
  std::vector<memory::WorkflowRunRow> rows;
  rows.reserve(runs->size());
  for (const WorkflowRun& run : *runs) rows.push_back(workflow_run_to_row(run));
  // All runs were parsed and converted before this one bulk write, so a malformed file puts no
  // rows in the table.
  auto written = store_->bulk_upsert_runs(rows);
  if (!written) return std::unexpected("bulk_upsert_runs during migration: " + written.error().display());
  std::filesystem::path backup = path;
  // "workflow_runs.json" becomes "workflow_runs.json.bak". The rename waits for a successful
  // write, so after a failure the file is still there for the next attempt.
  backup.replace_extension(".json.bak");
  std::filesystem::rename(path, backup, ec);
  if (ec) {
    // The rows stay: the table is no longer empty, so the next boot leaves
    // the file alone.
    core::log::event(Level::Warn, fmt::format("Imported {} workflow runs but could not rename {} to {}: {}", *written,
                                              path.string(), backup.string(), ec.message()));
    return *written;
  }
  core::log::event(Level::Info, fmt::format("Migrated {} workflow run(s) from {} to SQLite (renamed to {})", *written,
                                            path.string(), backup.string()));
  return *written;
}

// Fills the table from the store. A row that cannot be converted is logged and skipped, and stays
// in the store. No cancel signals are made here; cancel_token adds them when a run is resumed.
std::expected<std::size_t, std::string> WorkflowEngine::load_runs() {
  if (!store_) return 0;
  auto rows = store_->list_runs();
  if (!rows) return std::unexpected("workflow SQLite load failed: " + rows.error().display());
  std::size_t loaded = 0;
  std::size_t skipped = 0;
  for (const memory::WorkflowRunRow& row : *rows) {
    auto run = row_to_workflow_run(row);
    if (!run) {
      core::log::event(Level::Warn, "Skipping unreadable workflow run from SQLite",
                       {{"run_id", row.id}, {"error", run.error()}});
      ++skipped;
      continue;
    }
    std::lock_guard lock(runs_mutex_);
    runs_.insert_or_assign(run->id, std::move(*run));
    ++loaded;
  }
  core::log::event(Level::Debug, "Loaded workflow runs from SQLite",
                   {{"loaded", loaded}, {"skipped", skipped}, {"total", rows->size()}});
  // More rows than the cap may have been stored, so the oldest finished ones are dropped again,
  // from the store as well.
  evict_terminal_runs_over_cap();
  return loaded;
}

// Fails runs that were pending or running for at least stale_secs, where 0 turns the recovery off.
// It looks at the table only, so load_runs has to come first.
std::vector<WorkflowRunId> WorkflowEngine::recover_stale_running_runs(std::uint64_t stale_secs) {
  std::vector<WorkflowRunId> recovered;
  if (stale_secs == 0) return recovered;
  const core::Timestamp now = core::now_utc();
  std::vector<WorkflowRun> changed;
  {
    std::lock_guard lock(runs_mutex_);
    for (auto& [id, run] : runs_) {
      if (!run.state.is(Kind::Pending) && !run.state.is(Kind::Running)) continue;
      const auto age = std::chrono::duration_cast<std::chrono::seconds>(now - run.started_at).count();
      // Age counts whole seconds since the start, not since the last activity. With a limit of
      // 3600, a run aged 3599.9 seconds truncates to 3599 and is kept. A negative age, from a
      // clock set back, is tested first because the unsigned cast would make it huge.
      if (age < 0 || static_cast<std::uint64_t>(age) < stale_secs) continue;
      core::log::event(Level::Warn, "Recovering stale workflow run interrupted by daemon restart",
                       {{"run_id", id.to_string()}, {"state", std::string(run.state.name())},
                        {"age_secs", static_cast<std::int64_t>(age)}});
      run.state = WorkflowRunState::of(Kind::Failed);
      run.current_step_index.reset();
      run.error = "Interrupted by daemon restart";
      run.completed_at = now;
      run.clear_pause_state();
      // Copies are gathered under the lock and written to the store after it is released.
      changed.push_back(run);
      recovered.push_back(id);
    }
  }
  for (const WorkflowRun& run : changed) upsert_run_to_store(run);
  return recovered;
}

std::size_t WorkflowEngine::drain_on_shutdown() {
  // Set before any run is touched, so that steps breaking off during shutdown do not overwrite the
  // paused state through mark_run_failed or complete_run_unless_cancelled.
  draining_ = true;
  const core::Timestamp now = core::now_utc();
  std::size_t drained = 0;
  {
    std::lock_guard lock(runs_mutex_);
    for (auto& [id, run] : runs_) {
      if (!run.state.is(Kind::Pending) && !run.state.is(Kind::Running)) continue;
      core::log::event(Level::Info, "Pausing in-flight workflow run for shutdown",
                       {{"run_id", id.to_string()}, {"state", std::string(run.state.name())}});
      run.current_step_index.reset();
      run.state = WorkflowRunState::paused(hash_resume_token(new_resume_token()), "Interrupted by daemon shutdown",
                                           now);
      ++drained;
    }
  }
  if (drained > 0) {
    // Needs runs_mutex_ to be free, as persist_runs locks it. Paused is a checkpoint state, so
    // this write also ends in a WAL checkpoint.
    persist_runs();
    core::log::event(Level::Info, "Paused in-flight workflow runs for shutdown", {{"drained", drained}});
  }
  return drained;
}

// The first call wins and later ones are ignored, as with the other setters below; the mutex makes
// test and assignment one step.
void WorkflowEngine::set_skill_gate(std::shared_ptr<StepSkillGate> gate) {
  std::lock_guard lock(wiring_mutex_);
  if (!skill_gate_) skill_gate_ = std::move(gate);
}

// resume_after_operator needs this together with the resume driver to start an execution in the
// background.
void WorkflowEngine::set_spawner(Spawner spawner) {
  std::lock_guard lock(wiring_mutex_);
  if (!spawner_) spawner_ = std::move(spawner);
}

// Supplies the callbacks for runs continued without a caller of their own; resume_run gets its
// callbacks as an argument instead.
void WorkflowEngine::set_resume_driver(StepCallbacks callbacks) {
  std::lock_guard lock(wiring_mutex_);
  if (!resume_driver_) resume_driver_ = std::move(callbacks);
}

void WorkflowEngine::set_operator_notifier(std::shared_ptr<OperatorNotifier> notifier) {
  std::lock_guard lock(wiring_mutex_);
  if (!operator_notifier_) operator_notifier_ = std::move(notifier);
}

}  // namespace corvexa::kernel
