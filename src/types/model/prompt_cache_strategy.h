#pragma once

// Where a request marks prompt-cache breakpoints: nowhere, after the system
// prompt, or after the system prompt and over the N most recent messages.
// Always exchanged as text ("disabled", "system_only", "system_and_N"); this
// one parser and formatter serve every reader and writer.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace corvexa::types {

// A strategy text that does not parse. `text` is the input with its
// surrounding white space removed, in the case it was given.
struct PromptCacheStrategyParseError {
  std::string text;

  std::string display() const;
  friend bool operator==(const PromptCacheStrategyParseError&, const PromptCacheStrategyParseError&) = default;
};

struct PromptCacheStrategy {
  enum class Kind : std::uint8_t { Disabled, SystemOnly, SystemAnd };

  Kind kind = Kind::Disabled;
  std::uint8_t messages = 0;  // N of SystemAnd; 0 for the other kinds

  static constexpr PromptCacheStrategy disabled() { return {Kind::Disabled, 0}; }
  static constexpr PromptCacheStrategy system_only() { return {Kind::SystemOnly, 0}; }
  static constexpr PromptCacheStrategy system_and(std::uint8_t n) { return {Kind::SystemAnd, n}; }

  // Trims Unicode white space, lower-cases ASCII letters, then takes
  // "disabled", "system_only" or "system_and_" followed by an optional "+"
  // and decimal digits worth at most 255 (leading zeros allowed).
  static std::expected<PromptCacheStrategy, PromptCacheStrategyParseError> parse(std::string_view text);

  // "disabled", "system_only" or "system_and_" and N without leading zeros.
  std::string to_string() const;

  friend bool operator==(const PromptCacheStrategy&, const PromptCacheStrategy&) = default;
};

}  // namespace corvexa::types
