/*
 * Reports the sessions in which one agent has a turn running at the moment of the request. The
 * handler resolves the agent from the path, checks that the caller may access it, then asks the
 * kernel's live session port for the running sessions and copies them into a JSON array.
 */
#include "api/routes/radur/radur_runtime_routes.h"

#include <chrono>

#include "api/http/json_body.h"
#include "api/routes/radur/radur_helpers.h"
#include "core/json.h"
#include "core/time.h"
#include "kernel/api/kernel_ports.h"
#include "kernel/api/live_session_port.h"
#include "kernel/api/radur_lookup_port.h"
#include "types/l10n/error_translator.h"

namespace corvexa::api::routes::radur {

HttpResponse list_radur_runtime(const AppState& state, const HttpRequest& request) {
  const types::l10n::ErrorTranslator translator(request.language);
  auto target = addressed_radur(state, request, translator, IdErrorForm::Plain);
  if (!target) return std::move(target.error());
  if (!can_access_radur(*target->entry, request.user)) {
    return plain_error(404, translator.t_args("api-error-agent-not-found"));
  }
  // Without this port nothing can be said about running turns, so the answer is the unavailable
  // one. An empty array here would wrongly read as an idle agent.
  const auto& live = target->target.ports->live_sessions;
  if (!live) return kernel_unavailable();
  Json turns = Json::array();
  for (const auto& [session, started] : live->list_running_sessions(target->target.id)) {
    turns.push_back(Json{{"session_id", session.to_string()},
                         {"started_at", core::format_rfc3339(std::chrono::time_point_cast<std::chrono::nanoseconds>(started))},
                         {"state", "running"}});
  }
  return json_response(turns);
}

void register_radur_runtime_routes(HandlerTable& table, const std::shared_ptr<AppState>& state) {
  table.add("/agents/{id}/runtime", Method::Get,
            [state](HttpRequest& request) { return list_radur_runtime(*state, request); });
}

}  // namespace corvexa::api::routes::radur
