/*
 * Answers with the kernel's credential pools as a JSON array of summaries, rendered by the pool
 * module and built anew per request.
 */
#include "api/routes/credential_pool_routes.h"

#include "api/http/json_body.h"
#include "api/routes/radur_helpers.h"
#include "core/json.h"
#include "kernel/api/kernel_api.h"
#include "llm/credential_pool.h"

namespace corvexa::api::routes {

HttpResponse list_credential_pools(const AppState& state) {
  const auto kernel = state.kernel->kernel_api();
  // No kernel API is a refusal, not an empty array, so callers can tell it from having no pools
  // configured.
  if (!kernel) return kernel_unavailable();
  Json pools = Json::array();
  for (const auto& [provider, summary] : kernel->credential_pool_summaries()) {
    pools.push_back(llm::credential_pool_summary_json(summary));
  }
  return json_response(pools);
}

void register_credential_pool_routes(HandlerTable& table, const std::shared_ptr<AppState>& state) {
  table.add("/credential-pools", Method::Get, [state](HttpRequest&) { return list_credential_pools(*state); });
}

}  // namespace corvexa::api::routes
