#pragma once

// The workflow engine: the registry of workflow definitions (kept in
// memory and in "<home>/workflows/<id>.workflow.json"), the table of runs
// (kept in memory and in the `workflow_runs` table), and the executors that
// carry a run through its steps, one at a time or by dependency layers.
//
// A run reaches agents only through the two callbacks its caller hands in
// (StepCallbacks): the kernel binds them to its agent resolution and its
// blocking send. Execution is blocking and runs on the caller's thread;
// background runs go to the spawner the kernel installs.
//
// Threading: every method may be called from any thread. The definitions
// are guarded by `defs_mutex_`, the runs and their signals by
// `runs_mutex_`; neither is held across an agent call, a sleep or a file
// write of a run.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "kernel/registry/step_radur.h"
#include "kernel/workflow/dry_run_step.h"
#include "kernel/workflow/template_registry.h"
#include "kernel/workflow/workflow_model.h"
#include "kernel/workflow/workflow_run.h"
#include "kernel/workflow/workflow_text.h"
#include "memory/workflow_store.h"

namespace corvexa::kernel {

// Finished runs beyond this many are dropped from the table, oldest first.
inline constexpr std::size_t kRunRetentionCap = 200;
// The largest definition file the boot scan reads.
inline constexpr std::uintmax_t kMaxWorkflowFileBytes = 1048576;
// The largest legacy run file, and the most runs in it, the migration takes.
inline constexpr std::size_t kMaxLegacyRunFileBytes = 64 * 1048576;
inline constexpr std::size_t kMaxLegacyRunCount = 10000;

// The reply of one agent step.
struct StepReply {
  std::string text;
  std::uint64_t input_tokens = 0;
  std::uint64_t output_tokens = 0;
};

// How a run reaches agents. `resolve` answers at once; `send` blocks for
// one turn and must end soon after `stop` fires.
struct StepCallbacks {
  std::function<std::optional<ResolvedStepRadur>(const StepRadur&)> resolve;
  std::function<std::expected<StepReply, std::string>(const types::RadurId&, std::string prompt,
                                                      std::optional<types::SessionMode>, std::stop_token stop)>
      send;
};

// What the skill gate found wrong with an agent's skills for a step.
struct SkillGateOutcome {
  std::vector<std::string> not_declared;
  std::vector<std::string> declared_not_loaded;
  std::vector<std::string> not_loaded;
  bool skills_disabled = false;
  bool refused() const {
    return skills_disabled || !not_declared.empty() || !declared_not_loaded.empty() || !not_loaded.empty();
  }
};

// Answers whether an agent may use the skills a step requires.
class StepSkillGate {
 public:
  virtual ~StepSkillGate() = default;
  virtual SkillGateOutcome check_required_skills(const types::RadurId& radur,
                                                 const std::vector<std::string>& required) = 0;
};

// The refusal text of a failing skill check.
std::string format_required_skill_error(std::string_view step, std::string_view radur_name,
                                        const types::RadurId& radur, const SkillGateOutcome& outcome);
// The steps in dependency layers (positions; the first layer in definition
// order), or why the graph is refused: a duplicate name, an unknown
// dependency, a cycle.
std::expected<std::vector<std::vector<std::size_t>>, std::string> topological_sort(
    const std::vector<WorkflowStep>& steps);

// The text of a step whose agent could not be resolved.
std::string format_missing_radur_error(const WorkflowStep& step);

// Previews the agent a step would run on, spawning nothing.
using StepRadurPreview = std::function<std::optional<ResolvedStepRadur>(const StepRadur&)>;

// Why a paused run could not be resumed.
struct ResumeRunError {
  enum class Kind : std::uint8_t { NotFound, NotPaused, TokenMismatch, DagNotSupported, ExecutionFailed };
  Kind kind = Kind::NotFound;
  WorkflowRunId run;
  std::string detail;  // the state name (NotPaused) or the failure (ExecutionFailed)
  std::string display() const;
};

// What an operator answers to a run paused at an approval or operator step.
struct OperatorOutcome {
  OperatorAction action;
  std::optional<std::string> payload;
};

// One run waiting for a person, for the pending-operator listing.
struct OperatorPause {
  WorkflowRunId run;
  std::string workflow_name;
  std::string step_name;
  std::uint64_t step_index = 0;
  HitlPauseSpec spec;
  std::string reason;
  core::Timestamp paused_at{};
};

// A run's pending pause request answered with its plain resume token.
struct PauseTicket {
  std::string resume_token;
};

// Sends the review request of a human-in-the-loop pause to one recipient
// ("scheme:target"). Implementations may be called from any thread.
class OperatorNotifier {
 public:
  virtual ~OperatorNotifier() = default;
  // Blocking. The error is the display text of why nothing went out.
  virtual std::expected<void, std::string> notify_operator(std::string_view recipient, std::string_view message) = 0;
};

class WorkflowEngine {
 public:
  struct Options {
    std::optional<std::filesystem::path> workflows_dir;
    // The run file of older versions ("data/workflow_runs.json"), read only
    // to move its runs into the store.
    std::optional<std::filesystem::path> persist_path;
    std::shared_ptr<const memory::WorkflowStore> store;
    std::optional<std::uint64_t> default_total_timeout_secs;
  };
  // Runs `body` off the caller's thread (a background run, a resume).
  using Spawner = std::function<void(std::function<void()>)>;

