// The chat socket's port over a booted kernel: its failures are the kernel's
// own errors, so the socket can tell a missing agent from a rate limit.

#include <gtest/gtest.h>

#include <chrono>

#include "api/chat/chat_kernel.h"
#include "api/routes/route_fixture.h"

namespace corvexa::api::chat {
namespace {

using namespace std::chrono_literals;
using Kind = types::CorvexaError::Kind;

// Takes the booted kernel and its agent from the route fixture, so the errors come from the real
// kernel and not from a scripted fake.
class KernelChatPortTest : public routes::RouteTest {
 protected:
  ChatKernel& port() { return *state_.kernel->chat_kernel(); }
  types::RadurId helper() const { return *types::RadurId::parse(radur_); }
};

TEST_F(KernelChatPortTest, CommandFailuresKeepTheKernelsKind) {
  const auto stranger = types::RadurId::random();
  // An error without a typed cause gives no value and so fails the comparison, even if its text
  // looks right.
  const auto kind_of = [](const kernel::KernelError& error) {
    return error.corvexa() ? std::optional(error.corvexa()->kind()) : std::nullopt;
  };
  auto session = port().new_session(stranger);
  // The error may be read only once the call is known to have failed, hence the assertion before
  // each check.
  ASSERT_FALSE(session);
  EXPECT_EQ(kind_of(session.error()), Kind::RadurNotFound) << session.error().display();
  auto usage = port().usage(stranger);
  ASSERT_FALSE(usage);
  EXPECT_EQ(kind_of(usage.error()), Kind::RadurNotFound) << usage.error().display();
  auto model = port().set_model(stranger, "gpt-4o");
  ASSERT_FALSE(model);
  EXPECT_EQ(kind_of(model.error()), Kind::RadurNotFound) << model.error().display();
  // The agent that exists answers.
  EXPECT_TRUE(port().new_session(helper()));
}

TEST_F(KernelChatPortTest, AStreamedTurnEndedByARateLimitCarriesItsDeferral) {
  // The server's "600" is in seconds and must arrive as 600000 ms in the turn's error.
  server_.enqueue_rate_limited_run(8, "600");
  kernel::SenderContext sender;
  sender.channel = "webui";
  auto turn = port().start_turn(helper(), "Hi", sender, std::nullopt, std::nullopt);
  ASSERT_TRUE(turn) << turn.error().display();
  // The events are drained until the channel closes, so that the turn is not held up by an unread
  // stream when its result is awaited.
  while (turn->events.receive()) {
  }
  const kernel::SendResult& result = turn->result.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().rate_limit_defer(), 600000ms) << result.error().display();
}

}  // namespace
}  // namespace corvexa::api::chat
