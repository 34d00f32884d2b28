#pragma once

// POST "/memory/agents/{id}/relations": relation triples written straight
// into an agent's knowledge graph (the handler `memory_store_relations`).
// Checked in this order: the body (framework JSON refusals 415/400/422),
// proactive memory on (else 500 "Proactive memory is not enabled"), write
// access to the "proactive" namespace (else 403, audited), then the path id
// naming an agent the caller may see (else 404 "api-error-agent-not-found"),
// so triples never land where no agent reads them. The answer is 200
// {"radur_id": the path id as sent, "triples_processed": the body's count}.

#include <memory>

#include "api/http/message.h"
#include "api/routes/handler_table.h"
#include "api/server/app_state.h"

namespace corvexa::api::routes::system {

HttpResponse memory_store_relations(const AppState& state, const HttpRequest& request);

void register_memory_relation_routes(HandlerTable& table, const std::shared_ptr<AppState>& state);

}  // namespace corvexa::api::routes::system
