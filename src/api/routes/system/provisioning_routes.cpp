/*
 * Reports the kernel's provisioning status as one JSON object behind a GET route. The handler
 * fetches the status from the system port, and provisioning_status_json builds the body from its
 * argument alone, so it can be called without a running kernel.
 */
#include "api/routes/system/provisioning_routes.h"

#include "api/http/json_body.h"
#include "api/routes/radur/radur_helpers.h"
#include "kernel/api/system_port.h"

namespace corvexa::api::routes::system {

namespace {

// Writes null for an absent text, so that the key stays in the object instead of vanishing.
Json optional_text(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

HttpResponse provisioning_status(const AppState& state, const HttpRequest&) {
  const auto& system = radur::ports_of(state).system;
  if (!system) return radur::kernel_unavailable();
  return json_response(provisioning_status_json(system->provisioning_status()), 200);
}

}  // namespace

Json provisioning_status_json(const kernel::ProvisioningStatus& status) {
  Json resources = Json::array();
  for (const auto& resource : status.resources) {
    Json entry = Json::object();
    entry["kind"] = "radur";
    entry["name"] = resource.record.name;
    entry["source"] = resource.record.source;
    entry["checksum"] = resource.record.checksum;
    entry["applied_at"] = resource.record.applied_at;
    entry["source_checksum"] = optional_text(resource.source_checksum);
    // This flag and `present` are passed on as the kernel decided them; the two checksums above
    // are shown beside them but not compared here.
    entry["drifted"] = resource.drifted;
    entry["present"] = resource.present;
    resources.push_back(std::move(entry));
  }
  Json failures = Json::array();
  for (const auto& failure : status.failures) failures.push_back(Json{{"source", failure.source}, {"error", failure.error}});
  const auto& r = status.report;
  Json body = Json::object();
  body["enabled"] = status.enabled;
  body["root"] = optional_text(status.root);
  // The flag is spelled as the action it stands for: true gives "delete", false gives "keep".
  body["prune"] = status.prune ? "delete" : "keep";
  // Both arrays are moved into the body, so they must be complete by now and must not be read
  // afterwards.
  body["resources"] = std::move(resources);
  body["failures"] = std::move(failures);
  body["report"] = Json{{"created", r.created}, {"applied", r.applied},   {"adopted", r.adopted}, {"unchanged", r.unchanged},
                        {"pruned", r.pruned},   {"released", r.released}, {"failed", r.failed}};
  body["applied_at"] = optional_text(status.applied_at);
  return body;
}

void register_provisioning_routes(HandlerTable& table, const std::shared_ptr<AppState>& state) {
  add_state_handler(table, state, "/provisioning/status", Method::Get, provisioning_status);
}

}  // namespace corvexa::api::routes::system
