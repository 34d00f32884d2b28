// The executors of workflow runs: the run entry with its whole-run
// time-out, the sequential loop over the eleven step modes, the layered
// executor of dependency graphs, and one step under its error mode.

#include <fmt/format.h>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <unordered_set>

#include "core/log.h"
#include "core/serde/json_value.h"
#include "core/serde/serde.h"
#include "core/text.h"
#include "kernel/workflow/operator_notify.h"
#include "kernel/workflow/workflow_engine.h"

namespace corvexa::kernel {

using core::log::Level;
using Kind = WorkflowRunState::Kind;
using steady = std::chrono::steady_clock;

namespace {

// Returned, and put in a Stopped outcome, when a run ends by cancellation. The text goes to the
// caller; the executors do not store it as the run's own error.
constexpr std::string_view kCancelledError = "workflow run cancelled";
constexpr std::string_view kAbandonedError = "workflow run abandoned by its caller";

// Fires `target` once `after` has passed, unless destroyed first.
class DeadlineStop {
 public:
  // The timer thread holds its own copy of the stop source, so it can signal without reaching back
  // to the caller's object. The deadline is fixed in the capture list at construction, so a late
  // thread start does not extend it.
  DeadlineStop(std::stop_source target, std::chrono::seconds after)
      : thread_([this, target, deadline = steady::now() + after](std::stop_token own) mutable {
          std::mutex m;
          std::condition_variable_any cv;
          std::unique_lock lock(m);
          // Nobody notifies this condition variable: the constant-false predicate means the wait
          // ends by deadline or by the thread's own stop token, which the jthread destructor fires
          // before it joins.
          cv.wait_until(lock, own, deadline, [] { return false; });
          if (!own.stop_requested()) {
            // Set before the stop is requested, so code that wakes up from `target` already reads
            // fired() as true. Both executors rely on this when they ask abandoned() right after a
            // stopped call.
            fired_ = true;
            target.request_stop();
          }
        }) {}
  bool fired() const { return fired_; }

 private:
  // Must stay declared before `thread_`: the thread may write it as soon as it starts, and on
  // destruction `thread_` is joined first, while the flag still exists.
  std::atomic<bool> fired_{false};
  std::jthread thread_;
};

// Uses the steady clock, so a change of the wall clock during a step cannot make the duration jump
// or go negative.
std::uint64_t elapsed_ms(steady::time_point since) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(steady::now() - since).count());
}

// Sleeps `wait` unless `stop` fires; true when it slept the whole time.
bool sleep_unless(std::stop_token stop, std::chrono::milliseconds wait) {
  // The mutex is local and guards no data; it is there because the wait needs a lock. A stop
  // requested before the call ends the wait at once, and a stop that arrives just as the time is
  // up still counts as interrupted.
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lock(m);
  cv.wait_for(lock, stop, wait, [] { return false; });
  return !stop.stop_requested();
}

// Flattens the step's data next to its kind: kind "wait" with a duration_secs of 5 gives one
// object holding op "wait" and duration_secs 5. Data that is not an object leaves just the op
// field.
std::string trace_prompt(std::string_view kind, const Json& data) {
  Json object = Json::object();
  object["op"] = std::string(kind);
  if (data.is_object()) {
    for (const auto& [k, v] : data.items()) object[k] = v;
  }
  return object.dump();
}

// Builds the history entry of a step that calls no agent. The reserved name prefix in front of the
// kind marks it as such, and the id and token counts keep their defaults.
StepResult trace_entry(const WorkflowStep& step, std::string_view kind, const Json& data, std::string output,
                       std::optional<std::string> error, std::uint64_t duration_ms, const RunVariables& vars) {
  StepResult r;
  r.step_name = step.name;
  r.radur_name = std::string(types::kReservedRadurNamePrefix) + std::string(kind);
  r.prompt = trace_prompt(kind, data);
  r.output = std::move(output);
  r.error = std::move(error);
  r.duration_ms = duration_ms;
  r.variables = snapshot_variables(vars);
  return r;
}

// Lowers byte by byte. The cast to unsigned char is required, because std::tolower is undefined
// for the negative values a plain char can take on non-ASCII text.
std::string lowered(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// The result of an agent call that replied; `variables` as the step saw them.
StepResult agent_result(std::string name, const ResolvedStepRadur& radur, std::string prompt, StepReply reply,
                        std::uint64_t duration_ms, VariableSnapshot variables) {
  StepResult r;
  r.step_name = std::move(name);
  r.radur_id = radur.id.to_string();
  r.radur_name = radur.name;
  r.prompt = std::move(prompt);
  r.output = std::move(reply.text);
  r.input_tokens = reply.input_tokens;
  r.output_tokens = reply.output_tokens;
  r.duration_ms = duration_ms;
  r.variables = std::move(variables);
  return r;
}

std::string timed_out_text(const WorkflowStep& step) {
  return fmt::format("Step '{}' timed out after {}s; LLM steps generating long output often need more time — "
                     "raise `timeout_secs` for this step in your workflow definition or switch to a faster model",
                     step.name, step.timeout_secs);
}

// A string arm is compared as plain text with the trimmed input, case included, so the arm yes
// matches " yes " but not "Yes" and not the quoted JSON string. An arm of another type needs input
// that parses as an equal JSON value: the number 3 matches " 3 ", while input that does not parse
// matches nothing.
bool arm_matches(const Json& match_value, std::string_view input) {
  const std::string_view trimmed = core::trim_white_space(input);
  if (match_value.is_string()) return trimmed == match_value.get<std::string>();
  auto parsed = core::serde::parse_json_value(trimmed);
  return parsed && json_equal(*parsed, match_value);
}

}  // namespace

// Stop state shared by the calls of one execute_run. `any` says that work must end, `abandoned`
// says why: when it holds, the executors return without marking the run. The function captures
// locals of execute_run by reference, so it must not outlive that call.
struct WorkflowEngine::Execution {
  std::stop_source any;  // fires on cancel, on the caller giving up, at the whole-run deadline
  std::stop_token cancel;
  std::function<bool()> abandoned;
};

// ---------------------------------------------------------------------------
// Run entry

