#pragma once

// ApprovalManager: the kernel's one store of tool-approval state: the live
// approval policy, the queue of pending requests (each with the parked tool
// call it holds, mirrored in `pending_approvals` so a restart keeps it), the
// list of the latest decisions, the per-session approval cache, the audit
// trail in `approval_audit`, and the second factor: checking a TOTP code
// against a secret it is handed, refusing a code used twice (replay),
// counting failed attempts per sender and locking a sender out after too
// many, and the grace window after a verified approval. The secret and the
// recovery codes themselves live in the credential vault, never here.
//
// Threading: one manager per kernel, shared by reference; every operation is
// synchronous and may be called from any thread. The database steps block on
// a pooled connection (the pool's own wait limit applies), so async callers
// run them on the blocking pool.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <deque>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/sync.h"
#include "core/time.h"
#include "core/uuid.h"
#include "types/policy/approval_policy.h"
#include "types/policy/approval_request.h"
#include "types/tool/tool_deferred.h"

namespace corvexa::memory {
class ConnectionPool;
}

namespace corvexa::kernel {

// Consecutive failed attempts that lock a sender out, and for how long.
inline constexpr std::uint32_t kTotpLockoutThreshold = 5;
inline constexpr std::chrono::seconds kTotpLockoutDuration{300};
// A code claimed less than this long ago is a replay.
inline constexpr std::int64_t kTotpReplayWindowSecs = 90;
// Claims older than this are deleted after each successful claim.
inline constexpr std::int64_t kTotpReplayPruneSecs = 120;

// The sender id under which a second-factor check made through the API
// counts: the account it proves ("account:<name>", the name lower-cased),
// so failures of one account lock out that account alone and never the
// owner's other ways in. Sign-in to the dashboard counts under the
// dashboard's account, whatever user name an attempt gives.
std::string totp_account_sender(std::string_view account);
// The replay binding of a code that signed the dashboard in.
inline constexpr std::string_view kLoginCodeBinding = "login";

// What one failed attempt came to.
enum class TotpFailureOutcome {
  PersistFailed,  // counted in memory, but the database write failed: refuse as an internal error
  LockedOut,      // the sender is locked: nothing was counted
  Recorded,       // counted (the fifth failure too; the lockout shows from the next attempt)
};

// The failure state of one sender.
struct TotpFailureState {
  std::uint32_t failures = 0;
  // When the lockout began; present only once `failures` reached the threshold.
  std::optional<std::chrono::steady_clock::time_point> locked_at;
};

// Pending requests one agent may have at once; the next is refused.
inline constexpr std::size_t kMaxPendingPerRadur = 5;
// Decided requests the recent list keeps, newest first.
inline constexpr std::size_t kMaxRecentApprovals = 100;
// The wait and risk a request restored after a restart gets.
inline constexpr std::uint64_t kRestoredApprovalTimeoutSecs = 86'400;

inline constexpr std::string_view kTooManyPending = "Too many pending approval requests for this agent";
inline constexpr std::string_view kDuplicatePending = "Duplicate approval request already pending";
inline constexpr std::string_view kTotpRequiredForApproval =
    "TOTP code required for approval (second_factor = totp)";

// The clocks the manager reads: wall-clock Unix seconds (for codes and
// stored times), a monotonic instant (for lockouts and grace) and the UTC
// time of queue entries and decisions. Tests hand in their own.
struct ApprovalClock {
  std::function<std::int64_t()> unix_seconds;
  std::function<std::chrono::steady_clock::time_point()> monotonic;
  std::function<core::Timestamp()> utc = core::now_utc;

