#pragma once

// Event triggers: standing rules owned by one agent. When a kernel event of
// the kind a trigger's pattern names passes through the kernel, the
// trigger's prompt goes to an agent (the owner, or a chosen target) or a
// workflow is started. This file holds the records and the pure functions of
// matching; none keeps state, takes a lock or fails. The store is
// trigger_engine.h.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/json.h"
#include "core/time.h"
#include "core/uuid.h"
#include "types/event/kernel_event.h"
#include "types/identity/ids.h"
#include "types/identity/radur.h"

namespace corvexa::kernel {

// A trigger's identity: a random UUID, written as its hyphenated text.
struct TriggerId {
  core::Uuid uuid;
  static TriggerId random() { return TriggerId{core::Uuid::new_v4()}; }
  std::string to_string() const { return uuid.to_string(); }
  friend bool operator==(const TriggerId&, const TriggerId&) = default;
  friend auto operator<=>(const TriggerId&, const TriggerId&) = default;
};

struct TriggerIdHash {
  std::size_t operator()(const TriggerId& id) const noexcept { return std::hash<core::Uuid>{}(id.uuid); }
};

// Which events a trigger reacts to: one of twelve kinds, three with a text
// and three with an optional filter.
struct TriggerPattern {
  enum class Kind : std::uint8_t {
    Lifecycle,
    RadurSpawned,      // text: name_pattern
    RadurTerminated,
    System,
    SystemKeyword,     // text: keyword
    MemoryUpdate,
    MemoryKeyPattern,  // text: key_pattern
    All,
    ContentMatch,      // text: substring
    TaskPosted,        // filter: assignee_match
    TaskClaimed,       // filter: creator_match
    TaskCompleted,     // filter: creator_match
  };
  Kind kind = Kind::All;
  std::string text;
  std::optional<std::string> filter;

  bool is_task_kind() const { return kind >= Kind::TaskPosted; }
  friend bool operator==(const TriggerPattern&, const TriggerPattern&) = default;
};

// The pattern in its written form: a bare kind name, or {"kind": {fields}}
// with an absent filter written as null.
Json pattern_to_json(const TriggerPattern& pattern);
// Reads the written form, plus {"kind": null} for a kind without fields and
// a JSON array of field values for one with fields. The error names the
// fault (unknown kind with the twelve names, wrong shape, missing field,
// repeated field).
std::expected<TriggerPattern, std::string> pattern_from_json(const Json& value);
// The readable form: Lifecycle, RadurSpawned { name_pattern: "ops" },
// TaskClaimed { creator_match: Some("self") }.
std::string pattern_debug_text(const TriggerPattern& pattern);
// The three task kinds given as bare strings become {"task_posted": {}};
// every other value is returned unchanged.
Json normalize_manifest_pattern_json(const Json& value);

struct Trigger {
  TriggerId id;
  types::RadurId radur_id;
  TriggerPattern pattern;
  std::string prompt_template;
  bool enabled = true;
  core::Timestamp created_at{};
  std::uint64_t fire_count = 0;
  std::uint64_t max_fires = 0;  // 0: unlimited
  std::optional<types::RadurId> target_radur;
  std::optional<std::uint64_t> cooldown_secs;  // none: the engine default; 0: no cooldown
  std::optional<types::SessionMode> session_mode;
  std::optional<core::Timestamp> last_fired_at;
  std::optional<std::string> workflow_id;
};

// The record as the store file writes it (keys in field order, "workflow_id"
// only when set) and reads it back (an object, or an array of the 13 values).
Json trigger_to_store_json(const Trigger& trigger);
std::expected<Trigger, std::string> trigger_from_store_json(const Json& value);
// The view the trigger routes answer with (no "last_fired_at"; the target
// under "target_radur_id" and the workflow only when set).
Json trigger_to_json(const Trigger& trigger);

// The owning agent as the task filters see it.
struct OwnerIdentity {
  types::RadurId id;
  std::optional<std::string> name;
};

// Where a match came from: a stored trigger, or a text key (the built-in
// assignee wake uses the task id).
using MatchOrigin = std::variant<TriggerId, std::string>;
std::string origin_text(const MatchOrigin& origin);

// One trigger firing, handed to dispatch.
struct TriggerMatch {
  std::string message;
  std::optional<std::string> workflow_id;
  MatchOrigin origin;
  types::RadurId recipient;
  std::optional<types::SessionMode> session_mode;
};

// The one-line description of an event put in for "{{event}}" and matched by
// content patterns.
std::string describe_event(const types::Event& event);
// Whether `pattern` matches `event`; `description` is describe_event's text
// for it.
bool matches_pattern(const TriggerPattern& pattern, const types::Event& event, std::string_view description,
                     const std::optional<OwnerIdentity>& owner);
// The assignee and creator filter: none, "unassigned", "self", or an exact
// value.
bool radur_identity_filter_matches(const std::optional<std::string>& filter, const std::optional<std::string>& value,
                                   const std::optional<OwnerIdentity>& owner);
// The key that narrows a trigger's cooldown to one subject (the spawned or
// ended agent, the memory key, the task); none: one cooldown for the whole
// trigger.
std::optional<std::string> cooldown_subject(const TriggerPattern& pattern, const types::Event& event);

}  // namespace corvexa::kernel
