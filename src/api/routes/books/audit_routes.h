#pragma once

// The audit trail over HTTP, for administrators only: the filtered query
// (GET "/audit/query"), the newest entries with the chain's tip (GET
// "/audit/recent"), the chain and anchor verification (GET "/audit/verify")
// and the CSV or JSON download (GET "/audit/export"). Every refusal is
// itself written to the trail. Handlers read copies of the log's retained
// window; they keep no state.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "api/http/message.h"
#include "api/http/query_string.h"
#include "api/routes/handler_table.h"
#include "api/server/app_state.h"
#include "core/time.h"
#include "memory/audit/audit_entry.h"

namespace corvexa::api::routes::books {

// The query keys the query and export routes filter by; all optional.
struct AuditFilter {
  std::optional<std::string> user;  // a user name or a user id text
  std::optional<std::string> action;
  std::optional<std::string> radur;
  std::optional<std::string> channel;
  std::optional<std::string> from;  // RFC 3339, inclusive
  std::optional<std::string> to;    // RFC 3339, inclusive
  std::optional<std::uint32_t> limit;
};

struct AuditTimeBounds {
  std::optional<core::Timestamp> from;
  std::optional<core::Timestamp> to;
};

// The refusal of a caller who may not read the trail (anyone below admin,
// and a caller admitted without credentials), written to the trail before
// it is answered; nothing for an administrator. Blocking (one append).
std::optional<HttpResponse> require_admin(const AppState& state, const HttpRequest& request);

// The filter of `query`, or the refusal of a bad "limit".
std::expected<AuditFilter, std::string> read_audit_filter(const QueryString& query);

// The two bounds, or the 400 text of the first that does not parse
// ("from" before "to").
std::expected<AuditTimeBounds, std::string> parse_time_bounds(const AuditFilter& filter);

// True when `entry` meets every criterion the filter gives; `derived_user`
// is the id text derived from the filter's user name.
bool apply_filter(const memory::AuditEntry& entry, const AuditFilter& filter, const AuditTimeBounds& bounds,
                  const std::optional<std::string>& derived_user);

// One CSV field: quoted when it holds a separator, a quote or a line break,
// and led by an apostrophe inside quotes when it starts like a formula.
std::string csv_escape(std::string_view text);

void register_audit_routes(HandlerTable& table, const std::shared_ptr<AppState>& state);

}  // namespace corvexa::api::routes::books
