/*
 * Keeps track of which providers are exhausted, why and until when, so that a fallback chain can
 * pass over them. exhaustion_reason_for and exhaustion_until_for turn a failure into the reason
 * and deadline that mark_exhausted takes, and record_skip tells whether a provider is still to be
 * skipped. Marks are spread over shards by a hash of the name, each with its own reader-writer
 * lock. Expired marks are erased by record_skip, while snapshot merely leaves them out.
 */
#include "llm/exhaustion_store.h"

#include <algorithm>
#include <functional>
#include <mutex>

#include "core/log.h"

namespace corvexa::llm {

namespace {

// Keeps an absurd provider hint from overflowing the clock arithmetic.
constexpr std::uint64_t kLongestWaitMs = 10ULL * 365 * 24 * 3600 * 1000;

// A mark without a deadline stays active until it is replaced. The deadline itself is already
// outside: with until at 100, 99 is active and 100 is not.
bool is_active(const ProviderExhaustion& mark, MonotonicTime now) { return !mark.until || now < *mark.until; }

}  // namespace

std::shared_ptr<ProviderExhaustionStore> ProviderExhaustionStore::create() {
  return std::shared_ptr<ProviderExhaustionStore>(new ProviderExhaustionStore());
}

ProviderExhaustionStore::Shard& ProviderExhaustionStore::shard_for(std::string_view provider) {
  return shards_[std::hash<std::string_view>{}(provider) % kShards];
}

void ProviderExhaustionStore::mark_exhausted(std::string provider, ExhaustionReason reason,
                                             std::optional<MonotonicTime> until) {
  core::log::event(core::log::Level::Info, "provider marked exhausted in fallback chain",
                   {{"event", "provider_exhaustion_set"}, {"provider", provider}, {"reason", text_of(reason)}});
  Shard& shard = shard_for(provider);
  std::unique_lock lock(shard.mutex);
  // Copies the name before the next line moves it into the key; log lines and snapshot rows read
  // it from the mark.
  ProviderExhaustion mark{provider, until, reason};
  // The latest mark wins, even when its deadline is earlier than the old one's.
  shard.marks.insert_or_assign(std::move(provider), std::move(mark));
}

// Works in two steps: a shared lock to look, then an exclusive one only if the mark found has
// expired. An active mark is copied out, so logging happens with no lock held.
std::optional<ProviderExhaustion> ProviderExhaustionStore::record_skip(std::string_view provider, MonotonicTime now) {
  Shard& shard = shard_for(provider);
  std::optional<ProviderExhaustion> active;
  {
    std::shared_lock lock(shard.mutex);
    const auto it = shard.marks.find(std::string(provider));
    if (it == shard.marks.end()) return std::nullopt;
    if (is_active(it->second, now)) active = it->second;
  }
  if (active) {
    core::log::event(core::log::Level::Info, "fallback chain skipping exhausted provider",
                     {{"event", "provider_skipped_exhausted"},
                      {"provider", active->provider},
                      {"reason", text_of(active->reason)}});
    return active;
  }
  // A shared lock cannot be upgraded, so the entry is looked up again; it may have been erased or
  // replaced meanwhile. A fresh mark found here is kept, yet this call still answers none, from
  // what it read first.
  std::unique_lock lock(shard.mutex);
  const auto it = shard.marks.find(std::string(provider));
  // Another caller may have set a fresh mark since the read lock was let go.
  if (it != shard.marks.end() && !is_active(it->second, now)) shard.marks.erase(it);
  return std::nullopt;
}

std::vector<ExhaustionSnapshotRow> ProviderExhaustionStore::snapshot(MonotonicTime now) const {
  std::vector<ExhaustionSnapshotRow> rows;
  // Shards are locked one after another, so the rows need not all reflect one instant.
  for (const Shard& shard : shards_) {
    std::shared_lock lock(shard.mutex);
    for (const auto& [name, mark] : shard.marks) {
      if (!is_active(mark, now)) continue;
      std::optional<std::uint64_t> remaining;
      if (mark.until) {
        // is_active has ensured that the deadline lies after now, so the cast never sees a
        // negative number. Part milliseconds are cut off: 0.4 ms left gives 0, while no value
        // means no deadline.
        remaining = static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(*mark.until - now).count());
      }
      rows.push_back({remaining, mark.provider, mark.reason});
    }
  }
  // Rows come out in shard order, which depends on the hash; sorting makes the listing steady.
  std::ranges::sort(rows, {}, &ExhaustionSnapshotRow::provider);
  return rows;
}

std::optional<ExhaustionReason> exhaustion_reason_for(const FailoverReason& reason) {
  switch (reason.kind) {
    case FailoverReason::Kind::RateLimit:
      return ExhaustionReason::RateLimited;
    case FailoverReason::Kind::CreditExhausted:
      return ExhaustionReason::QuotaExceeded;
    case FailoverReason::Kind::AuthError:
      return ExhaustionReason::AuthFailed;
    // Other failures say nothing lasting about the provider here, so they yield no reason to mark
    // it.
    default:
      return std::nullopt;
  }
}

std::optional<MonotonicTime> exhaustion_until_for(const LlmError& error, const FailoverReason& reason,
                                                  MonotonicTime now) {
  using std::chrono::milliseconds;
  switch (reason.kind) {
    case FailoverReason::Kind::CreditExhausted:
    case FailoverReason::Kind::AuthError:
      // Any wait hint is ignored for these two kinds.
      return now + kLongExhaustion;
    case FailoverReason::Kind::RateLimit:
      break;
    default:
      return std::nullopt;
  }
  std::uint64_t wait_ms = 0;
  // A hint of 0 counts as none: with hint 0 and a RateLimited error asking for 5000 ms, the wait
  // starts from 5000. A nonzero hint wins over the error's own value.
  if (reason.wait_hint_ms && *reason.wait_hint_ms != 0) {
    wait_ms = *reason.wait_hint_ms;
  } else if (const auto* limited = error.get_if<LlmError::RateLimited>()) {
    wait_ms = limited->retry_after_ms;
  } else if (const auto* overloaded = error.get_if<LlmError::Overloaded>()) {
    wait_ms = overloaded->retry_after_ms;
  }
  // The cap of 315,360,000,000 ms is applied before the cast, since a huge unsigned value could
  // turn negative. The floor comes last, so it also raises short hints.
  const milliseconds wait = wait_ms == 0 ? kDefaultRateLimitWait : milliseconds(static_cast<std::int64_t>(std::min(wait_ms, kLongestWaitMs)));
  return now + std::max<milliseconds>(wait, kRateLimitCooldownFloor);
}

LlmError all_providers_exhausted(std::vector<std::pair<std::string, ExhaustionReason>> attempts,
                                 std::optional<LlmError> last_error) {
  // Orders by provider, then by reason text, so the order in which providers were tried is not
  // kept.
  std::ranges::stable_sort(attempts, [](const auto& a, const auto& b) {
    return std::pair(std::string_view(a.first), text_of(a.second)) <
           std::pair(std::string_view(b.first), text_of(b.second));
  });
  LlmError::AllProvidersExhausted exhausted{std::move(attempts), nullptr};
  // Held through a pointer because an LlmError cannot contain another by value; it stays null when
  // there was no last error.
  if (last_error) exhausted.last_error = std::make_shared<const LlmError>(std::move(*last_error));
  return exhausted;
}

}  // namespace corvexa::llm
