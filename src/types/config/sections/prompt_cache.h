#pragma once

#include <cstdint>

#include "core/serde/describe.h"
#include "types/model/prompt_cache_strategy.h"

namespace corvexa::types {

// The `[prompt_cache]` section: where the drivers place cache breakpoints and
// which lifetime they ask for. Only tunes caching; `prompt_caching` of the
// root is the master switch. Refuses keys it does not have, so a misspelt key
// is not silently ignored.
struct PromptCacheConfig {
  PromptCacheStrategy strategy = PromptCacheStrategy::system_and(3);
  std::uint32_t cache_ttl_hint_secs = 300;

  friend bool operator==(const PromptCacheConfig&, const PromptCacheConfig&) = default;
};

constexpr auto serde_describe(serde::Tag<PromptCacheConfig>) {
  using serde::field;
  using R = PromptCacheConfig;
  return serde::record<R>(
             "PromptCacheConfig",
             field("strategy", &R::strategy)
                 .describe("Breakpoint placement strategy. See [`PromptCacheStrategy`] for the wire format and the "
                           "per-provider semantics."),
             field("cache_ttl_hint_secs", &R::cache_ttl_hint_secs)
                 .describe("TTL hint (seconds) for the cached prefix. Anthropic exposes two discrete windows — 5 min "
                           "(default) and 1 h (beta). The runtime maps this hint to the closer of those: ≥ 1800 s "
                           "selects the 1 h beta cache; otherwise the default 5 min ephemeral cache. Other providers "
                           "ignore this hint."))
      .defaults_from_record()
      .deny_unknown_keys()
      .describe("Prompt cache configuration section (`[prompt_cache]`).\n\nLives under "
                "[`KernelConfig::prompt_cache`]. The master switch remains [`KernelConfig::prompt_caching`] — when "
                "that is `false`, drivers ignore this section entirely.");
}

}  // namespace corvexa::types
