#pragma once

// A live hand instance (the agents playing a hand's roles, the user's
// setting values, its status and per-role model overrides) and the hand
// state file "data/hand_state.json" that brings active and paused instances
// back after a restart. The file is written in its current form (version 5)
// and read in that form, else in the older forms (a bare list of instances,
// or "version" with "instances"), which keep less. Pure functions; any
// thread.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/time.h"
#include "core/uuid.h"
#include "types/identity/ids.h"
#include "types/identity/radur.h"

namespace corvexa::types {

// The largest hand state file read, in bytes, and the most instances kept.
inline constexpr std::size_t kMaxHandStateBytes = 8 * 1024 * 1024;
inline constexpr std::size_t kMaxHandStateInstances = 4096;
inline constexpr std::uint32_t kHandStateVersion = 5;

struct HandStatus {
  enum class Kind : std::uint8_t { Active, Paused, Error, Inactive };
  Kind kind = Kind::Active;
  std::string error;  // the message of Error

  friend bool operator==(const HandStatus&, const HandStatus&) = default;
};

// "Active", "Paused", {"Error": message} or "Inactive".
Json hand_status_json(const HandStatus& status);
// A name, or a one-key object (null for the unit names, a string for Error).
std::optional<HandStatus> hand_status_from_json(const Json& value);
// The debug form: the name, Error followed by the quoted message.
std::string hand_status_debug(const HandStatus& status);

// A value that may be left alone, cleared, or set.
struct OverrideText {
  std::optional<std::optional<std::string>> value;  // none: not overridden; inner none: cleared
  friend bool operator==(const OverrideText&, const OverrideText&) = default;
};

// One role's model settings over the hand agent's manifest.
struct HandRadurRuntimeOverride {
  std::optional<std::string> model;
  std::optional<std::string> provider;
  OverrideText api_key_env;
  OverrideText base_url;
  std::optional<std::uint32_t> max_tokens;
  std::optional<float> temperature;
  std::optional<WebSearchAugmentationMode> web_search_augmentation;

  // Every field set in `newer` replaces this one's.
  void merge(const HandRadurRuntimeOverride& newer);
  friend bool operator==(const HandRadurRuntimeOverride&, const HandRadurRuntimeOverride&) = default;
};

Json hand_override_json(const HandRadurRuntimeOverride& value);
// Every key optional; null leaves a field unset. None for a wrong type.
std::optional<HandRadurRuntimeOverride> hand_override_from_json(const Json& value);

struct HandInstance {
  core::Uuid instance_id;
  std::string hand_id;
  HandStatus status;
  Json config = Json::object();
  std::map<std::string, RadurId> radur_ids;
  std::optional<std::string> coordinator_role;
  std::map<std::string, HandRadurRuntimeOverride> radur_runtime_overrides;
  core::Timestamp activated_at{};
  core::Timestamp updated_at{};

  // The preferred role when bound, else the only role, else "main", else
  // the smallest role name.
  static std::optional<std::string> normalize_coordinator_role(const std::map<std::string, RadurId>& ids,
                                                               const std::optional<std::string>& preferred);
  // The role playing `radur`, the first in role order.
  std::optional<std::string> role_of(const RadurId& radur) const;
};

// One instance the state file brings back (Active or Paused only).
struct HandStateEntry {
  std::string hand_id;
  std::optional<core::Uuid> instance_id;
  Json config = Json::object();
  std::map<std::string, RadurId> radur_ids;
  std::optional<std::string> coordinator_role;
  HandStatus status;
  std::map<std::string, HandRadurRuntimeOverride> radur_runtime_overrides;
  std::optional<core::Timestamp> activated_at;
  std::optional<core::Timestamp> updated_at;
};

enum class HandStateLoad : std::uint8_t { Missing, Loaded, Failed };

// The file's text for `instances` (Inactive ones left out), pretty-printed
// with two spaces.
std::string hand_state_text(const std::vector<HandInstance>& instances);

struct HandStateRead {
  std::vector<HandStateEntry> entries;
  HandStateLoad outcome = HandStateLoad::Missing;
};
// Reads a state file's text (its outcome is Loaded or Failed; the reasons
// and the skipped instances are logged).
HandStateRead read_hand_state_text(std::string_view text);

}  // namespace corvexa::types
