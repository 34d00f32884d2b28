#pragma once

// Reading the unsigned decimals that people write into settings and
// schedule texts. Pure; any thread.

#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>

namespace corvexa::core {

// An unsigned 32-bit decimal: digits, at most one leading "+", nothing else;
// none for an empty text, a sign alone, any other character or an overflow.
inline std::optional<std::uint32_t> parse_plus_decimal_u32(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace corvexa::core