std::expected<std::string, std::string> WorkflowEngine::execute_run(const WorkflowRunId& id,
                                                                     const StepCallbacks& callbacks,
                                                                     std::stop_token abandon) {
  auto run = get_run(id);
  if (!run) return std::unexpected(std::string("Workflow run not found"));
  auto workflow = get_workflow(run->workflow_id);
  if (!workflow) {
    // Moves just a run that is still Pending to Failed; a run in another state keeps its state and
    // error. The stored copy and the persisted runs are refreshed afterwards in either case.
    with_run(id, [](WorkflowRun& r) {
      if (!r.state.is(Kind::Pending)) return;
      r.state = WorkflowRunState::of(Kind::Failed);
      r.current_step_index.reset();
      r.error = "Workflow definition not found";
      r.completed_at = core::now_utc();
    });
    if (auto stored = get_run(id)) upsert_run_to_store(*stored);
    persist_runs();
    return std::unexpected(std::string("Workflow definition not found"));
  }
  // A saved pause index together with the Running state identifies a resumed run. Whoever resumes
  // must have set Running beforehand, otherwise the check below refuses the run as not pending.
  const bool resuming = run->paused_step_index.has_value() && run->state.is(Kind::Running);
  std::optional<std::string> refusal;
  // The Pending check and the move to Running share one callback, so the decision rests on the
  // state being changed and not on the copy read earlier. Starting a run a second time is refused
  // with the name of its current state.
  with_run(id, [&](WorkflowRun& r) {
    if (resuming) return;
    if (r.state.is(Kind::Pending)) {
      r.state = WorkflowRunState::of(Kind::Running);
    } else if (r.state.is(Kind::Cancelled)) {
      refusal = std::string(kCancelledError);
    } else {
      refusal = fmt::format("workflow run is not pending (state: {})", r.state.name());
    }
  });
  if (refusal) return std::unexpected(std::move(*refusal));
  core::log::event(Level::Info, "Starting workflow execution",
                   {{"run_id", id.to_string()}, {"workflow", workflow->name}, {"steps", workflow->steps.size()}});

  // The workflow's own limit wins over the engine default. With neither set there is no deadline
  // object, and the run ends by finishing, pausing, failing or being stopped.
  const std::optional<std::uint64_t> total = workflow->total_timeout_secs ? workflow->total_timeout_secs
                                                                          : default_total_timeout_secs_;
  // Declared before the callbacks and the deadline so that it is destroyed after them, since they
  // refer to it.
  Execution ex;
  ex.cancel = cancel_token(id);
  // These callbacks merge cancellation, the caller giving up and engine shutdown into `ex.any`. A
  // token that has already fired runs its callback during construction, so a stop that came before
  // this point is not lost.
  std::stop_callback on_cancel(ex.cancel, [&ex] { ex.any.request_stop(); });
  std::stop_callback on_abandon(abandon, [&ex] { ex.any.request_stop(); });
  std::stop_callback on_shutdown(stopping_.get_token(), [&ex] { ex.any.request_stop(); });
  std::optional<DeadlineStop> deadline;
  if (total) deadline.emplace(ex.any, std::chrono::seconds(std::min(*total, kTimeoutCeilingSecs)));
  // Cancellation is left out on purpose of the result: a cancelled run is reported as cancelled,
  // while a caller that gave up, a passed deadline or a draining engine counts as abandonment.
  ex.abandoned = [&] { return abandon.stop_requested() || (deadline && deadline->fired()) || draining_.load(); };

  // Dependencies select the layered executor; without them the steps run in list order, which is
  // also the path that supports pause and resume.
  auto result = workflow->has_dependencies() ? execute_run_dag(id, *workflow, run->input, callbacks, ex)
                                             : execute_run_sequential(id, *workflow, run->input, callbacks, ex);
  // The executors leave a timed-out run unmarked, because abandoned() holds once the deadline has
  // fired, so the failure is written here with the limit in its text, such as "workflow exceeded
  // total_timeout of 3600s". A run cancelled meanwhile keeps that state. A fired deadline implies
  // that `total` has a value.
  if (deadline && deadline->fired() && !draining_) {
    const std::string message = fmt::format("workflow exceeded total_timeout of {}s", *total);
    with_run(id, [&](WorkflowRun& r) {
      if (r.state.is(Kind::Cancelled)) return;
      r.state = WorkflowRunState::of(Kind::Failed);
      r.error = message;
      r.completed_at = core::now_utc();
    });
    result = std::unexpected(message);
  }
  // Stops and joins the timer thread before the run is settled.
  deadline.reset();
  return settle_after_execution(id, std::move(result));
}

// Cleanup comes before persist_runs so that what is persisted already reflects it. The result
// passes through untouched.
std::expected<std::string, std::string> WorkflowEngine::settle_after_execution(
    const WorkflowRunId& id, std::expected<std::string, std::string> result) {
  cleanup_terminal_pause_state(id);
  persist_runs();
  return result;
}

void WorkflowEngine::notify_operators(const WorkflowRunId& id, const std::string& step, const HitlPauseSpec& spec,
                                      std::string_view current) {
  // The pointer is copied under the lock and used outside it, so slow sends do not hold
  // `wiring_mutex_`. The shared ownership also keeps the notifier alive for the background task,
  // even if another one is installed meanwhile.
  std::shared_ptr<OperatorNotifier> notifier;
  {
    std::lock_guard lock(wiring_mutex_);
    notifier = operator_notifier_;
  }
  if (!notifier) {
    // Without a notifier the run still stays paused; the recipients appear in the log and nobody
    // is contacted.
    core::log::event(Level::Info,
                     "Operator notify: no notifier installed — would have notified these recipients (log-only fallback)",
                     {{"run_id", id.to_string()}, {"step", step}, {"recipients", dump_json(Json(spec.recipients))}});
    return;
  }
  // Channel sends may be slow: the run is already paused and does not wait.
  run_in_background([notifier, id, step, recipients = spec.recipients,
                     message = operator_review_message(step, spec, current)] {
    dispatch_operator_notifications(*notifier, id, step, recipients, message);
  });
}

// The body may run after the caller has returned, so it has to own what it uses. Both callers in
// this file capture by value, apart from the engine pointer in spawn_run.
void WorkflowEngine::run_in_background(std::function<void()> body) {
  Spawner spawner;
  {
    std::lock_guard lock(wiring_mutex_);
    spawner = spawner_;
  }
  if (spawner) {
    spawner(std::move(body));
  } else {
    // Fallback when no spawner is installed: a detached thread, which nothing here joins.
    std::thread(std::move(body)).detach();
  }
}

// Runs execute_run in the background without an abandon token, so no waiting caller can give up on
// it. The task keeps a plain pointer to the engine, which must therefore outlive the run.
void WorkflowEngine::spawn_run(const WorkflowRunId& id, StepCallbacks callbacks, RunDone done) {
  auto body = [this, id, callbacks = std::move(callbacks), done = std::move(done)] {
    auto result = execute_run(id, callbacks);
    if (!result) {
      core::log::event(Level::Warn, "Background workflow run failed",
                       {{"run_id", id.to_string()}, {"error", result.error()}});
    }
    // Called after the run has been settled, for success and failure alike; an empty callback is
    // allowed.
    if (done) done(result);
  };
  run_in_background(std::move(body));
}

