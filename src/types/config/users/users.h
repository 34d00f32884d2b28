#pragma once

// The configured users (`[[users]]`) and groups (`[[groups]]`).

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/serde/describe.h"
#include "types/policy/user_policy.h"
#include "core/serde/ordered_map.h"
#include "core/serde/value.h"

namespace corvexa::types {

// A user's spending limits in US dollars; `alert_threshold` is the fraction
// of a limit at which an alert goes out, kept between 0 and 1 by clamping.
struct UserBudgetConfig {
  double max_hourly_usd = 0.0;
  double max_daily_usd = 0.0;
  double max_monthly_usd = 0.0;
  double alert_threshold = 0.8;

  friend bool operator==(const UserBudgetConfig&, const UserBudgetConfig&) = default;
};

// One configured user. The keys the configuration checks read are typed;
// the others (role, channel bindings, ...) are kept as read until their
// record is built, and written back unchanged.
struct UserConfig {
  std::string name;
  std::optional<UserBudgetConfig> budget;
  std::optional<UserToolPolicy> tool_policy;
  std::optional<UserToolCategories> tool_categories;
  std::optional<UserMemoryAccess> memory_access;
  std::map<std::string, ChannelToolPolicy> channel_tool_rules;  // keyed by channel name, exact
  serde::OrderedMap<serde::Value> other;

  friend bool operator==(const UserConfig&, const UserConfig&) = default;
};

// One configured group of users.
struct GroupConfig {
  std::string name;  // unique among groups
  std::string description;
  std::vector<std::string> members;  // user names
  std::vector<std::string> roles;

  // True when `members` holds `user` byte for byte.
  bool has_member(std::string_view user) const;

  friend bool operator==(const GroupConfig&, const GroupConfig&) = default;
};

constexpr auto serde_describe(serde::Tag<UserBudgetConfig>) {
  using serde::field;
  using R = UserBudgetConfig;
  return serde::record<R>("UserBudgetConfig", field("max_hourly_usd", &R::max_hourly_usd),
                          field("max_daily_usd", &R::max_daily_usd), field("max_monthly_usd", &R::max_monthly_usd),
                          field("alert_threshold", &R::alert_threshold))
      .defaults_from_record();
}

constexpr auto serde_describe(serde::Tag<UserConfig>) {
  using serde::field;
  using R = UserConfig;
  return serde::record<R>("UserConfig", field("name", &R::name), field("budget", &R::budget).omit_if_none(),
                          field("tool_policy", &R::tool_policy).omit_if_none(),
                          field("tool_categories", &R::tool_categories).omit_if_none(),
                          field("memory_access", &R::memory_access).omit_if_none(),
                          field("channel_tool_rules", &R::channel_tool_rules).defaulted().omit_if_empty(),
                          serde::catch_all(&R::other))
      .defaults_from_record();
}

constexpr auto serde_describe(serde::Tag<GroupConfig>) {
  using serde::field;
  using R = GroupConfig;
  return serde::record<R>("GroupConfig", field("name", &R::name), field("description", &R::description),
                          field("members", &R::members), field("roles", &R::roles))
      .defaults_from_record();
}

}  // namespace corvexa::types
