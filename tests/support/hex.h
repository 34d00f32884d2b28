#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace corvexa::testing {

// Bytes as lower-case hexadecimal text, for golden tests of binary forms.
std::string hex(const std::vector<std::uint8_t>& bytes);

// The bytes of a hexadecimal text (pairs of digits; spaces are skipped).
std::vector<std::uint8_t> unhex(std::string_view text);

}  // namespace corvexa::testing
