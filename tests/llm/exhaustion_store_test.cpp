// The provider exhaustion store and the rules that turn a failure into a mark.

#include "llm/exhaustion_store.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace corvexa::llm {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

// A single base instant for the file. Times are passed in as offsets from it, so lapses can be
// checked without sleeping.
const MonotonicTime kT0 = std::chrono::steady_clock::now();

TEST(ProviderExhaustionStore, MarksSkipsAndLapses) {
  auto store = ProviderExhaustionStore::create();
  EXPECT_FALSE(store->record_skip("openai", kT0));

  store->mark_exhausted("openai", ExhaustionReason::RateLimited, kT0 + 30s);
  // One second before the lapse the mark still holds. The look-up returns the mark itself, so the
  // caller learns the reason and the end time.
  const auto mark = store->record_skip("openai", kT0 + 29s);
  ASSERT_TRUE(mark.has_value());
  EXPECT_EQ(*mark, (ProviderExhaustion{"openai", kT0 + 30s, ExhaustionReason::RateLimited}));
  // Names are compared byte for byte.
  EXPECT_FALSE(store->record_skip("OpenAI", kT0));

  // A lapsed mark is invisible to the snapshot but stays until looked up.
  EXPECT_TRUE(store->snapshot(kT0 + 31s).empty());
  EXPECT_EQ(store->snapshot(kT0 + 10s).size(), 1u);
  // At the very instant of `until` the mark has lapsed, and the look-up drops it.
  EXPECT_FALSE(store->record_skip("openai", kT0 + 30s));
  // At kT0 the mark would still be in force if it were stored, so an empty snapshot proves that
  // the look-up erased it.
  EXPECT_TRUE(store->snapshot(kT0).empty());
}

TEST(ProviderExhaustionStore, NewestMarkWinsAndSnapshotIsOrdered) {
  auto store = ProviderExhaustionStore::create();
  store->mark_exhausted("zeta", ExhaustionReason::AuthFailed, kT0 + 3600s);
  store->mark_exhausted("zeta", ExhaustionReason::RateLimited, kT0 + 30s);  // shorter, still replaces
  // A mark without an end time does not lapse: it still holds 100000 hours later, as checked
  // below.
  store->mark_exhausted("alpha", ExhaustionReason::BudgetExceeded, std::nullopt);
  store->mark_exhausted("mid", ExhaustionReason::QuotaExceeded, kT0 + 1500ms);
  // Rows are sorted by provider name, not by the order of marking. The remaining time is the end
  // minus the given instant: 1500 - 1000 = 500 ms for "mid" and 30000 - 1000 = 29000 ms for
  // "zeta". A mark without an end has no remaining time.
  EXPECT_EQ(store->snapshot(kT0 + 1000ms),
            (std::vector<ExhaustionSnapshotRow>{{std::nullopt, "alpha", ExhaustionReason::BudgetExceeded},
                                                {500, "mid", ExhaustionReason::QuotaExceeded},
                                                {29000, "zeta", ExhaustionReason::RateLimited}}));
  // The replaced mark would have held for an hour, so a lapse after 31 s shows that nothing of it
  // was kept.
  EXPECT_FALSE(store->record_skip("zeta", kT0 + 31s));
  EXPECT_TRUE(store->record_skip("alpha", kT0 + 100000h));
}

// The interleaving differs from run to run, so no exact contents are expected, only a bound that
// holds for each outcome.
TEST(ProviderExhaustionStore, ConcurrentMarksAndLookUps) {
  auto store = ProviderExhaustionStore::create();
  std::vector<std::jthread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&store, t] {
      for (int i = 0; i < 200; ++i) {
        const std::string provider = "p" + std::to_string(i % 7);
        // The thread number shifts the parity, so for a given `i` two threads mark and two look up
        // the same provider.
        if ((i + t) % 2 == 0) {
          // End times run from 0 to 199 ms while look-ups ask at 100 ms, so some marks are dropped
          // as lapsed and others are found in force.
          store->mark_exhausted(provider, ExhaustionReason::RateLimited, kT0 + milliseconds(i));
        } else {
          store->record_skip(provider, kT0 + milliseconds(100));
        }
      }
    });
  }
  // Destroying a jthread joins it, so all writes are done before the snapshot is taken.
  threads.clear();
  // `i % 7` gives the names p0 to p6, so there can be at most seven marks.
  EXPECT_LE(store->snapshot(kT0).size(), 7u);
}

TEST(ExhaustionRules, ReasonsAndLapseTimes) {
  using K = FailoverReason::Kind;
  EXPECT_EQ(exhaustion_reason_for(FailoverReason::rate_limit(5)), ExhaustionReason::RateLimited);
  EXPECT_EQ(exhaustion_reason_for({K::CreditExhausted, {}}), ExhaustionReason::QuotaExceeded);
  EXPECT_EQ(exhaustion_reason_for({K::AuthError, {}}), ExhaustionReason::AuthFailed);
  // These kinds say nothing lasting about the provider: they give neither a reason nor an end
  // time, and so leave no mark.
  for (const K kind : {K::ContextTooLong, K::ModelUnavailable, K::Timeout, K::HttpError, K::ChainExhausted,
                       K::Unknown}) {
    EXPECT_FALSE(exhaustion_reason_for({kind, {}}));
    EXPECT_FALSE(exhaustion_until_for(LlmError::http("x"), {kind, {}}, kT0));
  }

  // Derives the reason from the error itself, so the table below covers classification and lapse
  // time together.
  const auto until = [](const LlmError& e) { return exhaustion_until_for(e, e.failover_reason(), kT0); };
  // A rate limit lasts for the provider's wait but at least 30 s: 5000 ms is raised to 30 s, 45000
  // ms stays 45 s. A wait of zero or none at all also gives 30 s, and an overload with its own
  // wait follows that wait. Payment and authentication failures last an hour.
  EXPECT_EQ(until(LlmError::RateLimited{5000, std::nullopt}), kT0 + 30s);
  EXPECT_EQ(until(LlmError::RateLimited{45000, std::nullopt}), kT0 + 45s);
  EXPECT_EQ(until(LlmError::RateLimited{30000, std::nullopt}), kT0 + 30s);
  EXPECT_EQ(until(LlmError::RateLimited{0, std::nullopt}), kT0 + 30s);
  EXPECT_EQ(until(LlmError::Overloaded{90000}), kT0 + 90s);
  EXPECT_EQ(until(LlmError::api(429, "slow down")), kT0 + 30s);
  EXPECT_EQ(until(LlmError::api(402, "pay")), kT0 + 3600s);
  EXPECT_EQ(until(LlmError::AuthenticationFailed{"no"}), kT0 + 3600s);
  // A class hint wins over the error's own wait.
  EXPECT_EQ(exhaustion_until_for(LlmError::RateLimited{45000, std::nullopt}, FailoverReason::rate_limit(60000), kT0),
            kT0 + 60s);
}

}  // namespace
}  // namespace corvexa::llm
