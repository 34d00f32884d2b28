#pragma once

// The configured users (`[[users]]`) and groups (`[[groups]]`).

#include <cstddef>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/serde/describe.h"
#include "types/policy/user_policy.h"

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

// The role a user row takes when it names none.
std::string default_role();

// One configured user (a `[[users]]` row). The row is plain data: names need
// not be unique, the role text is kept as written (the authentication layer
// interprets it), and neither `emoji` nor `api_key_hash` is checked here.
struct UserConfig {
  std::string name;
  std::string role = default_role();
  std::map<std::string, std::string> channel_bindings;  // channel name to platform id
  std::optional<std::string> api_key_hash;              // Argon2 PHC string, never the key
  std::optional<UserBudgetConfig> budget;
  std::optional<UserToolPolicy> tool_policy;
  std::optional<UserToolCategories> tool_categories;
  std::optional<UserMemoryAccess> memory_access;
  std::map<std::string, ChannelToolPolicy> channel_tool_rules;  // keyed by channel name, exact
  std::optional<std::string> emoji;

  // True when `api_key_hash` holds more than white space.
  bool has_api_key() const;

  friend bool operator==(const UserConfig&, const UserConfig&) = default;
};

// The most Unicode scalar values a user's glyph may hold.
inline constexpr std::size_t kMaxEmojiChars = 32;

// Checks a user's glyph where it is written: nothing for no glyph (absent,
// empty or blank), the text trimmed of Unicode white space when it is
// acceptable, else the message why not. Bounds the length and refuses
// control, invisible and direction-formatting characters; it does not check
// that the text is an emoji. Pure.
std::expected<std::optional<std::string>, std::string> validate_emoji(const std::optional<std::string>& emoji);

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
  return serde::record<R>("UserConfig", field("name", &R::name), field("role", &R::role).defaulted(),
                          field("channel_bindings", &R::channel_bindings).defaulted(),
                          field("api_key_hash", &R::api_key_hash),
                          field("budget", &R::budget).omit_if_none(),
                          field("tool_policy", &R::tool_policy).omit_if_none(),
                          field("tool_categories", &R::tool_categories).omit_if_none(),
                          field("memory_access", &R::memory_access).omit_if_none(),
                          field("channel_tool_rules", &R::channel_tool_rules).defaulted().omit_if_empty(),
                          field("emoji", &R::emoji).omit_if_none());
}

constexpr auto serde_describe(serde::Tag<GroupConfig>) {
  using serde::field;
  using R = GroupConfig;
  return serde::record<R>("GroupConfig", field("name", &R::name), field("description", &R::description).omit_if_empty(),
                          field("members", &R::members).omit_if_empty(), field("roles", &R::roles).omit_if_empty())
      .defaults_from_record();
}

}  // namespace corvexa::types
