#pragma once

// The reason phrases of the HTTP status codes this program names in the
// texts it shows (an error that quotes "503 Service Unavailable", say).
// Constant table; any thread.

#include <string_view>

namespace corvexa::core::http {

// The phrase of `status` ("Service Unavailable" for 503); empty for a code
// the table does not hold.
std::string_view status_reason(int status);

}  // namespace corvexa::core::http