// ---------------------------------------------------------------------------
// One step under its error mode

WorkflowEngine::StepOutcome WorkflowEngine::send_once(const WorkflowStep& step, const types::RadurId& radur,
                                                      std::string prompt, const StepCallbacks& cb, Execution& ex) {
  // Each attempt gets its own stop source. A step time-out then ends just this call and leaves
  // `ex.any` untouched, which lets a retry or the next step go on, while a stop of the whole run
  // is forwarded into the attempt.
  std::stop_source attempt;
  std::stop_callback forward(ex.any.get_token(), [&attempt] { attempt.request_stop(); });
  std::optional<DeadlineStop> deadline;
  // Covers one attempt, so a retried step gets the full step time-out again on each try.
  deadline.emplace(attempt, std::chrono::seconds(std::min(step.timeout_secs, kTimeoutCeilingSecs)));
  auto reply = cb.send(radur, std::move(prompt), step.session_mode, attempt.get_token());
  // Read before the reset, which destroys the flag along with its timer thread.
  const bool timed_out = deadline->fired();
  deadline.reset();
  // The order of these checks matters. A stop of the whole run comes first, so the error mode does
  // not treat it as a step failure and retry or skip it. The time-out comes next, so a reply that
  // arrives after the deadline has fired is dropped.
  if (ex.any.stop_requested()) return StepOutcome{StepOutcome::Kind::Stopped, {}, std::string(kCancelledError)};
  if (timed_out) return StepOutcome{StepOutcome::Kind::TimedOut, {}, {}};
  if (!reply) return StepOutcome{StepOutcome::Kind::Failed, {}, std::move(reply.error())};
  return StepOutcome{StepOutcome::Kind::Reply, std::move(*reply), {}};
}

// Applies retry, skip or fail to the outcomes of send_once. TimedOut does not leave this method:
// it is retried, skipped or turned into Failed with a text, so callers need to handle just Reply,
// Stopped, Skipped and Failed.
WorkflowEngine::StepOutcome WorkflowEngine::execute_step_with_error_mode(const WorkflowStep& step,
                                                                         const types::RadurId& radur,
                                                                         std::string prompt, const StepCallbacks& cb,
                                                                         Execution& ex) {
  using K = StepOutcome::Kind;
  auto timed_out = [](const StepOutcome& o) { return o.kind == K::TimedOut; };
  if (const auto* retry = step.error_mode.get_if<ErrorMode::Retry>()) {
    std::string last_error;
    // Counts attempts from 0, with max_retries counted on top of the first try: max_retries 2
    // allows attempts 0, 1 and 2, three calls in all, and the final text says "failed after 2
    // retries". With 0 the step is tried once.
    for (std::uint32_t attempt = 0;; ++attempt) {
      // The prompt is copied here, because a later attempt needs it again; the single-shot path
      // below can move it.
      StepOutcome outcome = send_once(step, radur, prompt, cb, ex);
      if (outcome.kind == K::Reply || outcome.kind == K::Stopped) return outcome;
      last_error = timed_out(outcome)
                       ? fmt::format("timed out after {}s; raise `timeout_secs` for this step or use a faster model",
                                     step.timeout_secs)
                       : outcome.error;
      // Checked before the backoff, so the last failure is reported without a further sleep.
      if (attempt >= retry->max_retries) break;
      // Receives the last error text as well as the attempt number, so the delay may depend on the
      // error. The number is zero-based here, while the log below prints it from 1.
      const auto delay = compute_retry_backoff(last_error, attempt, retry->backoff_ms, retry->jitter_pct);
      core::log::event(Level::Warn, timed_out(outcome)
                                        ? fmt::format("Step '{}' attempt {} timed out, retrying in {}ms", step.name,
                                                      attempt + 1, delay.count())
                                        : fmt::format("Step '{}' attempt {} failed: {}, retrying in {}ms", step.name,
                                                      attempt + 1, last_error, delay.count()));
      // The backoff also ends when the run is stopped. That yields Stopped, not Failed, so the
      // step's failure text is not recorded for a run that was cancelled.
      if (!sleep_unless(ex.any.get_token(), delay)) {
        return StepOutcome{K::Stopped, {}, std::string(kCancelledError)};
      }
    }
    return StepOutcome{K::Failed, {},
                       fmt::format("Step '{}' failed after {} retries: {}", step.name, retry->max_retries, last_error)};
  }
  StepOutcome outcome = send_once(step, radur, std::move(prompt), cb, ex);
  if (outcome.kind != K::Failed && outcome.kind != K::TimedOut) return outcome;
  // An error mode that is neither retry nor skip is handled as fail.
  const bool skip = step.error_mode.get_if<ErrorMode::Skip>() != nullptr;
  if (timed_out(outcome)) {
    if (skip) {
      core::log::event(Level::Warn, fmt::format("Step '{}' timed out (skipping) after {}s; raise `timeout_secs` for "
                                                "this step or use a faster model",
                                                step.name, step.timeout_secs));
      return StepOutcome{K::Skipped, {}, {}};
    }
    return StepOutcome{K::Failed, {}, timed_out_text(step)};
  }
  if (skip) {
    core::log::event(Level::Warn, fmt::format("Step '{}' failed (skipping): {}", step.name, outcome.error));
    return StepOutcome{K::Skipped, {}, {}};
  }
  return StepOutcome{K::Failed, {}, fmt::format("Step '{}' failed: {}", step.name, outcome.error)};
}

// Gives the refusal text, or nothing when the step may run, and leaves the run untouched. A step
// without required skills, or an engine without a gate, passes. The gate is called outside the
// lock through its own shared reference.
std::optional<std::string> WorkflowEngine::classify_required_skills(const WorkflowStep& step,
                                                                    const ResolvedStepRadur& radur) {
  if (step.required_skills.empty()) return std::nullopt;
  std::shared_ptr<StepSkillGate> gate;
  {
    std::lock_guard lock(wiring_mutex_);
    gate = skill_gate_;
  }
  if (!gate) return std::nullopt;
  const SkillGateOutcome outcome = gate->check_required_skills(radur.id, step.required_skills);
  if (!outcome.refused()) return std::nullopt;
  return format_required_skill_error(step.name, radur.name, radur.id, outcome);
}

