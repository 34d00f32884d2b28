/*
 * Lower-cases UTF-8 through ICU and cuts it at White_Space; the splitter and the trimmer walk the
 * text with the same decoder and return views into the caller's buffer, which must outlive them.
 */
#include "types/unicode_text.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace corvexa::types::unicode {
namespace {

// Decodes the code point at `i` and advances `i` past it; an undecodable byte
// gives a negative value and advances by one byte.
UChar32 next_code_point(std::string_view text, std::size_t& i) {
  UChar32 c = 0;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  // U8_NEXT works on signed 32-bit offsets, hence the casts here and back.
  const auto length = static_cast<std::int32_t>(text.size());
  auto pos = static_cast<std::int32_t>(i);
  U8_NEXT(bytes, pos, length, c);
  i = static_cast<std::size_t>(pos);
  return c;
}

// The sign test keeps undecodable bytes, which arrive negative, away from the ICU lookup.
bool is_white_space(UChar32 c) { return c >= 0 && u_isUWhiteSpace(c); }

}  // namespace

std::string to_lower(std::string_view text) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8({text.data(), static_cast<std::int32_t>(text.size())});
  // The root locale matters: under Turkish rules "I" would become dotless "ı".
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> tokens;
  std::size_t start = 0;
  bool in_token = false;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t at = i;
    const bool space = is_white_space(next_code_point(text, i));
    if (space && in_token) {
      tokens.push_back(text.substr(start, at - start));
      in_token = false;
    } else if (!space && !in_token) {
      start = at;
      in_token = true;
    }
  }
  // A token that reaches the end of the text has no space after it to close it.
  if (in_token) tokens.push_back(text.substr(start));
  return tokens;
}

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = 0;  // one past the last non-space code point
  bool seen = false;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t at = i;
    if (!is_white_space(next_code_point(text, i))) {
      if (!seen) begin = at;
      seen = true;
      // Moves on at each non-space, so inner spaces stay: " a b " gives begin 1, end 4.
      end = i;
    }
  }
  return seen ? text.substr(begin, end - begin) : std::string_view{};
}

}  // namespace corvexa::types::unicode
