/*
 * Answers the HTTP routes for tool approvals: listing, creating and deciding them singly, in
 * batches or by session, and paging through the audit log. register_approval_routes binds each
 * handler to an ApprovalKernel, a bundle of kernel ports, and nothing is kept here between
 * requests. A handler reads its input, narrows what it shows or touches to agents the caller owns
 * unless the caller counts as admin, then leaves the change of state to the approval manager or
 * resolve_tool_approval. A single approval passes the ownership check and then the second factor
 * before it is resolved. The batch and session approvals take no code, so they refuse tools that
 * need one.
 */
#include "api/routes/auth/approval_routes.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <set>

#include "api/errors/api_error.h"
#include "api/http/error_body.h"
#include "api/http/json_body.h"
#include "api/routes/radur/radur_helpers.h"
#include "api/server/api_files.h"
#include "api/server/server_kernel.h"
#include "core/serde/describe.h"
#include "core/log.h"
#include "core/text_cut.h"
#include "core/text.h"
#include "kernel/api/approval_port.h"
#include "kernel/api/audit_port.h"
#include "kernel/api/kernel_ports.h"
#include "kernel/api/radur_lookup_port.h"
#include "kernel/api/vault_port.h"
#include "memory/audit/audit_entry.h"
#include "types/l10n/error_translator.h"

namespace corvexa::api::routes::auth {

namespace {

using core::log::Level;
using types::ApprovalDecision;
using Radurs = std::vector<std::shared_ptr<const types::RadurEntry>>;

// Page size when the query names no limit; kMaxPageLimit caps larger requests silently instead of
// refusing them.
constexpr std::uint64_t kDefaultPageLimit = 50;
constexpr std::uint64_t kMaxPageLimit = 500;
constexpr std::size_t kMaxBatchIds = 100;
// Counted in bytes of the decoded path segment, so a session id with multi-byte characters reaches
// the cap with fewer than 256 characters.
constexpr std::size_t kMaxSessionIdBytes = 256;
// Longer feedback is cut to this length in decide, not refused.
constexpr std::size_t kMaxFeedbackChars = 4096;
// One sender name stands for all API callers, so the failed-code counter and the lockout kept
// under it are shared between them. It is also passed on as the sender when an approval is
// resolved singly.
constexpr std::string_view kApiSender = "api_admin";

// The bodies of the decision routes.
struct ApproveRequestBody {
  // Left unset when the key is missing; decide then goes on without a code and check_second_factor
  // chooses what follows.
  std::optional<std::string> totp_code;
};
struct ModifyRequestBody {
  std::string feedback;
};
// The agent and the tool must be given. An empty description or action_summary is replaced in
// create_approval by text built from the tool name.
struct CreateApprovalRequest {
  std::string radur_id;
  std::string tool_name;
  std::string description;
  std::string action_summary;
  std::optional<std::string> session_id;
};
// Both fields are plain text at this stage: batch_resolve parses each id itself, so one malformed
// id becomes an error row instead of failing the whole body.
struct BatchResolveRequest {
  std::vector<std::string> ids;
  std::string decision;
};
// What the client believed was pending when it asked. Each field that is set is compared with the
// current state before anything is approved; an unset field is not checked.
struct ApproveAllForSessionRequest {
  std::optional<std::uint64_t> expected_count;
  std::optional<std::vector<std::string>> expected_ids;
};


// The key may be left out, but a key not listed here is refused, so a misspelled totp_code is
// reported instead of being read as no code.
constexpr auto serde_describe(serde::Tag<ApproveRequestBody>) {
  using R = ApproveRequestBody;
  return serde::record<R>("ApproveRequestBody", serde::field("totp_code", &R::totp_code).defaulted())
      .deny_unknown_keys();
}
constexpr auto serde_describe(serde::Tag<ModifyRequestBody>) {
  using R = ModifyRequestBody;
  return serde::record<R>("ModifyRequestBody", serde::field("feedback", &R::feedback).defaulted())
      .deny_unknown_keys();
}
constexpr auto serde_describe(serde::Tag<CreateApprovalRequest>) {
  using R = CreateApprovalRequest;
  using serde::field;
  // The fields without defaulted() are the required ones: a body lacking radur_id or tool_name
  // does not read.
  return serde::record<R>("CreateApprovalRequest", field("radur_id", &R::radur_id),
                                field("tool_name", &R::tool_name), field("description", &R::description).defaulted(),
                                field("action_summary", &R::action_summary).defaulted(),
                                field("session_id", &R::session_id).defaulted())
      .deny_unknown_keys();
}
constexpr auto serde_describe(serde::Tag<BatchResolveRequest>) {
  using R = BatchResolveRequest;
  using serde::field;
  // Both keys are required. The allowed decision words are checked in batch_resolve, not here.
  return serde::record<R>("BatchResolveRequest", field("ids", &R::ids), field("decision", &R::decision))
      .deny_unknown_keys();
}
constexpr auto serde_describe(serde::Tag<ApproveAllForSessionRequest>) {
  using R = ApproveAllForSessionRequest;
  using serde::field;
  return serde::record<R>("ApproveAllForSessionRequest",
                                field("expected_count", &R::expected_count).defaulted(),
                                field("expected_ids", &R::expected_ids).defaulted())
      .deny_unknown_keys();
}

// The ports the approval routes use: the approval manager and gate, the
// agents (who owns a request), the vault (the second factor's secret and
// recovery codes) and the audit trail.
struct ApprovalKernel {
  // These are references, so an ApprovalKernel owns nothing and must not outlive the ports it was
  // built from.
  kernel::ApprovalPort& approval;
  kernel::RadurLookupPort& agents;
  kernel::VaultPort& vault;
  kernel::AuditPort& audit;

