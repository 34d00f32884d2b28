#pragma once

// Readings of tool arguments that several tools share and that nothing
// else needs, kept out of the widely included tool headers.

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"

namespace corvexa::runtime::tools {

// The integer member `key` of `input` when it is non-negative and below
// 2^32; a value of any other kind or range counts as absent.
inline std::optional<std::uint32_t> optional_u32(const Json& input, std::string_view key) {
  if (!input.is_object()) return std::nullopt;
  const auto it = input.find(key);
  if (it == input.end() || !it->is_number_integer()) return std::nullopt;
  if (it->is_number_unsigned()) {
    const auto value = it->get<std::uint64_t>();
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    return static_cast<std::uint32_t>(value);
  }
  const auto value = it->get<std::int64_t>();
  if (value < 0 || value > std::int64_t{std::numeric_limits<std::uint32_t>::max()}) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

// The string member `key` of `input`; a value of another kind counts as
// absent.
inline std::optional<std::string> optional_string(const Json& input, std::string_view key) {
  if (!input.is_object()) return std::nullopt;
  const auto it = input.find(key);
  if (it == input.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace corvexa::runtime::tools
