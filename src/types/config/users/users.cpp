/*
 * Holds the default role, the test for a usable key hash and the check of a user's glyph. The
 * glyph check trims first, then bounds the length, then walks the UTF-8 text one sequence at a
 * time, decoding each and refusing the whole text at the first forbidden code point.
 */
#include "types/config/users/users.h"

#include <algorithm>
#include <array>

#include "core/text.h"
#include "core/text_cut.h"
#include "core/utf8.h"

namespace corvexa::types {
namespace {

// Invisible and direction-formatting code points a glyph may not carry,
// beside the control ranges and the tag characters.
constexpr std::array<char32_t, 29> kInvisibleCodePoints = {
    0x00AD, 0x034F, 0x061C, 0x115F, 0x1160, 0x17B4, 0x17B5, 0x180E, 0x200B, 0x200C,
    0x200E, 0x200F, 0x202A, 0x202B, 0x202C, 0x202D, 0x202E, 0x2060, 0x2061, 0x2062,
    0x2063, 0x2064, 0x2066, 0x2067, 0x2068, 0x2069, 0x3164, 0xFEFF, 0xFFA0};

// U+200D, the joiner inside composed emoji, is not in the table and so passes, while its
// neighbours U+200C and U+200E are refused.
bool refused_in_glyph(char32_t c) {
  if (c <= 0x1F || (c >= 0x7F && c <= 0x9F) || (c >= 0xE0000 && c <= 0xE007F)) return true;
  return std::find(kInvisibleCodePoints.begin(), kInvisibleCodePoints.end(), c) != kInvisibleCodePoints.end();
}

// The code point of the well-formed sequence of `length` bytes at `p`.
char32_t decode(const char* p, std::size_t length) {
  // Goes through unsigned char because a plain char may be signed, and a byte such as 0xE2 would
  // then widen to a huge value. Example: E2 80 8B gives 0x2000 | 0 | 0x0B = U+200B, which is
  // refused.
  const auto b = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(p[i])); };
  switch (length) {
    case 1: return b(0);
    case 2: return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    case 3: return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    default: return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
  }
}

}  // namespace

std::string default_role() { return "user"; }

bool UserConfig::has_api_key() const { return api_key_hash && !core::trim_white_space(*api_key_hash).empty(); }

std::expected<std::optional<std::string>, std::string> validate_emoji(const std::optional<std::string>& emoji) {
  if (!emoji) return std::nullopt;
  const std::string_view trimmed = core::trim_white_space(*emoji);
  if (trimmed.empty()) return std::nullopt;
  const std::size_t count = core::char_count(trimmed);
  if (count > kMaxEmojiChars) {
    return std::unexpected("emoji must be at most " + std::to_string(kMaxEmojiChars) + " characters; this one is " +
                           std::to_string(count));
  }
  const char* p = trimmed.data();
  const char* end = p + trimmed.size();
  while (p != end) {
    // The zero test must come first: decode treats any length outside 1 to 3 as four bytes, and
    // adding zero to p would never end the loop.
    const std::size_t length = core::utf8_sequence_length(p, end);
    // A byte that starts no sequence cannot be shown either.
    if (length == 0 || refused_in_glyph(decode(p, length))) {
      return std::unexpected(std::string("emoji must not contain control or invisible/bidi formatting characters"));
    }
    p += length;
  }
  return std::string(trimmed);
}

}  // namespace corvexa::types
