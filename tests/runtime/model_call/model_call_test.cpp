/*
 * Runs a model call through its retry loop and its stream filter, with a scripted driver standing
 * in for the provider. Each call passes the driver, a request and a target that points at a
 * cooldown owned by the test. The loop consults that cooldown before the first request and reports
 * failures to it, so the tests read both the returned error and the verdict the cooldown gives
 * afterwards. The driver's call count shows whether a retry really happened.
 */
#include "runtime/model_call/model_call.h"

#include <gtest/gtest.h>

#include "core/sync.h"
#include "support/scripted_driver.h"

namespace corvexa::runtime {
using namespace corvexa::runtime::model_call;
namespace {

using namespace std::chrono_literals;
using llm::LlmError;
using llm::StreamEvent;
using testing::Attempt;
using testing::ScriptedDriver;

// The target keeps a plain pointer to the caller's cooldown, so the cooldown has to outlive every
// call made with it. The 1 ms backoff unit keeps the real waits between retries short.
ModelCallTarget target(ProviderCooldown& cooldown) {
  ModelCallTarget t;
  t.provider = "prov";
  t.cooldown = &cooldown;
  t.backoff_unit = 1ms;
  return t;
}

llm::CompletionRequest request() {
  llm::CompletionRequest r;
  r.model = "m";
  r.messages = std::vector<types::Message>{types::Message::user("hi")};
  return r;
}

TEST(CallWithRetry, RetriesRateLimitsThenSucceeds) {
  ProviderCooldown cooldown;
  ScriptedDriver driver({testing::fail(LlmError::RateLimited{0, std::nullopt}),
                         testing::fail(LlmError::RateLimited{0, std::nullopt}), testing::ok("done")});
  auto out = call_with_retry(driver, request(), target(cooldown));
  ASSERT_TRUE(out) << out.error().display();
  // The successful try counts too: two failures and one success make 3. The retry kind stays set
  // although the call succeeded in the end.
  EXPECT_EQ(out->attempts, 3u);
  EXPECT_EQ(out->retry_kind, "rate_limited");
  EXPECT_EQ(out->response.text(), "done");
}

TEST(CallWithRetry, ExhaustedRetriesCarryTheDeferralMarker) {
  ProviderCooldown cooldown;
  auto t = target(cooldown);
  // A zero unit takes the waiting out of the three retries this test runs through.
  t.backoff_unit = 0ms;
  // One scripted failure answers all four calls: the first try and the 3 retries named in the
  // error text.
  ScriptedDriver driver({testing::fail(LlmError::Overloaded{0})});
  auto out = call_with_retry(driver, request(), t);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().display(), "LLM driver error: Model overloaded after 3 retries [rate_limit_defer_ms]=300000");
  // No hint came with the failure, so the deferral is the floor of 300000 ms, the same number the
  // marker in the text carries.
  EXPECT_EQ(out.error().rate_limit_defer(), 300000ms);
  EXPECT_EQ(driver.calls(), 4u);
  EXPECT_FALSE(std::holds_alternative<CooldownVerdict::Allow>(cooldown.check("prov").value));
  // A hint above the floor is the deferral.
  auto deferred = handle_retryable_llm_error(3, 600000, t, "Rate limited after 3 retries", "unused", "unused");
  ASSERT_FALSE(deferred);
  // 600000 ms exceeds the 300000 ms floor, so the marker takes the hint unchanged and the text
  // shows it as 600 s.
  EXPECT_EQ(deferred.error().display(),
            "LLM driver error: Rate limited after 3 retries; retry after 600 s [rate_limit_defer_ms]=600000");
  EXPECT_EQ(deferred.error().rate_limit_defer(), 600000ms);
  // A wait the time budget cannot hold ends the retries before the count does.
  auto out_of_time = handle_retryable_llm_error(0, 5000, t, "Rate limited after 0 retries", "unused", "unused",
                                                llm::RetryClock::now() + 1s);
  ASSERT_FALSE(out_of_time);
  // A 5000 ms wait does not fit the 1 s left, so the refusal comes at retry 0. The text keeps the
  // 5 s hint while the marker is raised to the floor.
  EXPECT_EQ(out_of_time.error().display(),
            "LLM driver error: Rate limited after 0 retries; retry after 5 s [rate_limit_defer_ms]=300000");
  EXPECT_EQ(out_of_time.error().rate_limit_defer(), 300000ms);
}

TEST(CallWithRetry, TerminalErrorsNeverShowTheRawProviderText) {
  ProviderCooldown cooldown;
  ScriptedDriver driver({testing::fail(LlmError::api(400, "weird body with Bearer abcdefghijklmnopqrstuvwxyz"))});
  auto out = call_with_retry(driver, request(), target(cooldown));
  ASSERT_FALSE(out);
  const std::string text = out.error().display();
  EXPECT_EQ(text.find("abcdefghijklmnopqrstuvwxyz"), std::string::npos) << text;
  EXPECT_EQ(text.find(" — raw: "), std::string::npos) << text;
  // A 400 is final, so the driver is asked once.
  EXPECT_EQ(driver.calls(), 1u);
  // Only a rate limit asks the next try to wait.
  EXPECT_EQ(out.error().rate_limit_defer(), std::nullopt);
}

TEST(CallWithRetry, UnsupportedParameterDoesNotOpenTheCircuit) {
  // The same message is tried under both codes with a fresh cooldown each time: 400 leaves the
  // verdict at Allow, 500 counts against the provider.
  for (std::uint16_t status : {400, 500}) {
    ProviderCooldown cooldown;
    ScriptedDriver driver({testing::fail(LlmError::api(status, "Unrecognized request argument supplied: foo"))});
    ASSERT_FALSE(call_with_retry(driver, request(), target(cooldown)));
    EXPECT_EQ(std::holds_alternative<CooldownVerdict::Allow>(cooldown.check("prov").value), status == 400);
  }
}

TEST(CallWithRetry, OpenCircuitRefusesBeforeAnyRequest) {
  CooldownConfig config;
  // With probes enabled, the first check after a failure would be let through and the driver would
  // be called.
  config.probe_enabled = false;
  ProviderCooldown cooldown(config);
  cooldown.record_failure("prov", false);
  ScriptedDriver driver({testing::ok("x")});
  auto out = call_with_retry(driver, request(), target(cooldown));
  ASSERT_FALSE(out);
  // The cooldown lasts 60 s and runs on the real clock here; the moment already spent leaves just
  // under 60, which is cut to 59.
  EXPECT_EQ(out.error().display(),
            "LLM driver error: Provider 'prov' is in cooldown (error cooldown (1 errors)). Retry in 59s.");
  EXPECT_EQ(driver.calls(), 0u);
}

// Everything runs on one thread: the deltas are queued before the filter starts reading, so they
// must fit in the 64 slots.
std::string relayed_text(const std::vector<std::string>& deltas, std::optional<std::string>* held) {
  auto [in_tx, in_rx] = core::bounded_channel<StreamEvent>(64);
  auto [out_tx, out_rx] = core::bounded_channel<StreamEvent>(64);
  for (const auto& d : deltas) EXPECT_TRUE(in_tx.send(StreamEvent::TextDelta{d}));
  // Dropping the sender ends the input; otherwise the filter would go on waiting for another
  // event. The output sender is dropped below for the same reason, so that the receive loop ends.
  in_tx.reset();
  const StreamFilterOutcome outcome = filter_stream_events(in_rx, out_tx, {});
  out_tx.reset();
  std::string text;
  while (auto e = out_rx.receive()) {
    if (const auto* d = e->get_if<StreamEvent::TextDelta>()) text += d->text;
  }
  *held = outcome.held_text;
  return text;
}

// A marker split over two deltas is still recognised and held. Text such as "<fun" is released
// once it can no longer become a marker, and markup that follows ordinary text is passed on.
TEST(StreamFilter, HoldsBackToolCallMarkupOnly) {
  struct Case {
    std::vector<std::string> deltas;
    std::string shown;
    std::optional<std::string> held;
  };
  const Case cases[] = {
      {{"<tool_", "call>{\"name\":\"x\"}</tool_call>"}, "", "<tool_call>{\"name\":\"x\"}</tool_call>"},
      {{"  <fun", "ky"}, "  <funky", std::nullopt},
      {{"Hello ", "<tool_call>later"}, "Hello <tool_call>later", std::nullopt},
  };
  for (const auto& c : cases) {
    std::optional<std::string> held;
    EXPECT_EQ(relayed_text(c.deltas, &held), c.shown);
    EXPECT_EQ(held, c.held);
  }
}

TEST(StreamWithRetry, NoRetryOnceOutputWasDelivered) {
  ProviderCooldown cooldown;
  // The first attempt delivers text and then fails with an error that is otherwise retried. A
  // retry would reach the second attempt and repeat output the reader already has.
  ScriptedDriver driver({Attempt{{StreamEvent::TextDelta{"partial"}}, std::unexpected(LlmError::Overloaded{0})},
                         testing::ok("never")});
  auto [tx, rx] = core::bounded_channel<StreamEvent>(64);
  auto out = stream_with_retry(driver, request(), tx, target(cooldown));
  ASSERT_FALSE(out);
  EXPECT_EQ(driver.calls(), 1u);
  auto first = rx.try_receive();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->get_if<StreamEvent::TextDelta>()->text, "partial");
}

}  // namespace
}  // namespace corvexa::runtime
