#pragma once

// Per-channel behaviour: which direct and group messages are answered,
// command gating, rate limits, coalescing of message bursts, reply format and
// threading, the agent-name prefix, conversation ownership and automatic
// agent routing. A channel adapter may have one; an agent manifest may carry
// one (`channel_overrides`), which then replaces the channel's record as a
// whole for the messages routed to that agent. The channel bridge applies it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/serde/describe.h"
#include "types/manifest/model/typing_mode.h"
#include "types/config/books/usage_footer_mode.h"

namespace corvexa::types {

enum class DmPolicy : std::uint8_t { Respond, AllowedOnly, Ignore };
constexpr auto serde_describe(serde::Tag<DmPolicy>) {
  using P = DmPolicy;
  return serde::enumeration<P>("DmPolicy",
                               {{P::Respond, "respond"}, {P::AllowedOnly, "allowed_only"}, {P::Ignore, "ignore"}});
}

enum class GroupPolicy : std::uint8_t { All, MentionOnly, CommandsOnly, Ignore };
constexpr auto serde_describe(serde::Tag<GroupPolicy>) {
  using P = GroupPolicy;
  return serde::enumeration<P>("GroupPolicy", {{P::All, "all"},
                                               {P::MentionOnly, "mention_only"},
                                               {P::CommandsOnly, "commands_only"},
                                               {P::Ignore, "ignore"}});
}

// The answering agent's name before each reply: none, "[name] " or
// "**[name]** ".
enum class PrefixStyle : std::uint8_t { Off, Bracket, BoldBracket };
constexpr auto serde_describe(serde::Tag<PrefixStyle>) {
  using P = PrefixStyle;
  return serde::enumeration<P>("PrefixStyle", {{P::Off, "off"}, {P::Bracket, "bracket"}, {P::BoldBracket, "bold_bracket"}});
}

enum class OutputFormat : std::uint8_t { Markdown, TelegramHtml, SlackMrkdwn, PlainText };
constexpr auto serde_describe(serde::Tag<OutputFormat>) {
  using F = OutputFormat;
  return serde::enumeration<F>("OutputFormat", {{F::Markdown, "markdown"},
                                                {F::TelegramHtml, "telegram_html"},
                                                {F::SlackMrkdwn, "slack_mrkdwn"},
                                                {F::PlainText, "plain_text"}});
}

enum class AutoRouteStrategy : std::uint8_t { Off, ExplicitOnly, StickyTtl, StickyHeuristic };
constexpr auto serde_describe(serde::Tag<AutoRouteStrategy>) {
  using S = AutoRouteStrategy;
  return serde::enumeration<S>("AutoRouteStrategy", {{S::Off, "off"},
                                                     {S::ExplicitOnly, "explicit_only"},
                                                     {S::StickyTtl, "sticky_ttl"},
                                                     {S::StickyHeuristic, "sticky_heuristic"}});
}

// A plain value; every field has a default, so an empty table is a whole
// record. No cross-field checks.
struct ChannelOverrides {
  std::optional<std::string> model;
  std::optional<std::string> system_prompt;
  std::optional<DmPolicy> dm_policy;        // absent: answer every direct message
  std::optional<GroupPolicy> group_policy;  // absent: all, or mention_only with trigger patterns
  std::vector<std::string> group_trigger_patterns;  // regular expressions
  bool reply_precheck = false;
  std::optional<std::string> reply_precheck_model;
  std::uint32_t rate_limit_per_minute = 0;  // 0: no limit
  std::uint32_t rate_limit_per_user = 0;    // 0: no limit
  bool threading = false;
  std::optional<OutputFormat> output_format;  // absent: chosen by channel type
  std::optional<UsageFooterMode> usage_footer;
  std::optional<TypingMode> typing_mode;
  std::uint64_t message_debounce_ms = 0;  // 0: no coalescing
  std::uint64_t message_debounce_max_ms = 30000;
  std::uint64_t message_debounce_max_buffer = 64;
  bool clear_done_reaction = false;
  bool disable_commands = false;
  std::vector<std::string> allowed_commands;  // non-empty: only these run
  std::vector<std::string> blocked_commands;  // consulted when allowed_commands is empty
  AutoRouteStrategy auto_route = AutoRouteStrategy::Off;
  std::uint32_t auto_route_ttl_minutes = 30;
  std::uint32_t auto_route_confidence_threshold = 6;
  std::uint32_t auto_route_sticky_bonus = 4;
  std::uint32_t auto_route_divergence_count = 2;
  PrefixStyle prefix_radur_name = PrefixStyle::Off;
  bool thread_ownership_enabled = true;
  std::uint64_t conversation_ownership_ttl_seconds = 600;
  bool conversation_ownership_include_dms = false;

  friend bool operator==(const ChannelOverrides&, const ChannelOverrides&) = default;
};

// Keys in declaration order in every form. `dm_policy` and `group_policy` are
// left out of every form when absent; the other absent optional values are
// null in JSON, nil in MessagePack and left out of TOML.
constexpr auto serde_describe(serde::Tag<ChannelOverrides>) {
  using serde::field;
  using C = ChannelOverrides;
  return serde::record<C>("ChannelOverrides",
                          field("model", &C::model),
                          field("system_prompt", &C::system_prompt),
                          field("dm_policy", &C::dm_policy).omit_if_none(),
                          field("group_policy", &C::group_policy).omit_if_none(),
                          field("group_trigger_patterns", &C::group_trigger_patterns),
                          field("reply_precheck", &C::reply_precheck),
                          field("reply_precheck_model", &C::reply_precheck_model),
                          field("rate_limit_per_minute", &C::rate_limit_per_minute),
                          field("rate_limit_per_user", &C::rate_limit_per_user),
                          field("threading", &C::threading),
                          field("output_format", &C::output_format),
                          field("usage_footer", &C::usage_footer),
                          field("typing_mode", &C::typing_mode),
                          field("message_debounce_ms", &C::message_debounce_ms),
                          field("message_debounce_max_ms", &C::message_debounce_max_ms),
                          field("message_debounce_max_buffer", &C::message_debounce_max_buffer),
                          field("clear_done_reaction", &C::clear_done_reaction),
                          field("disable_commands", &C::disable_commands),
                          field("allowed_commands", &C::allowed_commands),
                          field("blocked_commands", &C::blocked_commands),
                          field("auto_route", &C::auto_route),
                          field("auto_route_ttl_minutes", &C::auto_route_ttl_minutes),
                          field("auto_route_confidence_threshold", &C::auto_route_confidence_threshold),
                          field("auto_route_sticky_bonus", &C::auto_route_sticky_bonus),
                          field("auto_route_divergence_count", &C::auto_route_divergence_count),
                          field("prefix_radur_name", &C::prefix_radur_name),
                          field("thread_ownership_enabled", &C::thread_ownership_enabled),
                          field("conversation_ownership_ttl_seconds", &C::conversation_ownership_ttl_seconds),
                          field("conversation_ownership_include_dms", &C::conversation_ownership_include_dms))
      .defaults_from_record();
}

}  // namespace corvexa::types
