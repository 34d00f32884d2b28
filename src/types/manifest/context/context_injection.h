#pragma once

// Content placed into a session's message list when the session is created or
// reset: the `context_injection` entries of the `[session]` section and of an
// agent manifest. The kernel's session operations place them and evaluate
// their conditions.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/serde/describe.h"

namespace corvexa::types {

// Where an injection goes in the message list.
enum class InjectionPosition : std::uint8_t { System, BeforeUser, AfterReset };

constexpr auto serde_describe(serde::Tag<InjectionPosition>) {
  using P = InjectionPosition;
  return serde::enumeration<P>("InjectionPosition",
                               {{P::System, "system"}, {P::BeforeUser, "before_user"}, {P::AfterReset, "after_reset"}});
}

namespace context_injection_docs {
inline constexpr std::string_view kPosition = "Where a context injection should be placed in the session message list.";
inline constexpr std::string_view kPositions[] = {
    "Prepended to the system prompt area.",
    "Inserted right before the latest user message.",
    "Placed immediately after the reset prompt (if any).",
};
}  // namespace context_injection_docs

struct ContextInjection {
  std::string name;
  std::string content;
  InjectionPosition position = InjectionPosition::System;
  // Absent: the injection always applies. An empty text is a present condition.
  std::optional<std::string> condition;

  friend bool operator==(const ContextInjection&, const ContextInjection&) = default;
};

// `name` and `content` are required; an absent condition is null in JSON and
// left out of TOML.
constexpr auto serde_describe(serde::Tag<ContextInjection>) {
  using serde::field;
  return serde::record<ContextInjection>(
             "ContextInjection",
             field("name", &ContextInjection::name).describe("A short label for logging / debugging."),
             field("content", &ContextInjection::content).describe("The content to inject."),
             field("position", &ContextInjection::position)
                 .defaulted()
                 .describe("Where in the message list this content should appear."),
             field("condition", &ContextInjection::condition)
                 .describe("Optional condition expression (e.g. \"radur.tags contains 'chat'\"). When absent, the "
                           "injection always applies."))
      .surplus_fewer_in_array()
      .describe("A single context injection entry.");
}

}  // namespace corvexa::types