  kernel::ApprovalManager& approvals() const { return approval.approvals(); }
  std::vector<std::shared_ptr<const types::RadurEntry>> radur_entries() const { return agents.radur_entries(); }
  std::optional<std::string> vault_get(std::string_view key) const { return vault.vault_get(key); }
  std::expected<bool, kernel::KernelError> vault_redeem_recovery_code(std::string_view code) const {
    return vault.vault_redeem_recovery_code(code);
  }
  void record_audit(std::string radur_id, memory::AuditAction action, std::string detail, std::string outcome,
                    std::optional<core::Uuid> user, std::optional<std::string> channel) const {
    audit.record_audit(std::move(radur_id), action, std::move(detail), std::move(outcome), user, std::move(channel));
  }
  std::expected<kernel::ResolvedApproval, types::CorvexaError> resolve_tool_approval(
      const core::Uuid& id, types::ApprovalDecision decision, std::optional<std::string> decided_by,
      bool totp_verified, std::optional<std::string> sender) const {
    return approval.resolve_tool_approval(id, std::move(decision), std::move(decided_by), totp_verified,
                                          std::move(sender));
  }
};

// Compares without regard to ASCII case. Bytes outside A to Z are compared as they are, so
// accented letters must match exactly, and texts of different length are unequal because both end
// iterators are given to std::equal.
bool ascii_iequal(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](unsigned char x, unsigned char y) {
    const auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; };
    return lower(x) == lower(y);
  });
}

// A request without an authenticated user counts as admin. Code that runs after this returned
// false may therefore dereference the caller.
bool is_admin(const std::optional<AuthenticatedApiUser>& caller) {
  return !caller || caller->role >= types::UserRole::Admin;
}

// The order of the two tests matters: caller->name is reached only when is_admin was false, which
// means a caller is present.
bool visible(const ApprovalKernel& kernel, const std::optional<AuthenticatedApiUser>& caller, std::string_view radur_id) {
  return is_admin(caller) || approval_owned_by(kernel.agents, radur_id, caller->name);
}

// The decision's variant index picks the word, so kWords must list the words in the order of the
// variant's alternatives. Adding or moving an alternative without changing this table gives wrong
// words or reads past its end.
std::string_view record_status(const ApprovalDecision& decision) {
  static constexpr std::string_view kWords[] = {"approved", "rejected", "expired", "modify_and_retry", "skipped"};
  return kWords[decision.value.index()];
}

// Accepts an agent id or an agent name, since a request may carry either form. When no entry
// matches, for example because the agent is gone, the given text is returned so that the field is
// still filled.
std::string radur_name_of(std::string_view radur_id, const Radurs& radurs) {
  for (const auto& entry : radurs) {
    if (entry->id.to_string() == radur_id || entry->name == radur_id) return entry->name;
  }
  return std::string(radur_id);
}

// The fields shared by pending and decided approvals; the two public functions add the status and
// what belongs to it.
Json request_fields(const types::ApprovalRequest& request, const Radurs& radurs) {
  const std::string requested_at = core::format_rfc3339(request.requested_at);
  Json out = Json::object();
  out["id"] = request.id.to_string();
  out["radur_id"] = request.radur_id;
  out["radur_name"] = radur_name_of(request.radur_id, radurs);
  out["tool_name"] = request.tool_name;
  out["description"] = request.description;
  out["action_summary"] = request.action_summary;
  // The same text under a second key; created_at below repeats requested_at in the same way.
  // list_approvals sorts on created_at, so that key has to stay.
  out["action"] = request.action_summary;
  out["risk_level"] = types::risk_level_name(request.risk_level);
  out["requested_at"] = requested_at;
  out["created_at"] = requested_at;
  out["timeout_secs"] = request.timeout_secs;
  // A missing session becomes JSON null, so the key is present in both cases.
  out["session_id"] = request.session_id ? Json(*request.session_id) : Json();
  return out;
}


