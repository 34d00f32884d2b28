#pragma once

// The per-agent proactive memory routes that work on all of an agent's
// memories at once: POST "/memory/agents/{id}/consolidate" (fold each group
// of duplicates into its best item, then run the store's maintenance), GET
// "/memory/agents/{id}/export" (every live memory as a list of export items)
// and POST "/memory/agents/{id}/import" (such a list stored as new memories
// of the agent). The key-value export of "/agents/{id}/memory/export" is
// another document (memory_kv_routes.h).

#include <cstddef>
#include <memory>

#include "api/http/message.h"
#include "api/routes/handler_table.h"
#include "api/server/app_state.h"

namespace corvexa::api::routes::system {

// The most items one import takes.
inline constexpr std::size_t kMaxImportedMemories = 10'000;

// Needs delete permission on "proactive"; answers {"consolidated": true,
// "merged_count": n}.
HttpResponse memory_consolidate(const AppState& state, const HttpRequest& request);
// Needs read access to "proactive" and the export flag; answers {"radur_id",
// "count", "memories": [{content, level, category, confidence, metadata,
// created_at, updated_at}]}, redacted by the caller's guard.
HttpResponse memory_export_radur(const AppState& state, const HttpRequest& request);
// Needs write access to "proactive"; the body is a JSON array of export
// items; answers {"imported": n, "radur_id"}.
HttpResponse memory_import_radur(const AppState& state, const HttpRequest& request);

void register_memory_transfer_routes(HandlerTable& table, const std::shared_ptr<AppState>& state);

}  // namespace corvexa::api::routes::system
