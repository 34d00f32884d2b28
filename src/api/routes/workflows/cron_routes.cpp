/*
 * Serves the cron job endpoints on top of the scheduler behind the cron port. A handler reads the
 * path id or the JSON body, calls the port or its scheduler, and turns the result or error into an
 * HTTP answer. Update, toggle and delete change the store in memory first and call persist
 * afterwards, so a failed save leaves the change live and the answer says so. The reads also ask
 * the agent lookup port, which narrows what callers below admin can see. Registration binds the
 * handlers to their paths through a wrapper that supplies both ports.
 */
#include "api/routes/workflows/cron_routes.h"

#include "api/errors/api_error.h"
#include "api/http/error_body.h"
#include "api/http/json_body.h"
#include "api/routes/radur/radur_helpers.h"
#include "api/routes/workflows/cron_views.h"
#include "core/log.h"
#include "kernel/api/kernel_ports.h"

namespace corvexa::api::routes::workflows {

namespace {

using core::log::Level;
using types::CorvexaError;

// Holds references only and owns nothing. The members stand in the same order as the port
// accessors passed at registration, so change both together.
struct CronPorts {
  kernel::CronPort& cron;
  kernel::RadurLookupPort& agents;
};

HttpResponse error(ApiErrorResponse response) { return to_response(response); }

// An absent id parameter is read as empty text. On a parse failure the error side already holds
// the finished 400 answer, which the handlers return unchanged.
std::expected<types::CronJobId, HttpResponse> job_id_of(const HttpRequest& request) {
  auto id = types::CronJobId::parse(request.param("id").value_or(""));
  if (!id) return std::unexpected(error(ApiErrorResponse::bad_request("Invalid job ID")));
  return *id;
}

enum class ErrorClass { NotFound, BadRequest, Other };

// Looks at the error kind first and at its wording second, because an Internal error tells its
// cases apart only by text. The not-found match is exact and includes the id, so rewording that
// message in the scheduler would turn the answer into a 500.
ErrorClass classify_cron_job_error(const CorvexaError& e, const types::CronJobId& id) {
  using Kind = CorvexaError::Kind;
  if (e.kind() == Kind::InvalidInput) return ErrorClass::BadRequest;
  if (e.kind() == Kind::Internal) {
    const std::string text(e.text());
    if (text == "Cron job " + id.to_string() + " not found") return ErrorClass::NotFound;
    // A text such as "Invalid schedule: bad field" is the caller's mistake and becomes a 400 on
    // update. An Internal text that starts with none of these prefixes falls through to Other.
    for (std::string_view prefix : {"Invalid radur_id:", "Invalid schedule:", "Invalid action:", "Invalid delivery:",
                                    "Invalid delivery_targets:"}) {
      if (text.starts_with(prefix)) return ErrorClass::BadRequest;
    }
  }
  return ErrorClass::Other;
}

HttpResponse list_cron_jobs(const CronPorts& ports, const HttpRequest& request) {
  std::optional<std::string> radur_text;
  // When radur_id is given more than once, the last pair wins.
  for (auto& [key, value] : radur::query_pairs(request.query)) {
    if (key == "radur_id") radur_text = value;
  }
  std::vector<types::CronJob> jobs;
  if (radur_text) {
    auto radur = types::RadurId::parse(*radur_text);
    if (!radur) return error(ApiErrorResponse::bad_request("Invalid radur_id"));
    // An agent that is unregistered or closed to the caller leaves the list empty, so the answer
    // is "total" 0 and not an error.
    if (may_access_radur(ports.agents, *radur, request.user)) jobs = ports.cron.scheduler().list_jobs(*radur);
  } else {
    jobs = ports.cron.scheduler().list_all_jobs();
  }
  Json list = Json::array();
  const bool filtered = owner_filtered(request.user);
  // owner_filtered is true only when a caller is present, which is what permits the dereference
  // here.
  const auto authored = filtered ? authored_radurs(ports.agents, *request.user) : std::set<types::RadurId>{};
  for (auto& job : jobs) {
    if (filtered && !authored.contains(job.radur_id)) continue;
    list.push_back(cron_job_json(std::move(job)));
  }
  // Counted before the move below takes the entries out of the list.
  const std::size_t total = list.size();
  Json body = Json::object();
  body["jobs"] = std::move(list);
  body["total"] = total;
  return json_response(body);
}

HttpResponse create_cron_job(const CronPorts& ports, const HttpRequest& request) {
  auto body = read_json_tree(request);
  if (!body) return std::move(body.error());
  // A missing or non-string radur_id is passed on as empty text, which leaves the verdict on it to
  // cron_create.
  std::string radur_text;
  if (body->is_object() && body->contains("radur_id") && (*body)["radur_id"].is_string()) {
    radur_text = (*body)["radur_id"].get<std::string>();
  }
  const auto owner = creating_owner(ports.cron, request.user);
  auto created = ports.cron.cron_create(radur_text, *body, owner);
  if (!created) {
    if (created.error().kind() == CorvexaError::Kind::InvalidInput) {
      return error(ApiErrorResponse::make(400, "invalid_input", created.error().display()));
    }
    return error(internal_scrub(created.error()));
  }
  // The port returns text. If it is JSON it becomes the answer as it stands; otherwise it is
  // wrapped, so the text abc gives {"id": "abc"}. Parsing with exceptions off yields a discarded
  // value instead of a throw.
  Json answer = Json::parse(*created, nullptr, false);
  if (answer.is_discarded()) answer = Json{{"id", *created}};
  return json_response(answer, 201);
}

HttpResponse get_cron_job(const CronPorts& ports, const HttpRequest& request) {
  auto id = job_id_of(request);
  if (!id) return std::move(id.error());
  auto meta = ports.cron.scheduler().get_meta(*id);
  // A job that does not exist and one the caller may not see get the same 404, so the answer does
  // not reveal which ids are in use.
  if (!meta || !may_access_radur(ports.agents, meta->job.radur_id, request.user)) {
    return error(ApiErrorResponse::not_found("Job not found"));
  }
  return json_response(cron_job_response_with_metrics(ports.cron, *meta));
}

HttpResponse update_cron_job(const CronPorts& ports, const HttpRequest& request) {
  auto id = job_id_of(request);
  if (!id) return std::move(id.error());
  auto body = read_json_tree(request);
  if (!body) return std::move(body.error());
  auto& store = ports.cron.scheduler();
  auto updated = store.update_job(*id, *body);
  if (!updated) {
    // Each case returns, so the code after this block can rely on `updated` holding a job.
    switch (classify_cron_job_error(updated.error(), *id)) {
      case ErrorClass::NotFound:
        return error(ApiErrorResponse::not_found("Cron job not found"));
      case ErrorClass::BadRequest:
        return error(ApiErrorResponse::bad_request(std::string(updated.error().text())));
      case ErrorClass::Other:
        core::log::event(Level::Error, "Failed to update cron job",
                         {{"job_id", id->to_string()}, {"error", updated.error().display()}});
        return error(ApiErrorResponse::internal("Failed to update cron job"));
    }
  }
  if (auto saved = store.persist(); !saved) {
    core::log::event(Level::Error, "Failed to persist cron scheduler state after update: " + saved.error().display());
    return cron_persist_failed_response("update", saved.error().display());
  }
  return json_response(cron_job_json(std::move(*updated)));
}

HttpResponse toggle_cron_job(const CronPorts& ports, const HttpRequest& request) {
  // The default is to enable: only a body with a boolean "enabled" of false disables the job. A
  // body that cannot be read is ignored here and not answered as an error.
  bool enabled = true;
  if (auto body = read_json_tree(request); body && body->is_object() && body->contains("enabled") &&
                                           (*body)["enabled"].is_boolean()) {
    enabled = (*body)["enabled"].get<bool>();
  }
  auto id = job_id_of(request);
  if (!id) return std::move(id.error());
  auto& store = ports.cron.scheduler();
  if (auto set = store.set_enabled(*id, enabled); !set) {
    return error(ApiErrorResponse::not_found(set.error().display()));
  }
  if (auto saved = store.persist(); !saved) {
    core::log::event(Level::Error, "Failed to persist cron scheduler state after toggle: " + saved.error().display());
    return cron_persist_failed_response("toggle", saved.error().display());
  }
  return json_response(Json{{"id", std::string(request.param("id").value_or(""))}, {"enabled", enabled}});
}

HttpResponse delete_cron_job(const CronPorts& ports, const HttpRequest& request) {
  auto id = job_id_of(request);
  if (!id) return std::move(id.error());
  // The answers repeat the id as the path spelled it, while the store works with the parsed form.
  const std::string path_id(request.param("id").value_or(""));
  auto& store = ports.cron.scheduler();
  auto removed = store.remove_job(*id);
  if (!removed) {
    // Deleting a job that is already gone is answered without an error, so a client can repeat the
    // request.
    if (classify_cron_job_error(removed.error(), *id) == ErrorClass::NotFound) {
      return json_response(Json{{"status", "already-deleted"}, {"job_id", path_id}});
    }
    core::log::event(Level::Error, "Failed to remove cron job",
                     {{"job_id", id->to_string()}, {"error", removed.error().display()}});
    return error(ApiErrorResponse::internal("Failed to delete cron job"));
  }
  if (auto saved = store.persist(); !saved) {
    core::log::event(Level::Error, "Failed to persist cron scheduler state after delete: " + saved.error().display());
    return cron_persist_failed_response("delete", saved.error().display());
  }
  return json_response(Json{{"status", "deleted"}, {"job_id", path_id}});
}

}  // namespace

void register_cron_routes(HandlerTable& table, const std::shared_ptr<AppState>& state) {
  // The lambda is used only while this function runs, so it can capture `state` by reference.
  const auto route = [&state](auto handler) {
    return radur::with_port_group<CronPorts>(state, handler, &kernel::KernelPorts::cron, &kernel::KernelPorts::agents);
  };
  table.add("/cron/jobs", Method::Get, route(list_cron_jobs));
  table.add("/cron/jobs", Method::Post, route(create_cron_job));
  table.add("/cron/jobs/{id}", Method::Get, route(get_cron_job));
  // Shares the handler of the plain job path, so both give the same detail view.
  table.add("/cron/jobs/{id}/status", Method::Get, route(get_cron_job));
  table.add("/cron/jobs/{id}", Method::Put, route(update_cron_job));
  table.add("/cron/jobs/{id}/enable", Method::Put, route(toggle_cron_job));
  table.add("/cron/jobs/{id}", Method::Delete, route(delete_cron_job));
}

}  // namespace corvexa::api::routes::workflows