  explicit WorkflowEngine(Options options);
  ~WorkflowEngine();
  WorkflowEngine(const WorkflowEngine&) = delete;
  WorkflowEngine& operator=(const WorkflowEngine&) = delete;

  // --- Definitions (workflow_registry.cpp) ---
  // Stores the definition under its id (replacing one with that id) and
  // writes its file. Blocking (the file).
  core::Uuid register_workflow(Workflow workflow);
  // As register_workflow, refused when another definition has the same
  // name with case folded: "a workflow named '{}' already exists (id {})".
  std::expected<core::Uuid, std::string> register_unique_name(Workflow workflow);
  // Replaces the definition stored under `id` (the record takes that id);
  // false when there is none. Blocking (the file).
  bool update_workflow(const core::Uuid& id, Workflow workflow);
  // Removes it and its file; false when there was none.
  bool remove_workflow(const core::Uuid& id);
  std::optional<Workflow> get_workflow(const core::Uuid& id) const;
  // By id text or by name, names compared with ASCII case folded.
  std::optional<Workflow> find_workflow(std::string_view id_or_name) const;
  std::vector<Workflow> list_workflows() const;
  // Registers every readable definition file of `dir`; a file without an
  // `id` is registered under the UUID v5 of its file name, so its id stays
  // the same from start to start. Answers how many were registered.
  // Blocking.
  std::size_t load_from_dir_sync(const std::filesystem::path& dir);

  // --- Runs (workflow_runs.cpp) ---
  // A new pending run of a registered workflow, stored at once; none for
  // an unknown workflow.
  std::optional<WorkflowRunId> create_run_owned(const core::Uuid& workflow_id, std::string input,
                                                std::optional<types::RadurId> owner);
  std::optional<WorkflowRun> get_run(const WorkflowRunId& id) const;
  // Every run, or those in `state`, newest first.
  std::vector<WorkflowRun> list_runs(std::optional<WorkflowRunState::Kind> state = std::nullopt) const;
  // Marks a pending or running run whose caller gave up failed with
  // `error`, stops what it still runs and stores it; false for any other
  // run.
  bool fail_running_run(const WorkflowRunId& id, const std::string& error);
  // Ends a pending, running or paused run as cancelled, stopping the turn
  // in flight. The error names the state when the run had already ended.
  std::expected<void, std::string> cancel_run(const WorkflowRunId& id);
  // Asks a running run to pause at its next step boundary; the answer holds
  // the plain resume token (only its digest is kept).
  std::expected<PauseTicket, std::string> request_pause(const WorkflowRunId& id, std::string reason);
  // Resumes a run paused at a step boundary by its token, executing it on
  // the caller's thread. Blocking.
  std::expected<std::string, ResumeRunError> resume_run(const WorkflowRunId& id, std::string_view token,
                                                        const StepCallbacks& callbacks);
  // The runs paused at an approval or operator step.
  std::vector<OperatorPause> pending_operator_pauses() const;
  std::optional<OperatorPause> inspect_operator_pause(const WorkflowRunId& id) const;
  // Applies an operator's answer to a run paused at an approval or operator
  // step; an accepted answer resumes the run in the background.
  std::expected<void, std::string> resolve_operator_step(const WorkflowRunId& id, OperatorOutcome outcome);