  // The system clocks; a wall clock before the Unix epoch reads 0.
  static ApprovalClock system();
};

// The sending end of the one-shot channel a blocked caller waits on: the
// first decision sent through it is the one the caller gets.
using ApprovalResponder = core::ChannelSender<types::ApprovalDecision>;

// A queued request, with the tool call it parks (none for a request made
// through the API or restored without a usable payload), or the caller that
// blocks on it (`responder`; never both).
struct PendingRequest {
  types::ApprovalRequest request;
  std::optional<types::DeferredToolExecution> deferred;
  core::Timestamp queued_at{};  // the expiry test measures from it
  std::optional<ApprovalResponder> responder;
};

// A decided request as the recent list keeps it.
struct ApprovalRecord {
  types::ApprovalRequest request;
  types::ApprovalDecision decision;
  std::optional<std::string> decided_by;
  core::Timestamp decided_at{};
};

// What a successful resolution hands back: the answer and the parked call.
struct ResolvedApproval {
  types::ApprovalResponse response;
  std::optional<types::DeferredToolExecution> deferred;
};

// What one expiry pass did: the requests it escalated (as re-queued) and the
// parked calls of the requests it ended, with their fallback decision.
struct ExpiryOutcome {
  struct Ended {
    core::Uuid id;
    types::ApprovalDecision decision;
    types::DeferredToolExecution deferred;
  };
  std::vector<types::ApprovalRequest> escalated;
  std::vector<Ended> ended;
};

class ApprovalManager {
 public:
  // Applies the policy's shorthands and keeps it. With a pool, restores the
  // failure counters and running lockouts stored in `totp_lockout` (a
  // lockout 300 seconds old or older is dropped, a count below the threshold
  // is kept); database trouble only leaves them empty. Without a pool the
  // lockouts live in memory only and there is no replay protection.
  ApprovalManager(types::ApprovalPolicy policy, std::shared_ptr<memory::ConnectionPool> db,
                  ApprovalClock clock = ApprovalClock::system());
  ApprovalManager(const ApprovalManager&) = delete;
  ApprovalManager& operator=(const ApprovalManager&) = delete;

  // --- Policy -----------------------------------------------------------------
  // A copy of the live policy (shorthands applied).
  types::ApprovalPolicy policy() const;
  // Applies the shorthands of `policy`, then swaps it in whole.
  void update_policy(types::ApprovalPolicy policy);

  // --- Gate answers (read the live policy, change nothing) --------------------
  // True when a pattern of `require_approval` matches the tool (glob match,
  // scanned in order).
  bool requires_approval(std::string_view tool_name) const;
  // The fixed risk table; pure.
  static types::RiskLevel classify_risk(std::string_view tool_name);
  // Runs `body` with the live policy under the read lock; nothing allocates.
  template <class F>
  auto with_policy(F&& body) const {
    std::shared_lock guard(policy_mutex_);
    return body(static_cast<const types::ApprovalPolicy&>(policy_));
  }

  // --- Queue ------------------------------------------------------------------
  // Queues a request nobody blocks on, with its parked call. The cap of
  // kMaxPendingPerRadur per agent and, when `refuse_duplicate_tool_use` is
  // set, the test that no pending entry parks the same tool_use_id are made
  // with the insertion as one step, so concurrent submissions cannot pass
  // either. Persists the row (and the "pending" audit row) first; database
  // trouble is logged and the entry queued all the same. Errors:
  // kTooManyPending, kDuplicatePending.
  std::expected<core::Uuid, std::string> insert_pending_request(types::ApprovalRequest request,
                                                                std::optional<types::DeferredToolExecution> deferred,
                                                                bool refuse_duplicate_tool_use = false);
  // Queues a request a caller blocks on: a decision (resolution or the
  // expiry pass's fallback) is sent through `responder`. The cap is tested
  // with the insertion as one step, as above; a row already stored under the
  // id (an earlier pass of the same wait) is left as it is. Error:
  // kTooManyPending.
  std::expected<void, std::string> insert_waiting_request(types::ApprovalRequest request, ApprovalResponder responder);
  // Takes the entry out of the queue (the row stays); none when it is gone.
  std::optional<PendingRequest> take_pending(const core::Uuid& id);
  // Records how a request nobody decided ended: deletes its row and puts the
  // decision on the recent list and in the audit trail, with no decider.
  void record_undecided(const types::ApprovalRequest& request, const types::ApprovalDecision& decision);
  // Blocking: queues `request` for a caller that waits on the calling thread
  // for its decision. Each pass waits the request's timeout (plus its
  // escalations' extra time under the escalate fallback); a pass that runs
  // out escalates (at most kMaxApprovalEscalations times, re-queued under the
  // same id) or ends with the fallback (Skipped for skip, else TimedOut),
  // recorded with no decider. The per-agent cap refuses a pass with Denied
  // (nothing stored). `stop` withdraws the request: it is recorded and
  // answered as Skipped. Never fails.
  types::ApprovalDecision wait_for_decision(types::ApprovalRequest request, std::stop_token stop);
  std::size_t pending_count_for_radur(std::string_view radur_id) const;
  std::size_t pending_count() const;
  bool is_pending(const core::Uuid& id) const;
  std::optional<PendingRequest> get_pending(const core::Uuid& id) const;
  std::vector<PendingRequest> list_pending() const;
  // The pending requests whose session id is present and equal.
  std::vector<PendingRequest> list_pending_for_session(std::string_view session_id) const;
  // At most `limit` records, newest first; none: all of them.
  std::vector<ApprovalRecord> list_recent(std::optional<std::size_t> limit = std::nullopt) const;

