#include "api/routes/system_routes.h"

#include "core/json.h"
#include "core/version.h"

namespace corvexa::api::routes {

HttpResponse health(const AppState& state) {
  const bool database_ok = state.kernel->database_probe_ok();
  const bool embedding_ok = state.kernel->embedding_available();
  Json body = Json::object();
  body["status"] = database_ok ? "ok" : "degraded";
  body["version"] = core::kReleaseVersion;
  body["checks"] = Json::array({Json{{"name", "database"}, {"status", database_ok ? "ok" : "error"}},
                                Json{{"name", "embedding"}, {"status", embedding_ok ? "ok" : "warn"}}});
  return make_response(200, dump_json(body), "application/json");
}

void register_system_routes(HandlerTable& table, const std::shared_ptr<AppState>& state) {
  table.add("/health", Method::Get, [state](HttpRequest&) { return health(*state); });
}

}  // namespace corvexa::api::routes
