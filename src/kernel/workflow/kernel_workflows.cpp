// The kernel's side of workflows: how runs reach agents (resolution and one
// turn per step), the waited and background run entries that the API,
// agents' tools, cron and triggers call, the skill gate, and the boot stage
// that loads definitions and runs.

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "core/log.h"
#include "kernel/background/task_recovery.h"
#include "kernel/corvexa_kernel.h"
#include "kernel/workflow/operator_notify.h"
#include "kernel/workflow/workflow_engine.h"

namespace corvexa::kernel {

using core::log::Level;
using types::CorvexaError;

namespace {

// Answers from the agent's manifest; this daemon loads no skills into a
// registry, so a required skill is never among the loaded ones.
class KernelStepSkillGate final : public StepSkillGate {
 public:
  // Held weakly because the gate is handed to the engine that the kernel itself holds; a strong
  // pointer would form a cycle.
  explicit KernelStepSkillGate(std::weak_ptr<CorvexaKernel> kernel) : kernel_(std::move(kernel)) {}

  // Sorts the required names into the outcome's lists. Duplicates collapse in the set, and the
  // lists come out in name order. With "a", "b", "a" required and only "b" in the manifest, "a"
  // goes to not_loaded and "b" to declared_not_loaded. Nothing required gives empty lists.
  SkillGateOutcome check_required_skills(const types::RadurId& radur,
                                         const std::vector<std::string>& required) override {
    SkillGateOutcome outcome;
    const std::set<std::string> wanted(required.begin(), required.end());
    auto kernel = kernel_.lock();
    const auto entry = kernel ? kernel->radur_registry().get(radur) : nullptr;
    // A kernel that is gone and an agent missing from the registry are treated alike: every
    // required name is reported as not loaded.
    if (!entry) {
      outcome.not_loaded.assign(wanted.begin(), wanted.end());
      return outcome;
    }
    // Checked before the declared list, so an agent with skills disabled gets every name as not
    // declared, even those its manifest lists.
    if (entry->manifest.skills_disabled) {
      outcome.not_declared.assign(wanted.begin(), wanted.end());
      outcome.skills_disabled = true;
      return outcome;
    }
    const auto& declared = entry->manifest.skills;
    for (const std::string& name : wanted) {
      const bool is_declared = std::ranges::find(declared, name) != declared.end();
      (is_declared ? outcome.declared_not_loaded : outcome.not_loaded).push_back(name);
    }
    return outcome;
  }

