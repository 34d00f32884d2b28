// The approval queue of ApprovalManager: the gate's policy answers, the
// pending requests with their parked calls, the resolution, the recent list,
// the session cache and the expiry pass. The rows behind them are in
// approval_store.cpp.

#include <algorithm>

#include "core/log.h"
#include "kernel/approval/approval_manager.h"
#include "types/identity/capability.h"

namespace corvexa::kernel {

using core::log::Level;
using types::ApprovalDecision;

namespace {

bool any_glob(const std::vector<std::string>& patterns, std::string_view name) {
  return std::any_of(patterns.begin(), patterns.end(),
                     [&](const std::string& pattern) { return types::glob_matches(pattern, name); });
}

// The wait of one entry: its timeout, plus its escalations' extra time when
// the fallback escalates.
std::chrono::seconds effective_wait(const types::ApprovalRequest& request, const types::TimeoutFallback& fallback) {
  std::uint64_t secs = request.timeout_secs;
  if (const auto* escalate = std::get_if<types::TimeoutFallback::Escalate>(&fallback.value)) {
    secs += static_cast<std::uint64_t>(request.escalation_count) * escalate->extra_timeout_secs;
  }
  return std::chrono::seconds(static_cast<std::int64_t>(std::min<std::uint64_t>(secs, INT32_MAX)));
}

}  // namespace

bool ApprovalManager::requires_approval(std::string_view tool_name) const {
  std::shared_lock guard(policy_mutex_);
  return any_glob(policy_.require_approval, tool_name);
}

types::RiskLevel ApprovalManager::classify_risk(std::string_view tool_name) {
  using types::RiskLevel;
  static constexpr std::string_view kCritical[] = {"shell_exec", "radur_kill", "config_set", "radur_spawn",
                                                   "kernel_reload"};
  static constexpr std::string_view kHigh[] = {"file_write", "file_delete", "apply_patch"};
  static constexpr std::string_view kMedium[] = {"web_fetch", "browser_navigate"};
  const auto in = [&](const auto& names) { return std::find(std::begin(names), std::end(names), tool_name) != std::end(names); };
  if (in(kCritical)) return RiskLevel::Critical;
  if (in(kHigh)) return RiskLevel::High;
  if (tool_name.size() >= 4 && tool_name.starts_with("mcp_")) return RiskLevel::High;
  if (in(kMedium)) return RiskLevel::Medium;
  return RiskLevel::Low;
}

std::expected<core::Uuid, std::string> ApprovalManager::insert_pending_request(
    types::ApprovalRequest request, std::optional<types::DeferredToolExecution> deferred,
    bool refuse_duplicate_tool_use) {
  const core::Uuid id = request.id;
  auto inserted = insert_entry(PendingRequest{std::move(request), std::move(deferred), {}, std::nullopt},
                               refuse_duplicate_tool_use);
  if (!inserted) return std::unexpected(std::move(inserted.error()));
  return id;
}

std::expected<void, std::string> ApprovalManager::insert_waiting_request(types::ApprovalRequest request,
                                                                         ApprovalResponder responder) {
  return insert_entry(PendingRequest{std::move(request), std::nullopt, {}, std::move(responder)}, false);
}

std::expected<void, std::string> ApprovalManager::insert_entry(PendingRequest entry, bool refuse_duplicate_tool_use) {
  const types::ApprovalRequest& request = entry.request;
  // Counting, the duplicate test and the insertion share one lock: two
  // submissions can never both see room for themselves, nor both miss the
  // other's tool_use_id. The row is written under it too, so a resolution
  // never deletes a row before it exists.
  std::lock_guard guard(pending_mutex_);
  const std::size_t count = static_cast<std::size_t>(std::count_if(
      pending_.begin(), pending_.end(), [&](const auto& queued) { return queued.second.request.radur_id == request.radur_id; }));
  if (count >= kMaxPendingPerRadur) return std::unexpected(std::string(kTooManyPending));
  if (refuse_duplicate_tool_use && entry.deferred) {
    const bool duplicate = std::any_of(pending_.begin(), pending_.end(), [&](const auto& queued) {
      return queued.second.deferred && queued.second.deferred->tool_use_id == entry.deferred->tool_use_id;
    });
    if (duplicate) return std::unexpected(std::string(kDuplicatePending));
  }
  // A blocked caller's later passes re-queue a request whose row (and
  // "pending" audit row) the first pass wrote.
  if (!entry.responder || request.escalation_count == 0) db_insert_pending(request, entry.deferred);
  entry.queued_at = clock_.utc();
  const core::Uuid id = request.id;
  pending_.insert_or_assign(id, std::move(entry));
  return {};
}

std::optional<PendingRequest> ApprovalManager::take_pending(const core::Uuid& id) {
  std::lock_guard guard(pending_mutex_);
  const auto it = pending_.find(id);
  if (it == pending_.end()) return std::nullopt;
  PendingRequest entry = std::move(it->second);
  pending_.erase(it);
  return entry;
}

void ApprovalManager::record_undecided(const types::ApprovalRequest& request, const ApprovalDecision& decision) {
  db_delete_pending(request.id);
  push_recent(request, decision, std::nullopt, clock_.utc(), false);
}

ApprovalDecision ApprovalManager::wait_for_decision(types::ApprovalRequest request, std::stop_token stop) {
  for (;;) {
    const types::TimeoutFallback fallback = policy().timeout_fallback;
    const core::Uuid id = request.id;
    const std::chrono::seconds wait = effective_wait(request, fallback);
    const std::uint8_t escalation = request.escalation_count;
    const std::string radur_id = request.radur_id;
    auto [responder, receiver] = core::bounded_channel<ApprovalDecision>(1);
    types::ApprovalRequest kept = request;
    if (!insert_waiting_request(std::move(request), std::move(responder))) {
      core::log::event(Level::Warn, "Approval request rejected: too many pending", {{"radur_id", radur_id}});
      return ApprovalDecision::denied();
    }
    core::log::event(Level::Info, "Approval request submitted, waiting for resolution",
                     {{"request_id", id.to_string()}, {"escalation", escalation}});
    if (auto decision = receiver.receive_for(wait, stop)) {
      core::log::event(Level::Debug, "Approval resolved",
                       {{"request_id", id.to_string()}, {"decision", std::string(decision->name())}});
      return std::move(*decision);
    }
    std::optional<PendingRequest> taken = take_pending(id);
    if (!taken) {
      // A resolver or the expiry pass holds the entry: it sends its decision
      // or drops the responder at once, so this wait is short. Dropped
      // without a decision counts as the wait running out.
      if (auto decision = receiver.receive()) return std::move(*decision);
    }
    types::ApprovalRequest current = taken ? std::move(taken->request) : std::move(kept);
    if (stop.stop_requested()) {
      record_undecided(current, ApprovalDecision::skipped());
      core::log::event(Level::Info, "Approval request withdrawn: the caller stopped waiting",
                       {{"request_id", id.to_string()}});
      return ApprovalDecision::skipped();
    }
    const bool escalate = std::holds_alternative<types::TimeoutFallback::Escalate>(fallback.value) &&
                          current.escalation_count < types::kMaxApprovalEscalations;
    if (escalate) {
      ++current.escalation_count;
      core::log::event(Level::Warn, "Approval timed out — escalating",
                       {{"request_id", id.to_string()}, {"escalation", current.escalation_count}});
      request = std::move(current);
      continue;
    }
    ApprovalDecision decision = std::holds_alternative<types::TimeoutFallback::Skip>(fallback.value)
                                    ? ApprovalDecision::skipped()
                                    : ApprovalDecision::timed_out();
    record_undecided(current, decision);
    core::log::event(Level::Warn, "Approval timed out",
                     {{"request_id", id.to_string()}, {"decision", std::string(decision.name())}});
    return decision;
  }
}

std::size_t ApprovalManager::pending_count_for_radur(std::string_view radur_id) const {
  std::lock_guard guard(pending_mutex_);
  return static_cast<std::size_t>(std::count_if(
      pending_.begin(), pending_.end(), [&](const auto& entry) { return entry.second.request.radur_id == radur_id; }));
}

std::size_t ApprovalManager::pending_count() const {
  std::lock_guard guard(pending_mutex_);
  return pending_.size();
}

bool ApprovalManager::is_pending(const core::Uuid& id) const {
  std::lock_guard guard(pending_mutex_);
  return pending_.contains(id);
}

std::optional<PendingRequest> ApprovalManager::get_pending(const core::Uuid& id) const {
  std::lock_guard guard(pending_mutex_);
  const auto it = pending_.find(id);
  if (it == pending_.end()) return std::nullopt;
  return it->second;
}

std::vector<PendingRequest> ApprovalManager::list_pending() const {
  std::lock_guard guard(pending_mutex_);
  std::vector<PendingRequest> out;
  out.reserve(pending_.size());
  for (const auto& [id, entry] : pending_) out.push_back(entry);
  return out;
}

std::vector<PendingRequest> ApprovalManager::list_pending_for_session(std::string_view session_id) const {
  std::lock_guard guard(pending_mutex_);
  std::vector<PendingRequest> out;
  for (const auto& [id, entry] : pending_) {
    if (entry.request.session_id && *entry.request.session_id == session_id) out.push_back(entry);
  }
  return out;
}

std::vector<ApprovalRecord> ApprovalManager::list_recent(std::optional<std::size_t> limit) const {
  std::lock_guard guard(recent_mutex_);
  const std::size_t n = std::min(limit.value_or(recent_.size()), recent_.size());
  return {recent_.begin(), recent_.begin() + static_cast<std::ptrdiff_t>(n)};
}

bool ApprovalManager::session_approved(std::string_view session_id, std::string_view tool_name) const {
  std::lock_guard guard(session_mutex_);
  return session_approvals_.contains(std::make_pair(std::string(session_id), std::string(tool_name)));
}

void ApprovalManager::remember_session_approval(std::string_view session_id, std::string_view tool_name) {
  if (session_id.empty() || tool_name.empty()) return;
  std::lock_guard guard(session_mutex_);
  session_approvals_.emplace(std::string(session_id), std::string(tool_name));
}

void ApprovalManager::forget_session_approvals(std::string_view session_id) {
  std::lock_guard guard(session_mutex_);
  std::erase_if(session_approvals_, [&](const auto& entry) { return entry.first == session_id; });
}

std::expected<ResolvedApproval, std::string> ApprovalManager::resolve(
    const core::Uuid& id, ApprovalDecision decision, std::optional<std::string> decided_by,
    bool second_factor_verified, std::optional<std::string> sender,
    const std::function<std::optional<std::string>(const PendingRequest&)>& may_take) {
  std::shared_lock policy_guard(policy_mutex_);
  const types::ApprovalPolicy& policy = policy_;
  const std::string sender_key = sender.value_or("unknown");
  PendingRequest entry;
  {
    std::unique_lock guard(pending_mutex_);
    auto it = pending_.find(id);
    if (it == pending_.end()) {
      // Kept locked while the reason is looked up, so the id cannot be
      // queued meanwhile.
      {
        std::lock_guard recent_guard(recent_mutex_);
        for (const auto& record : recent_) {
          if (record.request.id == id) {
            return std::unexpected("Already " + std::string(record.decision.name()) + " by " +
                                   record.decided_by.value_or("unknown"));
          }
        }
      }
      if (auto stored = db_lookup_resolved_decision(id)) {
        return std::unexpected("Already " + stored->first + " by " + stored->second);
      }
      return std::unexpected("Approval request " + id.to_string() + " not found or expired");
    }
    if (decision.is_approved() && policy.tool_requires_totp(it->second.request.tool_name) &&
        !second_factor_verified && !is_within_totp_grace(sender_key, policy.totp_grace_period_secs)) {
      return std::unexpected(std::string(kTotpRequiredForApproval));
    }
    if (may_take) {
      if (auto refusal = may_take(it->second)) return std::unexpected(std::move(*refusal));
    }
    entry = std::move(it->second);
    pending_.erase(it);
  }
  db_delete_pending(id);
  const types::ApprovalRequest& request = entry.request;
  if (decision.is_approved()) {
    if (second_factor_verified && sender && policy.tool_requires_totp(request.tool_name)) record_totp_grace(*sender);
    const bool forced = entry.deferred && entry.deferred->force_human;
    if (request.session_id && policy.cache_approvals_per_session && !forced) {
      remember_session_approval(*request.session_id, request.tool_name);
    }
  }
  const core::Timestamp decided_at = clock_.utc();
  push_recent(request, decision, decided_by, decided_at, second_factor_verified);
  core::log::event(Level::Info, "Approval request resolved",
                   {{"request_id", id.to_string()}, {"decision", std::string(decision.name())}});
  // A caller gone meanwhile closed its end; nothing waits for the value then.
  if (entry.responder) (void)entry.responder->try_send(decision);
  return ResolvedApproval{types::ApprovalResponse{id, std::move(decision), decided_at, std::move(decided_by)},
                          std::move(entry.deferred)};
}

ExpiryOutcome ApprovalManager::expire_pending_requests() {
  const core::Timestamp now = clock_.utc();
  const types::TimeoutFallback fallback = policy().timeout_fallback;
  ExpiryOutcome outcome;
  std::vector<std::pair<types::ApprovalRequest, ApprovalDecision>> ended_requests;
  {
    std::lock_guard guard(pending_mutex_);
    for (auto it = pending_.begin(); it != pending_.end();) {
      PendingRequest& entry = it->second;
      if (now - entry.queued_at <= effective_wait(entry.request, fallback)) {
        ++it;
        continue;
      }
      const bool escalate = std::holds_alternative<types::TimeoutFallback::Escalate>(fallback.value) &&
                            entry.request.escalation_count < types::kMaxApprovalEscalations;
      if (escalate) {
        ++entry.request.escalation_count;
        entry.queued_at = now;
        core::log::event(Level::Warn, "Approval timed out, escalating deferred request",
                         {{"request_id", it->first.to_string()}, {"escalation", entry.request.escalation_count}});
        outcome.escalated.push_back(entry.request);
        ++it;
        continue;
      }
      ApprovalDecision decision = std::holds_alternative<types::TimeoutFallback::Skip>(fallback.value)
                                      ? ApprovalDecision::skipped()
                                      : ApprovalDecision::timed_out();
      if (entry.deferred) outcome.ended.push_back({it->first, decision, std::move(*entry.deferred)});
      if (entry.responder) (void)entry.responder->try_send(decision);
      ended_requests.emplace_back(std::move(entry.request), std::move(decision));
      it = pending_.erase(it);
    }
  }
  for (auto& [request, decision] : ended_requests) {
    db_delete_pending(request.id);
    push_recent(request, decision, std::nullopt, now, false);
  }
  prune_totp_state();
  return outcome;
}

bool ApprovalManager::would_verify_totp(const core::Uuid& id, std::string_view sender) const {
  std::shared_lock policy_guard(policy_mutex_);
  std::string tool;
  {
    std::lock_guard guard(pending_mutex_);
    const auto it = pending_.find(id);
    if (it == pending_.end()) return false;
    tool = it->second.request.tool_name;
  }
  if (!policy_.tool_requires_totp(tool)) return false;
  return !is_within_totp_grace(sender, policy_.totp_grace_period_secs);
}

}  // namespace corvexa::kernel