  // Whether a person already approved `tool_name` in this session.
  bool session_approved(std::string_view session_id, std::string_view tool_name) const;
  void remember_session_approval(std::string_view session_id, std::string_view tool_name);
  // Drops every remembered approve-for-this-session decision of the session.
  void forget_session_approvals(std::string_view session_id);

  // Decides a pending request. The second factor is asked for an approval of
  // a tool that needs it (unless `sender` is inside its grace window). When
  // the request is pending and `may_take` answers false for its entry, the
  // resolution stops with that predicate's refusal text and nothing changes.
  // Refusals: kTotpRequiredForApproval; "Already <decision> by <decider>"
  // for a request decided before (recent list, then audit trail); "Approval
  // request <id> not found or expired".
  std::expected<ResolvedApproval, std::string> resolve(
      const core::Uuid& id, types::ApprovalDecision decision, std::optional<std::string> decided_by,
      bool second_factor_verified, std::optional<std::string> sender,
      const std::function<std::optional<std::string>(const PendingRequest&)>& may_take = {});

  // Ends or escalates every entry whose wait ran out (strictly longer than
  // its timeout, plus its escalations' extra time under the escalate
  // fallback), and prunes the second factor's in-memory state.
  ExpiryOutcome expire_pending_requests();

  // Whether approving that pending request would need a TOTP code from
  // `sender`: its tool needs one and the sender is outside its grace window.
  bool would_verify_totp(const core::Uuid& id, std::string_view sender) const;

  // --- Audit ------------------------------------------------------------------
  // One page of `approval_audit`, newest decision first, filtered by exact
  // agent id and tool name; empty without a database. Errors are the
  // database's, as Memory errors.
  std::expected<std::vector<types::ApprovalAuditEntry>, types::CorvexaError> query_audit(
      std::uint64_t limit, std::uint64_t offset, const std::optional<std::string>& radur_id,
      const std::optional<std::string>& tool_name) const;
  std::expected<std::uint64_t, types::CorvexaError> audit_count(const std::optional<std::string>& radur_id,
                                                                const std::optional<std::string>& tool_name) const;
  // Deletes audit rows decided more than `retention_days` days ago (none for
  // 0); answers how many went.
  std::uint64_t prune_audit(std::uint64_t retention_days);

  // --- Second factor ----------------------------------------------------------
  // Whether `code` is the current TOTP code (one step of skew either side) of
  // the base32 `secret`. A code that is not exactly six ASCII digits is a
  // mismatch. Errors: "Invalid TOTP secret: Could not decode base32 secret."
  // for a secret that is not strict unpadded upper-case base32, and
  // "TOTP init error: " with the cause for one shorter than 128 bits (the
  // empty secret too) or an issuer containing ':'.
  std::expected<bool, std::string> verify_totp_code_with_issuer(std::string_view secret, std::string_view code,
                                                                std::string_view issuer) const;

  // True while fewer than `grace_secs` whole seconds passed since the
  // sender's last TOTP-verified approval; always false for 0.
  bool is_within_totp_grace(std::string_view sender, std::uint64_t grace_secs) const;
  // Starts the sender's grace window and clears its failures and lockout,
  // in memory and in `totp_lockout` (a failed delete only warns).
  void record_totp_grace(std::string_view sender);

