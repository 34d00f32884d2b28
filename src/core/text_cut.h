#pragma once

// Cuts of UTF-8 text that never split a character: by bytes (limits counted
// in bytes) and by characters (limits counted in Unicode scalar values). A
// byte that starts no sequence counts as one character. Pure functions.

#include <cstddef>
#include <string_view>

#include "core/utf8.h"

namespace corvexa::core {

inline bool is_utf8_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The longest prefix of `text` of at most `max_bytes` bytes that ends on a
// character boundary.
inline std::string_view prefix_bytes(std::string_view text, std::size_t max_bytes) {
  return text.substr(0, utf8_floor_boundary(text, max_bytes));
}

// The number of characters of `text`.
inline std::size_t char_count(std::string_view text) {
  std::size_t n = 0;
  for (char c : text) n += is_utf8_continuation(c) ? 0 : 1;
  return n;
}

// The first `max_chars` characters of `text` (all of it when shorter).
inline std::string_view prefix_chars(std::string_view text, std::size_t max_chars) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (is_utf8_continuation(text[i])) continue;
    if (chars == max_chars) return text.substr(0, i);
    ++chars;
  }
  return text;
}

}  // namespace corvexa::core
