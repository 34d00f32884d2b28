#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/serde/codec.h"
#include "core/serde/describe.h"

namespace corvexa::types {

// What a tool can reach, in position order: reads inside a scope, reads that
// search outside, writes, runs programs, changes the system's own control
// state, needs a person at the keyboard, or cannot be told.
enum class ToolApprovalClass : std::uint8_t {
  ReadonlyScoped,
  ReadonlySearch,
  Mutating,
  ExecCapable,
  ControlPlane,
  Interactive,
  Unknown,
};

constexpr auto serde_describe(serde::Tag<ToolApprovalClass>) {
  using C = ToolApprovalClass;
  return serde::enumeration<C>("ToolApprovalClass", {{C::ReadonlyScoped, "readonly_scoped"},
                                                     {C::ReadonlySearch, "readonly_search"},
                                                     {C::Mutating, "mutating"},
                                                     {C::ExecCapable, "exec_capable"},
                                                     {C::ControlPlane, "control_plane"},
                                                     {C::Interactive, "interactive"},
                                                     {C::Unknown, "unknown"}});
}

// The class named exactly (case-sensitive) by `text`, or nothing.
constexpr std::optional<ToolApprovalClass> tool_approval_class_from_snake_case(std::string_view text) {
  return serde::from_name<ToolApprovalClass>(text);
}

}  // namespace corvexa::types
