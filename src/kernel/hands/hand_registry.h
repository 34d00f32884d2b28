#pragma once

// The kernel's catalogue of hand definitions and live hand instances. The
// definitions come from the HAND.toml folders under the home ("hands", then
// "registry/hands", then "workspaces"; a folder name found first shadows the
// same name later); the instances are those activated since boot, written
// to the hand state file after every change. Lookups answer copies.
//
// Threading: every method may be called from any thread; one mutex guards
// the maps, another serialises writes of the state file.

#include <expected>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/json.h"
#include "core/uuid.h"
#include "types/hands/hand_definition.h"
#include "types/hands/hand_state.h"

namespace corvexa::kernel {

// The most hand folders scanned per root.
inline constexpr std::size_t kMaxHandFolders = 1024;

class HandRegistry {
 public:
  // Scans the three roots and parses each HAND.toml; a file that does not
  // read or parse is logged and skipped, and nothing is ever removed.
  // Answers (added, updated).
  std::pair<std::size_t, std::size_t> reload_from_disk(const std::filesystem::path& home);

  std::optional<types::HandDefinition> get_definition(const std::string& hand_id) const;
  // Sorted by name (byte order).
  std::vector<types::HandDefinition> list_definitions() const;

  // Registers a new Active instance without agents. The error is the hand
  // error's display text.
  std::expected<types::HandInstance, std::string> activate_with_id(
      const std::string& hand_id, Json config, std::map<std::string, types::HandRadurRuntimeOverride> overrides,
      std::optional<core::Uuid> instance_id, std::optional<std::pair<core::Timestamp, core::Timestamp>> times);
  // Binds the instance's agents and settles its coordinator role.
  std::expected<void, std::string> set_agents(const core::Uuid& instance, std::map<std::string, types::RadurId> ids,
                                              const std::optional<std::string>& coordinator);
  std::expected<void, std::string> set_status(const core::Uuid& instance, types::HandStatus status);
  std::expected<types::HandInstance, std::string> deactivate(const core::Uuid& instance);

  std::optional<types::HandInstance> get_instance(const core::Uuid& instance) const;
  std::optional<types::HandInstance> find_by_radur(const types::RadurId& radur) const;
  std::vector<types::HandInstance> list_instances() const;

  // Merges `change` into the role's override (or stores it as the first);
  // answers the override as it was before, or the hand error text.
  std::expected<std::optional<types::HandRadurRuntimeOverride>, std::string> merge_override(
      const core::Uuid& instance, const std::string& role, const types::HandRadurRuntimeOverride& change);
  // Removes the role's override; answers the one removed.
  std::expected<std::optional<types::HandRadurRuntimeOverride>, std::string> remove_override(const core::Uuid& instance,
                                                                                               const std::string& role);
  // Puts `previous` back (none removes the role's entry).
  void restore_override(const core::Uuid& instance, const std::string& role,
                        const std::optional<types::HandRadurRuntimeOverride>& previous);

  // Writes every instance that is not Inactive to `path`, atomically.
  std::expected<void, std::string> persist_state(const std::filesystem::path& path) const;
  // Reads the state file; a missing file is Missing without a message.
  static types::HandStateRead load_state(const std::filesystem::path& path);

 private:
  mutable std::mutex mutex_;
  std::map<std::string, types::HandDefinition> definitions_;
  std::map<std::string, types::HandInstance> instances_;  // by instance id text
  std::map<std::string, std::string> active_index_;        // hand id to instance id text
  mutable std::mutex persist_mutex_;

  void repoint_active(const std::string& hand_id, const std::string& instance);  // under mutex_
};

}  // namespace corvexa::kernel