// The whole text must be one unsigned decimal number. "50" gives 50, while "", "-5", "+5", "12a"
// and a number too large for 64 bits give nothing.
std::optional<std::uint64_t> read_count(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// The keys of a query string this module reads; a known key twice or a count
// that does not read is refused with 400.
struct ApprovalQuery {
  std::optional<std::uint64_t> limit;
  std::optional<std::uint64_t> offset;
  std::optional<std::string> radur_id;
  std::optional<std::string> tool_name;
};

std::expected<ApprovalQuery, HttpResponse> read_query(std::string_view query) {
  ApprovalQuery out;
  std::set<std::string> seen;
  for (const auto& [key, value] : radur::query_pairs(query)) {
    // Other keys are skipped before the duplicate check, so they may repeat freely and do not fail
    // the request.
    if (key != "limit" && key != "offset" && key != "radur_id" && key != "tool_name") continue;
    if (!seen.insert(key).second) {
      return std::unexpected(to_response(ApiErrorResponse::bad_request("Failed to deserialize query string: duplicate field `" + key + "`")));
    }
    if (key == "radur_id") {
      out.radur_id = value;
    } else if (key == "tool_name") {
      out.tool_name = value;
    } else {
      const auto count = read_count(value);
      if (!count) {
        return std::unexpected(to_response(ApiErrorResponse::bad_request("Failed to deserialize query string: " + key + ": invalid digit found in string")));
      }
      (key == "limit" ? out.limit : out.offset) = *count;
    }
  }
  return out;
}

// Without a limit the page is 50, a limit of 1000 becomes 500, and a limit of 0 stays 0 and gives
// an empty page.
std::uint64_t page_limit(const ApprovalQuery& query) {
  return std::min(query.limit.value_or(kDefaultPageLimit), kMaxPageLimit);
}

// Just 404 is told apart; a call with another status is answered as a bad request, whatever number
// was passed.
HttpResponse translated(unsigned status, std::string_view language, std::string_view id) {
  const types::l10n::ErrorTranslator translator(language);
  std::string message = translator.t_args(id);
  return to_response(status == 404 ? ApiErrorResponse::not_found(std::move(message))
                                   : ApiErrorResponse::bad_request(std::move(message)));
}

HttpResponse error_answer(const types::CorvexaError& error) { return to_response(from_corvexa_error(error)); }

// The refusal of an action on an approval a viewer or user does not own:
// the same 404 whether it exists or not.
std::optional<HttpResponse> deny_unowned_approval(const ApprovalKernel& kernel, const core::Uuid& id,
                                                  const std::optional<AuthenticatedApiUser>& caller) {
  // An admin goes on without a lookup, so an unknown id is reported by the later step instead.
  if (is_admin(caller)) return std::nullopt;
  std::optional<std::string> radur_id;
  if (auto pending = kernel.approvals().get_pending(id)) {
    radur_id = pending->request.radur_id;
  } else {
    // A request that was already decided is no longer found as pending. Looking through the recent
    // records lets its owner go on to the resolve step and get that step's answer.
    for (const auto& record : kernel.approvals().list_recent()) {
      if (record.request.id == id) {
        radur_id = record.request.radur_id;
        break;
      }
    }
  }
  // An id found nowhere leaves radur_id empty and falls through to the same answer as one owned by
  // somebody else.
  if (radur_id && approval_owned_by(kernel.agents, *radur_id, caller->name)) return std::nullopt;
  return error_answer(types::CorvexaError::radur_not_found(id.to_string()));
}

// The id is echoed as the caller supplies it here; decide passes the text from the path, not the
// parsed and reformatted UUID.
Json decision_answer(std::string_view id_text, std::string_view status, const types::ApprovalResponse& response) {
  Json out = Json::object();
  out["id"] = id_text;
  out["status"] = status;
  out["decided_at"] = core::format_rfc3339_offset(response.decided_at);
  return out;
}

// The parsed path id, or the translated 400.
std::expected<core::Uuid, HttpResponse> path_id(const HttpRequest& request) {
  const std::string text = percent_decode(request.param("id").value_or(""));
  auto id = core::Uuid::parse(text);
  if (!id) return std::unexpected(translated(400, request.language, "api-error-approval-invalid-id"));
  return *id;
}

// --- Single approvals --------------------------------------------------------

HttpResponse list_approvals(const ApprovalKernel& kernel, const HttpRequest& request) {
  auto query = read_query(request.query);
  if (!query) return std::move(query.error());
  const auto pending = kernel.approvals().list_pending();
  const auto recent = kernel.approvals().list_recent();
  const Radurs radurs = kernel.radur_entries();
  std::vector<Json> items;
  for (const auto& entry : pending) {
    // Filtering comes before sorting and paging, so total and offset count what this caller may
    // see and do not reveal how many others exist.
    if (visible(kernel, request.user, entry.request.radur_id)) items.push_back(approval_to_json(entry.request, radurs));
  }
  for (const auto& record : recent) {
    if (visible(kernel, request.user, record.request.radur_id)) items.push_back(approval_record_to_json(record, radurs));
  }
  // Pending entries come first, and within each group the later created_at text comes first. The
  // sort is stable, so entries with equal times keep the order in which they were collected.
  std::stable_sort(items.begin(), items.end(), [](const Json& a, const Json& b) {
    const bool a_pending = a["status"] == "pending";
    const bool b_pending = b["status"] == "pending";
    if (a_pending != b_pending) return a_pending;
    return a["created_at"].get<std::string>() > b["created_at"].get<std::string>();
  });
  const std::uint64_t offset = query->offset.value_or(0);
  const std::uint64_t limit = page_limit(*query);
  Json page = Json::array();
  // The test subtracts offset instead of adding it to limit, which could overflow for a huge
  // offset. With 120 items, offset 100 and limit 50, i runs from 100 to 119 and 20 rows are
  // returned; an offset past the end returns none. Moving elements out leaves items.size()
  // unchanged, so total below is still 120.
  for (std::uint64_t i = offset; i < items.size() && i - offset < limit; ++i) page.push_back(std::move(items[i]));
  Json out = Json::object();
  out["approvals"] = std::move(page);
  out["total"] = items.size();
  out["offset"] = offset;
  out["limit"] = limit;
  return json_response(out);
}

HttpResponse get_approval(const ApprovalKernel& kernel, const HttpRequest& request) {
  const std::string text = percent_decode(request.param("id").value_or(""));
  const auto id = core::Uuid::parse(text);
  if (!id) return translated(400, request.language, "api-error-approval-invalid-id");
  // A pending request the caller may not see does not end the lookup here. It falls through to the
  // recent records and at last to the 404 that an unknown id gets.
  if (auto pending = kernel.approvals().get_pending(*id); pending && visible(kernel, request.user, pending->request.radur_id)) {
    return json_response(approval_to_json(pending->request, kernel.radur_entries()));
  }
  const Radurs radurs = kernel.radur_entries();
  for (const auto& record : kernel.approvals().list_recent()) {
    if (record.request.id == *id && visible(kernel, request.user, record.request.radur_id)) {
      return json_response(approval_record_to_json(record, radurs));
    }
  }
  return translated(404, request.language, "api-error-approval-not-found");
}

HttpResponse create_approval(const ApprovalKernel& kernel, const HttpRequest& request) {
  auto body = read_json_body<CreateApprovalRequest>(request);
  if (!body) return std::move(body.error());
  // Just the timeout is taken from the policy. It is stored in the request, so the entry carries
  // the value that held when it was made.
  const types::ApprovalPolicy policy = kernel.approvals().policy();
  types::ApprovalRequest approval;
  approval.id = core::Uuid::new_v4();
  approval.radur_id = body->radur_id;
  approval.tool_name = body->tool_name;
  approval.description =
      body->description.empty() ? "Manual approval request for " + body->tool_name : body->description;
  approval.action_summary = body->action_summary.empty() ? body->tool_name : body->action_summary;
  approval.session_id = body->session_id;
  approval.requested_at = core::now_utc();
  approval.timeout_secs = policy.timeout_secs;
  // Requests made through this route are set to High; the body has no key to ask for another
  // level.
  approval.risk_level = types::RiskLevel::High;
  auto queued = kernel.approvals().insert_pending_request(std::move(approval), std::nullopt);
  if (!queued) {
    // The manager reports failure as text, so a full queue is recognised by this phrase. If the
    // manager's wording changes, the answer turns from 429 into a plain 400.
    if (queued.error().find("Too many pending") != std::string::npos) return radur::plain_error(429, queued.error());
    return to_response(ApiErrorResponse::bad_request(queued.error()));
  }
  Json out = Json::object();
  out["id"] = queued->to_string();
  out["status"] = "pending";
  return json_response(out, 201);
}

// The second factor of an approval through the API. Nothing: go on (with
// `verified` set when a code was accepted); otherwise the refusal.
std::optional<HttpResponse> check_second_factor(const ApprovalKernel& kernel, const core::Uuid& id,
                                                const std::optional<std::string>& code, bool& verified) {
  kernel::ApprovalManager& approvals = kernel.approvals();
  // When the manager says this request needs no check, a code that was sent anyway is neither
  // verified nor spent, and verified stays false.
  if (!approvals.would_verify_totp(id, kApiSender)) return std::nullopt;
  const std::string issuer = approvals.policy().totp_issuer;
  constexpr std::string_view kLocked = "Too many failed TOTP attempts. Try again later.";
  // The lockout is tested before the code is looked at, so even a correct code is refused while it
  // lasts.
  if (approvals.is_totp_locked_out(kApiSender)) return to_response(ApiErrorResponse::bad_request(std::string(kLocked)));
  // A missing code is not refused here and not counted as a failure. The caller goes on with
  // verified still false and hands that to resolve_tool_approval.
  if (!code) return std::nullopt;
  // Records one wrong code and picks the answer. The attempt that reaches the limit already gets
  // the lockout text instead of its own message, and a counter that could not be saved is an
  // internal error, so the failure does not pass as an ordinary wrong code.
  const auto count_failure = [&](std::string_view message) -> HttpResponse {
    switch (approvals.check_and_record_totp_failure(kApiSender)) {
      case kernel::TotpFailureOutcome::Recorded: return to_response(ApiErrorResponse::bad_request(std::string(message)));
      case kernel::TotpFailureOutcome::LockedOut: return to_response(ApiErrorResponse::bad_request(std::string(kLocked)));
      case kernel::TotpFailureOutcome::PersistFailed: break;
    }
    return to_response(ApiErrorResponse::internal("Failed to persist TOTP failure counter"));
  };
  // The shape of the code alone decides which way it is checked. A code shaped like a recovery
  // code is not tried as a TOTP code afterwards.
  if (kernel::ApprovalManager::recovery_code_format_matches(*code)) {
    // Only ever a recovery code: consumed from the vault's list when it is
    // there, a counted failure when it is not.
    auto redeemed = kernel.vault_redeem_recovery_code(*code);
    // A vault failure is not the caller's mistake, so it is logged and not counted towards the
    // lockout.
    if (!redeemed) {
      core::log::event(Level::Warn, "internal error scrubbed before response", {{"detail", redeemed.error().display()}});
      return to_response(ApiErrorResponse::internal("Internal server error"));
    }
    if (!*redeemed) return count_failure("Invalid recovery code");
    verified = true;
    return std::nullopt;
  }
  // A missing secret and an empty one are treated alike, as not configured; this too is not
  // counted as a failed attempt.
  const std::string secret = kernel.vault_get("totp_secret").value_or("");
  if (secret.empty()) {
    return to_response(ApiErrorResponse::bad_request("TOTP not configured. Run POST /api/approvals/totp/setup first."));
  }
  auto matched = approvals.verify_totp_code_with_issuer(secret, *code, issuer);
  if (!matched) return to_response(ApiErrorResponse::bad_request(matched.error()));
  if (!*matched) return count_failure("Invalid TOTP code");
  // Claimed only after the code has matched, so wrong guesses are not recorded as used. The result
  // is true when the code had been used before, which is refused below so that one code cannot
  // approve two requests. The approval id in the label ties the claim to this request.
  auto replay = approvals.claim_totp_code_used_for(*code, "approval:" + id.to_string());
  if (!replay) {
    core::log::event(Level::Warn, "internal error scrubbed before response", {{"detail", replay.error()}});
    return to_response(ApiErrorResponse::internal("Internal server error"));
  }
  if (*replay) {
    return to_response(
        ApiErrorResponse::bad_request("TOTP code has already been used. Wait for the next 30-second window."));
  }
  // Written when the code is accepted, before the approval itself is resolved, so this entry shows
  // a used code and not a completed approval.
  kernel.record_audit("system", memory::AuditAction::AuthAttempt, "totp_used_for_approval:" + id.to_string(),
                      "totp_verified", std::nullopt, std::string("api"));
  verified = true;
  return std::nullopt;
}

enum class Action { Approve, Reject, Modify };

// The shared path of approve, reject and modify. The body is read first, so a malformed body is
// answered before a malformed id; reject does not read a body at all. Ownership is checked before
// the second factor, so a caller who does not own the request cannot spend a code or add to the
// failure count through it.
HttpResponse decide(const ApprovalKernel& kernel, const HttpRequest& request, Action action) {
  std::optional<std::string> code;
  std::string feedback;
  if (action == Action::Approve) {
    auto body = read_json_body<ApproveRequestBody>(request);
    if (!body) return std::move(body.error());
    code = std::move(body->totp_code);
  } else if (action == Action::Modify) {
    auto body = read_json_body<ModifyRequestBody>(request);
    if (!body) return std::move(body.error());
    feedback = std::string(core::prefix_chars(body->feedback, kMaxFeedbackChars));
  }
  const std::string id_text(request.param("id").value_or(""));
  auto id = path_id(request);
  if (!id) return std::move(id.error());
  if (auto refusal = deny_unowned_approval(kernel, *id, request.user)) return std::move(*refusal);
  bool verified = false;
  std::optional<std::string> sender;
  // These starting values are the reject case, which is why the branches below name just approve
  // and modify.
  ApprovalDecision decision = ApprovalDecision::denied();
  std::string_view status = "rejected";
  if (action == Action::Approve) {
    if (auto refusal = check_second_factor(kernel, *id, code, verified)) return std::move(*refusal);
    sender = std::string(kApiSender);
    decision = ApprovalDecision::approved();
    status = "approved";
  } else if (action == Action::Modify) {
    decision = ApprovalDecision::modify_and_retry(std::move(feedback));
    status = "modified";
  }
  // The request may have been decided or have expired since the checks above, so this step can
  // still fail. A code accepted before that is not given back here.
  auto resolved = kernel.resolve_tool_approval(*id, std::move(decision), api_decider(request.user), verified, sender);
  if (!resolved) return error_answer(resolved.error());
  return json_response(decision_answer(id_text, status, resolved->response));
}

// --- Batch and per-session ---------------------------------------------------

std::optional<HttpResponse> check_session_id(std::string_view session_id) {
  // Trimming serves just this test: a session id with spaces around it passes and is then looked
  // up with them.
  if (core::trim_white_space(session_id).empty()) return radur::plain_error(400, "session_id must not be empty or whitespace");
  if (session_id.size() > kMaxSessionIdBytes) return radur::plain_error(400, "session_id must not exceed 256 bytes");
  return std::nullopt;
}

HttpResponse batch_resolve(const ApprovalKernel& kernel, const HttpRequest& request) {
  auto body = read_json_body<BatchResolveRequest>(request);
  if (!body) return std::move(body.error());
  // The size is checked before any id is parsed or looked up, which bounds the work one call can
  // cause.
  if (auto refusal = radur::validate_bulk_size(body->ids.size(), kMaxBatchIds)) return std::move(*refusal);
  if (body->decision != "approve" && body->decision != "reject") {
    return radur::plain_error(400, fmt::format("invalid decision: {}, expected 'approve' or 'reject'", body->decision));
  }
  const bool approve = body->decision == "approve";
  // This pass runs before anything is resolved, so one tool that needs a code refuses the whole
  // batch instead of leaving it half approved. Malformed, no longer pending and unseen ids are
  // skipped, as the later loop reports them one by one. Rejecting needs no such pass.
  if (approve) {
    const types::ApprovalPolicy policy = kernel.approvals().policy();
    for (const auto& text : body->ids) {
      const auto id = core::Uuid::parse(text);
      if (!id) continue;
      const auto pending = kernel.approvals().get_pending(*id);
      if (!pending || !visible(kernel, request.user, pending->request.radur_id)) continue;
      if (policy.tool_requires_totp(pending->request.tool_name)) {
        return radur::plain_error(400,
                           "Batch approval is not available when TOTP is required for some tools. Approve those "
                           "items individually with TOTP verification.");
      }
    }
  }
  // Malformed ids get their rows first and the others follow in request order, so results may be
  // ordered differently from ids. For a malformed first id, a good second and a malformed third,
  // the rows are first, third, second; clients should match rows by id.
  Json results = Json::array();
  std::vector<core::Uuid> valid;
  for (const auto& text : body->ids) {
    if (auto id = core::Uuid::parse(text)) {
      valid.push_back(*id);
    } else {
      results.push_back(Json{{"id", text}, {"status", "error"}, {"message", "invalid UUID"}});
    }
  }
  const std::string decider = api_decider(request.user);
  bool any_error = !results.empty();
  for (const auto& id : valid) {
    const std::string canonical = id.to_string();
    // The value being present means refusal. Its prepared response is dropped, because a batch
    // reports the problem in a row of its own and carries on.
    if (deny_unowned_approval(kernel, id, request.user)) {
      results.push_back(Json{{"id", canonical}, {"status", "error"}, {"message", "not found"}});
      any_error = true;
      continue;
    }
    auto resolved = kernel.resolve_tool_approval(id, approve ? ApprovalDecision::approved() : ApprovalDecision::denied(),
                                                 decider, false, std::nullopt);
    if (!resolved) {
      results.push_back(Json{{"id", canonical}, {"status", "error"}, {"message", resolved.error().display()}});
      any_error = true;
      continue;
    }
    results.push_back(Json{{"id", canonical},
                           {"status", "ok"},
                           {"decision", resolved->response.decision.name()},
                           {"decided_at", core::format_rfc3339_offset(resolved->response.decided_at)}});
  }
  // One error row is enough for 207, even when the other ids were resolved; 200 means that no row
  // is an error.
  return json_response(Json{{"results", std::move(results)}}, any_error ? 207 : 200);
}

// Shared by the session listing and the bulk decisions, so a caller decides on the same selection
// of requests that the listing shows, and counts compare like with like.
std::vector<kernel::PendingRequest> visible_session_requests(const ApprovalKernel& kernel, const HttpRequest& request,
                                                             const std::string& session_id) {
  auto pending = kernel.approvals().list_pending_for_session(session_id);
  std::erase_if(pending, [&](const auto& entry) { return !visible(kernel, request.user, entry.request.radur_id); });
  return pending;
}

HttpResponse list_session_approvals(const ApprovalKernel& kernel, const HttpRequest& request) {
  const std::string session_id = percent_decode(request.param("session_id").value_or(""));
  if (auto refusal = check_session_id(session_id)) return std::move(*refusal);
  const Radurs radurs = kernel.radur_entries();
  Json pending = Json::array();
  for (const auto& entry : visible_session_requests(kernel, request, session_id)) {
    pending.push_back(approval_to_json(entry.request, radurs));
  }
  // Taken before pending is moved into the answer below, where its size could no longer be relied
  // on.
  const std::size_t count = pending.size();
  return json_response(
      Json{{"session_id", session_id}, {"pending", std::move(pending)}, {"count", count}, {"has_pending", count > 0}});
}

HttpResponse resolve_session(const ApprovalKernel& kernel, const HttpRequest& request, bool approve) {
  std::optional<ApproveAllForSessionRequest> body;
  if (approve) {
    // The body is optional and its presence is judged by the content-type header. Without that
    // header no body is read and the two comparisons below are skipped; with it, the type must be
    // JSON. Rejecting a session ignores any body.
    if (const auto type = request.headers.get("content-type")) {
      if (!is_json_content_type(*type)) return json_media_type_refusal();
      auto read = read_json_body<ApproveAllForSessionRequest>(request);
      if (!read) return std::move(read.error());
      body = std::move(*read);
    }
  }
  const std::string session_id = percent_decode(request.param("session_id").value_or(""));
  if (auto refusal = check_session_id(session_id)) return std::move(*refusal);
  // Taken once and used for the comparisons, the TOTP check and the loop that resolves, so a
  // request that arrives in the meantime is not approved unchecked.
  const auto requests = visible_session_requests(kernel, request, session_id);
  // With three requests expected and four now visible, the answer is 409 and nothing is resolved,
  // so the client can refresh and decide again.
  if (body && body->expected_count && *body->expected_count != requests.size()) {
    return json_response(Json{{"error", "Pending approval count has changed since this request was issued. Refresh and try again."},
                              {"pending_count", requests.size()},
                              {"expected_count", *body->expected_count}},
                         409);
  }
  // Compared as sets of canonical UUID text, so order, repeats and letter case in the client's
  // list do not matter. This catches what a count misses: one request gone and another arrived
  // leaves the count equal but the sets different.
  if (body && body->expected_ids) {
    std::set<std::string> seen;
    for (const auto& entry : requests) seen.insert(entry.request.id.to_string());
    std::set<std::string> expected;
    bool all_uuids = true;
    for (const auto& text : *body->expected_ids) {
      auto id = core::Uuid::parse(text);
      all_uuids = all_uuids && id.has_value();
      if (id) expected.insert(id->to_string());
    }
    if (!all_uuids) return json_shape_refusal("expected_ids: invalid UUID");
    if (seen != expected) {
      return json_response(Json{{"error", "Pending approval set has changed since this request was issued. Refresh and try again."},
                                {"pending_ids", Json(std::vector<std::string>(seen.begin(), seen.end()))},
                                {"expected_ids", Json(std::vector<std::string>(expected.begin(), expected.end()))}},
                           409);
    }
  }
  // One request that needs a code refuses the whole session before the first is resolved, since
  // this route has no way to take a code.
  if (approve) {
    const types::ApprovalPolicy policy = kernel.approvals().policy();
    for (const auto& entry : requests) {
      if (policy.tool_requires_totp(entry.request.tool_name)) {
        return radur::plain_error(400, "Session contains approvals that require TOTP. Approve those individually.");
      }
    }
  }
  const std::string decider = api_decider(request.user);
  std::size_t resolved = 0;
  for (const auto& entry : requests) {
    auto done = kernel.resolve_tool_approval(entry.request.id,
                                             approve ? ApprovalDecision::approved() : ApprovalDecision::denied(),
                                             decider, false, std::nullopt);
    // Requests that fail to resolve, such as one decided meanwhile, are passed over. The number in
    // the answer can therefore be smaller than the number that was pending.
    if (done) ++resolved;
  }
  return json_response(
      Json{{"session_id", session_id}, {"resolved", resolved}, {"decision", approve ? "approved" : "rejected"}});
}

HttpResponse count_pending(const ApprovalKernel& kernel, const HttpRequest& request) {
  std::size_t count = 0;
  if (is_admin(request.user)) {
    count = kernel.approvals().pending_count();
  } else {
    // Adds 1 for each request the caller may see and 0 for the others. The admin branch needs no
    // such walk and asks the manager for its count.
    for (const auto& entry : kernel.approvals().list_pending()) count += visible(kernel, request.user, entry.request.radur_id);
  }
  return json_response(Json{{"pending", count}});
}

// --- Audit -------------------------------------------------------------------

HttpResponse internal_scrub(const types::CorvexaError& error) {
  core::log::event(Level::Warn, "internal error scrubbed before response", {{"detail", error.display()}});
  return to_response(ApiErrorResponse::internal("Internal server error"));
}

HttpResponse audit_log(const ApprovalKernel& kernel, const HttpRequest& request) {
  auto query = read_query(request.query);
  if (!query) return std::move(query.error());
  const std::uint64_t limit = page_limit(*query);
  const std::uint64_t offset = query->offset.value_or(0);
  const kernel::ApprovalManager& approvals = kernel.approvals();
  std::vector<types::ApprovalAuditEntry> items;
  std::uint64_t total = 0;
  // One query can serve the whole page when no filtering by owner is needed: for an admin, or when
  // the caller names an agent they own.
  const bool unscoped = is_admin(request.user) ||
                        (query->radur_id && approval_owned_by(kernel.agents, *query->radur_id, request.user->name));
  if (unscoped) {
    auto page = approvals.query_audit(limit, offset, query->radur_id, query->tool_name);
    if (!page) return internal_scrub(page.error());
    auto count = approvals.audit_count(query->radur_id, query->tool_name);
    if (!count) return internal_scrub(count.error());
    items = std::move(*page);
    total = *count;
  } else {
    // A viewer or user: the rows of the agents they own, looked up under
    // both forms an agent is recorded by, merged newest first.
    std::vector<std::string> keys;
    // Reaching this point with a radur_id means the caller does not own that agent. The keys stay
    // empty, and the answer is an empty page with total 0 instead of a refusal.
    if (!query->radur_id) {
      for (const auto& entry : kernel.radur_entries()) {
        if (!ascii_iequal(entry->manifest.author, request.user->name)) continue;
        keys.push_back(entry->id.to_string());
        keys.push_back(entry->name);
      }
    }
    // The wanted page may consist entirely of one key's rows, so each key is read from its start
    // up to the end of the page: offset 20 with limit 10 reads up to 30 rows per key. If the sum
    // would overflow, the largest value is used instead of wrapping round to a small one.
    const std::uint64_t fetch = offset > UINT64_MAX - limit ? UINT64_MAX : offset + limit;
    std::vector<types::ApprovalAuditEntry> merged;
    for (const auto& key : keys) {
      auto page = approvals.query_audit(fetch, 0, key, query->tool_name);
      if (!page) return internal_scrub(page.error());
      auto count = approvals.audit_count(key, query->tool_name);
      if (!count) return internal_scrub(count.error());
      merged.insert(merged.end(), std::make_move_iterator(page->begin()), std::make_move_iterator(page->end()));
      // Adds the full count for the key, not the number of rows fetched, so total can exceed the
      // size of merged.
      total += *count;
    }
    std::stable_sort(merged.begin(), merged.end(),
                     [](const auto& a, const auto& b) { return a.decided_at > b.decided_at; });
    // The offset is applied here, after merging, because the queries above started at 0. Applying
    // it to each key as well would skip rows that belong on the page.
    for (std::uint64_t i = offset; i < merged.size() && i - offset < limit; ++i) items.push_back(std::move(merged[i]));
  }
  Json rows = types::audit_entries_json(items);
  Json out = Json::object();
  out["items"] = std::move(rows);
  out["total"] = total;
  out["offset"] = offset;
  out["limit"] = limit;
  return json_response(out);
}

}  // namespace

