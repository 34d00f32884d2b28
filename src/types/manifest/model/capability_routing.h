#pragma once

// Capability routing: which provider, and optionally which model, serves each
// of the six media capabilities. The same record is the kernel-global
// `[capabilities]` section of config.toml and, flattened, part of an agent
// manifest's `[capabilities]` table (declare it there with
// `serde::flatten(&Owner::routing)` as the owner's last field). Resolution
// folds the agent's routing, then the global one, onto a media configuration
// (fold_capability_target); there is no routing-over-routing merge.

#include <optional>
#include <string>
#include <string_view>

#include "core/serde/describe.h"

namespace corvexa::types {

// Which provider (and optionally which model) serves one capability. Both
// members are independently optional; a set member is never empty and has no
// white space at either end.
struct CapabilityTarget {
  std::optional<std::string> provider;
  std::optional<std::string> model;

  // The one-string form: trimmed, then split at the first "/" into provider
  // and model (each through non_empty); without "/" the whole text is the
  // provider. "openai/gpt-4o", "groq", "/gpt-4.1". Never fails.
  static CapabilityTarget parse(std::string_view text);

  friend bool operator==(const CapabilityTarget&, const CapabilityTarget&) = default;
};

// The two members, provider first, each written only when set. Readers also
// take the one-string form; see Codec<CapabilityTarget> below.
constexpr auto serde_describe(serde::Tag<CapabilityTarget>) {
  using serde::field;
  return serde::record<CapabilityTarget>(
             "CapabilityTarget",
             field("provider", &CapabilityTarget::provider)
                 .omit_if_none()
                 .describe("Provider id as registered in the provider registry (`openai`, `groq`, `anthropic`, "
                           "`gemini`, \u2026). `None` inherits the next level down."),
             field("model", &CapabilityTarget::model)
                 .omit_if_none()
                 .describe("Model id passed to that provider. `None` uses the provider default."))
      .describe(
          "Which provider (and optionally which model) services one media capability.\n\n"
          "Accepts three TOML spellings so the same value can be typed into a single text input on the dashboard / "
          "TUI and still round-trip:\n\n"
          "```toml image_understanding = \"openai/gpt-4o\"          # provider/model speech_to_text      = "
          "\"groq\"                   # provider only image_generation    = { provider = \"openai\", model = "
          "\"gpt-image-1\" } ```\n\n"
          "Both fields are independently optional so a per-agent override can change only the model and inherit "
          "the globally configured provider (see [`MediaConfig::with_capability_routing`], which is where "
          "resolution actually happens).");
}

// A trimmed copy of `text` (Unicode White_Space at both ends), or nothing
// when nothing is left.
std::optional<std::string> non_empty(std::string_view text);

// Folds one target onto the provider and model slots of one capability: a
// target provider that differs from the slot's (byte for byte) replaces it
// and clears the slot's model; a target model then replaces the slot's model.
// A target with neither member changes nothing.
void fold_capability_target(const CapabilityTarget& target, std::optional<std::string>& provider,
                            std::optional<std::string>& model);

// The six capabilities; an unset member inherits the next level down.
struct CapabilityRouting {
  std::optional<CapabilityTarget> image_understanding;
  std::optional<CapabilityTarget> speech_to_text;
  std::optional<CapabilityTarget> image_generation;
  std::optional<CapabilityTarget> text_to_speech;
  std::optional<CapabilityTarget> video_generation;
  std::optional<CapabilityTarget> music_generation;

  friend bool operator==(const CapabilityRouting&, const CapabilityRouting&) = default;
};

// Keys in writing order; "vision", "transcription" and "speech" are read as
// aliases (a key given with its alias is a duplicate). Only set members are
// written, each as a table.
constexpr auto serde_describe(serde::Tag<CapabilityRouting>) {
  using serde::field;
  using R = CapabilityRouting;
  return serde::record<R>(
             "CapabilityRouting",
             field("image_understanding", &R::image_understanding)
                 .alias("vision")
                 .omit_if_none()
                 .describe("Describing an image the agent's own model cannot see."),
             field("speech_to_text", &R::speech_to_text)
                 .alias("transcription")
                 .omit_if_none()
                 .describe("Turning inbound speech into text."),
             field("image_generation", &R::image_generation).omit_if_none().describe("Generating an image."),
             field("text_to_speech", &R::text_to_speech)
                 .alias("speech")
                 .omit_if_none()
                 .describe("Generating speech from text."),
             field("video_generation", &R::video_generation).omit_if_none().describe("Generating video."),
             field("music_generation", &R::music_generation).omit_if_none().describe("Generating music."))
      .describe(
          "The `[capabilities]` block \u2014 one target per media capability.\n\n"
          "Exists twice, with the *same* shape: kernel-global in `config.toml` and per-agent in `radur.toml`. "
          "Resolution is agent > global > the historical auto-detection, and inheriting is simply leaving the key "
          "out. It is applied by folding each level onto a [`MediaConfig`] in turn \u2014 global at boot, agent at "
          "turn time \u2014 via [`MediaConfig::with_capability_routing`]; there is no separate routing-over-routing "
          "merge, so that is the one place the precedence lives.\n\n"
          "Field names match the media capability names so the dashboard, the TUI and the provider registry label "
          "the same capability the same way; `vision` / `transcription` are accepted as aliases because those are "
          "the words operators use.");
}

// The expectation text of a target of the wrong kind.
inline constexpr std::string_view kCapabilityTargetExpecting =
    "a \"provider/model\" string or a { provider, model } table";

}  // namespace corvexa::types

namespace corvexa::core::serde {

template <class T>
struct Codec;

// A target is read from a text (CapabilityTarget::parse; a TOML date-time by
// its text) or from a table whose "provider" and "model" are optional texts
// (the last of a repeated key wins, other keys are ignored, both pass through
// non_empty); anything else fails expecting kCapabilityTargetExpecting. It is
// always written as a table.
template <>
struct Codec<types::CapabilityTarget> {
  static bool read(const Value& v, types::CapabilityTarget& out, ReadContext& ctx);
  static void write(const types::CapabilityTarget& v, Sink& sink);
};

}  // namespace corvexa::core::serde
