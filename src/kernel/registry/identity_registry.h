#pragma once

// Which agent id belongs to which agent name, across restarts: an agent
// spawned again under its name keeps the id its sessions, memories and audit
// history are filed under. Kept in memory and in "radur_identities.toml" in
// the home directory, rewritten whole through a temporary sibling.

#include <expected>
#include <map>
#include <filesystem>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/fs.h"
#include "core/time.h"
#include "types/identity/ids.h"

namespace corvexa::kernel {

struct RadurIdentityRecord {
  types::RadurId canonical_uuid;
  core::Timestamp created_at;

  friend bool operator==(const RadurIdentityRecord&, const RadurIdentityRecord&) = default;
};

inline constexpr std::string_view kRadurIdentitiesFile = "radur_identities.toml";
// The file is read whole; a larger one is refused like a broken one.
inline constexpr std::size_t kMaxRadurIdentitiesBytes = 16 * 1024 * 1024;

class RadurIdentityRegistry {
 public:
  // A registry that lives only in memory.
  RadurIdentityRegistry() = default;

  // Reads "<home>/radur_identities.toml". A missing file gives an empty
  // registry; a file that cannot be read or parsed gives an empty registry
  // that refuses to write (so the file keeps its bytes), with one warning.
  static RadurIdentityRegistry load(const std::filesystem::path& home);

  // The id recorded for `name` (exact, case-sensitive), or nothing.
  std::optional<types::RadurId> get(std::string_view name) const;

  // The id recorded for `name` after the call: the existing one, or
  // `derived`, recorded now and written to the file (a failed write is logged
  // and the entry stays in memory).
  types::RadurId register_if_absent(std::string_view name, const types::RadurId& derived);

  // Removes `name`; returns its id, or nothing (and writes nothing) when it
  // had no entry. A failed write is logged; the removal stays.
  std::optional<types::RadurId> purge(std::string_view name);

  // Writes every entry, names in byte order. Refused after a failed load.
  std::expected<void, core::FsError> persist() const;

  // Every name with its record, names in byte order.
  std::vector<std::pair<std::string, RadurIdentityRecord>> list() const;

  RadurIdentityRegistry(RadurIdentityRegistry&& other) noexcept;
  RadurIdentityRegistry& operator=(RadurIdentityRegistry&&) = delete;

 private:
  std::optional<std::filesystem::path> path_;
  std::optional<core::FsError> load_failure_;
  mutable std::shared_mutex mutex_;
  std::map<std::string, RadurIdentityRecord, std::less<>> entries_;  // guarded by mutex_
  mutable std::mutex write_mutex_;                                   // serialises persist
};

}  // namespace corvexa::kernel
