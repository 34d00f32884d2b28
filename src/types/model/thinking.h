#pragma once

// Extended-thinking settings of a model call: the global `[thinking]` section
// of config.toml and the `thinking` table of an agent manifest. Where the
// settings stand, a present record is whole (missing keys take their
// defaults); how the kernel and the drivers combine and translate them lives
// with them.

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/serde/describe.h"

namespace corvexa::types {

// How hard the model should reason on a turn; wins over the bucket that
// drivers derive from `budget_tokens`.
enum class ReasoningMode : std::uint8_t { None, Low, High, Max };

// Four exact lower-case spellings; no "medium" (it is reachable only as a
// budget bucket).
constexpr auto serde_describe(serde::Tag<ReasoningMode>) {
  using M = ReasoningMode;
  return serde::enumeration<M>("ReasoningMode", {{M::None, "none"}, {M::Low, "low"}, {M::High, "high"}, {M::Max, "max"}});
}

namespace reasoning_mode_docs {
inline constexpr std::string_view kEnumeration =
    "How hard the model should reason on a turn (#7946).\n\n"
    "`budget_tokens` cannot express two things operators need. It cannot say \"do not reason at all\" \u2014 a "
    "sub-1024 budget merely omits the opt-in, which leaves a model that reasons by default (every DeepSeek V4 id) "
    "reasoning anyway \u2014 and it cannot reach the top rung of providers that have one (`max` / `xhigh`), because "
    "the bucket mapping in the OpenAI-compatible driver tops out at `high`. This enum is the direct control: it "
    "names the intent and each driver translates it into whatever its wire actually accepts.\n\n"
    "Deliberately four rungs rather than the union of every provider's vocabulary. `medium` is reachable only as "
    "the `budget_tokens` fallback bucket, because a fifth rung whose only distinct meaning is \"DeepSeek folds it "
    "into `high`\" is a knob that does nothing on the provider that motivated it.";
// Per variant, in declaration order.
inline constexpr std::string_view kVariants[] = {
    "Do not reason \u2014 the wire-level \"non-think\" toggle.",
    "Reason briefly.",
    "Reason at the provider's normal full effort.",
    "Reason at the provider's highest available effort.",
};
}  // namespace reasoning_mode_docs

struct ThinkingConfig {
  std::uint32_t budget_tokens = 10000;
  bool stream_thinking = false;
  std::optional<ReasoningMode> reasoning_mode;

  friend bool operator==(const ThinkingConfig&, const ThinkingConfig&) = default;
};

// All three keys in every written form: an absent mode is null in JSON, nil
// in MessagePack and left out of TOML.
constexpr auto serde_describe(serde::Tag<ThinkingConfig>) {
  using serde::field;
  return serde::record<ThinkingConfig>(
             "ThinkingConfig",
             field("budget_tokens", &ThinkingConfig::budget_tokens).describe("Maximum tokens for thinking (budget)."),
             field("stream_thinking", &ThinkingConfig::stream_thinking)
                 .describe("Whether to stream thinking tokens to the client."),
             field("reasoning_mode", &ThinkingConfig::reasoning_mode)
                 .describe("Explicit reasoning mode (#7946).\n\n"
                           "When set, it takes precedence over the `budget_tokens` bucket mapping for drivers that "
                           "honour it; when absent, the bucket derived from `budget_tokens` is used, as before."))
      .defaults_from_record()
      .describe("Extended thinking configuration.");
}

}  // namespace corvexa::types
