#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/serde/describe.h"
#include "types/identity/radur.h"

namespace corvexa::types {

// One event trigger an agent's manifest declares (an entry of its `triggers`
// list). The record only carries the declaration: the trigger engine
// reconciles the entries with the triggers it holds for the agent, parses the
// pattern then (skipping an entry whose pattern does not parse, a null one
// included) and resolves the target agent by name. A plain value.
struct ManifestTrigger {
  // The event pattern, uninterpreted: a pattern kind's name, or a one-entry
  // table from the kind to its fields. Null when none was given.
  Json pattern;
  // Sent when the trigger fires, every "{{event}}" replaced by the event's
  // description.
  std::string prompt_template;
  // The most fires; 0: no limit.
  std::uint64_t max_fires = 0;
  // Seconds between fires; 0 leaves the engine's default cool-down.
  std::uint64_t cooldown_secs = 0;
  // The session mode of the turns the trigger starts; unset: none named.
  std::optional<SessionMode> session_mode;
  // The agent, by name, that receives the prompt instead of the owner.
  std::optional<std::string> target_radur;
  // The workflow a fire runs; empty text counts as unset for the engine.
  std::optional<std::string> workflow_id;
  bool enabled = true;

  friend bool operator==(const ManifestTrigger&, const ManifestTrigger&) = default;
};

// Every key may be left out (an empty table is the default trigger, enabled).
// Writers leave out a null pattern and the unset optionals, and always write
// the prompt, both counts and `enabled`.
constexpr auto serde_describe(serde::Tag<ManifestTrigger>) {
  using serde::field;
  using T = ManifestTrigger;
  return serde::record<T>("ManifestTrigger",
                          field("pattern", &T::pattern).omit_if([](const Json& p) { return p.is_null(); }),
                          field("prompt_template", &T::prompt_template), field("max_fires", &T::max_fires),
                          field("cooldown_secs", &T::cooldown_secs),
                          field("session_mode", &T::session_mode).omit_if_none(),
                          field("target_radur", &T::target_radur).omit_if_none(),
                          field("workflow_id", &T::workflow_id).omit_if_none(), field("enabled", &T::enabled))
      .defaults_from_record();
}

// The prefixes of the tags the system gives the agents a hand spawns.
inline constexpr std::string_view kSystemTagPrefixes[] = {"hand:", "hand_instance:", "hand_role:"};

// True when `tag` begins with one of kSystemTagPrefixes, byte for byte (a
// prefix alone counts). The kernel keeps such tags when an agent's tag list is
// replaced and drops them from lists that callers supply.
bool is_system_tag(std::string_view tag);

// An optional session mode as diagnostics show it: "None", or "Some(New)";
// `multiline` puts the name on an indented line of its own
// ("Some(\n    New,\n)").
std::string session_mode_debug_text(std::optional<SessionMode> mode, bool multiline = false);

}  // namespace corvexa::types
