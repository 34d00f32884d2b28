#pragma once

// What the cron job routes and the schedule routes share: the job's JSON as
// the answers show it (a webhook target's authorization header masked), the
// detail view of a job with its bookkeeping and cron session size, the
// flat schedule view, the schedule id reader, the answer of a change whose
// save failed, and the owner filter of the reads.

#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "api/auth/api_user.h"
#include "api/http/message.h"
#include "core/json.h"
#include "kernel/api/cron_port.h"
#include "kernel/api/radur_lookup_port.h"
#include "types/scheduler/cron_job.h"

namespace corvexa::api::routes::workflows {

// The job's JSON form with every webhook `auth_header` shown masked.
Json cron_job_json(types::CronJob job);
// {"job", "one_shot", "last_status", "consecutive_errors", "auto_disabled",
// "consecutive_fallbacks", "session_message_count", "session_token_count"}.
Json cron_job_response_with_metrics(kernel::CronPort& cron, const kernel::cron::JobMeta& meta);
// The flat view of a job: "id", "name", "cron", "tz", "radur_id",
// "workflow_id", "message", "enabled", "created_at", "last_run",
// "next_run", "delivery", "delivery_targets", "peer_id", "session_mode".
Json cron_job_to_schedule_json(const types::CronJob& job);
// Any standard UUID text; else 400 "Invalid schedule ID: <text>".
std::expected<types::CronJobId, HttpResponse> parse_cron_job_id(std::string_view text);
// 500 {"error", "code", "type", "operation", "in_memory_applied",
// "will_survive_restart", "detail"}.
HttpResponse cron_persist_failed_response(std::string_view operation, std::string_view detail);

// The owner of a job a caller creates: the caller's user principal, or the
// configured default owner for no caller and the root identity.
std::optional<types::Principal> creating_owner(kernel::CronPort& cron, const std::optional<AuthenticatedApiUser>& caller);
// Whether the reads are narrowed to the caller's own agents (viewer and user).
bool owner_filtered(const std::optional<AuthenticatedApiUser>& caller);
// The ids of the registered agents whose manifest author is the caller's
// name (ASCII letter case folded).
std::set<types::RadurId> authored_radurs(kernel::RadurLookupPort& agents, const AuthenticatedApiUser& caller);
// Whether the caller may see the jobs of `radur` (it must be registered).
bool may_access_radur(kernel::RadurLookupPort& agents, const types::RadurId& radur,
                      const std::optional<AuthenticatedApiUser>& caller);

}  // namespace corvexa::api::routes::workflows
