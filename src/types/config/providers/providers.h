#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/serde/describe.h"

namespace corvexa::types {

// The `[providers]` section: the organisation-wide allow-list of LLM provider
// identifiers. An empty list allows every provider; a non-empty one makes
// every place that turns a provider id into a driver refuse the others
// (fail-closed). Entries are kept exactly as written; they are normalised
// only when compared. Plain data; the operations are pure.
struct ProvidersConfig {
  std::vector<std::string> allowed;

  // The canonical form of a provider id: White_Space trimmed at both ends,
  // ASCII letters lower-cased, every "-" made "_". Nothing else is folded
  // ("Claude-Code" and " claude_code" give "claude_code"; "Ärzte" keeps its
  // capital).
  static std::string normalize(std::string_view provider);

  // True when the list is empty, or when an entry normalises to the same text
  // as `provider`. Exact equality after normalising: no prefixes or patterns.
  bool is_provider_allowed(std::string_view provider) const;

  // The refusal text for `provider`, naming it as passed and the entries as
  // written, in order. It tests nothing: callers ask is_provider_allowed
  // first.
  std::string rejection_reason(std::string_view provider) const;

  friend bool operator==(const ProvidersConfig&, const ProvidersConfig&) = default;
};

constexpr auto serde_describe(serde::Tag<ProvidersConfig>) {
  using serde::field;
  return serde::record<ProvidersConfig>(
             "ProvidersConfig",
             field("allowed", &ProvidersConfig::allowed)
                 .omit_if_empty()
                 .describe("Allowlist of provider identifiers agents may use.\n\n"
                           "An **empty** list (the default) means \"no restriction — every provider is allowed\", "
                           "preserving pre-#6459 behaviour. When the list is **non-empty**, driver resolution is "
                           "fail-closed: any provider not present here is rejected with a clear error to the agent "
                           "and a `WARN` for the operator."))
      .defaults_from_record()
      .surplus_fewer_in_array()
      .describe("Org-wide LLM provider governance (issue #6459).\n\n"
                "Configure in `config.toml` as: ```toml [providers] allowed = [\"anthropic\", \"openai\"] ```\n\n"
                "The list names provider *identifiers* — the same strings used in `[default_model] provider`, "
                "`[[fallback_providers]] provider`, and `[llm.auxiliary]` `provider:model` specs (e.g. "
                "`anthropic`, `openai`, `groq`, `ollama`, `claude_code`). Matching is normalized "
                "(case-insensitive; `-` and `_` are treated as equivalent) so `\"Claude-Code\"` in the list "
                "matches a resolved provider of `claude_code`.");
}

}  // namespace corvexa::types