Json approval_to_json(const types::ApprovalRequest& request, const Radurs& radurs) {
  Json out = request_fields(request, radurs);
  out["status"] = "pending";
  return out;
}

// Shares its fields with the pending form, so clients can read both alike. decided_by is null when
// the record names nobody.
Json approval_record_to_json(const kernel::ApprovalRecord& record, const Radurs& radurs) {
  Json out = request_fields(record.request, radurs);
  out["status"] = record_status(record.decision);
  out["decided_at"] = core::format_rfc3339(record.decided_at);
  out["decided_by"] = record.decided_by ? Json(*record.decided_by) : Json();
  return out;
}

// Ownership means that the agent's manifest author equals the caller's name, ignoring ASCII case.
// Text that parses as an agent id is looked up just as an id, other text as a name with the first
// match taken. An agent that is not found is owned by nobody, so the result is false.
bool approval_owned_by(kernel::RadurLookupPort& agents, std::string_view radur_id, std::string_view caller_name) {
  std::shared_ptr<const types::RadurEntry> entry;
  if (auto id = types::RadurId::parse(radur_id)) {
    entry = agents.radur_entry(*id);
  } else {
    for (const auto& candidate : agents.radur_entries()) {
      if (candidate->name == radur_id) {
        entry = candidate;
        break;
      }
    }
  }
  return entry && ascii_iequal(entry->manifest.author, caller_name);
}

