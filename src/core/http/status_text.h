#pragma once

// The standard reason phrase of an HTTP status code, for texts that show a
// status the way HTTP libraries print it ("401 Unauthorized").

#include <string>
#include <string_view>

namespace corvexa::core::http {

// The phrase, or empty for a code without a standard one.
std::string_view reason_phrase(int status);

// "<code> <phrase>", or "<code> <unknown status code>".
std::string status_with_reason(int status);

}  // namespace corvexa::core::http
