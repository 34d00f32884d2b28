/*
 * Answers GET "/credential-pools" with a JSON array holding one summary per pool the catalogue
 * port reports, or the kernel-unavailable answer when that port is absent. No pools gives an empty
 * array.
 */
#include "api/routes/system/credential_pool_routes.h"

#include "api/http/json_body.h"
#include "api/routes/radur/radur_helpers.h"
#include "core/json.h"
#include "kernel/api/catalogue_port.h"
#include "kernel/api/kernel_ports.h"
#include "llm/credential_pool.h"

namespace corvexa::api::routes::system {

HttpResponse list_credential_pools(const AppState& state) {
  const auto& catalogue = radur::ports_of(state).catalogue;
  if (!catalogue) return radur::kernel_unavailable();
  Json pools = Json::array();
  for (const auto& [provider, summary] : catalogue->credential_pool_summaries()) {
    pools.push_back(llm::credential_pool_summary_json(summary));
  }
  return json_response(pools);
}

void register_credential_pool_routes(HandlerTable& table, const std::shared_ptr<AppState>& state) {
  // Capturing the shared pointer by value keeps the state alive for as long as the table holds the
  // handler.
  table.add("/credential-pools", Method::Get, [state](HttpRequest&) { return list_credential_pools(*state); });
}

}  // namespace corvexa::api::routes::system
