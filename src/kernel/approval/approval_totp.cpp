// The second factor of ApprovalManager: code verification, the replay claim,
// the per-sender failure counter with its lockout, and the grace window.

#include "core/digest.h"
#include "core/log.h"
#include "core/text.h"
#include "core/totp.h"
#include "kernel/approval/approval_manager.h"
#include "memory/db/connection_pool.h"

namespace corvexa::kernel {

namespace {

using core::log::Level;

// Keeps two in-memory maps per sender, recent successes and consecutive failures, and copies the
// failures to the database. A wrong code goes through check_and_record_totp_failure, which checks
// the lockout, counts and saves as one step; a success goes through record_totp_grace, which opens
// the grace window and wipes the failures. Checking a code and claiming it against reuse are
// separate calls, and neither touches the counters. Elapsed time is measured on the monotonic
// clock, while codes and stored rows use Unix time. Where both map mutexes are held,
// totp_grace_mutex_ is taken first.
constexpr std::string_view kSaveLockout =
    "INSERT INTO totp_lockout (sender_id, failures, locked_at) VALUES (?1, ?2, ?3) "
    "ON CONFLICT(sender_id) DO UPDATE SET failures = excluded.failures, locked_at = excluded.locked_at";
constexpr std::string_view kClearLockout = "DELETE FROM totp_lockout WHERE sender_id = ?1";
// One statement, so two claims of the same code cannot both succeed.
constexpr std::string_view kClaimCode =
    "INSERT INTO totp_used_codes (code_hash, used_at, bound_to) VALUES (?1, ?2, ?3) "
    "ON CONFLICT(code_hash) DO UPDATE SET used_at = excluded.used_at, bound_to = excluded.bound_to "
    "WHERE totp_used_codes.used_at < ?4";
constexpr std::string_view kPruneCodes = "DELETE FROM totp_used_codes WHERE used_at < ?1";

// `groups` groups of four characters, each satisfying `accept`, joined by '-'.
bool grouped(std::string_view text, std::size_t groups, bool (*accept)(char)) {
  // Each group takes five characters with its hyphen, less the one missing at the end: 4 groups
  // need 19 characters, 2 need 9. Hyphens then fall at indexes 4, 9 and 14.
  if (text.size() != groups * 5 - 1) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (i % 5 == 4) {
      if (text[i] != '-') return false;
    } else if (!accept(text[i])) {
      return false;
    }
  }
  return true;
}

// Compares ASCII ranges directly, so the answer does not depend on the locale and negative char
// values are simply rejected.
bool decimal_digit(char c) { return c >= '0' && c <= '9'; }
bool hex_digit(char c) { return decimal_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

// A `then` later than the clock gives 0, which keeps the unsigned casts in the grace checks from
// wrapping to a huge age.
std::int64_t ApprovalManager::whole_secs_since(std::chrono::steady_clock::time_point then) const {
  const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(clock_.monotonic() - then).count();
  return elapsed < 0 ? 0 : elapsed;
}

// The lockout ends once the full duration has elapsed, since the comparison is strict.
// record_totp_failure and prune_totp_state use >= on the same limit, so an entry is either running
// or expired, not both.
bool ApprovalManager::lockout_running(const TotpFailureState& state) const {
  return state.failures >= kTotpLockoutThreshold && state.locked_at &&
         whole_secs_since(*state.locked_at) < kTotpLockoutDuration.count();
}

// A wrong code is the value `false`; the error side is for a secret that cannot be decoded or a
// generator that cannot be built.
std::expected<bool, std::string> ApprovalManager::verify_totp_code_with_issuer(std::string_view secret,
                                                                               std::string_view code,
                                                                               std::string_view issuer) const {
  auto key = core::totp::base32_decode(secret);
  if (!key) return std::unexpected(std::string("Invalid TOTP secret: Could not decode base32 secret."));
  auto generator = core::totp::Generator::create(std::move(*key), issuer);
  if (!generator) return std::unexpected("TOTP init error: " + generator.error());
  return generator->check(code, clock_.unix_seconds());
}

// Lower-casing makes spellings such as "Ops" and "OPS" share the key "account:ops", and with it
// one failure counter and one grace window.
std::string totp_account_sender(std::string_view account) { return "account:" + core::ascii_lower(account); }

bool ApprovalManager::is_within_totp_grace(std::string_view sender, std::uint64_t grace_secs) const {
  if (grace_secs == 0) return false;
  std::lock_guard guard(totp_grace_mutex_);
  const auto it = totp_grace_.find(std::string(sender));
  // With 60 seconds of grace, an age of 59 still counts and 60 does not.
  return it != totp_grace_.end() && static_cast<std::uint64_t>(whole_secs_since(it->second)) < grace_secs;
}

// Holds totp_grace_mutex_ while clear_totp_failures takes totp_failures_mutex_. Code that locked
// the two in the opposite order could deadlock with this.
void ApprovalManager::record_totp_grace(std::string_view sender) {
  std::lock_guard grace(totp_grace_mutex_);
  totp_grace_[std::string(sender)] = clock_.monotonic();
  clear_totp_failures(sender);
}

void ApprovalManager::clear_totp_failures(std::string_view sender) {
  {
    // The inner scope releases the mutex before the database write, so lockout checks do not wait
    // on it.
    std::lock_guard failures(totp_failures_mutex_);
    totp_failures_.erase(std::string(sender));
  }
  persist_totp_lockout_clear(sender);
}

void ApprovalManager::persist_totp_lockout_clear(std::string_view sender) {
  if (!db_) return;
  auto connection = db_->get();
  if (!connection) {
    core::log::event(Level::Warn,
                     "TOTP lockout DB unavailable; could not clear lockout row — counter will keep its persisted "
                     "value until the next save (#3372)",
                     {{"sender_id", sender}});
    return;
  }
  if (auto cleared = (*connection)->execute(kClearLockout, sender); !cleared) {
    core::log::event(Level::Warn, "Failed to clear TOTP lockout row from DB after success (#3372)",
                     {{"sender_id", sender}, {"error", cleared.error()}});
  }
}

bool ApprovalManager::is_totp_locked_out(std::string_view sender) const {
  std::lock_guard guard(totp_failures_mutex_);
  const auto it = totp_failures_.find(std::string(sender));
  return it != totp_failures_.end() && lockout_running(it->second);
}

// failure_rw_mutex_ spans check, count and save, so parallel wrong codes cannot all pass the check
// before one is counted, and the saved counts follow the order of counting. An attempt during a
// lockout is not counted. The attempt that reaches the threshold is still Recorded if its save
// succeeds; the next one gets LockedOut.
TotpFailureOutcome ApprovalManager::check_and_record_totp_failure(std::string_view sender) {
  std::lock_guard attempt(failure_rw_mutex_);
  if (is_totp_locked_out(sender)) return TotpFailureOutcome::LockedOut;
  const TotpFailureState state = record_totp_failure(sender);
  return persist_totp_lockout_save(sender, state);
}

TotpFailureState ApprovalManager::record_totp_failure(std::string_view sender) {
  std::lock_guard guard(totp_failures_mutex_);
  TotpFailureState& state = totp_failures_[std::string(sender)];
  // An expired lockout is wiped before counting, so this failure becomes the first of a new series
  // instead of locking the sender again at once.
  if (state.locked_at && whole_secs_since(*state.locked_at) >= kTotpLockoutDuration.count()) state = {};
  ++state.failures;
  if (state.failures >= kTotpLockoutThreshold) {
    // Set once per series, so later failures do not extend the lockout.
    if (!state.locked_at) state.locked_at = clock_.monotonic();
    core::log::event(Level::Warn, fmt::format("TOTP locked out: {} consecutive failures", state.failures),
                     {{"sender_id", sender}});
  }
  return state;
}

TotpFailureOutcome ApprovalManager::persist_totp_lockout_save(std::string_view sender,
                                                              const TotpFailureState& state) {
  // Without a database the in-memory count is all there is, and that counts as recorded.
  // PersistFailed is returned only when a database exists but cannot be written; the in-memory
  // count has gone up by then.
  if (!db_) return TotpFailureOutcome::Recorded;
  std::optional<std::int64_t> locked_at;
  if (state.locked_at) {
    // A monotonic time means nothing after a restart, so the start of the lockout is stored as
    // Unix time: at 1,000,000 with 40 seconds elapsed, 999,960 is saved. The result is held at
    // zero or above.
    locked_at = std::max<std::int64_t>(clock_.unix_seconds() - whole_secs_since(*state.locked_at), 0);
  }
  auto connection = db_->get();
  if (!connection) {
    core::log::event(Level::Warn, "TOTP lockout DB unavailable; rejecting attempt fail-secure",
                     {{"sender_id", sender}});
    return TotpFailureOutcome::PersistFailed;
  }
  if (auto saved = (*connection)->execute(kSaveLockout, sender, static_cast<std::int64_t>(state.failures), locked_at);
      !saved) {
    core::log::event(Level::Warn,
                     fmt::format("Failed to persist TOTP failure counter to DB: {}; rejecting attempt fail-secure",
                                 saved.error().display()),
                     {{"sender_id", sender}});
    return TotpFailureOutcome::PersistFailed;
  }
  return TotpFailureOutcome::Recorded;
}

// Returns true when the code was already used, false when this call has claimed it or there is no
// database to ask. The table holds the SHA-256 hash, not the code.
std::expected<bool, std::string> ApprovalManager::claim_totp_code_used_for(std::string_view code,
                                                                           std::optional<std::string_view> bound_to) {
  if (!db_) return false;
  auto connection = db_->get();
  if (!connection) return std::unexpected("failed to acquire TOTP replay database: " + connection.error().display());
  const std::string code_hash = core::sha256_hex(code);
  const std::int64_t now = clock_.unix_seconds();
  auto changed = (*connection)->execute(kClaimCode, code_hash, now, bound_to, now - kTotpReplayWindowSecs);
  if (!changed) return std::unexpected("failed to persist TOTP used-code record: " + changed.error().display());
  // No changed row means the code is on record and its used_at is not older than the replay
  // window. A new code is inserted and an older record is refreshed; both change one row.
  if (*changed == 0) return true;
  // The claim already stands at this point, so a failed prune is only logged.
  if (auto pruned = (*connection)->execute(kPruneCodes, now - kTotpReplayPruneSecs); !pruned) {
    core::log::event(Level::Warn, "Failed to prune expired TOTP replay records", {{"error", pruned.error()}});
  }
  return false;
}

// Tests the shape only: four hex groups such as 12ab-34cd-56ef-7890, or two decimal groups such as
// 1234-5678. Whether the code belongs to anyone is not looked at.
bool ApprovalManager::recovery_code_format_matches(std::string_view code) {
  const std::string_view trimmed = core::trim_white_space(code);
  return grouped(trimmed, 4, hex_digit) || grouped(trimmed, 2, decimal_digit);
}

// Drops expired entries from the two maps and leaves the database rows alone. The first mutex is
// released before the second is taken. A grace period of 0 empties the grace map, and failure
// counts without a lockout are kept whatever their age.
void ApprovalManager::prune_totp_state() {
  const std::uint64_t grace_secs = policy().totp_grace_period_secs;
  {
    std::lock_guard guard(totp_grace_mutex_);
    std::erase_if(totp_grace_, [&](const auto& entry) {
      return grace_secs == 0 || static_cast<std::uint64_t>(whole_secs_since(entry.second)) >= grace_secs;
    });
  }
  std::lock_guard guard(totp_failures_mutex_);
  std::erase_if(totp_failures_, [&](const auto& entry) {
    return entry.second.locked_at && whole_secs_since(*entry.second.locked_at) >= kTotpLockoutDuration.count();
  });
}

}  // namespace corvexa::kernel