// The name recorded as decider; "api" stands in when the request carries no user.
std::string api_decider(const std::optional<AuthenticatedApiUser>& caller) { return caller ? caller->name : "api"; }

void register_approval_routes(HandlerTable& table, const std::shared_ptr<AppState>& state) {
  // The port pointers are listed in the order of ApprovalKernel's members, and the two should be
  // kept in step. The capture by reference is fine because with_kernel is called just while the
  // routes are being registered.
  const auto with_kernel = [&state](auto handler) {
    return radur::with_port_group<ApprovalKernel>(state, handler, &kernel::KernelPorts::approvals,
                                           &kernel::KernelPorts::agents, &kernel::KernelPorts::vault,
                                           &kernel::KernelPorts::audit);
  };
  table.add("/approvals", Method::Get, with_kernel(list_approvals));
  table.add("/approvals", Method::Post, with_kernel(create_approval));
  table.add("/approvals/{id}", Method::Get, with_kernel(get_approval));
  table.add("/approvals/{id}/approve", Method::Post,
            with_kernel([](const ApprovalKernel& k, const HttpRequest& r) { return decide(k, r, Action::Approve); }));
  table.add("/approvals/{id}/reject", Method::Post,
            with_kernel([](const ApprovalKernel& k, const HttpRequest& r) { return decide(k, r, Action::Reject); }));
  table.add("/approvals/{id}/modify", Method::Post,
            with_kernel([](const ApprovalKernel& k, const HttpRequest& r) { return decide(k, r, Action::Modify); }));
  table.add("/approvals/batch", Method::Post, with_kernel(batch_resolve));
  // This path and the audit path below also fit the pattern with {id}, so they depend on the table
  // preferring a fixed segment to a parameter; otherwise get_approval would answer them with an
  // invalid id.
  table.add("/approvals/count", Method::Get, with_kernel(count_pending));
  table.add("/approvals/audit", Method::Get, with_kernel(audit_log));
  table.add("/approvals/session/{session_id}", Method::Get, with_kernel(list_session_approvals));
  table.add("/approvals/session/{session_id}/approve_all", Method::Post,
            with_kernel([](const ApprovalKernel& k, const HttpRequest& r) { return resolve_session(k, r, true); }));
  table.add("/approvals/session/{session_id}/reject_all", Method::Post,
            with_kernel([](const ApprovalKernel& k, const HttpRequest& r) { return resolve_session(k, r, false); }));
}

}  // namespace corvexa::api::routes::auth
