#pragma once

// Creating and deleting an agent's named workspaces (its default is the
// WorkspaceStore's business), and the row mapping both share.
//
// Threading: plain functions over the pool; each borrows one connection and
// blocks on SQLite. Callable from any thread.

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "core/sqlite/statement.h"
#include "memory/db/connection_pool.h"
#include "memory/workspace_store.h"
#include "types/error.h"

namespace corvexa::memory {

// One row of "id, radur_id, name, is_default, created_at, updated_at"; the
// memory error of a column that does not convert.
std::expected<Workspace, types::CorvexaError> map_workspace_row(const core::sqlite::Statement& row);

// The agent's workspace `id`; none when it is missing or another agent's.
std::expected<std::optional<Workspace>, types::CorvexaError> find_workspace(ConnectionPool& pool,
                                                                           types::RadurId radur, core::Uuid id);

// The agent's workspaces, its default first and the rest by name; empty for
// an agent that has none (or does not exist).
std::expected<std::vector<Workspace>, types::CorvexaError> list_workspaces(ConnectionPool& pool,
                                                                          types::RadurId radur);

// Gives the agent's workspace `id` the (already validated) name `name`; none
// when no row of that agent was changed or the row vanished before it was
// read back. Memory "workspace rename failed: ..." when the update fails.
std::expected<std::optional<Workspace>, types::CorvexaError> rename_workspace(ConnectionPool& pool,
                                                                             types::RadurId radur, core::Uuid id,
                                                                             std::string_view name);

// A new named (not default) workspace of the agent; `name` is stored as
// given, so the caller validates it first. Memory "workspace insert failed:
// ..." when the insert fails.
std::expected<Workspace, types::CorvexaError> create_workspace(ConnectionPool& pool, types::RadurId radur,
                                                               std::string_view name);

// Moves every session of the agent that names `id` to the agent's default
// workspace and deletes `id`, in one transaction; how many sessions moved.
// The caller has made sure `id` is the agent's and not its default.
std::expected<std::uint64_t, types::CorvexaError> delete_workspace_reassigning(ConnectionPool& pool,
                                                                               types::RadurId radur, core::Uuid id);

// Moves the session into the workspace `workspace` of its own agent, or back
// to the agent's default when none is given. SessionNotFound when the
// session does not exist (or vanished before the write); ResourceNotFound
// ("workspace", the id) when the workspace is missing or another agent's.
std::expected<void, types::CorvexaError> set_session_workspace(ConnectionPool& pool, types::SessionId session,
                                                               std::optional<core::Uuid> workspace);

}  // namespace corvexa::memory
