#pragma once

// Standard base64 (RFC 4648, alphabet A-Z a-z 0-9 + /) with padding.

#include <expected>
#include <string>
#include <string_view>

namespace corvexa::core {

std::string base64_encode(std::string_view bytes);

// Decodes canonical padded base64: the length a multiple of 4, "=" only as
// the last one or two characters, no white space, and unused bits of the
// last group zero. Fails with a text naming the offending position.
std::expected<std::string, std::string> base64_decode(std::string_view text);

}  // namespace corvexa::core
