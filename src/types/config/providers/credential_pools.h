#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/serde/describe.h"

namespace corvexa::types {

// How a credential pool picks the key for a call; handed unchanged to the
// driver layer's pools.
enum class CredentialPoolStrategy : std::uint8_t { FillFirst, RoundRobin, Random, LeastUsed };

constexpr auto serde_describe(serde::Tag<CredentialPoolStrategy>) {
  using S = CredentialPoolStrategy;
  // Descriptions, in order: "Always try the highest-priority available key
  // first." / "Cycle through available keys in priority order." / "Choose a
  // random available key." / "Choose the key with the fewest successful
  // requests so far."
  return serde::enumeration<S>("CredentialPoolStrategy", {{S::FillFirst, "fill_first"},
                                                          {S::RoundRobin, "round_robin"},
                                                          {S::Random, "random"},
                                                          {S::LeastUsed, "least_used"}});
}

// The strategy's name in logs ("FillFirst", "RoundRobin", ...).
constexpr std::string_view log_name(CredentialPoolStrategy s) {
  switch (s) {
    case CredentialPoolStrategy::FillFirst: return "FillFirst";
    case CredentialPoolStrategy::RoundRobin: return "RoundRobin";
    case CredentialPoolStrategy::Random: return "Random";
    case CredentialPoolStrategy::LeastUsed: return "LeastUsed";
  }
  return "FillFirst";
}

// One key of a pool (`[[credential_pools.keys]]`): named by the variable that
// holds it, never stored itself.
struct CredentialPoolKeyConfig {
  std::string api_key_env;
  std::string label;  // required, may be empty
  std::uint32_t priority = 0;

  friend bool operator==(const CredentialPoolKeyConfig&, const CredentialPoolKeyConfig&) = default;
};

constexpr auto serde_describe(serde::Tag<CredentialPoolKeyConfig>) {
  using serde::field;
  using R = CredentialPoolKeyConfig;
  return serde::record<R>(
             "CredentialPoolKeyConfig",
             field("api_key_env", &R::api_key_env).describe("Environment variable holding the API key."),
             field("label", &R::label).describe("Human-readable label for this key (e.g. \"Primary\", \"Backup\")."),
             field("priority", &R::priority)
                 .defaulted()
                 .describe("Higher-priority keys are tried first in FillFirst / RoundRobin. Defaults to 0."))
      .describe("A single API key entry inside a [`CredentialPoolConfig`].");
}

// One entry of `[[credential_pools]]`: several keys of one provider with the
// rule that picks among them. Nothing is resolved or checked when read.
struct CredentialPoolConfig {
  std::string provider;
  CredentialPoolStrategy strategy = CredentialPoolStrategy::FillFirst;
  std::vector<CredentialPoolKeyConfig> keys;  // required, may be empty

  friend bool operator==(const CredentialPoolConfig&, const CredentialPoolConfig&) = default;
};

constexpr auto serde_describe(serde::Tag<CredentialPoolConfig>) {
  using serde::field;
  using R = CredentialPoolConfig;
  return serde::record<R>("CredentialPoolConfig",
                          field("provider", &R::provider).describe("Provider name (e.g., \"openai\", \"anthropic\")."),
                          field("strategy", &R::strategy).defaulted().describe("Key selection strategy."),
                          field("keys", &R::keys).describe("List of API keys in the pool."))
      .describe("Multi-key credential pool for a single provider.\n\nConfigurable in `config.toml` as "
                "`[[credential_pools]]`: ```toml [[credential_pools]] provider = \"openai\" strategy = "
                "\"round_robin\"\n\n[[credential_pools.keys]] api_key_env = \"OPENAI_API_KEY_1\" label = \"Primary\" "
                "priority = 10 ```");
}

}  // namespace corvexa::types
