#pragma once

#include <cstdint>

#include "core/serde/describe.h"

namespace corvexa::types {

// What the trigger engine does, when it reconciles an agent's manifest
// triggers, with a runtime trigger of the agent that no manifest entry matches
// (the manifest key `reconcile_orphans`).
enum class OrphanPolicy : std::uint8_t {
  Keep,    // leave it, silently; the default
  Warn,    // leave it and log a warning for it
  Delete,  // remove it and log the removal
};

// "keep", "warn", "delete", matched exactly.
constexpr auto serde_describe(serde::Tag<OrphanPolicy>) {
  using P = OrphanPolicy;
  return serde::enumeration<P>("OrphanPolicy", {{P::Keep, "keep"}, {P::Warn, "warn"}, {P::Delete, "delete"}});
}

}  // namespace corvexa::types
