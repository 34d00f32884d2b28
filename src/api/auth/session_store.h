#pragma once

// The dashboard session table's operations: look a session up (expired ones
// are purged on the way), issue one, revoke some, and save the table to
// "<home>/data/sessions.json" (mode 0600, session secrets never written:
// only their digests, as keys). A session is 32 random bytes, lives
// kSessionLifetimeSecs and is never renewed. Every writer saves while it
// still holds the table's write lock, so the file always shows a state the
// table passed through.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/auth/credential_tables.h"
#include "api/auth/session_token.h"

namespace corvexa::api {

// Under the write lock: removes every expired session, then answers a copy
// of the session `token` names, or nothing.
std::optional<SessionToken> take_live_session(Guarded<SessionTable>& table, std::string_view token,
                                              std::int64_t now);

// Under the read lock: a copy of the live session `token` names, or nothing.
std::optional<SessionToken> find_live_session(const Guarded<SessionTable>& table, std::string_view token,
                                              std::int64_t now);

// A new session for `user_name` with `user_role`, inserted and saved. The
// answer carries the plain token: the only copy outside the client.
SessionToken issue_dashboard_session(Guarded<SessionTable>& table, const std::filesystem::path& home,
                                     std::optional<std::string> user_name, std::optional<std::string> user_role,
                                     std::int64_t now);

// Removes the sessions the `tokens` name and saves when one was removed;
// answers how many were removed.
std::size_t revoke_dashboard_sessions(Guarded<SessionTable>& table, const std::filesystem::path& home,
                                      const std::vector<std::string>& tokens);

// Writes `table` to "<home>/data/sessions.json" (compact JSON, keys the token
// digests, every "token" empty). A failure is logged, never answered: the
// table in memory stays right.
void save_sessions(const SessionTable& table, const std::filesystem::path& home);

}  // namespace corvexa::api