 private:
  std::weak_ptr<CorvexaKernel> kernel_;
};

std::uint64_t max_workflow_secs(const types::KernelConfig& config) {
  return config.triggers.max_workflow_secs;
}

}  // namespace

// Builds the two functions through which the engine reaches agents: resolve turns a step's agent
// reference into an agent, send runs one turn. Both hold the kernel weakly and lock it per call,
// since boot_workflows stores a set of them in the engine; a step that comes after the kernel is
// gone gets no agent or an error.
StepCallbacks CorvexaKernel::workflow_step_callbacks() {
  std::weak_ptr<CorvexaKernel> weak = weak_from_this();
  StepCallbacks callbacks;
  callbacks.resolve = [weak](const StepRadur& radur) -> std::optional<ResolvedStepRadur> {
    auto kernel = weak.lock();
    if (!kernel) return std::nullopt;
    return kernel->resolve_step_radur(radur);
  };
  callbacks.send = [weak](const types::RadurId& radur, std::string prompt,
                          std::optional<types::SessionMode> session_mode,
                          std::stop_token stop) -> std::expected<StepReply, std::string> {
    auto kernel = weak.lock();
    if (!kernel) return std::unexpected(std::string("the kernel is shutting down"));
    auto permits = kernel->radur_concurrency_for(radur);
    // The permit lives until the lambda returns, so the whole turn counts against the agent's
    // concurrency. The stop token is passed here too, and is moved into the send options only
    // afterwards.
    auto permit = permits->acquire(stop);
    if (!permit) {
      return std::unexpected(
          fmt::format("radur {} concurrency semaphore closed during workflow step", radur.to_string()));
    }
    SendOptions options;
    options.session_mode = session_mode;
    options.stop = std::move(stop);
    auto sent = kernel->send_message_full(radur, std::move(prompt), options);
    if (!sent) return std::unexpected(sent.error().display());
    // A suspended agent comes back as a successful send, so it is turned into a step error here;
    // otherwise the step would pass with whatever response the result holds.
    if (sent->status == TurnStatus::RadurSuspended) return std::unexpected(std::string("agent is suspended"));
    return StepReply{std::move(sent->result.response), sent->result.usage.input_tokens,
                     sent->result.usage.output_tokens};
  };
  return callbacks;
}

// Creates a run and executes it on the calling thread, so the caller blocks until it ends, pauses
// or is abandoned. Three sources feed one stop source: the caller's token, the kernel's shutdown
// and a timer thread. After the execution the timer is joined and the cause is examined, timeout
// first.
std::expected<WorkflowRunOutcome, KernelError> CorvexaKernel::run_workflow_owned(
    const core::Uuid& workflow_id, std::string input, std::optional<types::RadurId> owner,
    const WorkflowWaitOptions& options) {
  const auto config = config_snapshot();
  auto run = workflows_->create_run_owned(workflow_id, std::move(input), owner);
  if (!run) return std::unexpected(KernelError(CorvexaError::internal("Workflow not found")));
  const std::uint64_t limit =
      options.timeout ? static_cast<std::uint64_t>(options.timeout->count()) : max_workflow_secs(*config);

  // The caller's own deadline, its going away and the kernel's shutdown all
  // abandon the execution at its current wait.
  std::stop_source abandon;
  std::atomic<bool> timed_out{false};
  // If the token has already been stopped, the callback runs during construction, so the execution
  // starts with its stop already requested. The callbacks are declared after `abandon` and
  // therefore destroyed before it.
  std::stop_callback on_gone(options.caller_gone, [&] { abandon.request_stop(); });
  std::stop_callback on_shutdown(shutdown_token(), [&] { abandon.request_stop(); });
  std::jthread timer([&, limit](std::stop_token own) {
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    // The predicate is constantly false, so a spurious wake-up does not end the wait; only the
    // deadline or the timer's own stop does. The test below tells the two apart: `own` is stopped
    // when the execution finished first.
    cv.wait_for(lock, own, std::chrono::seconds(std::min(limit, kTimeoutCeilingSecs)), [] { return false; });
    if (!own.stop_requested()) {
      timed_out = true;
      abandon.request_stop();
    }
  });
  auto result = workflows_->execute_run(*run, workflow_step_callbacks(), abandon.get_token());
  timer.request_stop();
  // Joined before `timed_out` is read, so the flag can no longer change while the outcome is
  // chosen.
  timer.join();

  // A timeout takes precedence over whatever execute_run returned. The run is marked failed here
  // with the same message the caller receives.
  if (timed_out) {
    const std::string message = fmt::format("Workflow timed out after {}s", limit);
    workflows_->fail_running_run(*run, message);
    return std::unexpected(KernelError(CorvexaError::internal(message)));
  }
  // A shutdown is excluded: the run is then not marked as abandoned by its caller, and the result
  // of execute_run decides what is returned.
  if (options.caller_gone.stop_requested() && !is_shutting_down()) {
    const std::string message = "Workflow abandoned by its caller";
    workflows_->fail_running_run(*run, message);
    return std::unexpected(KernelError(CorvexaError::internal(message)));
  }
  if (!result) return std::unexpected(KernelError(CorvexaError::internal("Workflow failed: " + result.error())));
  return WorkflowRunOutcome{*run, std::move(*result)};
}

std::expected<core::Uuid, KernelError> CorvexaKernel::start_workflow_run(const core::Uuid& workflow_id,
                                                                         std::string input,
                                                                         std::optional<types::RadurId> owner) {
  auto run = workflows_->create_run_owned(workflow_id, std::move(input), owner);
  if (!run) return std::unexpected(KernelError(CorvexaError::internal("Workflow not found")));
  // Returns the run id without waiting for the run. No deadline is set on this path, unlike
  // run_workflow_owned.
  workflows_->spawn_run(*run, workflow_step_callbacks());
  return *run;
}

std::expected<std::vector<DryRunStep>, KernelError> CorvexaKernel::dry_run_workflow(const core::Uuid& workflow_id,
                                                                                   std::string_view input) {
  auto steps = workflows_->dry_run(workflow_id, input,
                                   [this](const StepRadur& radur) { return preview_step_radur(radur); });
  if (!steps) {
    return std::unexpected(KernelError(CorvexaError::internal(fmt::format("Workflow dry-run failed: {}", steps.error()))));
  }
  return std::move(*steps);
}

// Prepares the engine in a fixed order. The spawner, skill gate, resume driver and notifier are
// installed before definitions and runs are loaded, so nothing loaded meets an engine without
// them. Stale runs are looked for only after load_runs has read them. Failures to migrate or load
// runs are logged and the boot goes on.
void CorvexaKernel::boot_workflows() {
  std::weak_ptr<CorvexaKernel> weak = weak_from_this();
  workflows_->set_spawner([weak](std::function<void()> body) {
    // Once the kernel is gone the body is dropped without being run.
    if (auto kernel = weak.lock()) kernel->start_turn_thread(std::move(body));
  });
  workflows_->set_skill_gate(std::make_shared<KernelStepSkillGate>(weak));
  workflows_->set_resume_driver(workflow_step_callbacks());
  workflows_->set_operator_notifier(std::make_shared<KernelOperatorBridge>(weak));
  workflows_->load_from_dir_sync(home_dir_ / "workflows");
  if (const auto dir = workflows_->templates_dir()) {
    if (const std::size_t loaded = workflows_->templates().load_templates_from_dir(*dir); loaded > 0) {
      core::log::event(Level::Info, fmt::format("Loaded {} workflow template(s)", loaded));
    }
  }
  // The run file of older versions moves into the store first, so the
  // listing below reads its runs too; a failure leaves the file for the
  // next boot.
  if (auto migrated = workflows_->migrate_from_json(); !migrated) {
    core::log::event(Level::Warn, "Failed to migrate workflow runs from JSON to SQLite: " + migrated.error());
  } else if (*migrated > 0) {
    core::log::event(Level::Info, fmt::format("Migrated {} workflow run(s) from JSON to SQLite", *migrated));
  }
  if (auto loaded = workflows_->load_runs(); !loaded) {
    core::log::event(Level::Warn, "Failed to load persisted workflow runs: " + loaded.error());
  } else if (*loaded > 0) {
    core::log::event(Level::Info, fmt::format("Loaded {} persisted workflow run(s)", *loaded));
  }
  const auto config = config_snapshot();
  // Zero turns the recovery off. The setting is in minutes and the engine takes seconds: 10
  // becomes 600.
  if (config->workflow_stale_timeout_minutes > 0) {
    const auto recovered = workflows_->recover_stale_running_runs(config->workflow_stale_timeout_minutes * 60);
    if (!recovered.empty()) {
      core::log::event(Level::Info, fmt::format("Recovered {} stale workflow run(s) interrupted by daemon restart",
                                                recovered.size()));
      synthesize_task_failures_for_recovered_runs(*this, recovered);
    }
  }
  // Bound last, after the definitions and runs have been loaded.
  bind_workflow_runs_to_triggers_and_cron();
}

// Triggers and cron jobs reach the engine only through these seams, so the
// event and cron code stays free of the engine's headers.
void CorvexaKernel::bind_workflow_runs_to_triggers_and_cron() {
  std::weak_ptr<CorvexaKernel> weak = weak_from_this();
  // Waits for the run to finish and answers with its id, not its output. The run has no owner.
  set_workflow_runner([weak](const std::string& workflow, std::string input) -> std::expected<std::string, std::string> {
    const auto kernel = weak.lock();
    if (!kernel) return std::unexpected(std::string("workflow engine not available"));
    const auto found = kernel->workflows().find_workflow(workflow);
    if (!found) return std::unexpected(fmt::format("Workflow not found: {}", workflow));
    auto run = kernel->run_workflow_owned(found->id, std::move(input), std::nullopt);
    if (!run) return std::unexpected(run.error().display());
    return run->run_id.to_string();
  });

  cron::CronHooks hooks;
  hooks.find_workflow_by_name = [weak](std::string_view name) -> std::optional<std::string> {
    const auto kernel = weak.lock();
    if (!kernel) return std::nullopt;
    const auto found = kernel->workflows().find_workflow(name);
    if (!found) return std::nullopt;
    return found->id.to_string();
  };
  // A kernel that is gone counts as "does not exist", as in the name look-up above.
  hooks.workflow_exists = [weak](std::string_view id) {
    const auto kernel = weak.lock();
    return kernel && kernel->workflows().find_workflow(id).has_value();
  };
  hooks.run_workflow = [weak](std::string_view id, std::string_view input,
                              std::stop_token stop) -> std::expected<cron::CronWorkflowRun, std::string> {
    const auto kernel = weak.lock();
    if (!kernel) return std::unexpected(std::string("workflow engine not available"));
    // An id that does not parse gets the same text as an unknown workflow.
    const auto workflow_id = core::Uuid::parse(id);
    if (!workflow_id) return std::unexpected(fmt::format("Workflow not found: {}", id));
    WorkflowWaitOptions options;
    // Cron's stop token stands in for the departed caller, so stopping the job abandons the run at
    // its current wait.
    options.caller_gone = std::move(stop);
    auto run = kernel->run_workflow_owned(*workflow_id, std::string(input), std::nullopt, options);
    if (!run) return std::unexpected(run.error().display());
    cron::CronWorkflowRun out{run->run_id.to_string(), std::move(run->output), std::nullopt};
    // A paused run also comes back as a success, so the stored record is consulted to tell cron
    // why it paused; for other states paused_reason stays empty.
    if (const auto stored = kernel->workflows().get_run(run->run_id);
        stored && stored->state.kind == WorkflowRunState::Kind::Paused) {
      out.paused_reason = stored->state.reason;
    }
    return out;
  };
  hooks.publish_event = [weak](const Json& payload) {
    const auto kernel = weak.lock();
    if (!kernel) return;
    const auto type = payload.find("type");
    // The event type is taken from the payload when it is a string: {"type": "report"} publishes
    // "report", while a missing type or {"type": 5} falls back to "cron". The payload is passed on
    // whole, with a default-constructed agent id.
    kernel->publish_custom_event(type != payload.end() && type->is_string() ? type->get<std::string>() : "cron",
                                 payload, types::RadurId{});
  };
  set_cron_hooks(std::move(hooks));
}

}  // namespace corvexa::kernel
