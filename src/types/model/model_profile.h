#pragma once

// A model profile of the profile router: one provider and model with the
// conditions under which a task may be sent to it, and the price class that
// profiles and per-agent budgets share. Plain values.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/serde/describe.h"

namespace corvexa::types {

// How expensive a model profile is, cheapest first; the order is what a
// budget compares.
enum class CostTier : std::uint8_t { Cheap, Medium, Expensive };

constexpr auto serde_describe(serde::Tag<CostTier>) {
  return serde::enumeration<CostTier>(
      "CostTier", {{CostTier::Cheap, "cheap"}, {CostTier::Medium, "medium"}, {CostTier::Expensive, "expensive"}});
}

// The tier whose name equals `text` exactly ("cheap", "medium",
// "expensive"); none for any other text (no trimming, no case folding).
std::optional<CostTier> parse_cost_tier(std::string_view text);

// Writes a single-precision value as its exact widening to double precision
// (0.3 is written 0.30000001192092896), the form the profile router's JSON
// answers carry.
void write_f32_widened(const float& value, serde::Sink& sink);

struct ModelProfile {
  std::string name;                            // compared byte for byte
  std::set<std::string, std::less<>> tags;     // trigger words
  std::string provider;
  std::string model;                           // an id or a catalogue alias
  std::optional<std::uint64_t> context_window;
  std::optional<std::uint64_t> max_output_tokens;
  CostTier cost_tier = CostTier::Medium;
  std::uint32_t priority = 0;                  // larger wins among equal matches
  float max_complexity = 1.0f;                 // eligible for tasks scoring at most this
  std::optional<std::string> description;

  friend bool operator==(const ModelProfile&, const ModelProfile&) = default;
};

constexpr auto serde_describe(serde::Tag<ModelProfile>) {
  using serde::field;
  using R = ModelProfile;
  return serde::record<R>("ModelProfile", field("name", &R::name), field("tags", &R::tags).defaulted(),
                          field("provider", &R::provider), field("model", &R::model),
                          field("context_window", &R::context_window).omit_if_none(),
                          field("max_output_tokens", &R::max_output_tokens).omit_if_none(),
                          field("cost_tier", &R::cost_tier).defaulted(), field("priority", &R::priority).defaulted(),
                          field("max_complexity", &R::max_complexity).defaulted().write_with(write_f32_widened),
                          field("description", &R::description).omit_if_none());
}

}  // namespace corvexa::types
