#pragma once

// The registry's record of a known agent, and the part of it the structured
// store keeps across restarts.
//
// An entry is a plain value. The registry shares entries by reference
// counting and copies one before it changes it; the entry itself has no
// locking.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/time.h"
#include "types/identity/ids.h"
#include "types/identity/radur.h"
#include "types/manifest/radur_manifest.h"
#include "types/message/session_reset_reason.h"

namespace corvexa::types {

// One known agent: its identity, definition, lifecycle state and permission
// mode, lineage and session bookkeeping.
struct RadurEntry {
  // A fresh entry: random `id` and `session_id` (drawn independently), the
  // default manifest, state Created, mode Full, and `created_at` equal to
  // `last_active` (one reading of the clock).
  RadurEntry();

  RadurId id;
  std::string name;
  RadurManifest manifest;
  RadurState state = RadurState::Created;
  RadurMode mode = RadurMode::Full;
  core::Timestamp created_at;
  // Last change of the entry's state, mode, session or identity.
  core::Timestamp last_active;
  // The agent that spawned this one.
  std::optional<RadurId> parent;
  // Agents spawned by this one, in the order they were added (only grows).
  std::vector<RadurId> children;
  // True when the lineage was never recorded, so an empty `parent` says
  // nothing about the agent's origin.
  bool parent_unknown = false;
  SessionId session_id;
  // The `radur.toml` the agent was loaded from.
  std::optional<std::filesystem::path> source_toml_path;
  std::vector<std::string> tags;
  RadurIdentity identity;
  bool onboarding_completed = false;
  std::optional<core::Timestamp> onboarding_completed_at;
  bool is_hand = false;
  // The next turn resets the agent's session (reason Suspended).
  bool force_session_wipe = false;
  bool resume_pending = false;
  std::optional<SessionResetReason> reset_reason;
  bool has_processed_message = false;

  friend bool operator==(const RadurEntry&, const RadurEntry&) = default;
};

// What the structured store keeps of an entry: one row of its agents table.
//
// The permission mode is kept with the row, so an agent restricted to
// Observe or Assist stays restricted after a restart. Rows written before the
// mode was kept have none and restore in Full mode.
struct StoredRadurEntry {
  RadurId id;
  std::string name;
  RadurManifest manifest;
  RadurState state = RadurState::Created;
  std::optional<RadurMode> mode;
  core::Timestamp created_at;
  // The time of the save; the restored entry's `last_active`.
  core::Timestamp updated_at;
  SessionId session_id;
  RadurIdentity identity;
  std::optional<std::filesystem::path> source_toml_path;
  std::optional<RadurId> parent;
  // Rows saved since lineage is recorded carry the mark; a row without it
  // restores with `parent_unknown` true.
  bool lineage_recorded = false;

  friend bool operator==(const StoredRadurEntry&, const StoredRadurEntry&) = default;
};

// The row to save for `entry`, saved at `saved_at`: lineage marked recorded,
// mode kept.
StoredRadurEntry stored_radur_entry(const RadurEntry& entry, core::Timestamp saved_at);

// The entry a stored row rebuilds: `last_active` is the row's save time, the
// mode the row's (Full when the row has none), `parent_unknown` true for a row
// without the lineage mark; tags, onboarding and the session flags take the
// default entry's values.
RadurEntry restore_radur_entry(StoredRadurEntry row);

// The mode a stored mode column holds: nothing for a row written before the
// mode was kept (SQL NULL); the mode for its name ("observe", "assist",
// "full"); Observe for any other text, since a damaged value must not unlock
// tools. Write the column with serde::name_of(mode).
std::optional<RadurMode> read_stored_radur_mode(std::optional<std::string_view> column);

}  // namespace corvexa::types
