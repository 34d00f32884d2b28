#pragma once

// How a workflow step names the agent that runs it, and what the kernel
// resolves that to (CorvexaKernel::resolve_step_radur and
// preview_step_radur, kernel/registry/step_radur.cpp).

#include <cstdint>
#include <string>
#include <string_view>

#include "types/identity/ids.h"

namespace corvexa::kernel {

// A step's agent: an agent id as text, the name of a running agent, or an
// agent type (a template name).
struct StepRadur {
  enum class Kind : std::uint8_t { Id, Name, Type };
  Kind kind = Kind::Name;
  std::string value;
};

// The agent a step runs on: its id, its name (for a spawned or previewed
// type, the type name) and its manifest's `inherit_parent_context`.
struct ResolvedStepRadur {
  types::RadurId id;
  std::string name;
  bool inherit_parent_context = false;
};

// Why an agent type could not be resolved. Logged, never returned.
struct StepRadurResolveError {
  enum class Kind : std::uint8_t { InvalidName, Missing, Unreadable, Malformed, NameMismatch, SpawnFailed, RaceLost };
  Kind kind = Kind::Missing;
  std::string text;  // the display text

  // The fixed `kind` text of the log lines ("invalid_name", "spawn_failed", ...).
  std::string_view kind_text() const;
  const std::string& display() const { return text; }
};

}  // namespace corvexa::kernel