  // --- Execution (workflow_executor.cpp) ---
  // Takes a pending run to its end on the calling thread: sequential, or by
  // dependency layers when a step has `depends_on`, under the whole-run
  // time-out. `abandon` fires when the caller gives up; the run is then left
  // as it stands for the caller to settle (fail_running_run). Blocking.
  std::expected<std::string, std::string> execute_run(const WorkflowRunId& id, const StepCallbacks& callbacks,
                                                      std::stop_token abandon = {});
  // Starts execute_run through the spawner and returns at once; `done`,
  // when given, receives the result on the run's thread.
  using RunDone = std::function<void(const std::expected<std::string, std::string>&)>;
  void spawn_run(const WorkflowRunId& id, StepCallbacks callbacks, RunDone done = {});
  // Runs `body` through the spawner (a kernel thread joined at shutdown).
  void run_in_background(std::function<void()> body);
  // What the required-skill check refuses for `step` on `radur`: nothing
  // when the step requires no skill, no gate is installed or the gate lets
  // it pass, else the refusal text a run would fail with.
  std::optional<std::string> classify_required_skills(const WorkflowStep& step, const ResolvedStepRadur& radur);

  // --- Dry run (workflow_dry_run.cpp) ---
  // Previews every step of the workflow `id` on `input` in step order, as a
  // sequential run would take it, with marker texts in place of agent
  // replies: the expanded prompts, the agents `preview` finds, the skill
  // check's refusals, and which steps would be skipped and why. Calls no
  // agent and writes nothing. The only error is "Workflow '{}' not found".
  // Blocking only as `preview` and the skill gate are.
  std::expected<std::vector<DryRunStep>, std::string> dry_run(const core::Uuid& id, std::string_view input,
                                                              const StepRadurPreview& preview);

  // --- Persistence and boot (workflow_runs.cpp) ---
  void persist_runs();
  void upsert_run_to_store(const WorkflowRun& run);
  // Moves the runs of the legacy run file into an empty store in one
  // transaction and renames the file to "<name>.json.bak"; how many moved.
  // Nothing moves (0) without a store or a file, or when the store already
  // holds runs; an unreadable, oversized or unparsable file, or a failed
  // write, is the error text and leaves the file where it is. Blocking.
  std::expected<std::size_t, std::string> migrate_from_json();
  // Reads every stored run into the table; the error text of a failed
  // listing.
  std::expected<std::size_t, std::string> load_runs();
  // Pending and running runs at least `stale_secs` old become failed
  // ("Interrupted by daemon restart").
  std::vector<WorkflowRunId> recover_stale_running_runs(std::uint64_t stale_secs);
  // Pauses every pending and running run ("Interrupted by daemon shutdown")
  // and stores them; from now on executors leave runs as they stand.
  std::size_t drain_on_shutdown();
  // From now on executors leave runs as they stand (their turns are being
  // stopped for shutdown). Non-blocking.
  void stop_accepting() {
    draining_ = true;
    stopping_.request_stop();
  }

  // --- Wiring, each set once by the kernel ---
  void set_skill_gate(std::shared_ptr<StepSkillGate> gate);
  void set_spawner(Spawner spawner);
  // The callbacks a timed-out approve/continue operator step resumes with.
  void set_resume_driver(StepCallbacks callbacks);
  // Who sends the review requests of operator and approval pauses; without
  // one they are only logged.
  void set_operator_notifier(std::shared_ptr<OperatorNotifier> notifier);
  std::optional<std::uint64_t> default_total_timeout_secs() const { return default_total_timeout_secs_; }

  // --- Templates ---
  WorkflowTemplateRegistry& templates() { return templates_; }
  // "<workflows folder>/templates", where template files live; none for an
  // engine kept in memory only.
  std::optional<std::filesystem::path> templates_dir() const {
    if (!workflows_dir_) return std::nullopt;
    return *workflows_dir_ / "templates";
  }

