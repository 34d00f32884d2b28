/*
 * Converts between bytes and hexadecimal text, two digits per byte with the high half first.
 */
#include "support/hex.h"

namespace corvexa::testing {

std::string hex(const std::vector<std::uint8_t>& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const auto b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

std::vector<std::uint8_t> unhex(std::string_view text) {
  // Setting bit 0x20 folds upper case to lower, so 'F' and 'f' both give 15.
  auto digit = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
  std::vector<std::uint8_t> out;
  // The pending high digit, or -1 between pairs.
  int high = -1;
  for (const char c : text) {
    if (c == ' ') continue;
    if (high < 0) {
      high = digit(c);
    } else {
      out.push_back(static_cast<std::uint8_t>(high * 16 + digit(c)));
      high = -1;
    }
  }
  return out;
}

}  // namespace corvexa::testing
