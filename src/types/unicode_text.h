#pragma once

#include <string>
#include <string_view>
#include <vector>

// Small Unicode text services the memory records share: full lower-casing and
// the White_Space property. Inputs are UTF-8; a byte that does not decode
// never counts as white space (the splitters keep it, the lower-casing turns it
// into U+FFFD). Pure functions, safe from any thread.
namespace corvexa::types::unicode {

// Full (not simple) Unicode lower-casing, locale-independent: one code point
// may become several ("İ" gives "i̇") and a final capital sigma becomes "ς".
std::string to_lower(std::string_view text);

// The non-empty runs (tokens) of `text` between runs of White_Space code points, in
// order. The tokens view `text`.
std::vector<std::string_view> split_white_space(std::string_view text);

// `text` without White_Space code points at either end.
std::string_view trim_white_space(std::string_view text);

}  // namespace corvexa::types::unicode
