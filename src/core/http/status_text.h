#pragma once

// An HTTP status as error texts write it: the code and its reason phrase
// ("401 Unauthorized"), or the code alone for a status without a common
// phrase. Any thread.

#include <string>

namespace corvexa::core::http {

std::string status_with_reason(int status);

}  // namespace corvexa::core::http
