/*
 * Holds the limits of the memory-reasoning tool as a plain value, together with the description
 * that ties each member to its configuration key. The members' initial values double as the
 * defaults that the description refers to, so a default is changed in the struct and the help text
 * that quotes it must follow.
 */
#pragma once

#include <cstdint>
#include <string>

#include "core/serde/describe.h"

namespace corvexa::types {

// The `[reasoning]` section: the levelled, budgeted memory-reasoning
// component behind the `memory_reason` tool. Read at each call, so a change
// applies on the next call after a reload. `max_level` and
// `budget_exceeded_action` are free text, interpreted by the tool.
struct ReasoningConfig {
  bool enabled = false;
  std::uint32_t max_input_tokens = 40000;
  std::uint32_t max_output_tokens = 8000;
  // The levels rise from minimal through low, medium and high to max, so the default admits high
  // and refuses max. Being free text, a misspelled level is not caught by the type.
  std::string max_level = "high";
  double monthly_budget_usd = 20.0;
  // "warn" does more than report: past the budget, calls are downgraded to Low, while "block"
  // rejects them.
  std::string budget_exceeded_action = "warn";
  // Matters only once `max_level` is raised to "max", since under the default "high" such a call
  // is refused anyway.
  bool require_approval_for_max = true;
  // Counted per agent: with 3, a fourth call within 60 seconds hits the cap, yet two agents may
  // make six between them.
  std::uint32_t max_calls_per_minute = 3;

  // Compares member by member, the budget as an exact double, so a NaN budget makes a value
  // unequal even to itself.
  friend bool operator==(const ReasoningConfig&, const ReasoningConfig&) = default;
};

constexpr auto serde_describe(serde::Tag<ReasoningConfig>) {
  using serde::field;
  using R = ReasoningConfig;
  // Each key is a string separate from the member's name: renaming a member leaves existing files
  // readable, changing the string does not.
  return serde::record<R>(
             "ReasoningConfig",
             field("enabled", &R::enabled)
                 .describe("Master switch. When false the `memory_reason` tool is not registered; when true it is "
                           "available only to agents that list it in `capabilities.tools`."),
             field("max_input_tokens", &R::max_input_tokens)
                 .describe("Maximum input tokens per reasoning call (Medium+ levels)."),
             field("max_output_tokens", &R::max_output_tokens).describe("Maximum output tokens per reasoning call."),
             field("max_level", &R::max_level)
                 .describe("Highest level a call may request: `minimal|low|medium|high|max`. Requests above it are "
                           "refused."),
             field("monthly_budget_usd", &R::monthly_budget_usd)
                 .describe("Monthly spend cap in US dollars before `budget_exceeded_action` applies; 0 or less means "
                           "no cap."),
             field("budget_exceeded_action", &R::budget_exceeded_action)
                 .describe("What happens once the monthly budget is exceeded: `warn` (downgrade to Low) or `block` "
                           "(reject)."),
             field("require_approval_for_max", &R::require_approval_for_max)
                 .describe("Require human approval before any `Max`-level reasoning call."),
             field("max_calls_per_minute", &R::max_calls_per_minute)
                 .describe("Per-agent cap on `memory_reason` calls in a rolling 60-second window; 0 means "
                           "unlimited. Without it a model that fixates on the tool could spiral to the loop's "
                           "iteration limit and flood the provider; at the cap the tool tells the model to answer "
                           "from the facts it already has. Default: 3."))
      .defaults_from_record()
      .surplus_fewer_in_array()
      .describe("Leveled, budgeted memory-reasoning configuration that powers `memory_reason`. Off by default; opt "
                "in with `[reasoning] enabled = true`, and even then per agent through `capabilities.tools`. An "
                "expensive last-resort tool: never granted through the full profile or the unrestricted-tools "
                "fallback, and rate-capped per agent by `max_calls_per_minute`.");
}

}  // namespace corvexa::types
