// The kernel's waited workflow entry when the wait ends before the run: a
// caller that goes away and a caller's own time-out each leave the run
// failed with the reason, never `running` for the rest of the process.

#include <gtest/gtest.h>

#include <chrono>
#include <algorithm>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "kernel/kernel_fixture.h"
#include "kernel/workflow/workflow_engine.h"

namespace corvexa::kernel {
namespace {

using namespace std::chrono_literals;

class WorkflowWaitTest : public testing::KernelTest {};

TEST_F(WorkflowWaitTest, ARunWhoseCallerStopsWaitingEndsFailedWithTheReason) {
  struct Case {
    bool caller_leaves;  // else the caller's own time-out ends the wait
    std::string error;
  };
  const Case cases[] = {
      {true, "Workflow abandoned by its caller"},
      {false, "Workflow timed out after 1s"},
  };
  const types::RadurId helper = spawn("helper");
  for (const Case& c : cases) {
    WorkflowStep step;
    step.name = "slow";
    step.radur = StepRadur{StepRadur::Kind::Id, helper.to_string()};
    step.prompt_template = "think {{input}}";
    Workflow workflow;
    workflow.id = core::Uuid::new_v4();
    workflow.name = c.caller_leaves ? "left" : "timed";
    workflow.steps = {step};
    kernel_->workflows().register_workflow(workflow);

    // The provider holds its answer far beyond any wait of the case.
    auto hanging = testing::FakeOpenAiServer::json_reply(200, testing::FakeOpenAiServer::chat_completion("late"));
    hanging.delay_before_head = 300s;
    server_.enqueue(hanging);
    const std::size_t before = server_.requests().size();

    std::stop_source caller;
    WorkflowWaitOptions options;
    options.caller_gone = caller.get_token();
    if (!c.caller_leaves) options.timeout = 1s;
    std::optional<std::expected<WorkflowRunOutcome, KernelError>> result;
    std::thread waiter([&] { result = kernel_->run_workflow_owned(workflow.id, "x", std::nullopt, options); });
    ASSERT_TRUE(server_.wait_for_requests(before + 1, 60s));
    if (c.caller_leaves) caller.request_stop();
    waiter.join();

    ASSERT_TRUE(result.has_value());
    ASSERT_FALSE(*result) << c.error;
    EXPECT_NE(result->error().display().find(c.error), std::string::npos) << result->error().display();
    const auto runs = kernel_->workflows().list_runs();
    const auto run = std::ranges::find_if(runs, [&](const WorkflowRun& r) { return r.workflow_id == workflow.id; });
    ASSERT_NE(run, runs.end());
    EXPECT_TRUE(run->state.is(WorkflowRunState::Kind::Failed)) << run->state.name();
    EXPECT_EQ(run->error.value_or(""), c.error);
  }
}

}  // namespace
}  // namespace corvexa::kernel
