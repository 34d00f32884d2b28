// The kernel sends the review request of an operator pause through its chat
// channels: a dashboard recipient needs no send, a channel with no running
// adapter is a failed delivery that leaves the pause standing.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "kernel/kernel_fixture.h"
#include "kernel/workflow/workflow_engine.h"
#include "support/log_capture.h"

namespace corvexa::kernel {
namespace {

class OperatorNotifyKernelTest : public testing::KernelTest {};

TEST_F(OperatorNotifyKernelTest, APausedRunNotifiesThroughTheKernelsChannels) {
  WorkflowStep review;
  review.name = "review";
  review.radur = StepRadur{StepRadur::Kind::Name, std::string(kDefaultAssistant)};
  StepMode::Operator op;
  op.notify = {"nochannel:bob", "dashboard:ops"};
  op.actions = {OperatorAction{OperatorAction::Approve{}}};
  review.mode = StepMode{op};
  Workflow workflow;
  workflow.id = core::Uuid::new_v4();
  workflow.name = "reviewed";
  workflow.steps = {review};
  kernel_->workflows().register_workflow(workflow);

  testing::LogCapture log;
  const auto run = kernel_->start_workflow_run(workflow.id, "the draft", std::nullopt);
  ASSERT_TRUE(run) << run.error().display();
  std::string text;
  for (int i = 0; i < 600 && text.find("Operator notify dispatched") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    text = log.text();
  }
  const auto dispatched = text.find("Operator notify dispatched");
  ASSERT_NE(dispatched, std::string::npos) << text;
  const std::string line = text.substr(dispatched, text.find('\n', dispatched) - dispatched);
  EXPECT_NE(line.find("delivered=1"), std::string::npos) << line;
  EXPECT_NE(line.find("failed=1"), std::string::npos) << line;
  EXPECT_NE(text.find("Channel 'nochannel' not found"), std::string::npos) << text;
  EXPECT_TRUE(kernel_->workflows().get_run(*run)->state.is(WorkflowRunState::Kind::Paused));
}

}  // namespace
}  // namespace corvexa::kernel
