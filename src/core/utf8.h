#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

// Byte-level UTF-8 helpers shared by the JSON, MessagePack and TOML readers.
namespace corvexa::core {

// The length a UTF-8 sequence starting with `lead` claims (1 to 4), or 1 for a
// byte that cannot start one.
inline std::size_t utf8_expected_length(unsigned char lead) {
  if (lead < 0xC0) return 1;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  return 4;
}

// The length of the well-formed UTF-8 sequence at `p` (no overlong forms, no
// surrogates, nothing above U+10FFFF), or 0 when there is none before `end`.
inline std::size_t utf8_sequence_length(const char* p, const char* end) {
  const auto b0 = static_cast<unsigned char>(p[0]);
  if (b0 < 0x80) return 1;
  auto cont = [&](std::ptrdiff_t i, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
    if (end - p <= i) return false;
    const auto b = static_cast<unsigned char>(p[i]);
    return b >= lo && b <= hi;
  };
  if (b0 >= 0xC2 && b0 <= 0xDF) return cont(1) ? 2 : 0;
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    const unsigned char lo = b0 == 0xE0 ? 0xA0 : 0x80;
    const unsigned char hi = b0 == 0xED ? 0x9F : 0xBF;
    return cont(1, lo, hi) && cont(2) ? 3 : 0;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    const unsigned char lo = b0 == 0xF0 ? 0x90 : 0x80;
    const unsigned char hi = b0 == 0xF4 ? 0x8F : 0xBF;
    return cont(1, lo, hi) && cont(2) && cont(3) ? 4 : 0;
  }
  return 0;
}

// The length of the longest prefix of `s` of at most `limit` bytes that ends
// on a character boundary (a continuation byte never starts a character).
inline std::size_t utf8_floor_boundary(std::string_view s, std::size_t limit) {
  if (limit >= s.size()) return s.size();
  while (limit > 0 && (static_cast<unsigned char>(s[limit]) & 0xC0) == 0x80) --limit;
  return limit;
}

// The first character boundary of `s` at or after byte `pos` (s.size() at
// the latest).
inline std::size_t utf8_ceil_boundary(std::string_view s, std::size_t pos) {
  while (pos < s.size() && (static_cast<unsigned char>(s[pos]) & 0xC0) == 0x80) ++pos;
  return pos < s.size() ? pos : s.size();
}

// The first byte at or after `p` that is not ASCII, or `end`; eight bytes at
// a time, so that long ASCII runs are passed over whole.
inline const char* skip_ascii(const char* p, const char* end) {
  while (end - p >= 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    if ((w & 0x8080808080808080ULL) != 0) break;
    p += 8;
  }
  while (p != end && static_cast<unsigned char>(*p) < 0x80) ++p;
  return p;
}

// True when `s` is well-formed UTF-8.
inline bool utf8_valid(std::string_view s) {
  const char* p = s.data();
  const char* end = p + s.size();
  while ((p = skip_ascii(p, end)) != end) {
    const std::size_t n = utf8_sequence_length(p, end);
    if (n == 0) return false;
    p += n;
  }
  return true;
}

// Appends `s` to `out` with every byte that does not start a well-formed
// sequence replaced by U+FFFD, so that text from outside (or an error message
// quoting it) is always valid UTF-8.
inline void append_utf8_repaired(std::string& out, std::string_view s) {
  const char* p = s.data();
  const char* end = p + s.size();
  const char* run = p;
  while ((p = skip_ascii(p, end)) != end) {
    const std::size_t n = utf8_sequence_length(p, end);
    if (n != 0) {
      p += n;
      continue;
    }
    out.append(run, static_cast<std::size_t>(p - run));
    out += "\xEF\xBF\xBD";
    run = ++p;
  }
  out.append(run, static_cast<std::size_t>(p - run));
}

// `s` as valid UTF-8 (see append_utf8_repaired); unchanged when it already is.
inline std::string utf8_repaired(std::string_view s) {
  if (utf8_valid(s)) return std::string(s);
  std::string out;
  out.reserve(s.size() + 8);
  append_utf8_repaired(out, s);
  return out;
}

// Appends the UTF-8 form of code point `cp` (at most U+10FFFF).
inline void append_utf8(std::string& out, unsigned cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace corvexa::core