  // Clears the sender's failures and lockout, in memory and in
  // `totp_lockout` (a failed delete only warns), without starting a grace
  // window: a check that proved the sender, where grace has no meaning.
  void clear_totp_failures(std::string_view sender);

  // True while the sender has reached the threshold and its lockout is
  // younger than 300 seconds.
  bool is_totp_locked_out(std::string_view sender) const;
  // Counts one failed attempt of `sender` and stores the count (see
  // TotpFailureOutcome). After an expired lockout the count starts afresh.
  TotpFailureOutcome check_and_record_totp_failure(std::string_view sender);

  // Claims `code` (called after it verified): true when the same code text
  // was claimed less than 90 seconds ago (a replay, whatever `bound_to`),
  // false when this call claimed it. Only the code's SHA-256 is stored.
  // Errors: "failed to acquire TOTP replay database: " or "failed to
  // persist TOTP used-code record: " with the cause. Without a database
  // every claim succeeds.
  std::expected<bool, std::string> claim_totp_code_used_for(std::string_view code,
                                                            std::optional<std::string_view> bound_to);

  // Whether `code`, trimmed of white space, has the form of a recovery code:
  // "xxxx-xxxx-xxxx-xxxx" in hexadecimal digits of either case, or the older
  // "dddd-dddd" in decimal digits.
  static bool recovery_code_format_matches(std::string_view code);

  // The expiry sweep's share: drops grace entries that ran out (all of them
  // when the grace period is 0) and failure entries whose lockout is 300
  // seconds old or older. The `totp_lockout` rows are left alone.
  void prune_totp_state();

 private:
  // Inserts `entry` under the queue lock after the per-agent cap (and, when
  // asked, the duplicate tool_use_id test) passed; writes its row first.
  std::expected<void, std::string> insert_entry(PendingRequest entry, bool refuse_duplicate_tool_use);
  void load_totp_lockouts();
  void restore_pending_approvals();
  void db_insert_pending(const types::ApprovalRequest& request,
                         const std::optional<types::DeferredToolExecution>& deferred);
  void db_delete_pending(const core::Uuid& id);
  std::optional<std::pair<std::string, std::string>> db_lookup_resolved_decision(const core::Uuid& id) const;
  void push_recent(const types::ApprovalRequest& request, const types::ApprovalDecision& decision,
                   std::optional<std::string> decided_by, core::Timestamp decided_at, bool second_factor_used);
  TotpFailureState record_totp_failure(std::string_view sender);
  TotpFailureOutcome persist_totp_lockout_save(std::string_view sender, const TotpFailureState& state);
  void persist_totp_lockout_clear(std::string_view sender);
  bool lockout_running(const TotpFailureState& state) const;
  std::int64_t whole_secs_since(std::chrono::steady_clock::time_point then) const;

  // Constant after construction.
  const std::shared_ptr<memory::ConnectionPool> db_;
  const ApprovalClock clock_;

  mutable std::shared_mutex policy_mutex_;
  types::ApprovalPolicy policy_;  // guarded by policy_mutex_

  // Lock order: policy_mutex_ before pending_mutex_ before recent_mutex_.
  mutable std::mutex pending_mutex_;
  std::unordered_map<core::Uuid, PendingRequest> pending_;  // guarded by pending_mutex_
  mutable std::mutex recent_mutex_;
  std::deque<ApprovalRecord> recent_;  // guarded by recent_mutex_, newest first
  mutable std::mutex session_mutex_;
  std::set<std::pair<std::string, std::string>, std::less<>> session_approvals_;  // guarded by session_mutex_

  // Lock order: totp_grace_mutex_ before totp_failures_mutex_;
  // failure_rw_mutex_ before totp_failures_mutex_.
  mutable std::mutex totp_grace_mutex_;
  std::unordered_map<std::string, std::chrono::steady_clock::time_point> totp_grace_;  // guarded by totp_grace_mutex_
  mutable std::mutex totp_failures_mutex_;
  std::unordered_map<std::string, TotpFailureState> totp_failures_;  // guarded by totp_failures_mutex_
  // Guards no data: held across one whole failure check-and-record, so the
  // check, the count and the database write of two attempts never interleave
  // and the rows follow the counts in order.
  std::mutex failure_rw_mutex_;
};

}  // namespace corvexa::kernel
