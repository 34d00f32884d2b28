#pragma once

// Who may read and write which memory namespaces over the API: a caller's
// memory access rules (configured per user, else by role), and the answer to
// a refused memory operation. Plain functions; callable from any thread.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "api/auth/api_user.h"
#include "api/http/message.h"
#include "api/http/query_string.h"
#include "api/server/app_state.h"
#include "memory/knowledge/proactive_memory_store.h"
#include "types/error.h"
#include "types/memory/memory.h"
#include "types/policy/user_policy.h"

namespace corvexa::api::routes::system {

// The namespace proactive memory keeps its facts and relations in.
inline constexpr std::string_view kProactiveNamespace = "proactive";

// The caller's memory rules. Anonymous: "proactive" readable, nothing
// writable, every flag off. A caller configured under `users` with
// `memory_access`: those rules. Otherwise by role: admin and owner read and
// write "*" with every flag on; user reads "proactive", "kv:*" and "wiki" and
// writes "kv:*" and "wiki"; viewer as anonymous.
types::UserMemoryAccess guard_for_user(const AppState& state, const std::optional<AuthenticatedApiUser>& caller);

// Records the refusal in the audit trail (PermissionDenied, agent "system",
// outcome "denied", channel "api", the caller's user id) with the detail
// "memory denied for <name> (role=<role>): <reason>" ("memory denied for
// anonymous caller: <reason>" without a caller), and answers 403
// {"error": reason}.
HttpResponse auth_denied_for(const AppState& state, const std::optional<AuthenticatedApiUser>& caller,
                             std::string_view reason);

// A failed store call as the proactive memory routes answer it: 400, 404,
// 403 and 429 carry the error's display text as {"error": text}; every
// other kind is logged ("Memory operation failed: ...") and answered 500
// {"error": "Internal server error"}, so no store detail reaches the client.
struct MemoryRouteError {
  enum class Kind : std::uint8_t { BadRequest, NotFound, Forbidden, TooManyRequests, Internal };

  Kind kind = Kind::Internal;
  std::string text;

  static MemoryRouteError from(const types::CorvexaError& error);
  HttpResponse into_response() const;
};

// The proactive memory store, or the shared-shape 500 "Proactive memory is
// not enabled" when it is switched off (or the kernel has none).
std::expected<std::shared_ptr<const memory::ProactiveMemoryStore>, HttpResponse> get_pm_store(const AppState& state);

// The `level` of a list or search query: none when absent, exactly "user",
// "session" or "radur" otherwise; anything else is the shared-shape 400
// "Invalid memory level; expected user, session, or agent".
std::expected<std::optional<types::MemoryLevel>, HttpResponse> parse_memory_level_filter(
    const std::optional<std::string>& level);

// The query of the paged list routes: category, level, offset (0) and
// limit (10).
struct MemoryListQuery {
  std::optional<std::string> category;
  std::optional<std::string> level;
  std::uint64_t offset = 0;
  std::uint64_t limit = 10;

  // The framework's plain 400 for a repeated key or a number that is not one.
  static std::expected<MemoryListQuery, HttpResponse> read(const HttpRequest& request);
};

// The query of the search routes: q (required), level and limit (10).
struct MemorySearchQuery {
  std::string q;
  std::optional<std::string> level;
  std::uint64_t limit = 10;

  // As MemoryListQuery::read; a query without `q` is refused the same way.
  static std::expected<MemorySearchQuery, HttpResponse> read(const HttpRequest& request);
};

// What every handler does with a failed store call: a refusal of the guard
// goes to auth_denied_for, anything else through MemoryRouteError.
HttpResponse memory_failure(const AppState& state, const std::optional<AuthenticatedApiUser>& caller,
                            const types::CorvexaError& error);

}  // namespace corvexa::api::routes::system
