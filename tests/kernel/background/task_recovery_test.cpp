// The failures boot gives the asynchronous tasks that waited on workflow
// runs a restart interrupted: every such task is taken out once, its
// failure goes into the owner's running turn when there is one and is
// dropped with a warning otherwise, and no other task is touched.

#include "kernel/background/task_recovery.h"

#include <gtest/gtest.h>

#include <string>

#include "kernel/kernel_fixture.h"
#include "kernel/sessions/injection_channels.h"
#include "support/log_capture.h"

namespace corvexa::testing {
namespace {

using kernel::AsyncTaskKind;
using runtime::handle::AsyncTaskStatus;

class TaskRecoveryTest : public KernelTest {
 protected:
  std::string register_task(AsyncTaskKind kind, const types::SessionId& session) {
    auto registered = kernel_->async_tasks().register_task({assistant_id(), session, std::nullopt}, std::move(kind));
    EXPECT_TRUE(registered && registered->is_new);
    return registered ? registered->task_id : std::string();
  }
  static AsyncTaskKind waiting_on(const core::Uuid& run, std::string key) {
    return AsyncTaskKind{std::move(key), types::RadurId::random(), run};
  }
};

TEST_F(TaskRecoveryTest, TasksOnRecoveredRunsFailOnceIntoTheRunningTurnOrAreDropped) {
  const core::Uuid run = core::Uuid::new_v4(), untouched_run = core::Uuid::new_v4();
  const types::SessionId idle = types::SessionId::random(), busy = types::SessionId::random();
  const std::string dropped = register_task(waiting_on(run, "a"), idle);
  const std::string injected = register_task(waiting_on(run, "b"), busy);
  const std::string other_run = register_task(waiting_on(untouched_run, "c"), idle);
  const std::string delegation = register_task(AsyncTaskKind{"d", assistant_id(), std::nullopt}, idle);
  // A turn is running in one of the sessions.
  auto lease = kernel_->injection_channels().setup(assistant_id(), busy);

  LogCapture log;
  kernel::synthesize_task_failures_for_recovered_runs(*kernel_, {run, run});

  for (const std::string& id : {dropped, injected}) {
    EXPECT_FALSE(kernel_->async_tasks().is_pending(id));
    const auto status = kernel_->async_tasks().finished_status(id);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->kind, AsyncTaskStatus::Kind::Failed);
    EXPECT_EQ(status->error, kernel::kRestartInterruptedTaskError);
  }
  EXPECT_TRUE(kernel_->async_tasks().is_pending(other_run));
  EXPECT_TRUE(kernel_->async_tasks().is_pending(delegation));
  EXPECT_EQ(log.count("Recovery: no live injection receiver — restart-Failed event dropped"), 1u);
  EXPECT_EQ(log.count("Recovery: synthesized Failed completion for restart-interrupted workflow"), 1u);

  {
    auto taken = lease.receiver()->try_take();
    ASSERT_TRUE(taken.signal);
    const auto* completion = std::get_if<runtime::turn::RadurLoopSignal::TaskCompletion>(&taken.signal->value);
    ASSERT_NE(completion, nullptr);
    EXPECT_EQ(completion->text, "[System] [ASYNC_RESULT] task " + injected + " (workflow (run " + run.to_string() +
                                    ")) failed: workflow run interrupted by daemon restart");
  }

  // Nothing is left to settle: a second call, and an empty list, do nothing.
  kernel::synthesize_task_failures_for_recovered_runs(*kernel_, {run});
  kernel::synthesize_task_failures_for_recovered_runs(*kernel_, {});
  EXPECT_EQ(log.count("Recovery:"), 2u);
  EXPECT_FALSE(lease.receiver()->try_take().signal);
}

}  // namespace
}  // namespace corvexa::testing