 private:
  struct RunSignal {
    std::stop_source cancel;
  };
  struct Execution;
  enum class StepFlow : std::uint8_t { Advance, Jump, Suspend, Fail, Stop };
  struct StepOutcome {
    enum class Kind : std::uint8_t { Reply, Skipped, Failed, TimedOut, Stopped } kind = Kind::Failed;
    StepReply reply;
    std::string error;
  };

  // Registry internals.
  void persist_definition(const Workflow& workflow) const;

  // Run-table internals, each one short hold of runs_mutex_.
  // Applies `change` to the run under runs_mutex_; false when it is gone.
  template <class F>
  bool with_run(const WorkflowRunId& id, F&& change) {
    std::lock_guard lock(runs_mutex_);
    const auto found = runs_.find(id);
    if (found == runs_.end()) return false;
    change(found->second);
    return true;
  }
  void mark_run_failed(const WorkflowRunId& id, const std::string& error);
  bool complete_run_unless_cancelled(const WorkflowRunId& id, const std::string& output);
  bool run_is_cancelled(const WorkflowRunId& id) const;
  void append_result(const WorkflowRunId& id, StepResult result);
  std::vector<PriorStep> prior_steps(const WorkflowRunId& id) const;
  void cleanup_terminal_pause_state(const WorkflowRunId& id);
  void evict_terminal_runs_over_cap();
  std::stop_token cancel_token(const WorkflowRunId& id);
  void start_watchdog(const WorkflowRunId& id, std::uint64_t timeout_secs, OperatorTimeoutAction action);
  void stop_watchdog(const WorkflowRunId& id);
  void resume_after_operator(const WorkflowRunId& id, std::string text);
  // Hands the pause's review request to the notifier, off this thread.
  void notify_operators(const WorkflowRunId& id, const std::string& step, const HitlPauseSpec& spec,
                        std::string_view current);

  // Executors.
  std::expected<std::string, std::string> execute_run_sequential(const WorkflowRunId& id, const Workflow& workflow,
                                                                 std::string_view input, const StepCallbacks& cb,
                                                                 Execution& ex);
  std::expected<std::string, std::string> execute_run_dag(const WorkflowRunId& id, const Workflow& workflow,
                                                          std::string_view input, const StepCallbacks& cb,
                                                          Execution& ex);
  StepOutcome execute_step_with_error_mode(const WorkflowStep& step, const types::RadurId& radur, std::string prompt,
                                           const StepCallbacks& cb, Execution& ex);
  StepOutcome send_once(const WorkflowStep& step, const types::RadurId& radur, std::string prompt,
                        const StepCallbacks& cb, Execution& ex);
  std::optional<std::string> enforce_required_skills(const WorkflowRunId& id, const WorkflowStep& step,
                                                     const ResolvedStepRadur& radur);
  // The finished text of a run after the executor ended.
  std::expected<std::string, std::string> settle_after_execution(const WorkflowRunId& id,
                                                                 std::expected<std::string, std::string> result);

  // Constant after construction.
  const std::optional<std::filesystem::path> workflows_dir_;
  const std::optional<std::filesystem::path> persist_path_;
  const std::shared_ptr<const memory::WorkflowStore> store_;
  const std::optional<std::uint64_t> default_total_timeout_secs_;

  mutable std::shared_mutex defs_mutex_;
  std::unordered_map<core::Uuid, Workflow> workflows_;  // guarded by defs_mutex_

  mutable std::mutex runs_mutex_;
  std::unordered_map<WorkflowRunId, WorkflowRun> runs_;                  // guarded by runs_mutex_
  std::unordered_map<WorkflowRunId, std::shared_ptr<RunSignal>> signals_;  // guarded by runs_mutex_
  std::unordered_map<WorkflowRunId, std::jthread> watchdogs_;             // guarded by runs_mutex_

  std::mutex wiring_mutex_;
  std::shared_ptr<StepSkillGate> skill_gate_;           // guarded by wiring_mutex_
  Spawner spawner_;                                     // guarded by wiring_mutex_
  std::optional<StepCallbacks> resume_driver_;          // guarded by wiring_mutex_
  std::shared_ptr<OperatorNotifier> operator_notifier_;  // guarded by wiring_mutex_
  WorkflowTemplateRegistry templates_;
  std::atomic<bool> draining_{false};
  // Fired with draining_: ends the waits of every execution in progress.
  std::stop_source stopping_;
};

}  // namespace corvexa::kernel