// The variant that acts on the run: a refusal is written to it as its failure here. Callers must
// therefore return the text directly instead of marking the run a second time.
std::optional<std::string> WorkflowEngine::enforce_required_skills(const WorkflowRunId& id, const WorkflowStep& step,
                                                                   const ResolvedStepRadur& radur) {
  if (step.required_skills.empty()) return std::nullopt;
  bool gated = false;
  {
    // The lock covers just this look at the pointer; it is released before
    // classify_required_skills locks the same mutex.
    std::lock_guard lock(wiring_mutex_);
    gated = skill_gate_ != nullptr;
  }
  if (!gated) {
    core::log::event(Level::Warn,
                     "Workflow step declares required_skills but no skill gate is installed — skipping the check",
                     {{"step", step.name}});
    return std::nullopt;
  }
  auto refused = classify_required_skills(step, radur);
  if (refused) mark_run_failed(id, *refused);
  return refused;
}

// ---------------------------------------------------------------------------
// Sequential executor

std::expected<std::string, std::string> WorkflowEngine::execute_run_sequential(const WorkflowRunId& id,
                                                                               const Workflow& workflow,
                                                                               std::string_view input,
                                                                               const StepCallbacks& cb,
                                                                               Execution& ex) {
  // `current` is the text that flows from step to step, and `vars` holds the named outputs used in
  // templates. Both are local to this call, so a pause has to copy them into the run and a resume
  // has to read them back.
  RunVariables vars;
  std::string current;
  std::size_t position = 0;
  // Index into the run's step results where the next Collect step starts reading.
  std::size_t collect_mark = 0;
  {
    auto run = get_run(id);
    // A saved index means a resume: variables, text and position come from the snapshot and the
    // original input is not seeded again. The index names the next step to run, whichever kind of
    // pause wrote it.
    if (run && run->paused_step_index) {
      for (const auto& [k, v] : run->paused_variables) vars.insert_or_assign(k, v);
      current = run->paused_current_input.value_or("");
      position = *run->paused_step_index;
      core::log::event(Level::Debug, "Resuming workflow run from saved snapshot",
                       {{"run_id", id.to_string()}, {"resume_step", position}, {"var_count", vars.size()}});
    } else {
      seed_input_vars_from_json(input, vars);
      current = template_input_text(input);
    }
    // Results already recorded when this call begins lie before the mark, so a Collect step
    // gathers the ones added from here on.
    collect_mark = run ? run->step_results.size() : 0;
  }
  // A failure written to the run unless the caller gave up on it (the
  // caller settles an abandoned run itself).
  auto fail = [&](const std::string& text) -> std::expected<std::string, std::string> {
    if (ex.abandoned()) return std::unexpected(std::string(kAbandonedError));
    mark_run_failed(id, text);
    return std::unexpected(text);
  };
  auto stopped = [&]() -> std::expected<std::string, std::string> {
    // Leaves the run's state alone in both cases: a cancellation or the abandoning caller accounts
    // for it.
    if (ex.abandoned()) return std::unexpected(std::string(kAbandonedError));
    return std::unexpected(std::string(kCancelledError));
  };
  // Runs one agent call of `step` with `prompt`; records its result.
  auto agent_call = [&](const WorkflowStep& step, const ResolvedStepRadur& radur, const std::string& prompt_text,
                        std::string result_name) -> std::optional<StepOutcome> {
    // Timed around the whole error-mode call, so the recorded duration includes failed attempts
    // and the backoff between them.
    const auto started = steady::now();
    StepOutcome outcome = execute_step_with_error_mode(step, radur.id, prompt_text, cb, ex);
    // Just a reply adds a result. A skipped or failed agent call leaves no entry in the history,
    // so a later Collect does not see one.
    if (outcome.kind == StepOutcome::Kind::Reply) {
      append_result(id, agent_result(std::move(result_name), radur, prompt_text, outcome.reply, elapsed_ms(started),
                                     snapshot_variables(vars)));
    }
    return outcome;
  };
  // Expands the step's own template first and adds the inherited context afterwards, so
  // placeholders that occur in earlier outputs are not expanded by this call.
  auto context_prompt = [&](const WorkflowStep& step, const ResolvedStepRadur& radur) {
    const std::string expanded = expand_variables(step.prompt_template, current, vars);
    return build_context_prompt(expanded, step.inherit_context, workflow.name, prior_steps(id),
                                radur.inherit_parent_context);
  };
  // Two kinds of refusal leave here as text. A missing agent still has to be written to the run,
  // whereas a skill refusal has already been written by enforce_required_skills; the leading \x02
  // byte marks the latter.
  auto resolve = [&](const WorkflowStep& step) -> std::expected<ResolvedStepRadur, std::string> {
    auto radur = cb.resolve(step.radur);
    if (!radur) return std::unexpected(format_missing_radur_error(step));
    if (auto refused = enforce_required_skills(id, step, *radur)) return std::unexpected("\x02" + *refused);
    return std::move(*radur);
  };
  // Strips the \x02 marker and returns without calling fail, which would mark the run again.
  // Unmarked text takes the normal failure path.
  auto resolve_failed = [&](const std::string& text) {
    if (text.starts_with('\x02')) return std::expected<std::string, std::string>(std::unexpected(text.substr(1)));
    return fail(text);
  };

  // Each pass handles one step, or one group of fan-out steps, and moves `position` forward; since
  // branches cannot jump back, the loop ends.
  while (position < workflow.steps.size()) {
    std::optional<PauseRequest> taken;
    // Taking the request and saving the snapshot happen in one callback, so the run is not seen as
    // paused without the data a resume needs. The request is cleared, so the resumed run does not
    // stop again for the same one.
    with_run(id, [&](WorkflowRun& r) {
      r.current_step_index = position;
      if (!r.pause_request) return;
      taken = std::move(r.pause_request);
      r.pause_request.reset();
      // The step at `position` has not started yet, so a resume begins with it. The operator pause
      // further down stores the following index instead.
      r.paused_step_index = position;
      r.current_step_index.reset();
      r.paused_variables = VariableSnapshot(vars.begin(), vars.end());
      r.paused_current_input = current;
      r.state = WorkflowRunState::paused(taken->resume_token_hash, taken->reason, core::now_utc());
    });
    if (taken) {
      if (auto stored = get_run(id)) upsert_run_to_store(*stored);
      core::log::event(Level::Info, "Workflow run paused at step boundary",
                       {{"run_id", id.to_string()}, {"resume_step", position}, {"reason", taken->reason}});
      // A pause is a successful return: the caller gets the text the next step would have
      // received.
      return current;
    }
    // Picks up a cancellation between steps, including after steps that make no stoppable call.
    if (run_is_cancelled(id)) {
      core::log::event(Level::Info, "Workflow run cancelled at step boundary",
                       {{"run_id", id.to_string()}, {"step", position}});
      return std::unexpected(std::string(kCancelledError));
    }
    if (ex.abandoned()) return std::unexpected(std::string(kAbandonedError));
    const WorkflowStep& step = workflow.steps[position];
    core::log::event(Level::Debug, "Executing workflow step", {{"step", position + 1}, {"name", step.name}});
    const StepMode& mode = step.mode;

    if (mode.is<StepMode::Sequential>() || mode.is<StepMode::Conditional>()) {
      if (const auto* conditional = mode.get_if<StepMode::Conditional>()) {
        // The condition is tested against lowercased text. When it is not met, the text and
        // variables stay as they are, no result is recorded and the next step sees the same input.
        if (!evaluate_condition(lowered(current), conditional->condition)) {
          core::log::event(Level::Info, "Conditional step skipped (condition not met)",
                           {{"step", position + 1}, {"name", step.name}, {"condition", conditional->condition}});
          ++position;
          continue;
        }
      }
      auto radur = resolve(step);
      if (!radur) return resolve_failed(radur.error());
      auto outcome = agent_call(step, *radur, context_prompt(step, *radur), step.name);
      if (outcome->kind == StepOutcome::Kind::Stopped) return stopped();
      if (outcome->kind == StepOutcome::Kind::Failed) return fail(outcome->error);
      if (outcome->kind == StepOutcome::Kind::Reply) {
        // Copied into the variable before the move below empties the reply. A skipped step reaches
        // neither line, so the previous text and any older value of the variable carry on.
        if (step.output_var) vars.insert_or_assign(*step.output_var, outcome->reply.text);
        current = std::move(outcome->reply.text);
        core::log::event(Level::Info, "Step completed", {{"step", position + 1}, {"name", step.name}});
      } else {
        core::log::event(Level::Info, "Step skipped", {{"step", position + 1}, {"name", step.name}});
      }
      ++position;
    } else if (mode.is<StepMode::FanOut>()) {
      // Takes the whole stretch of neighbouring FanOut steps as one group: with steps 2, 3 and 4
      // in that mode and position 2, `end` becomes 5 and the group is run in parallel.
      std::size_t end = position;
      while (end < workflow.steps.size() && workflow.steps[end].mode.is<StepMode::FanOut>()) ++end;
      struct Branch {
        const WorkflowStep* step;
        ResolvedStepRadur radur;
        std::string prompt;
        std::future<StepOutcome> outcome;
        steady::time_point started;
      };
      std::vector<Branch> branches;
      // Resolves every member before any call starts, so a missing agent or a skill refusal ends
      // the run with no member in flight. The prompts share the same text and variables; members
      // do not see each other's replies.
      for (std::size_t i = position; i < end; ++i) {
        const WorkflowStep& member = workflow.steps[i];
        auto radur = resolve(member);
        if (!radur) return resolve_failed(radur.error());
        branches.push_back(Branch{&member, *radur, context_prompt(member, *radur), {}, steady::now()});
      }
      // Launched in a second loop because each task holds a reference into `branches`. Starting
      // them while the vector still grew could move the elements from under a running task.
      for (Branch& b : branches) {
        b.outcome = std::async(std::launch::async, [this, &cb, &ex, &b] {
          // Calls send_once directly, so retry and skip modes have no effect inside a group; a
          // member that fails or times out fails the run.
          return send_once(*b.step, b.radur.id, b.prompt, cb, ex);
        });
      }
      std::vector<StepOutcome> outcomes;
      // Waits for every member before looking at any outcome, so an early failure does not return
      // while other tasks are still using the branches.
      for (Branch& b : branches) outcomes.push_back(b.outcome.get());
      // Taken before any member's output is stored, so each result shows the variables as the
      // prompts saw them.
      const VariableSnapshot snapshot = snapshot_variables(vars);
      // Goes through the outcomes in step order, not in order of completion. The last member's
      // reply therefore becomes the text for the next step, and if two members share an output
      // variable the later one wins.
      for (std::size_t i = 0; i < branches.size(); ++i) {
        const Branch& b = branches[i];
        StepOutcome& o = outcomes[i];
        if (o.kind == StepOutcome::Kind::Stopped) return stopped();
        if (o.kind != StepOutcome::Kind::Reply) {
          return fail(o.kind == StepOutcome::Kind::TimedOut ? timed_out_text(*b.step)
                                                             : fmt::format("Step '{}' failed: {}", b.step->name, o.error));
        }
        if (b.step->output_var) vars.insert_or_assign(*b.step->output_var, o.reply.text);
        current = o.reply.text;
        append_result(id, agent_result(b.step->name, b.radur, b.prompt, std::move(o.reply), elapsed_ms(b.started),
                                       snapshot));
      }
      core::log::event(Level::Info, "FanOut steps completed", {{"count", branches.size()}});
      position = end;
    } else if (mode.is<StepMode::Collect>()) {
      Json results = Json::array();
      std::size_t count = 0;
      if (auto run = get_run(id)) {
        count = run->step_results.size();
        // Reads the results from the mark up to the present end: with a mark of 1 and four
        // results, entries 1, 2 and 3 are gathered. The min keeps the start within the list.
        for (std::size_t i = std::min(collect_mark, count); i < count; ++i) {
          results.push_back(Json{{"radur", run->step_results[i].radur_name}, {"output", run->step_results[i].output}});
        }
      }
      current = Json{{"results", std::move(results)}}.dump();
      // Moves the mark on, so a second Collect does not gather the same results again. The Collect
      // step itself adds no result.
      collect_mark = count;
      if (step.output_var) vars.insert_or_assign(*step.output_var, current);
      ++position;
    } else if (const auto* loop = mode.get_if<StepMode::Loop>()) {
      auto radur = resolve(step);
      if (!radur) return resolve_failed(radur.error());
      // Lowered once here, as each reply is below, so the stop text matches regardless of ASCII
      // case. It may stand anywhere in the reply, and an empty stop text matches the first reply.
      const std::string until = lowered(loop->until);
      // The prompt is rebuilt on each pass from `current`, so an iteration works on the reply of
      // the one before. With max_iterations 0 no call is made and the text passes through.
      for (std::uint32_t i = 0; i < loop->max_iterations; ++i) {
        auto outcome = agent_call(step, *radur, context_prompt(step, *radur), fmt::format("{} (iter {})", step.name, i + 1));
        if (outcome->kind == StepOutcome::Kind::Stopped) return stopped();
        if (outcome->kind == StepOutcome::Kind::Failed) return fail(outcome->error);
        // A skip ends the loop but not the run: the text from the last good iteration, or the
        // loop's input if there was none, goes on.
        if (outcome->kind == StepOutcome::Kind::Skipped) break;
        current = std::move(outcome->reply.text);
        if (lowered(current).find(until) != std::string::npos) {
          core::log::event(Level::Info, "Loop terminated (until condition met)",
                           {{"step", position + 1}, {"name", step.name}, {"iterations", i + 1}});
          break;
        }
        if (i + 1 == loop->max_iterations) {
          core::log::event(Level::Info, "Loop terminated (max iterations reached)",
                           {{"step", position + 1}, {"name", step.name}});
        }
      }
      // Stored once after the loop, so prompts within the loop still see the variable's earlier
      // value.
      if (step.output_var) vars.insert_or_assign(*step.output_var, current);
      ++position;
    } else if (const auto* wait = mode.get_if<StepMode::Wait>()) {
      // Rejected before sleeping. A duration equal to the cap is still accepted.
      if (wait->duration_secs > kMaxWaitStepSecs) {
        return fail(fmt::format("wait.duration_secs={} exceeds cap {}", wait->duration_secs, kMaxWaitStepSecs));
      }
      const auto started = steady::now();
      // Waits on `ex.any`, so a cancel, a shutdown or the run deadline cuts the wait short; an
      // interrupted wait records no result.
      if (!sleep_unless(ex.any.get_token(), std::chrono::seconds(wait->duration_secs))) return stopped();
      append_result(id, trace_entry(step, "wait", Json{{"duration_secs", wait->duration_secs}}, current, std::nullopt,
                                    elapsed_ms(started), vars));
      if (step.output_var) vars.insert_or_assign(*step.output_var, current);
      ++position;
    } else if (const auto* gate = mode.get_if<StepMode::Gate>()) {
      const auto started = steady::now();
      const Json data{{"condition", serde::to_json_value(gate->condition)},
                      {"passed", true},
                      {"input", truncate_operator_input_trace(current)}};
      // A value here is the reason for blocking; no value means the gate is open. The entry is
      // appended before the run fails, so the history shows which input was refused. An open gate
      // passes the text on unchanged.
      if (auto blocked = evaluate_gate_condition(gate->condition, current)) {
        Json failed = data;
        failed["passed"] = false;
        append_result(id, trace_entry(step, "gate", failed, *blocked, *blocked, elapsed_ms(started), vars));
        core::log::event(Level::Info, "Gate step blocked workflow", {{"name", step.name}, {"reason", *blocked}});
        return fail(*blocked);
      }
      append_result(id, trace_entry(step, "gate", data, current, std::nullopt, elapsed_ms(started), vars));
      if (step.output_var) vars.insert_or_assign(*step.output_var, current);
      ++position;
    } else if (const auto* transform = mode.get_if<StepMode::Transform>()) {
      const auto started = steady::now();
      // The template sees every variable in full; only trace snapshots are cut.
      auto rendered = render_transform_template(transform->code, current, VariableSnapshot(vars.begin(), vars.end()));
      // An oversized rendering is turned into an error, so it shares the path below with template
      // errors and its text does not reach the history or the next step.
      if (rendered && rendered->size() > kMaxTransformOutputBytes) {
        rendered = std::unexpected(fmt::format("transform output of {} bytes exceeds the limit of {} bytes",
                                               rendered->size(), kMaxTransformOutputBytes));
      }
      if (!rendered) {
        const std::string text = fmt::format("Transform step '{}' failed: {}", step.name, rendered.error());
        append_result(id, trace_entry(step, "transform", Json{{"code", transform->code}}, text, text,
                                      elapsed_ms(started), vars));
        return fail(text);
      }
      append_result(id, trace_entry(step, "transform", Json{{"code", transform->code}}, *rendered, std::nullopt,
                                    elapsed_ms(started), vars));
      current = std::move(*rendered);
      if (step.output_var) vars.insert_or_assign(*step.output_var, current);
      ++position;
    } else if (const auto* branch = mode.get_if<StepMode::Branch>()) {
      const auto started = steady::now();
      const std::string trace_input = truncate_operator_input_trace(current);
      std::optional<std::size_t> arm;
      // Stops at the first arm that matches, so the order of the arms decides when several would
      // fit.
      for (std::size_t i = 0; i < branch->arms.size() && !arm; ++i) {
        if (arm_matches(branch->arms[i].match_value, current)) arm = i;
      }
      if (!arm) {
        const std::string text = fmt::format("Branch step '{}' had no matching arm for output: {}", step.name,
                                             trace_input);
        append_result(id, trace_entry(step, "branch",
                                      Json{{"arms", branch->arms.size()}, {"matched", false}, {"input", trace_input}},
                                      text, text, elapsed_ms(started), vars));
        return fail(text);
      }
      const std::string& then = branch->arms[*arm].then;
      std::vector<std::size_t> targets;
      // Looks the target up by name over the whole workflow and collects every hit, because step
      // names need not be unique on this path. Zero hits and more than one are both refused, since
      // neither gives a definite place to jump to.
      for (std::size_t i = 0; i < workflow.steps.size(); ++i) {
        if (workflow.steps[i].name == then) targets.push_back(i);
      }
      if (targets.empty()) return fail(fmt::format("Branch step '{}' target step '{}' not found in workflow", step.name, then));
      if (targets.size() > 1) {
        return fail(fmt::format("Branch step '{}' target name '{}' is ambiguous: multiple steps share that name",
                                step.name, then));
      }
      // Forward jumps keep the loop finite. At position 2 a target at index 2 is refused, while
      // one at index 4 passes over step 3.
      if (targets[0] <= position) {
        return fail(fmt::format("Branch step '{}' target '{}' (index {}) is at or before current step (index {}) — "
                                "backward jumps not allowed",
                                step.name, then, targets[0], position));
      }
      append_result(id, trace_entry(step, "branch",
                                    Json{{"target", then}, {"arm_idx", *arm}, {"arms", branch->arms.size()},
                                         {"matched", true}, {"input", trace_input}},
                                    current, std::nullopt, elapsed_ms(started), vars));
      core::log::event(Level::Info, "Branch jumped to target step", {{"name", step.name}, {"target", then}});
      // Execution goes on in list order from the target, so later steps run too, including ones
      // that other arms point to. The text is handed on unchanged.
      position = targets[0];
    } else {
      // Approval and operator steps: the run waits for a person.
      const HitlPauseSpec spec = *hitl_pause_spec(mode);
      Json actions = Json::array();
      for (const auto& action : spec.actions) actions.push_back(serde::to_json_value(action));
      const Json data{{"notify", spec.recipients},
                      {"actions", std::move(actions)},
                      {"timeout_secs", spec.timeout_secs ? Json(*spec.timeout_secs) : Json(nullptr)},
                      {"timeout_action", std::string(timeout_action_name(spec.timeout_action))},
                      {"input", truncate_operator_input_trace(current)}};
      // Recorded before the pause with duration 0, so the time spent waiting for a person is not
      // part of the entry.
      append_result(id, trace_entry(step, spec.kind, data, current, std::nullopt, 0, vars));
      // Has to come before the snapshot below, or the resumed run would lack this variable.
      if (step.output_var) vars.insert_or_assign(*step.output_var, current);
      core::log::event(Level::Info, "Operator step entered — pausing run for human-in-the-loop",
                       {{"run_id", id.to_string()}, {"step", step.name}});
      const std::string reason =
          fmt::format("{} step '{}' awaiting human response ({} recipient(s), {} action(s))", spec.kind, step.name,
                      spec.recipients.size(), spec.actions.size());
      // The state receives the hash of the token, not the token itself.
      const std::string token_hash = hash_resume_token(core::Uuid::new_v4().to_string());
      bool paused = false;
      with_run(id, [&](WorkflowRun& r) {
        std::string hash = token_hash;
        std::string why = reason;
        // A pause that was already requested is merged into this one: its token hash and reason
        // are used, so its resume token stays the valid one, and it is cleared so that the run
        // does not pause again at the next boundary.
        if (r.pause_request) {
          hash = r.pause_request->resume_token_hash;
          why = r.pause_request->reason;
          r.pause_request.reset();
        }
        // Points past this step, so the resumed run does not ask again. For a step at index 3 of 4
        // it stores 4; the loop is then not entered on resume and the run completes with the saved
        // text.
        r.paused_step_index = position + 1;
        r.paused_variables = VariableSnapshot(vars.begin(), vars.end());
        r.paused_current_input = current;
        r.current_step_index.reset();
        r.state = WorkflowRunState::paused(std::move(hash), std::move(why), core::now_utc());
        paused = true;
      });
      // Still false when with_run did not call the function, so there was no run to pause.
      if (!paused) return fail("the run is no longer registered");
      if (auto stored = get_run(id)) upsert_run_to_store(*stored);
      core::log::event(Level::Info, "Workflow run paused at operator step boundary",
                       {{"run_id", id.to_string()}, {"step", step.name}});
      // Comes after the paused state has been set and stored, so a recipient who answers at once
      // finds a run that is ready to be resumed.
      notify_operators(id, step.name, spec, current);
      // Without a time-out no watchdog is started and the run waits until a person acts.
      if (spec.timeout_secs) start_watchdog(id, *spec.timeout_secs, spec.timeout_action);
      return current;
    }
  }
  // False means that a cancellation came in first; the run then keeps that state and the caller
  // gets the cancel error instead of the text.
  if (!complete_run_unless_cancelled(id, current)) return std::unexpected(std::string(kCancelledError));
  core::log::event(Level::Info, "Workflow completed successfully", {{"run_id", id.to_string()}});
  return current;
}

