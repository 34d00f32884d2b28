#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace corvexa::core {

// Returns `text` between double quotes with backslash, double quote and control
// characters escaped (\\, \", \n, \r, \t, \0, and \u{XX} for the rest), the
// form diagnostic renderings and log fields use for texts. Other bytes,
// including non-ASCII UTF-8, are kept as they are. Never fails.
std::string quote_escaped(std::string_view text);

// True when `text` is valid UTF-8: shortest forms only, no surrogate code
// points, nothing above U+10FFFF. Texts of 2 GiB or more count as invalid.
bool is_valid_utf8(std::string_view text);

// True when every code point of `text` has the Unicode White_Space property;
// an empty text counts as blank. `text` must be valid UTF-8.
bool is_blank(std::string_view text);

// ASCII-only case folding: "A"-"Z" become "a"-"z", every other byte stays.
// Names, hosts, header names and model identifiers are compared this way.
std::string ascii_lower(std::string_view text);

// Equality ignoring ASCII case only.
bool ascii_iequals(std::string_view a, std::string_view b);

// Full (not simple) Unicode lower-casing, locale-independent: one code point
// may become several ("İ" gives "i̇") and a final capital sigma becomes "ς".
// An undecodable byte becomes U+FFFD.
std::string to_lower(std::string_view text);
// Full Unicode upper-casing, the counterpart of to_lower ("ß" gives "SS").
std::string to_upper(std::string_view text);

// The non-empty runs (tokens) of `text` between runs of White_Space code
// points, in order; an undecodable byte never counts as white space. The
// tokens view `text`.
std::vector<std::string_view> split_white_space(std::string_view text);

// `text` without White_Space code points at either end.
std::string_view trim_white_space(std::string_view text);

// A code point with the Unicode Alphabetic property or of a numeric category
// (decimal digit, letter number, other number): letters and digits of any
// script. Negative (undecodable) input is not.
bool is_alphanumeric(char32_t c);

}  // namespace corvexa::core
