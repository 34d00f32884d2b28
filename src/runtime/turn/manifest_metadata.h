#pragma once

// The manifest metadata keys an agent's author may write for its turns, and
// the one way they are read: a value of another JSON type counts as absent.
// What the kernel decides for a turn (its sender, the daemon's privacy and
// prompt-cache settings) travels as fields of TurnInputs, never through this
// map; the keys count only for a turn the kernel gave no such field.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "llm/completion.h"
#include "runtime/turn/loop_types.h"
#include "types/manifest/radur_manifest.h"

namespace corvexa::runtime::turn {

// Whether the turn keeps its system prompt the same from turn to turn
// (memories and the cross-channel summary travel as messages instead).
inline constexpr std::string_view kStablePrefixModeKey = "stable_prefix_mode";
// A user message placed first in every model request of the turn.
inline constexpr std::string_view kCanonicalContextMsgKey = "canonical_context_msg";
// A user message placed just before the current user message.
inline constexpr std::string_view kCurrentTimeMsgKey = "current_time_msg";
// Prompt caching of a turn the kernel did not set up.
inline constexpr std::string_view kPromptCachingKey = "prompt_caching";
inline constexpr std::string_view kPromptCacheStrategyKey = "prompt_cache_strategy";
inline constexpr std::string_view kPromptCacheTtlHintKey = "prompt_cache_ttl_hint_secs";

std::optional<std::string> metadata_string(const types::RadurManifest& manifest, std::string_view key);
std::optional<bool> metadata_bool(const types::RadurManifest& manifest, std::string_view key);
std::optional<std::uint64_t> metadata_unsigned(const types::RadurManifest& manifest, std::string_view key);

// The lifetime hint from which a request asks for the one-hour cache.
inline constexpr std::uint64_t kOneHourCacheFromSecs = 1800;

// Sets the prompt caching of one model request from `cache`, or without it
// from the manifest's keys (caching then on for a blocking call unless the
// manifest says otherwise; a strategy that does not parse is logged and
// left out). A lifetime hint of kOneHourCacheFromSecs or more asks for the
// one-hour cache.
void apply_prompt_cache(llm::CompletionRequest& request, const std::optional<TurnPromptCache>& cache,
                        const types::RadurManifest& manifest, bool streaming);

}  // namespace corvexa::runtime::turn