// ---------------------------------------------------------------------------
// Dependency layers

std::expected<std::vector<std::vector<std::size_t>>, std::string> topological_sort(
    const std::vector<WorkflowStep>& steps) {
  // Names are the keys for dependencies, so they must be unique; emplace keeps the first entry,
  // which supplies the earlier position for the error message.
  std::unordered_map<std::string, std::size_t> index;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    auto [it, inserted] = index.emplace(steps[i].name, i);
    if (!inserted) {
      return std::unexpected(fmt::format("Duplicate step name '{}' at positions {} and {}", steps[i].name, it->second, i));
    }
  }
  // Counts the dependencies a step still waits for. A dependency listed twice is counted twice and
  // also entered twice in `dependants`, so the count still comes down to zero.
  std::vector<std::size_t> in_degree(steps.size(), 0);
  std::vector<std::vector<std::size_t>> dependants(steps.size());
  for (std::size_t i = 0; i < steps.size(); ++i) {
    for (const std::string& dep : steps[i].depends_on) {
      const auto found = index.find(dep);
      if (found == index.end()) {
        return std::unexpected(fmt::format("Step '{}' depends on '{}' which does not exist", steps[i].name, dep));
      }
      ++in_degree[i];
      dependants[found->second].push_back(i);
    }
  }
  std::vector<std::vector<std::size_t>> layers;
  std::vector<std::size_t> layer;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    if (in_degree[i] == 0) layer.push_back(i);
  }
  // Peels off one layer at a time. If steps 1 and 2 depend on 0, and 3 on both, the layers are
  // {0}, {1, 2} and {3}: the count of step 3 falls from 2 to 1 to 0 while the second layer is
  // processed.
  std::size_t processed = 0;
  while (!layer.empty()) {
    processed += layer.size();
    std::vector<std::size_t> next;
    for (std::size_t s : layer) {
      for (std::size_t d : dependants[s]) {
        if (--in_degree[d] == 0) next.push_back(d);
      }
    }
    layers.push_back(std::move(layer));
    layer = std::move(next);
  }
  // Steps on a cycle, or behind one, do not reach zero and are not counted, so a shortfall reveals
  // them. A step that depends on itself is caught the same way. An empty list gives no layers and
  // no error.
  if (processed != steps.size()) return std::unexpected(std::string("Cycle detected in workflow step dependencies"));
  return layers;
}

