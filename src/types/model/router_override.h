#pragma once

// The settings of the kernel's profile router: the `[model_router]` section
// of config.toml and the per-agent `router_override` of a manifest's model
// section. Plain values.

#include <functional>
#include <optional>
#include <set>
#include <string>

#include "core/serde/describe.h"
#include "types/model/model_profile.h"

namespace corvexa::types {

inline constexpr std::string_view kDefaultProfilesPath = "model_profiles.toml";
inline constexpr float kDefaultComplexityThreshold = 0.3f;

// `[model_router]`: off by default; an absent section is the default record.
struct ModelRouterConfig {
  bool enabled = false;
  std::string profiles_path{kDefaultProfilesPath};  // joined to the home directory unless absolute
  std::optional<std::string> default_profile;      // used when no profile matches
  // Tasks scoring below this are capped at the cheapest candidate tier.
  float complexity_threshold = kDefaultComplexityThreshold;

  friend bool operator==(const ModelRouterConfig&, const ModelRouterConfig&) = default;
};

constexpr auto serde_describe(serde::Tag<ModelRouterConfig>) {
  using serde::field;
  using R = ModelRouterConfig;
  return serde::record<R>(
             "ModelRouterConfig",
             field("enabled", &R::enabled)
                 .describe("Master switch. When false the profile router is bypassed entirely and every agent keeps "
                           "the provider/model in its own manifest."),
             field("profiles_path", &R::profiles_path)
                 .describe("Profile catalog filename, resolved relative to the Corvexa home dir. When the file is "
                           "absent the builtin profiles are used unchanged."),
             field("default_profile", &R::default_profile)
                 .omit_if_none()
                 .describe("Profile name used when no profile matches the task."),
             field("complexity_threshold", &R::complexity_threshold)
                 .write_with(write_f32_widened)
                 .describe("Complexity threshold above which routing is allowed to leave the cheapest tier. Range "
                           "0.0\u20131.0."))
      .defaults_from_record()
      .describe("Router configuration \u2014 `config.toml [model_router]`.");
}

// The `router_override` of an agent's model section: whether the agent may be
// routed at all, among which profiles, and up to which cost.
struct RadurRouterOverride {
  bool fixed = false;                                   // never routed; applied by the router
  std::set<std::string, std::less<>> allowed_profiles;  // empty: every profile
  std::optional<CostTier> cost_budget;                  // absent: any cost
  std::optional<std::string> default_profile;           // in place of the section's

  // Whether the agent may be routed to `profile`: not when
  // `allowed_profiles` is non-empty and lacks its name (exact comparison);
  // otherwise when there is no budget or its tier is at most the budget.
  bool permits(const ModelProfile& profile) const;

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
