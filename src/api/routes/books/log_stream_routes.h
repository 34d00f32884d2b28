#pragma once

// GET "/logs/stream": a live tail of the audit trail as Server-Sent Events,
// for administrators only (the audit routes' access rule). The stream opens
// with the newest retained entries, then sends every entry added to the
// trail, polling about once a second; each event carries the entry and a
// severity level derived from its outcome and action.

#include <memory>
#include <string_view>

#include "api/routes/handler_table.h"
#include "api/server/app_state.h"
#include "memory/audit/audit_entry.h"

namespace corvexa::api::routes::books {

// "error", "warn", "info" or "debug" for `entry`: error signs in the
// outcome first, then its "warn" and "debug" prefixes, then the refusal
// actions, else "info".
std::string_view audit_entry_level(const memory::AuditEntry& entry);

// True when `text` contains `filter` (already lower-cased), ignoring case.
bool contains_lowercase_filter(std::string_view text, std::string_view filter);

void register_log_stream_routes(HandlerTable& table, const std::shared_ptr<AppState>& state);

}  // namespace corvexa::api::routes::books
