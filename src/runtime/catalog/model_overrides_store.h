#pragma once
// The operator's per-model overrides as the catalogue keeps them: an
// immutable map snapshot replaced whole on each change, and the file
// `data/model_overrides.json` that holds it across restarts.
//
// Thread-safe. Readers take a snapshot without waiting for writers. Every
// change publishes a new snapshot and then saves; saves are serialised and
// each one writes the snapshot that is current when it runs (atomically), so
// two concurrent changes can never leave the older map on disk last.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "types/model/model_overrides.h"

namespace corvexa::runtime::catalog {

inline constexpr std::string_view kModelOverridesFile = "model_overrides.json";
// The largest overrides file read at boot; a larger one is ignored as unreadable.
inline constexpr std::size_t kMaxModelOverridesFileBytes = 16 * 1024 * 1024;

// Log texts.
inline constexpr std::string_view kOverridesReadFailed = "model-overrides file ignored: read failed";
inline constexpr std::string_view kOverridesParseFailed = "model-overrides file ignored: parse failed";
inline constexpr std::string_view kFailedToPersistOverrides = "Failed to persist model overrides: ";

using ModelOverridesSnapshot = std::shared_ptr<const types::ModelOverridesMap>;

class ModelOverridesStore {
 public:
  // A store whose file is `file` (its folder must exist when a change is
  // saved). Starts empty: call load() at boot.
  explicit ModelOverridesStore(std::filesystem::path file);

  // The file of the home directory: `home`/data/model_overrides.json.
  static std::filesystem::path file_in(const std::filesystem::path& home);

  // Replaces the map with the file's content. A missing file gives an empty
  // map without a message; an unreadable file, or content that is not a JSON
  // object of override records, gives an empty map and logs kOverridesReadFailed
  // or kOverridesParseFailed.
  void load();

  // The current map; later changes never alter it.
  ModelOverridesSnapshot snapshot() const;
  std::optional<types::ModelOverrides> get(std::string_view key) const;

  // Stores `overrides` under `key` (a whole record; an empty one removes the
  // entry) and saves. Answers the entry now stored, or none. When the save
  // fails, logs kFailedToPersistOverrides with the cause, puts back the entry
  // that was there before this call, and answers the cause.
  std::expected<std::optional<types::ModelOverrides>, std::string> set(std::string key,
                                                                       types::ModelOverrides overrides);
  // Removes the entry under `key` (none there is fine) and saves; a failed
  // save is handled as for set().
  std::expected<void, std::string> remove(const std::string& key);

 private:
  // Applies `change` to a copy of the current map and publishes the copy;
  // answers the entry `key` held before.
  template <class Change>
  std::optional<types::ModelOverrides> update(const std::string& key, Change change);
  // Writes the current snapshot (or removes the file when it is empty).
  // Fails with "Failed to serialize model overrides: " or "Failed to write
  // model overrides file: " and the cause.
  std::expected<void, std::string> save();
  void restore(const std::string& key, std::optional<types::ModelOverrides> previous);

  // Constant after construction.
  const std::filesystem::path file_;

  // Guarded by map_mutex_ (held only to read or swap the pointer).
  mutable std::mutex map_mutex_;
  ModelOverridesSnapshot current_;

  // Held across each save, so saves run one at a time.
  std::mutex save_mutex_;
};

}  // namespace corvexa::runtime::catalog
