#pragma once

// Error values as HTTP answers. Every API error answer carries the body of
// ApiErrorResponse; request logging adds "request_id" on the way out.

#include <string>
#include <string_view>

#include "api/errors/api_error.h"
#include "api/http/message.h"

namespace corvexa::api {

// The answer of `error`: its status, its JSON form as compact text, content
// type "application/json".
HttpResponse to_response(const ApiErrorResponse& error);

// The answer of a route whose handler comes with a later part of the API:
// 501 with the code "not_implemented" and the message
// "not implemented yet: <METHOD> <route template>".
HttpResponse not_implemented_yet(const HttpRequest& request);

// The flat error body some routes answer with: {"error": message, "code":
// code, "type": code}, compact.
std::string flat_json_error(std::string_view code, std::string_view message);

// The machine code request logging gives an error status that carries none.
std::string_view default_error_code_for_status(unsigned status);

}  // namespace corvexa::api
