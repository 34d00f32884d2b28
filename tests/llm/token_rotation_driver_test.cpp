// Rotation over one provider's keys: which errors rotate, how long a key
// cools down, which failure is reported, streaming, and rotation of real
// OpenAI-compatible drivers on HTTP 429.

#include "llm/token_rotation_driver.h"

#include <gtest/gtest.h>

#include "llm/openai/openai_driver.h"
#include "support/fake_openai_server.h"
#include "support/scoped_home.h"
#include "support/scripted_driver.h"

namespace corvexa::llm {
namespace {

using testing::Attempt;
using testing::fail;
using testing::FakeOpenAiServer;
using testing::ok;
using testing::ScopedHome;
using testing::ScriptedDriver;
using testing::stream_through;
using E = StreamEvent;

std::shared_ptr<ScriptedDriver> scripted(std::vector<Attempt> attempts) {
  return std::make_shared<ScriptedDriver>(std::move(attempts));
}

// The default of 0 stands for a reply that names no waiting time.
LlmError limited(std::string message, std::uint64_t retry_ms = 0) {
  return LlmError::RateLimited{retry_ms, std::move(message)};
}

TEST(TokenRotation, WhichErrorsRotate) {
  struct Case {
    LlmError error;
    bool rotates;
  };
  // The status alone does not decide. A 403 rotates on a quota or expiry message but not on a
  // plain invalid key, and a 400 or 500 rotates when its text speaks of a limit. A 401 given as an
  // API error rotates, while AuthenticationFailed does not.
  const Case cases[] = {
      {LlmError::RateLimited{}, true},
      {LlmError::Overloaded{}, true},
      {LlmError::api(401, "no"), true},
      {LlmError::api(402, "pay"), true},
      {LlmError::api(429, "slow down"), true},
      {LlmError::api(403, "quota exceeded"), true},
      {LlmError::api(403, "Invalid API key"), false},
      {LlmError::api(403, "Invalid API key; token has expired"), true},
      {LlmError::api(500, "Rate limit hit upstream"), true},
      {LlmError::api(400, "You have hit your limit"), true},
      {LlmError::api(500, "boom"), false},
      {LlmError::Parse{"bad"}, false},
      {LlmError::ModelNotFound{"m"}, false},
      {LlmError::AuthenticationFailed{"no"}, false},
      {LlmError::http("reset"), false},
  };
  for (const auto& c : cases) EXPECT_EQ(TokenRotationDriver::should_rotate(c.error), c.rotates) << c.error.display();
}

TEST(TokenRotation, CooldownsAndResetHours) {
  using T = TokenRotationDriver;
  // Hours come back on a 24-hour clock: 5pm is 17, 12am is 0 and 12pm stays 12. Letter case does
  // not matter, but am or pm must follow the number directly, and 13pm is out of range.
  EXPECT_EQ(T::parse_reset_hour(limited("Limit reached, resets 5pm (UTC)")), 17u);
  EXPECT_EQ(T::parse_reset_hour(limited("resets 12am")), 0u);
  EXPECT_EQ(T::parse_reset_hour(limited("resets 12pm")), 12u);
  EXPECT_EQ(T::parse_reset_hour(limited("RESETS 9AM tomorrow")), 9u);
  EXPECT_FALSE(T::parse_reset_hour(limited("resets 5 pm")));
  EXPECT_FALSE(T::parse_reset_hour(limited("resets 13pm")));
  EXPECT_FALSE(T::parse_reset_hour(limited("resets 5")));
  // The same words in a plain API error give no hour, even with status 429.
  EXPECT_FALSE(T::parse_reset_hour(LlmError::api(429, "resets 5pm")));

  // The second argument is the current hour. From 14 to 15 is one hour, 3,600,000 ms, plus a
  // margin of 300,000 ms.
  EXPECT_EQ(T::cooldown_from_error(limited("resets 3pm"), 14), 3'900'000u);    // 1 h 5 min
  // A reset hour equal to the current one is taken as tomorrow's, a full 24 hours away, not as
  // zero.
  EXPECT_EQ(T::cooldown_from_error(limited("resets 3pm"), 15), 86'700'000u);   // 24 h 5 min
  EXPECT_EQ(T::cooldown_from_error(LlmError::api(500, "Rate limit"), 0), 300'000u);
  // A named wait is raised to a floor: 5 s becomes 30 s for a rate limit, and 1 ms becomes 10 s
  // for an overload. The 60 s above is over its floor and stays as it is.
  EXPECT_EQ(T::cooldown_from_error(LlmError::RateLimited{5000, std::nullopt}, 0), 30'000u);
  EXPECT_EQ(T::cooldown_from_error(LlmError::Overloaded{60'000}, 0), 60'000u);
  EXPECT_EQ(T::cooldown_from_error(LlmError::Overloaded{1}, 0), 10'000u);

  // The answer is true when the second error resets before the first. At hour 14, 6pm is four
  // hours away and 4pm two.
  EXPECT_TRUE(T::resets_sooner(limited("resets 6pm"), limited("resets 4pm"), 14));
  EXPECT_FALSE(T::resets_sooner(limited("resets 4pm"), limited("resets 6pm"), 14));
  EXPECT_FALSE(T::resets_sooner(limited("resets 4pm"), limited("resets 2pm"), 14));  // the current hour is farthest
  // An error without an hour is not displaced by one that has an hour.
  EXPECT_FALSE(T::resets_sooner(limited("no hour"), limited("resets 4pm"), 14));
}

TEST(TokenRotation, RotatesPastSpentKeysAndSkipsCoolingOnes) {
  // The first two keys have a success queued behind their failure; if a cooling key were tried
  // again, the call counts below would show it.
  auto first = scripted({fail(LlmError::api(401, "revoked")), ok("first again")});
  auto second = scripted({fail(LlmError::RateLimited{}), ok("second")});
  auto third = scripted({ok("third")});
  TokenRotationDriver driver({{first, "one"}, {second, "two"}, {third, "three"}}, "groq");
  // Put the second key into a cooldown first: a call that starts there.
  auto call = driver.complete({});
  ASSERT_TRUE(call) << call.error().display();
  EXPECT_EQ(call->text(), "third");
  EXPECT_EQ(first->calls(), 1u);
  EXPECT_EQ(second->calls(), 1u);
  EXPECT_GT(driver.cooldown_until_ms(0), 0u);
  EXPECT_GT(driver.cooldown_until_ms(1), 0u);
  EXPECT_EQ(driver.cooldown_until_ms(2), 0u);
  // Keys one and two cool down: the next call goes straight to the third.
  ASSERT_TRUE(driver.complete({}));
  EXPECT_EQ(third->calls(), 2u);
  // Still one call each, both from the first request, so the second request did not touch the
  // cooling keys.
  EXPECT_EQ(first->calls() + second->calls(), 2u);
}

TEST(TokenRotation, OneKeyReturnsItsErrorThenRefusesWithoutACall) {
  auto only = scripted({fail(LlmError::api(429, "slow"))});
  TokenRotationDriver driver({{only, "solo"}}, "groq");
  // With no other key to turn to, the driver's own error comes back unchanged, yet the key is put
  // into cooldown, which is why the next call is refused.
  EXPECT_EQ(driver.complete({}).error(), LlmError::api(429, "slow"));
  auto refused = driver.complete({});
  EXPECT_EQ(refused.error(),
            LlmError::api(429, "All 1 API keys for provider 'groq' are rate-limited or in cooldown"));
  auto [streamed, events] = stream_through(driver, {});
  EXPECT_EQ(streamed.error(),
            LlmError::api(429, "All 1 API keys for provider 'groq' are rate-limited or in cooldown (stream)"));
  // Of the three requests only the first reached the driver; both refusals were made without it.
  EXPECT_EQ(only->calls(), 1u);
}

TEST(TokenRotation, ReportsTheSoonestResetAndPassesOtherErrorsThrough) {
  // All three errors rotate, so each key is tried and the result is a choice among three failures.
  TokenRotationDriver soonest({{scripted({fail(limited("resets 11pm"))}), "a"},
                               {scripted({fail(limited("resets 1am"))}), "b"},
                               {scripted({fail(LlmError::api(402, "pay"))}), "c"}},
                              "p");
  auto result = soonest.complete({});
  ASSERT_FALSE(result);
  // Which of the two hours is sooner depends on the hour now; either way it
  // is one of the errors that named an hour, never the later 402.
  EXPECT_TRUE(result.error().get_if<LlmError::RateLimited>());

  // A parse error would not be cured by another key, so it is returned at once and this driver
  // stays unused.
  auto second = scripted({ok("unused")});
  TokenRotationDriver passthrough({{scripted({fail(LlmError::Parse{"bad json"})}), "a"}, {second, "b"}}, "p");
  EXPECT_EQ(passthrough.complete({}).error(), (LlmError{LlmError::Parse{"bad json"}}));
  EXPECT_EQ(second->calls(), 0u);
}

TEST(TokenRotation, StreamsRotateOnlyBeforeOutput) {
  // An attempt is the list of events to send, then the result to return. Here text goes out before
  // the failure.
  auto after_text = std::make_shared<ScriptedDriver>(
      std::vector<Attempt>{{{E{E::TextDelta{"par"}}}, std::unexpected(LlmError::RateLimited{})}});
  auto unused = scripted({ok("unused")});
  TokenRotationDriver half({{after_text, "a"}, {unused, "b"}}, "p");
  auto [r1, e1] = stream_through(half, {});
  EXPECT_EQ(r1.error(), (LlmError{LlmError::RateLimited{}}));
  EXPECT_EQ(e1.size(), 1u);
  // The receiver already has "par"; a second key would start its answer again after it. So the
  // error is returned, and the first key is not put into cooldown either.
  EXPECT_EQ(unused->calls(), 0u);
  EXPECT_EQ(half.cooldown_until_ms(0), 0u);

  // A phase change carries no answer text, so a failure after it may still move to the next key.
  // The receiver then sees both events, the phase from the first key and the text from the second.
  auto phase_only = std::make_shared<ScriptedDriver>(
      std::vector<Attempt>{{{E{E::PhaseChange{"thinking", std::nullopt}}}, std::unexpected(LlmError::RateLimited{})}});
  auto backup = std::make_shared<ScriptedDriver>(std::vector<Attempt>{{{E{E::TextDelta{"whole"}}}, testing::answer("whole")}});
  TokenRotationDriver rotated({{phase_only, "a"}, {backup, "b"}}, "p");
  auto [r2, e2] = stream_through(rotated, {});
  ASSERT_TRUE(r2) << r2.error().display();
  EXPECT_EQ(e2.size(), 2u);
  EXPECT_GT(rotated.cooldown_until_ms(0), 0u);
}

TEST(TokenRotation, RotatesRealDriversOnHttp429) {
  ScopedHome home;  // the 429 records a lockout there
  FakeOpenAiServer server;
  // Replies are served in the order queued: the first request gets the 429 with a wait of 3 s, the
  // second gets the answer.
  server.enqueue_rate_limited("3");
  server.enqueue_chat("served by the second key");
  const auto driver_with = [&](std::string key) {
    auto options = openai::OpenAIDriverOptions::with_proxy_and_timeout(server.base_url(), std::nullopt, 10);
    // Without this the first driver could retry by itself and take the queued answer with its own
    // key, leaving nothing for the rotation to show.
    options.max_retries = 0;
    return std::shared_ptr<LlmDriver>(openai::OpenAIDriver::create(std::move(key), std::move(options)));
  };
  TokenRotationDriver driver({{driver_with("sk-one"), "one"}, {driver_with("sk-two"), "two"}}, "openai-compat");
  CompletionRequest request;
  request.model = "gpt-4o";
  request.messages = std::vector<types::Message>{types::Message::user("hi")};
  auto result = driver.complete(request);
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(result->text(), "served by the second key");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].header("authorization"), "Bearer sk-one");
  EXPECT_EQ(requests[1].header("authorization"), "Bearer sk-two");
  // Key one rests for the 30 s floor, more than the 3 s the server asked.
  const auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch()).count();
  // The bound is 29 s rather than 30 because the clock is read after the cooldown was set; the
  // spare second covers the time between.
  EXPECT_GT(driver.cooldown_until_ms(0), static_cast<std::uint64_t>(now_ms) + 29'000);
  EXPECT_EQ(driver.cooldown_until_ms(1), 0u);
}

}  // namespace
}  // namespace corvexa::llm
