/*
 * Decides whether a whole reply amounts to a marker for staying silent. The text is trimmed, an
 * empty one is rejected, and the rest goes to one of two rule sets, chosen by an environment value
 * that is kept for the life of the process. Both accept a marker on its own or, within limits, at
 * the end of longer text; they differ in letter case, in the tail they ignore and in what counts
 * as a word boundary.
 */
#include "runtime/turn/silent_response.h"

#include <array>
#include <string>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "core/env.h"
#include "core/text.h"

namespace corvexa::runtime::turn {
namespace {

constexpr std::string_view kSilentV2Env = "CORVEXA_SILENT_V2";
constexpr std::array<std::string_view, 3> kCurrentEquals = {"[no reply needed]", "no reply needed", "no_reply"};
// The form without brackets is not a suffix here, so "Thanks, no reply needed" is a normal reply
// under the current rules but silent under the legacy ones.
constexpr std::array<std::string_view, 2> kCurrentSuffixes = {"no_reply", "[no reply needed]"};
constexpr std::array<std::string_view, 3> kLegacyMarkers = {"NO_REPLY", "[no reply needed]", "no reply needed"};

// Trailing characters the current rules ignore: ASCII white space and
// punctuation of the list, and every non-ASCII character (each of its bytes is
// at least 0x80, so stripping byte by byte strips whole characters).
bool ignorable_tail_byte(unsigned char c) {
  switch (c) {
    case '\t': case '\n': case '\f': case '\r': case ' ':
    case '.': case ',': case '!': case '?': case ';': case ':':
      return true;
    default:
      return c >= 0x80;
  }
}

bool ascii_word_byte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool ascii_iends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && core::ascii_iequals(text.substr(text.size() - suffix.size()), suffix);
}

bool current_rules(std::string_view trimmed) {
  std::size_t end = trimmed.size();
  while (end > 0 && ignorable_tail_byte(static_cast<unsigned char>(trimmed[end - 1]))) --end;
  // Text made up only of ignorable characters, such as "?!", counts as a reply.
  if (end == 0) return false;
  const std::string_view rest = trimmed.substr(0, end);
  for (std::string_view marker : kCurrentEquals) {
    if (core::ascii_iequals(rest, marker)) return true;
  }
  for (std::string_view suffix : kCurrentSuffixes) {
    if (!ascii_iends_with(rest, suffix)) continue;
    const std::size_t before = rest.size() - suffix.size();
    // "Done. NO_REPLY!" loses its "!", and the space before the suffix lets it match;
    // "my_no_reply" fails on the "_". The test is ASCII only, so a non-ASCII letter before the
    // marker counts as a boundary, unlike in the legacy rules.
    if (before == 0 || !ascii_word_byte(static_cast<unsigned char>(rest[before - 1]))) return true;
  }
  return false;
}

// No tail is stripped here, so "NO_REPLY." is not silent: the marker must end the trimmed text.
bool legacy_rules(std::string_view trimmed) {
  for (std::string_view marker : kLegacyMarkers) {
    if (trimmed == marker || legacy_ends_with_boundary(trimmed, marker)) return true;
  }
  return false;
}

// The code point that ends at `end` in `text` (U+FFFD when malformed).
UChar32 code_point_before(std::string_view text, std::size_t end) {
  // Needs end > 0. The walk back over continuation bytes covers at most four bytes, the longest
  // UTF-8 sequence; for "é" (C3 A9) it moves from A9 to C3 before decoding.
  std::size_t start = end - 1;
  while (start > 0 && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  int32_t offset = 0;
  UChar32 c = 0;
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data() + start);
  U8_NEXT(bytes, offset, static_cast<int32_t>(end - start), c);
  // U8_NEXT reports malformed input as a negative value. U+FFFD is neither a letter nor a number,
  // so a failed decode counts as a word boundary.
  return c < 0 ? 0xFFFD : c;
}

bool unicode_alphanumeric(UChar32 c) {
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  // Number-like characters count too, so "²" before a marker blocks the match just as "2" does.
  const auto type = u_charType(c);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

}  // namespace

std::string_view display_name(SilentReason reason) {
  switch (reason) {
    case SilentReason::NoReply: return "NoReply";
    case SilentReason::NotAddressed: return "NotAddressed";
    case SilentReason::PolicyBlock: return "PolicyBlock";
    case SilentReason::PromptRegurgitated: return "PromptRegurgitated";
  }
  return "NoReply";
}

bool legacy_ends_with_boundary(std::string_view haystack, std::string_view needle) {
  if (!haystack.ends_with(needle)) return false;
  // Must come before the decode, which needs at least one byte in front of the marker.
  if (haystack.size() == needle.size()) return true;
  const UChar32 before = code_point_before(haystack, haystack.size() - needle.size());
  return before != '_' && !unicode_alphanumeric(before);
}

bool is_silent_response_with_rules(std::string_view text, bool v2_rules) {
  const std::string_view trimmed = core::trim_white_space(text);
  if (trimmed.empty()) return false;
  return v2_rules ? current_rules(trimmed) : legacy_rules(trimmed);
}

bool is_silent_response(std::string_view text) { return is_silent_response_with_rules(text, silent_v2_enabled()); }

bool silent_v2_from_env_value(const std::optional<std::string>& value) {
  if (!value || !core::is_valid_utf8(*value)) return true;
  const std::string lower = core::ascii_lower(*value);
  // "OFF" is folded and selects the legacy rules; an unrecognised word keeps the current ones.
  return lower != "0" && lower != "no" && lower != "off" && lower != "false";
}

bool silent_v2_enabled() {
  // A function-local static is initialised once even when several threads arrive first together,
  // so changing the variable later has no effect on a running process.
  static const bool enabled = silent_v2_from_env_value(core::env_get(kSilentV2Env));
  return enabled;
}

}  // namespace corvexa::runtime::turn
