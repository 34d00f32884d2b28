/*
 * Connects the goal endpoints to the goal runner, and the runner back to the kernel. At boot the
 * stores and the runner are built over the substrate's pool, stale runs are recovered, and then
 * the port is registered. A start request reads the goal's title and hands the runner callbacks
 * for agent turns, evaluator calls and threads. The port and these callbacks hold the kernel
 * weakly and lock it at the moment of use, so a run never keeps it alive between ticks.
 */
#include "kernel/goals/goal_service.h"

#include <fmt/format.h>

#include "core/log.h"
#include "kernel/api/goal_port.h"
#include "kernel/corvexa_kernel.h"
#include "kernel/goals/goal_records.h"
#include "kernel/goals/goal_runner.h"
#include "kernel/handle/memory_keys.h"
#include "kernel/sessions/one_shot_call.h"

namespace corvexa::kernel {

using core::log::Level;

namespace {

constexpr std::string_view kGoalChannel = "autonomous";

// The goal's title for the run's evaluator, or "Goal {id}" when it cannot
// be read; never fails.
std::string goal_title(const memory::KvStore& store, const core::Uuid& goal) {
  // A failed load and a goal that is not found both fall through to the ID form, so neither stops
  // a start.
  if (auto loaded = goals::load_goal(store, goal); loaded && *loaded) return (*loaded)->title;
  return fmt::format("Goal {}", goal.to_string());
}

class KernelGoalPort final : public GoalPort {
 public:
  KernelGoalPort(std::weak_ptr<CorvexaKernel> kernel, std::shared_ptr<goals::GoalRunner> runner,
                 std::shared_ptr<memory::KvStore> store)
      : kernel_(std::move(kernel)), runner_(std::move(runner)), store_(std::move(store)) {}

  std::shared_ptr<const memory::KvStore> goal_store() const override { return store_; }

  GoalRunStartOutcome start_goal_run(const GoalRunRequest& request) override { return run_start(request); }
  GoalRunStartOutcome resume_goal_run(const GoalRunRequest& request) override { return run_start(request); }
  // The flag is the runner's `goal_written`: false here, true below for callers that have written
  // the goals document themselves and whose change the ending run must not overwrite.
  bool stop_goal_run(const core::Uuid& goal) override { return runner_->stop(goal, false); }
  bool stop_goal_run_after_goal_write(const core::Uuid& goal) override { return runner_->stop(goal, true); }
  bool pause_goal_run(const core::Uuid& goal) override { return runner_->pause(goal); }
  std::optional<GoalRunState> goal_run_state(const core::Uuid& goal) override { return runner_->state(goal); }

 private:
  GoalRunStartOutcome run_start(const GoalRunRequest& request) {
    // A weak pointer that was empty from boot counts as expired too. The check covers only this
    // moment; the callbacks lock again because the kernel may go away during the run.
    if (kernel_.expired()) {
      core::log::event(Level::Warn, "Cannot start goal run: kernel self-handle unset",
                       {{"goal_id", request.goal_id.to_string()}});
      return GoalRunStartOutcome::Failed;
    }
    return runner_->start(request, goal_title(*store_, request.goal_id), callbacks(request.goal_id));
  }

  goals::GoalRunCallbacks callbacks(const core::Uuid& goal) const {
    goals::GoalRunCallbacks out;
    std::weak_ptr<CorvexaKernel> weak = kernel_;
    const std::string goal_text = goal.to_string();
    out.send = [weak, goal_text](const types::RadurId& radur, const std::string& text,
                                 std::stop_token stop) -> std::expected<std::string, std::string> {
      auto kernel = weak.lock();
      if (!kernel) return std::unexpected(std::string("the kernel is shutting down"));
      // The permit lives until the lambda returns, so it covers the whole turn and is released
      // before the `kernel` reference above it. `stop` is copied here because the options below
      // still need it.
      auto permit = kernel->radur_concurrency_for(radur)->acquire(stop);
      if (!permit) return std::unexpected(std::string("the goal run was stopped"));
      SenderContext sender;
      sender.channel = std::string(kGoalChannel);
      sender.user_id = radur.to_string();
      sender.chat_id = goal_text;
      sender.display_name = std::string(kGoalChannel);
      sender.canonical_channel = true;
      SendOptions options;
      options.sender = std::move(sender);
      options.stop = std::move(stop);
      auto sent = kernel->send_message_full(radur, text, options);
      if (!sent) return std::unexpected(sent.error().display());
      // A suspended agent comes back as a successful send; without this check its response would
      // pass for the agent's reply.
      if (sent->status == TurnStatus::RadurSuspended) return std::unexpected(std::string("agent is suspended"));
      return std::move(sent->result.response);
    };
    out.evaluate = [weak](const std::string& model, const std::string& prompt,
                          std::stop_token stop) -> std::expected<std::string, std::string> {
      auto kernel = weak.lock();
      if (!kernel) return std::unexpected(std::string("the kernel is shutting down"));
      const auto& driver = kernel->default_driver();
      if (!driver) return std::unexpected(std::string("no model driver"));
      return sessions::one_shot_llm_call(*driver, model, prompt, types::ReasoningEchoPolicy::None, stop);
    };
    out.spawn = [weak](std::function<void()> body) {
      if (auto kernel = weak.lock()) kernel->start_turn_thread(std::move(body));
    };
    return out;
  }

  std::weak_ptr<CorvexaKernel> kernel_;
  std::shared_ptr<goals::GoalRunner> runner_;
  std::shared_ptr<memory::KvStore> store_;
};

}  // namespace

std::expected<void, KernelError> boot_goal_runs(CorvexaKernel& kernel) {
  const auto& substrate = kernel.memory_substrate();
  // Without a substrate there is no pool to build the stores on, so the stage succeeds with no
  // goal port registered.
  if (!substrate) return {};
  auto store = std::make_shared<memory::KvStore>(substrate->pool());
  auto runs = std::make_shared<memory::GoalRunStore>(substrate->pool());
  auto runner = std::make_shared<goals::GoalRunner>(kernel.shutdown_token(), runs, store);
  const auto minutes = kernel.config_snapshot()->workflow_stale_timeout_minutes;
  // Zero turns recovery off. The cast comes before the multiplication so that it runs in 64 bits:
  // 30 minutes become 1800 seconds.
  if (minutes > 0) {
    const auto recovered = runner->recover_stale_runs(static_cast<std::uint64_t>(minutes) * 60);
    if (!recovered.empty()) {
      core::log::event(Level::Info,
                       fmt::format("Recovered {} stale goal run(s) interrupted by daemon restart", recovered.size()));
    }
  }
  // Registered last, so recovered runs are already in the runner when the first request comes
  // through this port. `runner` and `store` are moved from here and must not be used afterwards.
  register_goal_port(kernel.kernel_handle(),
                     std::make_shared<KernelGoalPort>(kernel.weak_from_this(), std::move(runner), std::move(store)));
  return {};
}

}  // namespace corvexa::kernel
