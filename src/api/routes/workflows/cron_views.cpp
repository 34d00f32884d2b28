/*
 * Builds the JSON views of cron jobs and holds the ownership rules that the cron job and schedule
 * handlers share. Both job views mask the delivery targets before they are serialised, so a
 * handler that answers through them does not show a stored header. The access helpers work
 * together: owner_filtered decides whether a list needs narrowing, authored_radurs gives the set
 * to narrow it by, and may_access_radur settles a single job.
 */
#include "api/routes/workflows/cron_views.h"

#include "api/auth/auth_middleware.h"
#include "api/errors/api_error.h"
#include "api/http/error_body.h"
#include "api/http/json_body.h"
#include "api/routes/radur/radur_helpers.h"
#include "core/serde/serde.h"
#include "core/text.h"
#include "core/time.h"

namespace corvexa::api::routes::workflows {

namespace {

// An unset time becomes null, so the key stays present in the view.
Json time_or_null(const std::optional<core::Timestamp>& t) {
  return t ? Json(core::format_rfc3339_offset(*t)) : Json();
}

}  // namespace

// Takes the job by value because masking overwrites its targets; a caller that passes a copy keeps
// the real header in its own job.
Json cron_job_json(types::CronJob job) {
  job.delivery_targets = types::mask_delivery_targets(std::move(job.delivery_targets));
  return serde::to_json_value(job);
}

Json cron_job_response_with_metrics(kernel::CronPort& cron, const kernel::cron::JobMeta& meta) {
  Json view = Json::object();
  view["job"] = cron_job_json(meta.job);
  view["one_shot"] = meta.one_shot;
  view["last_status"] = meta.last_status ? Json(*meta.last_status) : Json();
  view["consecutive_errors"] = meta.consecutive_errors;
  view["auto_disabled"] = meta.auto_disabled;
  view["consecutive_fallbacks"] = meta.consecutive_fallbacks;
  // The size is looked up by agent and not by job, so jobs of the same agent ask for the same
  // session.
  const auto [messages, tokens] = cron.cron_session_size(meta.job.radur_id);
  view["session_message_count"] = messages;
  view["session_token_count"] = tokens;
  return view;
}

Json cron_job_to_schedule_json(const types::CronJob& job) {
  using types::CronAction;
  using types::CronSchedule;
  Json view = Json::object();
  view["id"] = job.id.to_string();
  view["name"] = job.name;
  // Only a Cron schedule has an expression and a zone. An interval of 90 seconds shows as "every
  // 90s" with a null zone; that text has two fields, so the schedule routes refuse it if it is
  // sent back as "cron".
  if (const auto* cron = job.schedule.get_if<CronSchedule::Cron>()) {
    view["cron"] = cron->expr;
    view["tz"] = cron->tz ? Json(*cron->tz) : Json();
  } else if (const auto* every = job.schedule.get_if<CronSchedule::Every>()) {
    view["cron"] = "every " + std::to_string(every->every_secs) + "s";
    view["tz"] = Json();
  } else {
    // Reached when the schedule is neither Cron nor Every, so it must be At. A new schedule kind
    // needs its own branch before this one, or the pointer here would be null.
    view["cron"] = "at " + core::format_rfc3339_offset(job.schedule.get_if<CronSchedule::At>()->at);
    view["tz"] = Json();
  }
  view["radur_id"] = job.radur_id.to_string();
  // Null unless the action is a workflow. The last message branch dereferences it without a test,
  // because the other two action kinds have been ruled out by then.
  const auto* workflow = job.action.get_if<CronAction::Workflow>();
  view["workflow_id"] = workflow ? workflow->workflow_id : std::string();
  if (const auto* turn = job.action.get_if<CronAction::RadurTurn>()) {
    view["message"] = turn->message;
  } else if (const auto* event = job.action.get_if<CronAction::SystemEvent>()) {
    view["message"] = event->text;
  } else {
    view["message"] = workflow->input ? *workflow->input : "workflow:" + workflow->workflow_id;
  }
  view["enabled"] = job.enabled;
  view["created_at"] = core::format_rfc3339_offset(job.created_at);
  view["last_run"] = time_or_null(job.last_run);
  view["next_run"] = time_or_null(job.next_run);
  view["delivery"] = serde::to_json_value(job.delivery);
  view["delivery_targets"] = serde::to_json_value(types::mask_delivery_targets(job.delivery_targets));
  view["peer_id"] = job.peer_id ? Json(*job.peer_id) : Json();
  view["session_mode"] = job.session_mode ? serde::to_json_value(*job.session_mode) : Json();
  return view;
}

std::expected<types::CronJobId, HttpResponse> parse_cron_job_id(std::string_view text) {
  auto id = types::CronJobId::parse(text);
  if (!id) return std::unexpected(to_response(ApiErrorResponse::bad_request("Invalid schedule ID: " + std::string(text))));
  return *id;
}

HttpResponse cron_persist_failed_response(std::string_view operation, std::string_view detail) {
  Json body = Json::object();
  body["error"] = "Failed to persist cron job change";
  body["code"] = "cron_persist_failed";
  body["type"] = "cron_persist_failed";
  body["operation"] = std::string(operation);
  // The two flags are fixed, so call this only after the store has taken the change and persist
  // has failed; at any other point they would be untrue.
  body["in_memory_applied"] = true;
  body["will_survive_restart"] = false;
  body["detail"] = std::string(detail);
  return json_response(body, 500);
}

std::optional<types::Principal> creating_owner(kernel::CronPort& cron,
                                               const std::optional<AuthenticatedApiUser>& caller) {
  // The test for an absent caller must come first, since the comparison dereferences it.
  if (!caller || caller->user_id == root_user_id()) return cron.default_owner();
  return types::Principal{types::PrincipalKind::User, caller->user_id.uuid()};
}

bool owner_filtered(const std::optional<AuthenticatedApiUser>& caller) {
  // Relies on the order of the UserRole values: the roles to be filtered must compare lower than
  // Admin. An absent caller is not filtered.
  return caller && caller->role < types::UserRole::Admin;
}

std::set<types::RadurId> authored_radurs(kernel::RadurLookupPort& agents, const AuthenticatedApiUser& caller) {
  std::set<types::RadurId> ids;
  for (const auto& entry : agents.radur_entries()) {
    // Ownership goes by author name and not by user id, so author "Ana" matches caller "ana". Null
    // entries are skipped.
    if (entry && core::ascii_iequals(entry->manifest.author, caller.name)) ids.insert(entry->id);
  }
  return ids;
}

bool may_access_radur(kernel::RadurLookupPort& agents, const types::RadurId& radur,
                      const std::optional<AuthenticatedApiUser>& caller) {
  // An unregistered agent gives false before any access rule is asked, which callers cannot tell
  // from a refusal.
  const auto entry = agents.radur_entry(radur);
  return entry && radur::can_access_radur(*entry, caller);
}

}  // namespace corvexa::api::routes::workflows
