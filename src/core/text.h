#pragma once

#include <string>
#include <string_view>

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

}  // namespace corvexa::core
