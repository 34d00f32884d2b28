// The fallback driver: health order and forgiveness, request preparation,
// exhaustion marks and skips, the final error, and streaming failover.

#include "llm/fallback_driver.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "support/scripted_driver.h"

namespace corvexa::llm {
namespace {

using testing::Attempt;
using testing::fail;
using testing::ok;
using testing::ScriptedDriver;
using testing::stream_through;

// One attempt per call, with the last one repeating, so a lone failure keeps failing for as long
// as the slot is called.
std::shared_ptr<ScriptedDriver> scripted(std::vector<Attempt> attempts) {
  return std::make_shared<ScriptedDriver>(std::move(attempts));
}

// Wall-clock milliseconds, the same scale as a slot's last_failure_ms, which health_order compares
// with the time it is given.
std::uint64_t now_ms() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
}

TEST(FallbackDriver, RefusesAnEmptyChain) {
  try {
    FallbackDriver driver({});
    FAIL() << "an empty chain was accepted";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "FallbackDriver requires at least one driver");
  }
}

TEST(FallbackDriver, HealthOrder) {
  FallbackDriver driver({{scripted({ok("a")}), "a", "pa"}, {scripted({ok("b")}), "b", "pb"},
                         {scripted({ok("c")}), "c", "pc"}});
  const std::uint64_t now = now_ms();
  EXPECT_EQ(driver.health_order(now), (std::vector<std::size_t>{0, 1, 2}));
  // slot() gives direct access to the health counters, so orders can be set up without making
  // calls. A latency of 0 means not measured yet.
  driver.slot(1).latency_ms = 800;
  driver.slot(2).latency_ms = 400;
  // The first slot keeps its lead while it is healthy and unmeasured. The others follow by
  // latency, 400 before 800.
  EXPECT_EQ(driver.health_order(now), (std::vector<std::size_t>{0, 2, 1}));
  driver.slot(0).consecutive_errors = 1;
  driver.slot(0).last_failure_ms = now;
  // A single recent error outweighs latency: slot 0 drops behind both healthy slots.
  EXPECT_EQ(driver.health_order(now), (std::vector<std::size_t>{2, 1, 0}));
  // Unmeasured healthy slots come after measured ones.
  driver.slot(2).latency_ms = 0;
  EXPECT_EQ(driver.health_order(now), (std::vector<std::size_t>{1, 2, 0}));
}

