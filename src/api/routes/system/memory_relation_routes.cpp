#include "api/routes/system/memory_relation_routes.h"

#include <string>
#include <vector>

#include "api/errors/api_error.h"
#include "api/http/error_body.h"
#include "api/http/json_body.h"
#include "api/routes/system/memory_guard.h"
#include "core/json.h"
#include "api/routes/radur/radur_helpers.h"
#include "kernel/api/kernel_ports.h"
#include "kernel/api/proactive_memory_port.h"
#include "kernel/api/radur_lookup_port.h"
#include "memory/knowledge/namespace_acl.h"
#include "types/l10n/error_translator.h"
#include "types/memory/memory.h"

namespace corvexa::api::routes::system {

namespace {
constexpr std::string_view kProactiveMemoryOff = "Proactive memory is not enabled";
}

HttpResponse memory_store_relations(const AppState& state, const HttpRequest& request) {
  const std::string path_id(request.param("id").value_or(""));
  auto triples = read_json_body<std::vector<types::RelationTriple>>(request);
  if (!triples) return std::move(triples.error());

  const types::l10n::ErrorTranslator translator(request.language);
  const auto& ports = radur::ports_of(state);
  if (!ports.agents || !ports.proactive_memory) return radur::kernel_unavailable();
  const auto store = ports.proactive_memory->proactive_memory_store();
  if (!store) return to_response(ApiErrorResponse::internal(std::string(kProactiveMemoryOff)));

  const memory::MemoryNamespaceGuard guard(guard_for_user(state, request.user));
  if (auto allowed = guard.check_write(kProactiveNamespace); !allowed) {
    return auth_denied_for(state, request.user, allowed.error().display());
  }

  // Relations are kept under the agent's canonical id, where its turns look.
  const auto id = types::RadurId::parse(path_id);
  const auto entry = id ? ports.agents->radur_entry(*id) : nullptr;
  if (!entry || !radur::can_access_radur(*entry, request.user)) return radur::radur_not_found(translator);
  store->store_relations(*triples, id->to_string(), std::nullopt);

  Json body = Json::object();
  body["radur_id"] = path_id;
  body["triples_processed"] = triples->size();
  HttpResponse response = json_response(body);
  response.radur_id = id->to_string();
  return response;
}

void register_memory_relation_routes(HandlerTable& table, const std::shared_ptr<AppState>& state) {
  table.add("/memory/agents/{id}/relations", Method::Post,
            [state](HttpRequest& request) { return memory_store_relations(*state, request); });
}

}  // namespace corvexa::api::routes::system
