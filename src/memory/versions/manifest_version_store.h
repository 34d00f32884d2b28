#pragma once

// The version history of live agents' manifests: the TOML text of each
// written "radur.toml" with the label of who changed it, in the
// `manifest_versions` table, at most the newest 50 per agent.
//
// Threading: a cheap handle sharing the pool; use from any thread. Each
// record runs in one immediate transaction, so two concurrent writes of one
// text under one label record it once.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "memory/db/connection_pool.h"
#include "types/error.h"

namespace corvexa::memory {

// The versions kept per agent.
inline constexpr std::size_t kManifestVersionsKept = 50;

struct ManifestVersion {
  std::int64_t id = 0;
  std::string radur_name;
  std::string timestamp;  // as the database stored it
  std::string manifest_toml;
  std::string change_source;
};

class ManifestVersionStore {
 public:
  explicit ManifestVersionStore(std::shared_ptr<ConnectionPool> pool) : pool_(std::move(pool)) {}

  // Records `manifest_toml` as the newest version of the agent, unless its
  // newest version holds the same text under the same change source; then
  // drops the agent's rows beyond the newest 50 (newest by timestamp, then
  // id). A failed call changes nothing. Errors are Memory: "manifest version
  // insert failed: ...", "manifest version trim failed: ...", or the pool's
  // or database's own.
  std::expected<void, types::CorvexaError> record_version(std::string_view radur_id, std::string_view radur_name,
                                                          std::string_view manifest_toml,
                                                          std::string_view change_source) const;

  // The agent's versions, newest first, at most `limit` of them.
  std::expected<std::vector<ManifestVersion>, types::CorvexaError> list_versions(std::string_view radur_id,
                                                                                 std::size_t limit) const;

  // The version `id` of the agent; none when the agent has no such row (a
  // row of another agent counts as missing).
  std::expected<std::optional<ManifestVersion>, types::CorvexaError> get_version(std::string_view radur_id,
                                                                                 std::int64_t id) const;

 private:
  std::shared_ptr<ConnectionPool> pool_;
};

}  // namespace corvexa::memory