TEST(FallbackDriver, RepeatedFailuresSinkASlotUntilForgiven) {
  auto primary = scripted({fail(LlmError::http("down"))});
  auto backup = scripted({ok("from backup")});
  FallbackDriver driver({{primary, "m0", "p0"}, {backup, "m1", "p1"}});
  for (int i = 0; i < 3; ++i) {
    auto r = driver.complete({});
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->text(), "from backup");
    EXPECT_EQ(r->provider, "p1");
  }
  // The first call tried the primary first; later calls put it last but,
  // with the backup answering, never reach it.
  EXPECT_EQ(primary->calls(), 1u);
  EXPECT_EQ(driver.slots()[0].consecutive_errors, 1u);
  // A failure records a penalty of at least 30 s as latency, however quickly the call really
  // failed.
  EXPECT_GE(driver.slots()[0].latency_ms, 30'000u);

  // Larger values are set by hand, so that the reset further down is plain to see.
  driver.slot(0).consecutive_errors = 3;
  driver.slot(0).latency_ms = 90'000;
  // Counting from the stored failure time, not from the clock, lets the edge be tested to the
  // millisecond.
  const std::uint64_t failed_at = driver.slots()[0].last_failure_ms;
  // Forgiveness comes after 300,000 ms, five minutes. One millisecond earlier the slot is still
  // last. This check has to run first, because the next call changes the slot.
  EXPECT_EQ(driver.health_order(failed_at + 299'999).front(), 1u);
  EXPECT_EQ(driver.health_order(failed_at + 300'000).front(), 0u);
  // health_order() does the forgiving itself: it clears the error count and the latency as it
  // sorts, but keeps the time of the last failure.
  EXPECT_EQ(driver.slots()[0].consecutive_errors, 0u);
  EXPECT_EQ(driver.slots()[0].latency_ms, 0u);
  EXPECT_EQ(driver.slots()[0].last_failure_ms, failed_at);
}

TEST(FallbackDriver, PreparesTheRequestPerSlot) {
  auto keeps_model = scripted({fail(LlmError::http("x"))});
  auto capped = scripted({fail(LlmError::http("x"))});
  auto last = scripted({ok("done")});
  // An empty model leaves the request's model alone, and an empty provider name means the answer
  // is not attributed.
  auto driver = FallbackDriver::with_models_and_providers(
      {{keeps_model, "", "p0"}, {capped, "small-model", "p1"}, {last, "big-model", ""}});
  // Caps are matched to slots by position. The first slot has none, the second has 4096, and the
  // third lies past the end of the list and so is uncapped too.
  driver->with_output_caps({std::nullopt, 4096});
  CompletionRequest request;
  request.model = "requested";
  request.sampling.max_tokens = 8192;
  auto r = driver->complete(request);
  ASSERT_TRUE(r.has_value());
  // A slot without a provider name attributes nothing.
  EXPECT_FALSE(r->provider);
  EXPECT_EQ(keeps_model->requests().at(0).model, "requested");
  EXPECT_EQ(keeps_model->requests().at(0).sampling.max_tokens, 8192u);
  EXPECT_EQ(capped->requests().at(0).model, "small-model");
  // The cap only lowers the limit: min(8192, 4096) = 4096. The other slots get the caller's 8192,
  // so the change for one slot does not carry over to the next.
  EXPECT_EQ(capped->requests().at(0).sampling.max_tokens, 4096u);
  EXPECT_EQ(last->requests().at(0).sampling.max_tokens, 8192u);
  request.sampling.max_tokens = 1024;
  // After the first call the last slot is healthy and the other two are not, so it would be tried
  // first and the capped slot would not be reached. Clearing the errors makes slots 0 and 1
  // healthy again, and clearing the latency of slot 2 puts it behind them as unmeasured.
  driver->slot(0).consecutive_errors = 0;
  driver->slot(1).consecutive_errors = 0;
  driver->slot(2).latency_ms = 0;
  (void)driver->complete(request);
  // 1024 is below the cap of 4096 and is passed on as it is, not raised to the cap.
  EXPECT_EQ(capped->requests().at(1).sampling.max_tokens, 1024u);
}

TEST(FallbackDriver, KeepsAProviderTheInnerDriverNamed) {
  auto inner = scripted({Attempt{{}, testing::answer("x", "inner-provider")}});
  FallbackDriver driver({{inner, "m", "slot-provider"}});
  // The slot's name only fills a gap. A name that the inner driver has already set is kept, so
  // nested drivers report who really answered.
  EXPECT_EQ(driver.complete({})->provider, "inner-provider");
  EXPECT_EQ(driver.family(), DriverFamily::Other);
  FallbackDriver anthropic_only({{std::make_shared<ScriptedDriver>(std::vector{ok("a")}, DriverFamily::Anthropic),
                                  "m", "anthropic"}});
  // The family stays Other even when the only slot is an Anthropic driver, so callers can't read
  // the inner family through this wrapper.
  EXPECT_EQ(anthropic_only.family(), DriverFamily::Other);
}

TEST(FallbackDriver, RateLimitedSlotIsMarkedAndThenSkipped) {
  auto store = ProviderExhaustionStore::create();
  auto limited = scripted({fail(LlmError::RateLimited{5000, std::nullopt})});
  auto backup = scripted({ok("b")});
  FallbackDriver driver({{limited, "m0", "openai"}, {backup, "m1", "groq"}});
  // The store is attached after construction and before the first call; without it no marks are
  // written and no slot is skipped.
  driver.with_exhaustion_store(store);
  ASSERT_EQ(driver.complete({})->provider, "groq");
  const auto rows = store->snapshot();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].provider, "openai");
  EXPECT_EQ(rows[0].reason, ExhaustionReason::RateLimited);
  // The provider asked for 5 s, but a rate-limit mark lasts at least 30 s, of which a little has
  // already passed.
  EXPECT_GT(*rows[0].remaining_ms, 29'000u);
  // Forgiven or not, the mark keeps the slot from being called.
  driver.slot(0).consecutive_errors = 0;
  driver.slot(0).latency_ms = 0;
  ASSERT_TRUE(driver.complete({}).has_value());
  EXPECT_EQ(limited->calls(), 1u);
  EXPECT_EQ(backup->calls(), 2u);
}

TEST(FallbackDriver, FinalErrors) {
  // Far enough ahead that the marks can't lapse while the test runs.
  const auto until = std::chrono::steady_clock::now() + std::chrono::hours(1);
  {
    // Both providers marked: nothing is called.
    auto store = ProviderExhaustionStore::create();
    store->mark_exhausted("zeta", ExhaustionReason::AuthFailed, until);
    store->mark_exhausted("alpha", ExhaustionReason::QuotaExceeded, until);
    auto a = scripted({ok("a")});
    auto b = scripted({ok("b")});
    FallbackDriver driver({{a, "m", "zeta"}, {b, "m", "alpha"}});
    driver.with_exhaustion_store(store);
    auto r = driver.complete({});
    EXPECT_EQ(a->calls() + b->calls(), 0u);
    ASSERT_FALSE(r.has_value());
    // Attempts are sorted by provider name, not by slot, and the last error is null because
    // nothing was called.
    EXPECT_EQ(r.error(), (LlmError::AllProvidersExhausted{{{"alpha", ExhaustionReason::QuotaExceeded},
                                                          {"zeta", ExhaustionReason::AuthFailed}},
                                                         nullptr}));
    EXPECT_EQ(r.error().display(), "All providers exhausted (2): alpha=quota_exceeded, zeta=auth_failed");
  }
  {
    // A failure that marks nothing wins over one that marked its provider.
    auto store = ProviderExhaustionStore::create();
    FallbackDriver driver({{scripted({fail(LlmError::AuthenticationFailed{"bad key"})}), "m", "p0"},
                           {scripted({fail(LlmError::api(500, "server error"))}), "m", "p1"}});
    driver.with_exhaustion_store(store);
    EXPECT_EQ(driver.complete({}).error(), LlmError::api(500, "server error"));
    // Only the rejected key marks its provider. The 500 counts against the slot's health but
    // leaves no entry in the store.
    EXPECT_EQ(store->snapshot().size(), 1u);
  }
  {
    // One skipped, the other marked by its failure: exhausted, with that failure.
    auto store = ProviderExhaustionStore::create();
    store->mark_exhausted("p0", ExhaustionReason::QuotaExceeded, until);
    const LlmError limited = LlmError::RateLimited{1000, "slow"};
    FallbackDriver driver({{scripted({ok("a")}), "m", "p0"}, {scripted({fail(limited)}), "m", "p1"}});
    driver.with_exhaustion_store(store);
    // The error is kept in a named object because get_if returns a pointer into it, which would
    // dangle if it came from a temporary.
    const auto error = driver.complete({}).error();
    const auto* exhausted = error.get_if<LlmError::AllProvidersExhausted>();
    ASSERT_NE(exhausted, nullptr);
    // The list mixes a mark that was there before the call (p0) with one that the call itself
    // caused (p1).
    EXPECT_EQ(exhausted->attempts, (std::vector<std::pair<std::string, ExhaustionReason>>{
                                       {"p0", ExhaustionReason::QuotaExceeded}, {"p1", ExhaustionReason::RateLimited}}));
    ASSERT_NE(exhausted->last_error, nullptr);
    EXPECT_EQ(*exhausted->last_error, limited);
  }
  {
    // Without a store: the last slot's error.
    FallbackDriver driver({{scripted({fail(LlmError::http("first"))}), "m", "p0"},
                           {scripted({fail(LlmError::RateLimited{0, std::nullopt})}), "m", "p1"}});
    // With no store there is nothing to sum up, so the rate limit comes back as it is and not as
    // AllProvidersExhausted.
    EXPECT_EQ(driver.complete({}).error(), (LlmError::RateLimited{0, std::nullopt}));
  }
}

TEST(FallbackDriverStream, OutputFromAFailedSlotEndsTheCall) {
  // The text is sent before the failure, so the caller already holds part of an answer that a
  // second slot could not continue.
  auto first = scripted({Attempt{{StreamEvent::TextDelta{"partial"}}, std::unexpected(LlmError::http("cut"))}});
  auto second = scripted({ok("never")});
  FallbackDriver driver({{first, "m0", "p0"}, {second, "m1", "p1"}});
  auto [result, events] = stream_through(driver, {});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), LlmError::http("cut"));
  EXPECT_EQ(events, (std::vector<StreamEvent>{StreamEvent::TextDelta{"partial"}}));
  EXPECT_EQ(second->calls(), 0u);
  // A stream that breaks after output is not held against the slot: neither the error count nor
  // the latency penalty is applied.
  EXPECT_EQ(driver.slots()[0].consecutive_errors, 0u);
  EXPECT_EQ(driver.slots()[0].latency_ms, 0u);
}

TEST(FallbackDriverStream, ProgressOnlyFailureFailsOver) {
  const StreamEvent phase = StreamEvent::PhaseChange{"connecting", std::nullopt};
  // Only a phase change precedes the failure. That is not output, so the next slot can still give
  // a complete answer.
  auto first = scripted({Attempt{{phase}, std::unexpected(LlmError::http("refused"))}});
  auto second = scripted({Attempt{{StreamEvent::TextDelta{"hi"}, StreamEvent::ContentComplete{}}, testing::answer("hi")}});
  FallbackDriver driver({{first, "m0", "p0"}, {second, "m1", "p1"}});
  auto [result, events] = stream_through(driver, {});
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->provider, "p1");
  // Events are passed on in order, and the failed slot's phase change stays in front of the
  // backup's text.
  EXPECT_EQ(events, (std::vector<StreamEvent>{phase, StreamEvent::TextDelta{"hi"}, StreamEvent::ContentComplete{}}));
  // Unlike a cut after output, a failure before output counts against the slot.
  EXPECT_EQ(driver.slots()[0].consecutive_errors, 1u);
}

TEST(FallbackDriverStream, GoneCallerCancelsTheInnerDriver) {
  // Far more events than the channel's capacity of 1, so a driver that ignored a failed send would
  // go on and fail many times.
  std::vector<StreamEvent> many(200, StreamEvent::TextDelta{"x"});
  auto inner = scripted({Attempt{many, testing::answer("x")}});
  FallbackDriver driver({{inner, "m", "p"}});
  auto [tx, rx] = core::bounded_channel<StreamEvent>(1);
  // Closing the receiver before the stream starts makes the very first forward fail.
  rx.close();
  auto result = driver.stream({}, std::move(tx));
  // The relay could not forward the first event, so no output reached the
  // caller and the slot counts as failed.
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().display(), "HTTP error: stream receiver dropped");
  // Exactly one failed send: the inner driver learns that its receiver is gone and stops there
  // instead of working through the remaining events.
  EXPECT_EQ(inner->failed_sends(), 1);
}

}  // namespace
}  // namespace corvexa::llm
