#pragma once

// The `[privacy]` settings: how personal data in user messages is handled
// before they reach a model provider. The kernel copies the section into each
// turn's manifest metadata under "privacy"; the turn reads it back from there
// and builds its PII filter from it.

#include <cstdint>
#include <string>
#include <vector>

#include "core/serde/describe.h"

namespace corvexa::types {

enum class PrivacyMode : std::uint8_t { Off, Redact, Pseudonymize };

constexpr auto serde_describe(serde::Tag<PrivacyMode>) {
  using M = PrivacyMode;
  return serde::enumeration<M>("PrivacyMode",
                               {{M::Off, "off"}, {M::Redact, "redact"}, {M::Pseudonymize, "pseudonymize"}});
}

// A plain value. The patterns are regular-expression sources, compiled (and
// refused when unusable) only by the filter.
struct PrivacyConfig {
  PrivacyMode mode = PrivacyMode::Off;
  std::vector<std::string> redact_patterns;

  friend bool operator==(const PrivacyConfig&, const PrivacyConfig&) = default;
};

// Both keys optional; other keys are skipped.
constexpr auto serde_describe(serde::Tag<PrivacyConfig>) {
  using serde::field;
  using R = PrivacyConfig;
  return serde::record<R>(
             "PrivacyConfig",
             field("mode", &R::mode).describe("Privacy mode: off, redact, or pseudonymize."),
             field("redact_patterns", &R::redact_patterns)
                 .describe("Additional regex patterns to match and redact/pseudonymize. These are applied in "
                           "addition to the built-in PII patterns."))
      .defaults_from_record()
      .describe("PII privacy controls for LLM context filtering.");
}

}  // namespace corvexa::types
