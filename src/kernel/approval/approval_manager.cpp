/*
 * Builds the manager's starting state and guards its live policy. Construction normalises the
 * policy, then reloads lockouts and pending requests from the database; afterwards readers copy
 * the policy under a shared lock while an update replaces it whole.
 */
#include "kernel/approval/approval_manager.h"

#include "core/log.h"
#include "memory/db/connection_pool.h"

namespace corvexa::kernel {

ApprovalClock ApprovalClock::system() {
  return {[] {
            const auto secs = std::chrono::duration_cast<std::chrono::seconds>(
                                  std::chrono::system_clock::now().time_since_epoch())
                                  .count();
            return secs < 0 ? std::int64_t{0} : static_cast<std::int64_t>(secs);
          },
          [] { return std::chrono::steady_clock::now(); }};
}

// The body uses policy_ without its lock because no other thread can hold the object yet. The
// loaders need db_ and clock_, which are initialised before it runs.
ApprovalManager::ApprovalManager(types::ApprovalPolicy policy, std::shared_ptr<memory::ConnectionPool> db,
                                 ApprovalClock clock)
    : db_(std::move(db)), clock_(std::move(clock)), policy_(std::move(policy)) {
  policy_.apply_shorthands();
  load_totp_lockouts();
  restore_pending_approvals();
}

types::ApprovalPolicy ApprovalManager::policy() const {
  std::shared_lock guard(policy_mutex_);
  return policy_;
}

void ApprovalManager::update_policy(types::ApprovalPolicy policy) {
  // Done before locking, so readers never see a policy without its shorthands applied.
  policy.apply_shorthands();
  std::unique_lock guard(policy_mutex_);
  policy_ = std::move(policy);
}

// A stored lockout resumes for what is left of its window; a count below the
// threshold is kept; anything else has run out. Rows that cannot be read are
// skipped, and so is the whole load when the database cannot be reached.
void ApprovalManager::load_totp_lockouts() {
  if (!db_) return;
  auto connection = db_->get();
  if (!connection) return;
  auto stmt = (*connection)->prepare("SELECT sender_id, failures, locked_at FROM totp_lockout");
  if (!stmt) return;
  const std::int64_t now = clock_.unix_seconds();
  const auto monotonic_now = clock_.monotonic();
  std::lock_guard guard(totp_failures_mutex_);
  while (true) {
    auto row = stmt->step();
    if (!row || !*row) break;
    auto sender = stmt->get<std::string>(0);
    auto failures = stmt->get<std::int64_t>(1);
    auto locked_at = stmt->get<std::optional<std::int64_t>>(2);
    if (!sender || !failures || !locked_at || *failures < 0 || *failures > UINT32_MAX) continue;
    TotpFailureState state{static_cast<std::uint32_t>(*failures), std::nullopt};
    if (*locked_at) {
      // A lockout stored 120 seconds ago is backdated by 120 on the monotonic clock, leaving 180
      // of 300. A stored time in the future counts as age 0, so the wait never exceeds the full
      // window.
      const std::int64_t age = std::max<std::int64_t>(now - **locked_at, 0);
      if (age < kTotpLockoutDuration.count()) state.locked_at = monotonic_now - std::chrono::seconds(age);
    }
    // Three failures are kept without a lockout; five with a lockout 400 seconds old are dropped,
    // so that sender starts from zero.
    if (state.failures < kTotpLockoutThreshold || state.locked_at) totp_failures_[*sender] = state;
  }
}

}  // namespace corvexa::kernel
