#pragma once

#include <expected>
#include <memory>
#include <string>

#include "core/serde/describe.h"
#include "core/uuid.h"
#include "memory/db/connection_pool.h"
#include "types/error.h"
#include "types/memory/memory.h"

namespace corvexa::memory {

// A named group of one agent's sessions; each agent has one default.
struct Workspace {
  core::Uuid id;
  types::RadurId radur_id;
  std::string name;
  bool is_default = false;
  std::string created_at;  // RFC 3339 text, as stored
  std::string updated_at;

  friend bool operator==(const Workspace&, const Workspace&) = default;
};

// The JSON form the API answers with: all six keys, in this order.
constexpr auto serde_describe(serde::Tag<Workspace>) {
  using serde::field;
  return serde::record<Workspace>("Workspace", field("id", &Workspace::id), field("radur_id", &Workspace::radur_id),
                                  field("name", &Workspace::name), field("is_default", &Workspace::is_default),
                                  field("created_at", &Workspace::created_at),
                                  field("updated_at", &Workspace::updated_at));
}

// The agents' workspaces in the `workspaces` table. This build offers the
// default workspace only (reading it, and making sure it exists).
//
// Threading: a cheap handle sharing the pool; use from any thread.
class WorkspaceStore {
 public:
  explicit WorkspaceStore(std::shared_ptr<ConnectionPool> pool) : pool_(std::move(pool)) {}

  // The agent's default workspace; the memory error "default workspace
  // missing" when it has none.
  std::expected<Workspace, types::CorvexaError> get_default(types::RadurId radur) const;

  // The agent's default workspace, created first (named "General") when
  // missing. Two racing callers both get the row that was inserted first.
  std::expected<Workspace, types::CorvexaError> ensure_default(types::RadurId radur) const;

  // The workspace of a session: its own, else its agent's default.
  // SessionNotFound (the id text) when there is no such session or neither
  // is set; a Memory error "invalid workspace id '<text>': <why>" when the
  // stored id is not a UUID.
  std::expected<core::Uuid, types::CorvexaError> resolve_session_workspace(types::SessionId session) const;

 private:
  std::shared_ptr<ConnectionPool> pool_;
};

}  // namespace corvexa::memory
