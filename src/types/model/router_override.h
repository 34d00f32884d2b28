#pragma once

// Per-agent limits on the kernel's per-message routing to model profiles.

#include <cstdint>
#include <functional>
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

// The `router_override` of an agent's model section: whether the agent may be
// routed at all, among which profiles, and up to which cost. A plain value.
struct RadurRouterOverride {
  bool fixed = false;                        // never routed to a profile
  std::set<std::string, std::less<>> allowed_profiles;  // empty: every profile
  std::optional<CostTier> cost_budget;       // absent: any cost
  std::optional<std::string> default_profile;

  // Whether a profile with this name and tier is allowed: not when
  // `allowed_profiles` is non-empty and lacks the name; otherwise when there
  // is no budget or the tier is at most the budget.
  bool permits(std::string_view profile_name, CostTier tier) const;

  friend bool operator==(const RadurRouterOverride&, const RadurRouterOverride&) = default;
};

// Every key may be missing; `fixed` and `allowed_profiles` are always
// written, the two optional fields only when present.
constexpr auto serde_describe(serde::Tag<RadurRouterOverride>) {
  using R = RadurRouterOverride;
  using serde::field;
  return serde::record<R>("RadurRouterOverride", field("fixed", &R::fixed),
                          field("allowed_profiles", &R::allowed_profiles),
                          field("cost_budget", &R::cost_budget).omit_if_none(),
                          field("default_profile", &R::default_profile).omit_if_none())
      .defaults_from_record();
}

}  // namespace corvexa::types
