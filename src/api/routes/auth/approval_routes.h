#pragma once

// The approval routes: list, read and create approval requests, approve
// (with the TOTP second factor where the policy asks for it), reject and
// modify one, decide many at once or a whole session's, count them, and page
// through the approval audit trail. Every decision goes through the kernel's
// approval gate, which resumes the parked tool call.
//
// Visibility: a request without a caller identity, or an admin or owner,
// sees every approval; a viewer or user only those of agents whose manifest
// author is their own name (ASCII case aside). Handlers keep no state.

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "api/auth/api_user.h"
#include "api/routes/handler_table.h"
#include "api/server/app_state.h"
#include "core/json.h"
#include "kernel/approval/approval_manager.h"
#include "types/identity/radur_entry.h"

namespace corvexa::api::routes::auth {

// The pending request view: "id" ... "session_id", "status": "pending".
Json approval_to_json(const types::ApprovalRequest& request,
                      const std::vector<std::shared_ptr<const types::RadurEntry>>& radurs);
// The decided record view: the same first twelve keys, then "status" (the
// decision word: "approved", "rejected", "expired", "modify_and_retry",
// "skipped"), "decided_at" and "decided_by".
Json approval_record_to_json(const kernel::ApprovalRecord& record,
                             const std::vector<std::shared_ptr<const types::RadurEntry>>& radurs);

// Whether the agent `radur_id` names (an id, else a name) has `caller_name`
// as its manifest author, ASCII letters folded.
bool approval_owned_by(kernel::RadurLookupPort& agents, std::string_view radur_id, std::string_view caller_name);

// The caller's name, or "api" for a request without an identity.
std::string api_decider(const std::optional<AuthenticatedApiUser>& caller);

void register_approval_routes(HandlerTable& table, const std::shared_ptr<AppState>& state);

}  // namespace corvexa::api::routes::auth
