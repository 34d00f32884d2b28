// The auxiliary client's fallback chain: retries within an entry and their
// cap, which failure classes fail over, exhaustion marks and skips, the final
// error, and streaming failover before output only.

#include "llm/fallback_chain.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "support/log_capture.h"
#include "support/scripted_driver.h"

namespace corvexa::llm {
namespace {

using testing::Attempt;
using testing::fail;
using testing::LogCapture;
using testing::ok;
using testing::ScriptedDriver;
using testing::stream_through;
using E = StreamEvent;
using std::chrono::milliseconds;

// Each attempt answers one call, and the last one is repeated when the script runs out, so a
// single failure is enough for an entry that is retried.
std::shared_ptr<ScriptedDriver> scripted(std::vector<Attempt> attempts) {
  return std::make_shared<ScriptedDriver>(std::move(attempts));
}

// Waits are a thousand times shorter than in production.
constexpr milliseconds kTestBase{2};

// `ms` is the wait that the provider asks for; the chain sleeps for it between retries.
LlmError rate_limited(std::uint64_t ms) { return LlmError::RateLimited{ms, std::nullopt}; }

TEST(FallbackChain, RefusesAnEmptyChain) {
  try {
    FallbackChain chain({});
    FAIL() << "an empty chain was accepted";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "FallbackChain requires at least one entry");
  }
}

TEST(FallbackChain, RetriesTransientFailuresOnTheSameEntry) {
  LogCapture log(core::log::Level::Warn);
  // The requested 15 ms is longer than the 2 ms test base, so the sleep_ms=15 in the log below
  // shows that the provider's wait was used.
  auto entry = scripted({fail(rate_limited(15)), fail(rate_limited(15)), ok("third")});
  FallbackChain chain({{"aux-model", "groq", entry}}, nullptr, kTestBase);
  auto result = chain.complete({});
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(result->provider, "groq");
  EXPECT_EQ(entry->calls(), 3u);
  // The request came in without a model; the entry's own model is filled in before the driver is
  // called.
  EXPECT_EQ(entry->requests()[0].model, "aux-model");
  const std::string text = log.text();
  EXPECT_NE(text.find("FallbackChain: transient error, retrying before failover provider=groq model=aux-model attempt=1 sleep_ms=15"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("attempt=2 sleep_ms=15"), std::string::npos);
}

TEST(FallbackChain, WhatEachFailureClassLeadsTo) {
  // `mark` is the reason stored for the first provider once the call is over; empty means the
  // failure must leave the store untouched.
  struct Case {
    std::string name;
    LlmError error;
    std::size_t calls_of_first;  // 3 when retried twice
    bool reaches_second;
    std::optional<ExhaustionReason> mark;
  };
  // Timeouts, 500, 408 and rate limits are retried twice, which makes 3 calls, before the second
  // entry is tried. Bad request, credit, auth and unknown model fail over after 1 call. An
  // oversized context and an unclassified error end the chain at once, so the second entry is not
  // called.
  const Case cases[] = {
      {"timeout", LlmError::TimedOut{}, 3, true, std::nullopt},
      {"server error", LlmError::api(500, "boom"), 3, true, std::nullopt},
      {"request timeout", LlmError::api(408, "slow"), 3, true, std::nullopt},
      {"bad request", LlmError::api(400, "no"), 1, true, std::nullopt},
      {"credit", LlmError::api(402, "pay"), 1, true, ExhaustionReason::QuotaExceeded},
      {"auth", LlmError::api(401, "revoked"), 1, true, ExhaustionReason::AuthFailed},
      {"model", LlmError::ModelNotFound{"m"}, 1, true, std::nullopt},
      {"rate limit", rate_limited(1), 3, true, ExhaustionReason::RateLimited},
      {"context", LlmError::api(413, "too large"), 1, false, std::nullopt},
      {"unknown", LlmError::Parse{"bad"}, 1, false, std::nullopt},
  };
  for (const auto& c : cases) {
    auto store = ProviderExhaustionStore::create();
    auto first = scripted({fail(c.error)});
    auto second = scripted({ok("second")});
    FallbackChain chain({{"", "first", first}, {"", "second", second}}, store, kTestBase);
    LogCapture log(core::log::Level::Warn);
    auto result = chain.complete({});
    EXPECT_EQ(first->calls(), c.calls_of_first) << c.name;
    EXPECT_EQ(second->calls(), c.reaches_second ? 1u : 0u) << c.name;
    EXPECT_EQ(result.has_value(), c.reaches_second) << c.name;
    if (!c.reaches_second) {
      // When the chain stops early, the caller gets the entry's error unchanged, not a wrapped
      // one.
      EXPECT_EQ(result.error(), c.error) << c.name;
    }
    // Logged once per entry given up, not once per retry, and also when the chain stops there.
    EXPECT_EQ(log.count("FallbackChain: provider exhausted, trying next"), 1u) << c.name;
    // The look-up uses the current time, so a mark has to be still in force to be seen. The 30 s
    // minimum makes that certain even for the 1 ms rate limit.
    const auto marked = store->record_skip("first");
    EXPECT_EQ(marked ? std::optional(marked->reason) : std::nullopt, c.mark) << c.name;
  }
}

TEST(FallbackChain, AWaitOverTheCapGivesTheEntryUp) {
  auto store = ProviderExhaustionStore::create();
  // 12 s is above the cap of 10 s. Sleeping that long would hold up the caller, so the entry is
  // given up after its first call.
  auto first = scripted({fail(rate_limited(12'000))});
  auto second = scripted({ok("second")});
  // No test base is passed here, so the chain runs with its default waits.
  FallbackChain chain({{"m", "first", first}, {"", "second", second}}, store);
  LogCapture log(core::log::Level::Warn);
  const auto started = std::chrono::steady_clock::now();
  auto result = chain.complete({});
  ASSERT_TRUE(result);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));  // nothing slept
  EXPECT_EQ(first->calls(), 1u);
  EXPECT_EQ(log.count("FallbackChain: rate-limit backoff exceeds cap; failing over immediately instead of sleeping "
                      "provider=first model=m sleep_ms=12000 cap_ms=10000"),
            1u);
  const auto rows = store->snapshot();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].reason, ExhaustionReason::RateLimited);
  // The 12 s wait is raised to 30 s for the mark. Slightly less remains by now, hence a bound and
  // not an exact value.
  EXPECT_GT(*rows[0].remaining_ms, 29'000u);  // the 30 s floor
}

TEST(FallbackChain, TheFinalErrorWhenNothingAnswered) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  // Two entries of one provider, both skipped: one provider is fewer than
  // two entries, and nothing failed.
  auto same = ProviderExhaustionStore::create();
  same->mark_exhausted("one", ExhaustionReason::RateLimited, until);
  FallbackChain twice({{"a", "one", scripted({ok("x")})}, {"b", "one", scripted({ok("y")})}}, same);
  // Status 0 stands for an error that no provider sent. The streaming path builds the same error
  // with its own prefix, so the two can be told apart.
  EXPECT_EQ(twice.complete({}).error(), LlmError::api(0, "FallbackChain: all providers exhausted"));
  EXPECT_EQ(stream_through(twice, {}).first.error(), LlmError::api(0, "FallbackChain(stream): all providers exhausted"));

  auto both = ProviderExhaustionStore::create();
  both->mark_exhausted("zeta", ExhaustionReason::AuthFailed, until);
  both->mark_exhausted("alpha", ExhaustionReason::QuotaExceeded, until);
  FallbackChain marked({{"", "zeta", scripted({ok("x")})}, {"", "alpha", scripted({ok("y")})}}, both);
  // The attempts are ordered by name, although "zeta" is first in the chain. The last error is
  // null because no driver was called.
  EXPECT_EQ(marked.complete({}).error(),
            (LlmError{LlmError::AllProvidersExhausted{
                {{"alpha", ExhaustionReason::QuotaExceeded}, {"zeta", ExhaustionReason::AuthFailed}}, nullptr}}));

  // A failure that marked nothing outranks one that did.
  auto store = ProviderExhaustionStore::create();
  // p1's missing model leaves no mark, while p2's 401 does. The result is p1's error, even though
  // p2 failed later.
  FallbackChain mixed({{"", "p1", scripted({fail(LlmError::ModelNotFound{"gone"})})},
                       {"", "p2", scripted({fail(LlmError::api(401, "no"))})}},
                      store, kTestBase);
  EXPECT_EQ(mixed.complete({}).error(), (LlmError{LlmError::ModelNotFound{"gone"}}));
}

TEST(FallbackChain, StreamsFailOverOnlyBeforeOutput) {
  auto store = ProviderExhaustionStore::create();
  // A phase change is progress, not output, so the failure that follows it may still move on to
  // the next entry.
  auto silent = std::make_shared<ScriptedDriver>(
      std::vector<Attempt>{{{E{E::PhaseChange{"connecting", std::nullopt}}}, std::unexpected(rate_limited(1))}});
  auto backup = std::make_shared<ScriptedDriver>(std::vector<Attempt>{{{E{E::TextDelta{"hi"}}}, testing::answer("hi")}});
  FallbackChain chain({{"", "first", silent}, {"", "second", backup}}, store, kTestBase);
  auto [result, events] = stream_through(chain, {});
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(result->provider, "second");
  // The first entry's phase change has already been passed on and is not taken back, so the caller
  // sees it followed by the backup's text.
  EXPECT_EQ(events.size(), 2u);
  EXPECT_EQ(silent->calls(), 1u);  // no retries in a stream
  EXPECT_TRUE(store->record_skip("first"));

  auto store2 = ProviderExhaustionStore::create();
  // Text has already reached the caller here. Starting over with another entry would append a
  // second answer to the partial one, so the error is returned instead.
  auto talker = std::make_shared<ScriptedDriver>(
      std::vector<Attempt>{{{E{E::TextDelta{"par"}}}, std::unexpected(rate_limited(1))}});
  auto unused = scripted({ok("unused")});
  FallbackChain half({{"", "first", talker}, {"", "second", unused}}, store2, kTestBase);
  auto [r2, e2] = stream_through(half, {});
  EXPECT_EQ(r2.error(), rate_limited(1));
  EXPECT_EQ(unused->calls(), 0u);
  // Even a rate limit leaves no mark once output has been sent, in contrast to the silent entry
  // above.
  EXPECT_FALSE(store2->record_skip("first"));
}

}  // namespace
}  // namespace corvexa::llm
