// The owner notices a blocking turn raises at its end, by what the turn
// did and how it failed.

#include "kernel/send/turn_notices.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

#include "kernel/kernel_error.h"
#include "kernel/kernel_fixture.h"
#include "support/log_capture.h"
#include "support/recording_channel_sender.h"

namespace corvexa::kernel {
namespace {

using types::CorvexaError;

// The table crosses two facts: whether the agent has tasks of its own, and whether the loop
// stopped at its cap. Without the cap only the hand agent gets a notice; with it both agents get
// the same max_iterations notice, which takes the place of task_completed rather than joining it.
TEST(TurnNotices, AFinishedTurnNotifiesForOwnTasksOrTheIterationCap) {
  runtime::turn::RadurLoopResult done;
  done.usage = llm::TokenUsage{12, 5};
  // The capped result keeps the usage of 12 and 5 tokens, so its rows also show that the cap
  // notice leaves token counts out.
  runtime::turn::RadurLoopResult capped = done;
  capped.max_iterations_reached = true;
  capped.iterations = 40;
  struct Case {
    const char* name;
    bool own_tasks;
    // Points at the locals above, which outlive the table; rows that differ only in own_tasks
    // share one result.
    const runtime::turn::RadurLoopResult* result;
    std::vector<TurnNotice> notices;
  };
  for (const Case& c : {
           Case{"chat agent", false, &done, {}},
           Case{"hand agent", true, &done, {{"task_completed", "Radur \"ops\" completed task (in=12, out=5 tokens)"}}},
           Case{"capped chat agent",
                false,
                &capped,
                {{"max_iterations",
                  "Radur \"ops\" hit the iteration cap after 40 iterations — delivered a partial response"}}},
           // A capped task is not a completed one.
           Case{"capped hand agent",
                true,
                &capped,
                {{"max_iterations",
                  "Radur \"ops\" hit the iteration cap after 40 iterations — delivered a partial response"}}},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(finished_turn_notices("ops", c.own_tasks, *c.result), c.notices);
  }
}

// What the 200 characters cover depends on the kind. For the safety filter only the reason is cut,
// so 200 of its 300 characters follow the fixed wording. For other failures the error's whole text
// is cut: "Python execution failed: " takes 25 characters, which leaves 175 of the reason.
TEST(TurnNotices, AFailureIsNamedByItsKindAndCutTo200Characters) {
  const std::string long_reason(300, 'x');
  struct Case {
    const char* name;
    KernelError error;
    TurnNotice notice;
  };
  // An array, not a braced list: a KernelError is moved, never copied.
  const Case cases[] = {
           Case{"tool failures", KernelError(CorvexaError::repeated_tool_failures(3, 2)),
                {"tool_failure", "Radur \"ops\" exited after 3 consecutive tool failures (2 errors in final iteration)"}},
           Case{"safety filter", KernelError(CorvexaError::content_filtered(long_reason)),
                {"content_filtered",
                 "Radur \"ops\" response blocked by provider safety filter: " + std::string(200, 'x')}},
           Case{"anything else", KernelError(KernelError::Python{long_reason}),
                {"task_failed", "Radur \"ops\" loop failed: " +
                                    ("Python execution failed: " + long_reason).substr(0, 200)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(failed_turn_notice("ops", c.error), c.notice);
  }
}

class TurnNoticeDeliveryTest : public testing::KernelTest {};

// A hand agent's finished turn reaches the owner's alert channel; a chat
// agent's does not.
TEST_F(TurnNoticeDeliveryTest, AHandAgentsFinishedTurnIsNoticed) {
  boot_kernel("[notification]\nalert_channels = [{channel_type = \"telegram\", recipient = \"42\"}]\n");
  auto sender = std::make_shared<testing::RecordingChannelSender>(std::set<std::string>{"telegram"});
  kernel_->set_channel_sender(sender);
  auto m = manifest("night-shift");
  // This tag is what sets the agent apart from the chat agent below: it makes a finished turn
  // count as a task of its own.
  m.tags = {"hand:night-shift"};
  auto autonomous = kernel_->spawn_radur(std::move(m));
  ASSERT_TRUE(autonomous) << autonomous.error().display();
  const auto chat = spawn("chatty");
  (void)blocking_turn_request(chat, "Hello");
  (void)blocking_turn_request(*autonomous, "Check the queue");
  // Waiting for one message allows for delivery after the blocking call has returned. The chat
  // turn ran first, so a notice raised for it would come ahead of this one and fail the checks
  // below.
  const auto sent = sender->wait_for(1);
  ASSERT_EQ(sent.size(), 1u) << "only the hand agent's turn is noticed";
  EXPECT_EQ(sent[0].channel, "telegram");
  EXPECT_EQ(sent[0].recipient, "42");
  // Only the start is compared, so the message may carry more after the token counts.
  EXPECT_TRUE(sent[0].text.starts_with("Radur \"night-shift\" completed task (in=10, out=2 tokens)")) << sent[0].text;
}

}  // namespace
}  // namespace corvexa::kernel
