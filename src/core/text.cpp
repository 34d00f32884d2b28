#include "core/text.h"

#include <algorithm>

#include "core/utf8.h"

#include <fmt/core.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace corvexa::core {

std::string quote_escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (const char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(static_cast<unsigned char>(c)));
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
  return out;
}

namespace {
// ICU's macros index with 32-bit integers; texts this long never reach these
// checks (environment values, keys), so they are simply refused.
constexpr std::size_t kMaxChecked = 0x7fffffff;

// Calls `accept` on each code point of `text` in order; answers false at the
// first ill-formed sequence or the first code point `accept` refuses.
template <class Accept>
bool all_code_points(std::string_view text, Accept accept) {
  if (text.size() > kMaxChecked) return false;
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t i = 0;
  while (i < length) {
    UChar32 c;
    // ICU's U8_NEXT is strict: it refuses overlong forms, surrogates and
    // values above U+10FFFF by answering a negative code point.
    U8_NEXT(s, i, length, c);
    if (c < 0 || !accept(c)) return false;
  }
  return true;
}

}  // namespace

bool is_valid_utf8(std::string_view text) { return core::utf8_valid(text); }

bool is_blank(std::string_view text) {
  return all_code_points(text, [](UChar32 c) { return u_isUWhiteSpace(c) != 0; });
}

namespace {

// Decodes the code point at `i` and advances `i` past it; an undecodable byte
// gives a negative value and advances by one byte.
UChar32 next_code_point(std::string_view text, std::size_t& i) {
  if (static_cast<unsigned char>(text[i]) < 0x80) return static_cast<UChar32>(text[i++]);
  UChar32 c = 0;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  auto pos = static_cast<std::int32_t>(i);
  U8_NEXT(bytes, pos, length, c);
  i = static_cast<std::size_t>(pos);
  return c;
}

// ASCII answers without a property lookup: its White_Space characters are
// tab to carriage return and space.
bool is_white_space(UChar32 c) {
  if (c >= 0 && c < 0x80) return c == ' ' || (c >= '\t' && c <= '\r');
  return c >= 0 && u_isUWhiteSpace(c);
}

}  // namespace

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  const auto fold = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](unsigned char x, unsigned char y) { return fold(x) == fold(y); });
}

std::string to_lower(std::string_view text) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8({text.data(), static_cast<std::int32_t>(text.size())});
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

std::string to_upper(std::string_view text) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8({text.data(), static_cast<std::int32_t>(text.size())});
  u.toUpper(icu::Locale::getRoot());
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
  if (in_token) tokens.push_back(text.substr(start));
  return tokens;
}

// Reads inward from both ends, so the cost is the white space removed rather
// than the whole text (callers trim many prefixes of one long text).
std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t next = begin;
    if (!is_white_space(next_code_point(text, next))) break;
    begin = next;
  }
  if (begin == text.size()) return {};
  std::size_t end = text.size();
  while (end > begin) {
    // The last code point starts at most three continuation bytes back; one
    // that does not decode to exactly the bytes before `end` is undecodable,
    // as it is when read forward.
    std::size_t start = end - 1;
    while (start > begin && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    std::size_t next = start;
    const UChar32 c = next_code_point(text, next);
    if (next != end || !is_white_space(c)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

bool is_alphanumeric(char32_t c) {
  const auto cp = static_cast<UChar32>(c);
  if (cp < 0 || cp > 0x10FFFF) return false;
  if (u_hasBinaryProperty(cp, UCHAR_ALPHABETIC)) return true;
  const auto type = u_charType(cp);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

}  // namespace corvexa::core
