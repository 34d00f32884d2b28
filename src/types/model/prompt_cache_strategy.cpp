/*
 * Turns strategy text into a PromptCacheStrategy and back. parse() normalises the text, tries the
 * two fixed words, then hands whatever follows the prefix to parse_count(); a bad count ends in
 * the same error as an unknown word. Values made by the three factories survive to_string()
 * followed by parse().
 */
#include "types/model/prompt_cache_strategy.h"

#include "core/text.h"

#include <optional>

#include <fmt/format.h>

namespace corvexa::types {

namespace {

constexpr std::string_view kSystemAndPrefix = "system_and_";

// An optional single "+" then one or more digits whose value is at most 255.
std::optional<std::uint8_t> parse_count(std::string_view rest) {
  // Only one sign is dropped, so "+3" gives 3 while "++3" fails at the second plus.
  if (rest.starts_with('+')) rest.remove_prefix(1);
  if (rest.empty()) return std::nullopt;
  unsigned value = 0;
  for (const char c : rest) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
    // Testing after each digit keeps value at 2559 or less, so a long digit string cannot
    // overflow: "256" goes 2, 25, 256 and fails.
    if (value > 255) return std::nullopt;
  }
  return static_cast<std::uint8_t>(value);
}

}  // namespace

std::string PromptCacheStrategyParseError::display() const {
  return fmt::format(
      "invalid prompt_cache.strategy value {}: expected \"disabled\", \"system_only\", or \"system_and_N\" where N is "
      "a non-negative integer (e.g. \"system_and_3\")",
      core::quote_escaped(text));
}

std::expected<PromptCacheStrategy, PromptCacheStrategyParseError> PromptCacheStrategy::parse(std::string_view text) {
  const std::string_view trimmed = core::trim_white_space(text);
  const std::string lower = core::ascii_lower(trimmed);
  if (lower == "disabled") return disabled();
  if (lower == "system_only") return system_only();
  if (lower.starts_with(kSystemAndPrefix)) {
    if (auto n = parse_count(std::string_view(lower).substr(kSystemAndPrefix.size()))) return system_and(*n);
  }
  return std::unexpected(PromptCacheStrategyParseError{std::string(trimmed)});
}

std::string PromptCacheStrategy::to_string() const {
  switch (kind) {
    case Kind::Disabled:
      return "disabled";
    case Kind::SystemOnly:
      return "system_only";
    case Kind::SystemAnd:
      break;
  }
  // fmt prints a std::uint8_t as a number, not a character, so 3 gives "system_and_3".
  return fmt::format("{}{}", kSystemAndPrefix, messages);
}

}  // namespace corvexa::types
