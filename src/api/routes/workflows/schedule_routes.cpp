/*
 * Offers cron jobs as flat "schedules" that can be listed, created, changed, deleted and run by
 * hand. Create and update check the request field by field and hand the store a finished job or a
 * patch only once those checks have passed, so a request refused by them changes nothing. Create,
 * update and delete then save the store, and a failed save is answered as a change applied in
 * memory only. A manual run executes the job's action within the request; output of an agent turn
 * or a workflow also goes to the job's delivery targets.
 */
#include "api/routes/workflows/schedule_routes.h"

#include "api/errors/api_error.h"
#include "api/http/error_body.h"
#include "api/http/json_body.h"
#include "api/routes/radur/radur_helpers.h"
#include "api/routes/workflows/cron_views.h"
#include "core/log.h"
#include "core/serde/serde.h"
#include "core/text.h"
#include "kernel/api/kernel_ports.h"
#include "kernel/cron/next_fire.h"

namespace corvexa::api::routes::workflows {

namespace {

using core::log::Level;
using types::CorvexaError;
using types::CronAction;
using types::CronSchedule;

// The agent id a workflow-only schedule is filed under.
constexpr types::RadurId kWorkflowOnlyRadur{core::Uuid{core::Uuid::Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}}};

// References to the two kernel ports, in the order in which registration names their accessors.
struct SchedulePorts {
  kernel::CronPort& cron;
  kernel::RadurLookupPort& agents;
};

HttpResponse error(ApiErrorResponse response) { return to_response(response); }
HttpResponse bad(std::string message) { return error(ApiErrorResponse::bad_request(std::move(message))); }

// Finds a key without throwing or inserting. A missing key or a body that is not an object gives a
// null pointer, while a key sent as JSON null gives a pointer to that null; update_schedule
// depends on the difference. The pointer leads into `body` and is valid only as long as it.
const Json* member(const Json& body, const char* key) {
  if (!body.is_object()) return nullptr;
  auto it = body.find(key);
  return it == body.end() ? nullptr : &*it;
}

// Missing, wrongly typed and empty values all come back as empty text, so "name": 5 is answered
// like a missing name.
std::string text_or_empty(const Json& body, const char* key) {
  const Json* value = member(body, key);
  return value && value->is_string() ? value->get<std::string>() : std::string();
}

std::string invalid_tz(std::string_view tz) {
  return "Invalid timezone '" + std::string(tz) + "'. Use IANA format (e.g. 'America/New_York', 'Europe/Rome')";
}

HttpResponse list_schedules(const SchedulePorts& ports, const HttpRequest& request) {
  const bool filtered = owner_filtered(request.user);
  // Collected once before the loop, so the agents are not scanned again for each job.
  const auto authored = filtered ? authored_radurs(ports.agents, *request.user) : std::set<types::RadurId>{};
  Json items = Json::array();
  for (const auto& job : ports.cron.scheduler().list_all_jobs()) {
    if (filtered && !authored.contains(job.radur_id)) continue;
    items.push_back(cron_job_to_schedule_json(job));
  }
  const std::size_t total = items.size();
  Json body = Json::object();
  body["items"] = std::move(items);
  body["total"] = total;
  // The list is not paged: offset is fixed at 0, limit is null, and total counts the entries left
  // after the owner filter.
  body["offset"] = 0;
  body["limit"] = Json();
  return json_response(body);
}

HttpResponse get_schedule(const SchedulePorts& ports, const HttpRequest& request) {
  const std::string path(request.param("id").value_or(""));
  auto id = parse_cron_job_id(path);
  if (!id) return std::move(id.error());
  auto job = ports.cron.scheduler().get_job(*id);
  // A hidden job is answered exactly like a missing one, so its existence is not given away.
  if (!job || !may_access_radur(ports.agents, job->radur_id, request.user)) {
    return error(ApiErrorResponse::not_found("Schedule '" + path + "' not found"));
  }
  return json_response(cron_job_to_schedule_json(*job));
}

HttpResponse create_schedule(const SchedulePorts& ports, const HttpRequest& request) {
  auto parsed = read_json_tree(request);
  if (!parsed) return std::move(parsed.error());
  const Json& body = *parsed;
  const auto owner = creating_owner(ports.cron, request.user);
  const std::string name = text_or_empty(body, "name");
  if (name.empty()) return bad("Missing 'name' field");
  const std::string cron = text_or_empty(body, "cron");
  if (cron.empty()) return bad("Missing 'cron' field");
  // Counts the fields and does not look at their values: "0 9 * * 1" has five and passes, "0 9 *
  // *" has four and is refused.
  if (core::split_white_space(cron).size() != 5) {
    return bad("Invalid cron expression: must have 5 fields (min hour dom mon dow)");
  }
  const std::string radur_text = text_or_empty(body, "radur_id");
  const std::string workflow_text = text_or_empty(body, "workflow_id");
  // This value remains only when no radur_id was sent, and in that case a workflow_id is required.
  types::RadurId radur = kWorkflowOnlyRadur;
  if (!radur_text.empty()) {
    std::shared_ptr<const types::RadurEntry> entry;
    // Text that parses as an id is looked up as an id only. Other text is compared with the agent
    // names, case included, and the first match wins. An agent whose name has the form of an id is
    // therefore not found by name.
    if (auto by_id = types::RadurId::parse(radur_text)) {
      entry = ports.agents.radur_entry(*by_id);
    } else {
      for (const auto& candidate : ports.agents.radur_entries()) {
        if (candidate && candidate->name == radur_text) {
          entry = candidate;
          break;
        }
      }
    }
    if (!entry) return error(ApiErrorResponse::not_found("Radur not found: " + radur_text));
    radur = entry->id;
  } else if (workflow_text.empty()) {
    return bad("Must provide either radur_id or workflow_id");
  }
  if (!workflow_text.empty()) {
    if (!core::Uuid::parse(workflow_text)) return bad("Invalid workflow_id format");
    const auto hooks = ports.cron.hooks();
    // The hook can be unset, so it is tested before the call. Without it a workflow is answered as
    // not found and is not accepted unchecked.
    if (!hooks.workflow_exists || !hooks.workflow_exists(workflow_text)) {
      return error(ApiErrorResponse::not_found("Workflow not found: " + workflow_text));
    }
  }
  std::optional<std::string> tz;
  // A missing, empty or non-string zone leaves `tz` unset; a non-empty one must be known to the
  // cron code.
  if (const Json* value = member(body, "tz"); value && value->is_string() && !value->get<std::string>().empty()) {
    if (!kernel::cron::is_known_time_zone(value->get<std::string>())) return bad(invalid_tz(value->get<std::string>()));
    tz = value->get<std::string>();
  }
  types::CronJob job;
  job.id = types::CronJobId::random();
  job.radur_id = radur;
  job.name = name;
  const Json* enabled = member(body, "enabled");
  // Only a JSON boolean is taken over; otherwise the schedule starts enabled.
  job.enabled = enabled && enabled->is_boolean() ? enabled->get<bool>() : true;
  job.schedule.value = CronSchedule::Cron{cron, tz};
  const std::string message = text_or_empty(body, "message");
  // When both ids were sent, the workflow is what runs and the agent is only the one the job is
  // filed under. The message then serves as workflow input, and an empty one is stored as no
  // input.
  if (!workflow_text.empty()) {
    job.action.value = CronAction::Workflow{workflow_text, message.empty() ? std::nullopt : std::optional(message),
                                            std::nullopt};
  } else {
    CronAction::RadurTurn turn;
    // An agent turn needs some text, so a schedule named "daily" without a message sends
    // "[Scheduled task 'daily' triggered]".
    turn.message = message.empty() ? "[Scheduled task '" + name + "' triggered]" : message;
    job.action.value = std::move(turn);
  }
  // From here on, null counts as a field left out: the job keeps its default for delivery targets,
  // delivery, session mode and peer.
  if (const Json* targets = member(body, "delivery_targets"); targets && !targets->is_null()) {
    auto read = serde::from_json_value<std::vector<types::CronDeliveryTarget>>(*targets);
    if (!read) return bad("Invalid delivery_targets: " + read.error().display());
    job.delivery_targets = std::move(*read);
  }
  if (const Json* delivery = member(body, "delivery"); delivery && !delivery->is_null()) {
    auto read = serde::from_json_value<types::CronDelivery>(*delivery);
    if (!read) return bad("Invalid delivery: " + read.error().display());
    job.delivery = std::move(*read);
  }
  if (const Json* mode = member(body, "session_mode"); mode && !mode->is_null()) {
    auto read = serde::from_json_value<types::SessionMode>(*mode);
    if (!read) return bad("Invalid session_mode: " + read.error().display() + " (expected \"persistent\" or \"new\")");
    job.session_mode = *read;
  }
  if (const Json* peer = member(body, "peer_id"); peer && !peer->is_null()) {
    if (!peer->is_string()) return bad("peer_id must be a string");
    // Empty text is refused and not read as "no peer", so a job becomes unscoped only through a
    // missing or null field.
    if (peer->get<std::string>().empty()) return bad("peer_id must not be empty (omit the field for an unscoped job)");
    job.peer_id = peer->get<std::string>();
  }
  job.owner = owner;
  job.created_at = core::now_utc();
  auto& store = ports.cron.scheduler();
  // Not moved from, because `job` is still the fallback for the answer below.
  auto added = store.add_job(job, false);
  if (!added) {
    // The message of an InvalidInput error is meant for the caller; other errors pass through
    // internal_scrub first.
    if (added.error().kind() == CorvexaError::Kind::InvalidInput) return bad(std::string(added.error().text()));
    return error(internal_scrub(added.error()));
  }
  if (auto saved = store.persist(); !saved) {
    core::log::event(Level::Error, "Failed to persist cron jobs after schedule create: " + saved.error().display());
    return cron_persist_failed_response("create", saved.error().display());
  }
  // Reads the job back so that the answer shows the store's own version, and falls back to the
  // local one if the job is already gone.
  const auto stored = store.get_job(*added);
  return json_response(cron_job_to_schedule_json(stored ? *stored : job), 201);
}

// Collects a patch that holds only what the request sent, so a field left out is not part of the
// change. The current job is read as well, because the time zone, peer and session mode rules
// depend on what is stored.
HttpResponse update_schedule(const SchedulePorts& ports, const HttpRequest& request) {
  const std::string path(request.param("id").value_or(""));
  auto id = parse_cron_job_id(path);
  if (!id) return std::move(id.error());
  auto parsed = read_json_tree(request);
  if (!parsed) return std::move(parsed.error());
  const Json& body = *parsed;
  auto& store = ports.cron.scheduler();
  Json patch = Json::object();
  // Copied as sent, even null or a wrong type; update_job has to judge them.
  if (const Json* value = member(body, "enabled")) patch["enabled"] = *value;
  if (const Json* value = member(body, "name")) patch["name"] = *value;
  std::optional<std::string> tz;
  if (const Json* value = member(body, "tz"); value && value->is_string() && !value->get<std::string>().empty()) {
    if (!kernel::cron::is_known_time_zone(value->get<std::string>())) return bad(invalid_tz(value->get<std::string>()));
    tz = value->get<std::string>();
  }
  // current_cron points into this value, so it must stay in scope until the schedule patch is
  // built. The pointer is null for an unknown id and for a schedule that is not a cron expression.
  const auto current_meta = store.get_meta(*id);
  const CronSchedule::Cron* current_cron =
      current_meta ? current_meta->job.schedule.get_if<CronSchedule::Cron>() : nullptr;
  if (const Json* cron = member(body, "cron"); cron && cron->is_string()) {
    const std::string expr = cron->get<std::string>();
    if (core::split_white_space(expr).size() != 5) return bad("Invalid cron expression");
    // The zone comes from the request, else from the stored schedule, else it is null. With
    // "Europe/Rome" stored, sending only "cron": "0 9 * * *" keeps Rome; without this step a new
    // expression would drop the zone.
    Json zone = tz ? Json(*tz) : (current_cron && current_cron->tz ? Json(*current_cron->tz) : Json());
    patch["schedule"] = Json{{"kind", "cron"}, {"expr", expr}, {"tz", zone}};
  } else if (tz && current_cron) {
    // Only the zone was sent, so the stored expression is repeated, because the patch carries a
    // schedule as a whole.
    patch["schedule"] = Json{{"kind", "cron"}, {"expr", current_cron->expr}, {"tz", *tz}};
  }
  if (const Json* value = member(body, "radur_id")) patch["radur_id"] = *value;
  if (const Json* targets = member(body, "delivery_targets")) {
    // Checks the outer shape only; the elements are left to update_job.
    if (!targets->is_null() && !targets->is_array()) {
      return bad("delivery_targets must be an array of CronDeliveryTarget objects");
    }
    patch["delivery_targets"] = *targets;
  }
  if (const Json* delivery = member(body, "delivery")) {
    if (!delivery->is_null()) {
      // Parsed just to report a bad value early. The patch gets the JSON as it was sent, null
      // included.
      if (auto read = serde::from_json_value<types::CronDelivery>(*delivery); !read) {
        return bad("Invalid delivery: " + read.error().display());
      }
    }
    patch["delivery"] = *delivery;
  }
  const auto current = store.get_job(*id);
  // The peer is fixed when the schedule is created and never enters the patch. Sending the stored
  // value again is accepted, so a client can return what it has read; with no peer stored, null
  // passes and "a" is refused. For an unknown id the comparison is skipped and update_job reports
  // the error.
  if (const Json* peer = member(body, "peer_id")) {
    std::optional<std::string> wanted;
    if (!peer->is_null()) {
      if (!peer->is_string()) return bad("peer_id must be a string or null");
      if (peer->get<std::string>().empty()) return bad("peer_id must not be empty (send null for an unscoped job)");
      wanted = peer->get<std::string>();
    }
    if (current && wanted != current->peer_id) {
      return bad("peer_id cannot be changed on an existing schedule — delete it and recreate with the desired "
                 "peer_id via POST /api/schedules");
    }
  }
  if (const Json* mode = member(body, "session_mode")) {
    // Null in the request and an unset mode in the job both count as Persistent, so sending
    // "persistent" to a job without a mode is no change and passes.
    types::SessionMode wanted = types::SessionMode::Persistent;
    if (!mode->is_null()) {
      auto read = serde::from_json_value<types::SessionMode>(*mode);
      if (!read) {
        return bad("Invalid session_mode: " + read.error().display() + " (expected \"persistent\", \"new\", or null)");
      }
      wanted = *read;
    }
    if (current && wanted != current->session_mode.value_or(types::SessionMode::Persistent)) {
      // Workflow schedules get their own message, since recreating the schedule would not help
      // there: the mode belongs to the workflow's steps.
      if (current->action.get_if<CronAction::Workflow>()) {
        return bad("session_mode is ignored on a workflow schedule and is not accepted there; set session_mode on "
                   "the workflow's steps instead (WorkflowStep.session_mode)");
      }
      return bad("session_mode cannot be changed on an existing schedule — delete it and recreate with the desired "
                 "session_mode via POST /api/schedules");
    }
  }
  auto updated = store.update_job(*id, patch);
  if (!updated) {
    if (updated.error().kind() == CorvexaError::Kind::InvalidInput) return bad(std::string(updated.error().text()));
    const std::string text(updated.error().text());
    // Some bad input arrives under another error kind and can be told only by its wording, so this
    // prefix has to match the messages of the store.
    if (text.starts_with("Invalid ")) return bad(text);
    return error(ApiErrorResponse::not_found("Schedule not found: " + updated.error().display()));
  }
  if (auto saved = store.persist(); !saved) {
    core::log::event(Level::Error, "Failed to persist cron jobs after schedule update: " + saved.error().display());
    return cron_persist_failed_response("update", saved.error().display());
  }
  return json_response(Json{{"status", "updated"}, {"schedule_id", path}});
}

HttpResponse delete_schedule(const SchedulePorts& ports, const HttpRequest& request) {
  const std::string path(request.param("id").value_or(""));
  auto id = parse_cron_job_id(path);
  if (!id) return std::move(id.error());
  auto& store = ports.cron.scheduler();
  // A schedule that is already gone answers 404 here, whereas the cron job route reports it as
  // already deleted.
  if (auto removed = store.remove_job(*id); !removed) {
    return error(ApiErrorResponse::not_found("Schedule not found: " + removed.error().display()));
  }
  if (auto saved = store.persist(); !saved) {
    core::log::event(Level::Error, "Failed to persist cron jobs after schedule delete: " + saved.error().display());
    return cron_persist_failed_response("delete", saved.error().display());
  }
  return json_response(Json{{"status", "removed"}, {"schedule_id", path}});
}

// Tells the client only that the run failed. The callers log the real cause before they return
// this.
HttpResponse manual_run_internal_error(const std::string& path) {
  return json_response(Json{{"status", "failed"}, {"schedule_id", path}, {"error", "Internal server error"}}, 500);
}

// Runs the action now and picks the branch by its kind. The enabled flag is not consulted, so a
// disabled schedule can be run by hand. Agent turns and workflows are waited for and their output
// is both delivered and answered.
HttpResponse run_schedule(const SchedulePorts& ports, const HttpRequest& request) {
  const std::string path(request.param("id").value_or(""));
  auto id = parse_cron_job_id(path);
  if (!id) return std::move(id.error());
  auto job = ports.cron.scheduler().get_job(*id);
  if (!job) return error(ApiErrorResponse::not_found("Schedule not found"));
  if (const auto* turn = job->action.get_if<CronAction::RadurTurn>()) {
    auto sent = ports.cron.run_turn(job->radur_id, turn->message);
    if (!sent) {
      core::log::event(Level::Error, "manual agent-turn schedule run failed",
                       {{"error", sent.error().display()}, {"schedule_id", path},
                        {"radur_id", job->radur_id.to_string()}});
      return manual_run_internal_error(path);
    }
    // Nothing is read back from the delivery, so "completed" below speaks of the turn and not of
    // whether its output arrived.
    ports.cron.deliver_cron_output(job->radur_id, job->name, sent->result.response, job->delivery,
                                   job->delivery_targets, sent->result.silent);
    return json_response(Json{{"status", "completed"},
                              {"schedule_id", path},
                              {"radur_id", job->radur_id.to_string()},
                              {"response", sent->result.response}});
  }
  if (const auto* workflow = job->action.get_if<CronAction::Workflow>()) {
    if (!core::Uuid::parse(workflow->workflow_id)) return bad("Invalid workflow_id");
    // The stand-by text is used only when no input is stored at all; stored empty text would be
    // passed on as it is.
    const std::string input = workflow->input ? *workflow->input : "[Scheduled workflow '" + job->name + "' triggered]";
    const auto hooks = ports.cron.hooks();
    // An unset hook is turned into an ordinary failed run, so it takes the same log and 500 path
    // as an error from the engine.
    std::expected<kernel::cron::CronWorkflowRun, std::string> run =
        hooks.run_workflow ? hooks.run_workflow(workflow->workflow_id, input, {})
                           : std::unexpected(std::string("workflow engine not available"));
    if (!run) {
      core::log::event(Level::Error, "manual workflow schedule run failed",
                       {{"error", run.error()}, {"schedule_id", path}, {"workflow_id", workflow->workflow_id}});
      return manual_run_internal_error(path);
    }
    // A paused run counts as a success, but its receivers must not take it for a finished one.
    // With reason "approval" and output "draft" they get "[workflow paused awaiting a human —
    // approval; not finished]" and "draft" on the next line. The HTTP answer keeps the plain
    // output and gives the reason in its own field.
    const std::string delivered =
        run->paused_reason ? "[workflow paused awaiting a human — " + *run->paused_reason + "; not finished]\n" + run->output
                           : run->output;
    // The last argument is the place where the agent turn passes its silent flag; workflow output
    // is passed as not silent.
    ports.cron.deliver_cron_output(job->radur_id, job->name, delivered, job->delivery, job->delivery_targets, false);
    return json_response(Json{{"status", run->paused_reason ? "paused" : "completed"},
                              {"reason", run->paused_reason ? Json(*run->paused_reason) : Json()},
                              {"schedule_id", path},
                              {"workflow_id", workflow->workflow_id},
                              {"run_id", run->run_id},
                              {"output", run->output}});
  }
  // Reached only by system events, since both other branches return. The event is published and
  // there is no output to deliver.
  ports.cron.publish_system_event(*job);
  return json_response(Json{{"status", "completed"}, {"schedule_id", path}, {"type", "system_event"}});
}

}  // namespace

void register_schedule_routes(HandlerTable& table, const std::shared_ptr<AppState>& state) {
  // Supplies a handler with its ports. The lambda is called only during registration, so it can
  // hold `state` by reference.
  const auto route = [&state](auto handler) {
    return radur::with_port_group<SchedulePorts>(state, handler, &kernel::KernelPorts::cron,
                                                 &kernel::KernelPorts::agents);
  };
  table.add("/schedules", Method::Get, route(list_schedules));
  table.add("/schedules", Method::Post, route(create_schedule));
  table.add("/schedules/{id}", Method::Get, route(get_schedule));
  table.add("/schedules/{id}", Method::Put, route(update_schedule));
  table.add("/schedules/{id}", Method::Delete, route(delete_schedule));
  // A POST on its own path, because a run has effects and does not change the schedule's fields.
  table.add("/schedules/{id}/run", Method::Post, route(run_schedule));
}

}  // namespace corvexa::api::routes::workflows