std::expected<std::string, std::string> WorkflowEngine::execute_run_dag(const WorkflowRunId& id,
                                                                        const Workflow& workflow,
                                                                        std::string_view input,
                                                                        const StepCallbacks& cb, Execution& ex) {
  // As on the sequential path, an abandoned run is not marked here, because its caller settles it.
  auto fail = [&](const std::string& text) -> std::expected<std::string, std::string> {
    if (ex.abandoned()) return std::unexpected(std::string(kAbandonedError));
    mark_run_failed(id, text);
    return std::unexpected(text);
  };
  // Refused before any step runs, since this executor saves no position or variables to resume
  // from.
  if (auto run = get_run(id); run && run->pause_request) {
    const std::string reason = run->pause_request->reason;
    with_run(id, [&](WorkflowRun& r) {
      r.state = WorkflowRunState::of(Kind::Failed);
      r.error = fmt::format("DAG workflow refused to start: pause requested ({}) but pause/resume is supported on "
                            "the sequential path only (#3335 follow-up)",
                            reason);
      r.completed_at = core::now_utc();
    });
    return std::unexpected(fmt::format("Pause requested ({}) but the workflow uses DAG dependencies; pause/resume is "
                                       "supported on the sequential path only (#3335 follow-up)",
                                       reason));
  }
  // Looks through all steps up front, so a workflow with a step that waits for a person fails
  // before any agent has been called.
  for (const WorkflowStep& step : workflow.steps) {
    if (step.mode.is<StepMode::Approval>() || step.mode.is<StepMode::Operator>()) {
      return fail(fmt::format("DAG workflow refused to start: step '{}' is a human-in-the-loop gate (mode={}) and "
                              "gates execute on the sequential path only — remove `depends_on` from this workflow's "
                              "steps or change the step mode",
                              step.name, operator_step_mode_label(step.mode)));
    }
  }
  auto layers = topological_sort(workflow.steps);
  if (!layers) return std::unexpected(layers.error());
  RunVariables vars;
  seed_input_vars_from_json(input, vars);
  const std::string input_text = template_input_text(input);
  std::string last_output = input_text;
  // Holds the steps that failed and also those that were skipped. Since a step skipped for its
  // dependency is added too, the effect spreads down a chain although each step checks just its
  // direct dependencies.
  std::unordered_set<std::string> failed_steps;
  core::log::event(Level::Info, "Executing workflow in DAG mode",
                   {{"run_id", id.to_string()}, {"layers", layers->size()}});

  for (std::size_t layer_no = 0; layer_no < layers->size(); ++layer_no) {
    const auto& layer = (*layers)[layer_no];
    if (run_is_cancelled(id)) {
      core::log::event(Level::Info, "Workflow run cancelled at layer boundary",
                       {{"run_id", id.to_string()}, {"layer", layer_no + 1}});
      return std::unexpected(std::string(kCancelledError));
    }
    if (ex.abandoned()) return std::unexpected(std::string(kAbandonedError));
    core::log::event(Level::Debug, "Executing DAG layer", {{"layer", layer_no + 1}, {"steps", layer.size()}});
    // Several steps run at once, so the lowest index of the layer stands for the progress.
    // topological_sort returns no empty layer, so there is an element to take.
    with_run(id, [&](WorkflowRun& r) { r.current_step_index = *std::ranges::min_element(layer); });

    struct Entry {
      const WorkflowStep* step;
      bool dependency_failed = false;
      ResolvedStepRadur radur;
      std::string prompt;
      std::future<std::pair<StepOutcome, std::uint64_t>> task;
    };
    std::vector<Entry> entries;
    for (std::size_t index : layer) {
      const WorkflowStep& step = workflow.steps[index];
      Entry entry{&step};
      entry.dependency_failed = std::ranges::any_of(step.depends_on, [&](const std::string& d) {
        return failed_steps.contains(d);
      });
      if (!entry.dependency_failed) {
        // Every step of the layer is resolved before the first task starts, so returning from here
        // leaves no call running.
        auto radur = cb.resolve(step.radur);
        if (!radur) return fail(format_missing_radur_error(step));
        // Returned without fail, because enforce_required_skills has already marked the run.
        if (auto refused = enforce_required_skills(id, step, *radur)) return std::unexpected(*refused);
        entry.radur = std::move(*radur);
        // Templates get the workflow's input as their text, not the output of another step.
        // Results of earlier layers reach a step through the variables set by output_var.
        entry.prompt = expand_variables(step.prompt_template, input_text, vars);
      }
      entries.push_back(std::move(entry));
    }
    const auto layer_started = steady::now();
    // The tasks keep references into `entries`, so the vector must be complete before the first
    // one starts.
    for (Entry& e : entries) {
      if (e.dependency_failed) continue;
      e.task = std::async(std::launch::async, [this, &cb, &ex, &e] {
        const auto started = steady::now();
        StepOutcome outcome = execute_step_with_error_mode(*e.step, e.radur.id, e.prompt, cb, ex);
        return std::pair{std::move(outcome), elapsed_ms(started)};
      });
    }
    std::vector<std::pair<StepOutcome, std::uint64_t>> results;
    // Fills `results` in the order of `entries`, which the loop below depends on, and waits for
    // the whole layer before judging any outcome. An entry with a failed dependency has no task,
    // so calling get on its future would be invalid.
    for (Entry& e : entries) {
      if (!e.dependency_failed) {
        results.push_back(e.task.get());
      } else if (e.step->error_mode.is_fail()) {
        results.push_back({StepOutcome{StepOutcome::Kind::Failed, {},
                                       fmt::format("Step '{}' skipped: dependency failed", e.step->name)},
                           0});
      } else {
        core::log::event(Level::Warn, "Skipping step due to failed dependency", {{"step", e.step->name}});
        results.push_back({StepOutcome{StepOutcome::Kind::Skipped, {}, {}}, 0});
      }
    }
    // Captured before this layer's outputs are stored, so the entries show the variables the
    // prompts were built from.
    const VariableSnapshot snapshot = snapshot_variables(vars);
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const Entry& e = entries[i];
      auto& [outcome, duration] = results[i];
      if (outcome.kind == StepOutcome::Kind::Reply) {
        if (e.step->output_var) vars.insert_or_assign(*e.step->output_var, outcome.reply.text);
        // Overwritten by each reply in layer order, so the run's output is that of the last step
        // that replied, regardless of which finished last. If no step replies it remains the input
        // text.
        last_output = outcome.reply.text;
        append_result(id, agent_result(e.step->name, e.radur, e.prompt, std::move(outcome.reply), duration, snapshot));
        core::log::event(Level::Info, "DAG step completed", {{"step", e.step->name}, {"duration_ms", duration}});
      } else if (outcome.kind == StepOutcome::Kind::Skipped) {
        core::log::event(Level::Info, "DAG step skipped", {{"step", e.step->name}});
        failed_steps.insert(e.step->name);
      } else {
        failed_steps.insert(e.step->name);
        // A stop is told apart from a real failure first, so the run is not marked failed because
        // of a cancellation.
        if (outcome.kind == StepOutcome::Kind::Stopped || run_is_cancelled(id)) {
          if (ex.abandoned()) return std::unexpected(std::string(kAbandonedError));
          return std::unexpected(outcome.error);
        }
        // Just the fail mode ends the run here. A step that has used up its retries is logged and
        // the other branches go on, whereas the sequential path fails the run in that case.
        if (e.step->error_mode.is_fail()) return fail(outcome.error);
        core::log::event(Level::Warn, "DAG step failed (non-fatal)", {{"step", e.step->name}, {"error", outcome.error}});
      }
    }
    core::log::event(Level::Info, "DAG layer completed",
                     {{"layer", layer_no + 1}, {"count", layer.size()}, {"duration_ms", elapsed_ms(layer_started)}});
  }
  // A cancellation that arrived during the last layer takes precedence over completion.
  if (!complete_run_unless_cancelled(id, last_output)) return std::unexpected(std::string(kCancelledError));
  core::log::event(Level::Info, "Workflow DAG execution completed successfully", {{"run_id", id.to_string()}});
  return last_output;
}

}  // namespace corvexa::kernel
