/*
 * Turns the identity port's name-to-id records into a JSON array of name, id and creation time, in
 * the order the port yields them, or answers that the kernel is unavailable when there is no such
 * port.
 */
#include "api/routes/radur/identity_list_routes.h"

#include <utility>

#include "api/http/json_body.h"
#include "api/routes/radur/radur_helpers.h"
#include "core/time.h"
#include "kernel/api/kernel_ports.h"
#include "kernel/api/radur_identity_port.h"

namespace corvexa::api::routes::radur {

HttpResponse list_radur_identities(const AppState& state, const HttpRequest&) {
  const auto& identity = ports_of(state).identity;
  if (!identity) return kernel_unavailable();
  // Created as an array up front so that no records answers [] and not null.
  Json out = Json::array();
  for (const auto& [name, record] : identity->radur_identity_records()) {
    Json row = Json::object();
    row["name"] = name;
    row["canonical_uuid"] = record.canonical_uuid.to_string();
    row["created_at"] = core::format_rfc3339_offset(record.created_at);
    out.push_back(std::move(row));
  }
  return json_response(out);
}

void register_identity_list_routes(HandlerTable& table, const std::shared_ptr<AppState>& state) {
  add_state_handler(table, state, "/agents/identities", Method::Get, list_radur_identities);
}

}  // namespace corvexa::api::routes::radur
