#pragma once

// The uniform JSON error body every API error answer carries:
//   {"error":{"code":C,"message":M},"message":M,"code":C,"type":C}
// Request logging adds "request_id" at both levels on the way out.

#include <string_view>

#include "api/http/message.h"

namespace corvexa::api {

// An answer with `status` and the uniform body.
HttpResponse api_error(unsigned status, std::string_view code, std::string_view message);

// The answer of a route whose handler comes with a later part of the API:
// 501 with the code "not_implemented" and the message
// "not implemented yet: <METHOD> <route template>".
HttpResponse not_implemented_yet(const HttpRequest& request);

// The machine code request logging gives an error status that carries none.
std::string_view default_error_code_for_status(unsigned status);

}  // namespace corvexa::api
