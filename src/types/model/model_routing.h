#pragma once

// Tiered model routing: three model names, one per request complexity, and
// the two score thresholds that choose among them. Held by a manifest as its
// `routing` section and by the configuration as `default_routing`; an agent's
// own section wins over the configuration's.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/serde/describe.h"

namespace corvexa::types {

// The three tiers, cheapest first.
enum class TaskComplexity : std::uint8_t { Simple, Medium, Complex };

constexpr auto serde_describe(serde::Tag<TaskComplexity>) {
  return serde::enumeration<TaskComplexity>("TaskComplexity", {{TaskComplexity::Simple, "simple"},
                                                               {TaskComplexity::Medium, "medium"},
                                                               {TaskComplexity::Complex, "complex"}});
}

// A routed turn's log shows a tier by its written name ("simple", "medium",
// "complex"): serde::name_of.

inline constexpr std::string_view kDefaultSimpleModel = "claude-haiku-4-5-20251001";
inline constexpr std::string_view kDefaultMediumModel = "claude-sonnet-4-20250514";
inline constexpr std::string_view kDefaultComplexModel = "claude-sonnet-4-20250514";
inline constexpr std::uint32_t kDefaultSimpleThreshold = 100;
inline constexpr std::uint32_t kDefaultComplexThreshold = 500;

// A plain value owning its three names. Nothing is checked: empty or unknown
// names and thresholds in either order are kept as given. A name may be an
// alias that the model catalogue resolves.
struct ModelRoutingConfig {
  std::string simple_model{kDefaultSimpleModel};
  std::string medium_model{kDefaultMediumModel};
  std::string complex_model{kDefaultComplexModel};
  std::uint32_t simple_threshold = kDefaultSimpleThreshold;    // estimated tokens
  std::uint32_t complex_threshold = kDefaultComplexThreshold;  // estimated tokens

  // The tier of a request with this complexity score: simple below
  // `simple_threshold`, else medium below `complex_threshold`, else complex.
  // With simple_threshold >= complex_threshold medium is never chosen.
  TaskComplexity tier_for_score(std::uint64_t score) const;
  // The model name of a tier.
  const std::string& model_for(TaskComplexity tier) const;

  friend bool operator==(const ModelRoutingConfig&, const ModelRoutingConfig&) = default;
};

// All five fields, always, in this order. Readers take a map (a missing key
// takes its default, other keys are skipped) or a list of the values in this
// order (missing trailing values take their defaults).
constexpr auto serde_describe(serde::Tag<ModelRoutingConfig>) {
  using R = ModelRoutingConfig;
  using serde::field;
  return serde::record<R>(
             "ModelRoutingConfig",
             field("simple_model", &R::simple_model).describe("Model to use for simple queries."),
             field("medium_model", &R::medium_model).describe("Model to use for medium-complexity queries."),
             field("complex_model", &R::complex_model).describe("Model to use for complex queries."),
             field("simple_threshold", &R::simple_threshold)
                 .describe("Token count threshold: below this = simple."),
             field("complex_threshold", &R::complex_threshold)
                 .describe("Token count threshold: above this = complex."))
      .defaults_from_record()
      .describe("Model routing configuration \u2014 auto-selects cheap/mid/expensive models by complexity.");
}

}  // namespace corvexa::types
