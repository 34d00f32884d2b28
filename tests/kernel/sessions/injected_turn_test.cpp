// The channel a running turn is given is the one the agent loop reads: a
// message injected through the kernel's channels extends the running turn.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kernel/sessions/injection_channels.h"
#include "runtime/model_call/provider_cooldown.h"
#include "runtime/turn/radur_loop.h"
#include "support/scripted_driver.h"
#include "support/turn_fixture.h"

namespace corvexa::kernel::sessions {
namespace {

using namespace std::chrono_literals;

class InjectedTurnTest : public testing::TurnTest<> {
 protected:
  // The wrapper makes a fatal failure inside open_memory a failure of SetUp as well, so the test
  // body does not run without its memory.
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(open_memory()); }
};

// The message is queued before the loop starts. "First." would end a turn with nothing waiting, so
// the answer "Second." shows that the loop took the message and called the model again within one
// run.
TEST_F(InjectedTurnTest, AMessageInjectedIntoTheRunningTurnReachesTheModelInThatTurn) {
  InjectionChannels channels;
  // The channel must be set up before the injection, which otherwise finds no turn, and the lease
  // must stay alive until the loop returns.
  InjectionLease lease = channels.setup(session_.radur_id, session_.id);
  ASSERT_EQ(channels.inject_user_message(session_.radur_id, session_.id, "and one more"), true);

  auto scripted = std::make_shared<testing::ScriptedDriver>(
      std::vector<testing::Attempt>{testing::ok("First."), testing::ok("Second.")});
  runtime::model_call::ProviderCooldown cooldown;
  runtime::turn::TurnInputs in;
  in.manifest = &manifest_;
  in.user_message = "Hi";
  in.session = &session_;
  in.memory = memory_.get();
  in.driver = scripted;
  in.cooldown = &cooldown;
  in.backoff_unit = 1ms;
  in.artifact_dir = dir_ / "artifacts";
  in.signals = lease.receiver();
  runtime::turn::LoopOptions options;
  runtime::turn::TurnContext context;
  auto result = runtime::turn::run_radur_loop(in, options, context);
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(result->response, "Second.");
  // The last request must end with the injected text, so the model saw it as the newest message.
  EXPECT_EQ(scripted->requests().back().messages->back().content.text_content(), "and one more");
}

}  // namespace
}  // namespace corvexa::kernel::sessions
