#pragma once

// Per-request guards: the language of error texts, the request-body limits
// and the JSON nesting-depth guard. Stateless.

#include <cstddef>
#include <optional>
#include <string_view>

#include "api/middleware/pipeline.h"

namespace corvexa::api {

// The deepest a JSON request body may nest (the whole document is depth 0).
inline constexpr std::size_t kMaxJsonDepth = 32;
// The most of a JSON body the depth guard reads.
inline constexpr std::size_t kJsonDepthGuardMaxBytes = 8388608;
// The agent-to-agent routes' and the channel webhooks' own body limit.
inline constexpr std::size_t kA2aBodyLimit = 1048576;
// The inbound hooks' body limit when `webhook_triggers` does not set one.
inline constexpr std::size_t kDefaultHookPayloadBytes = 65536;

// "ru" or "en" from an Accept-Language value (weights honoured, ties kept in
// order, a tag that is English only by region or by fallback passed over).
std::string_view choose_language(std::optional<std::string_view> accept_language);

// Sets the request language and answers "content-language".
Middleware accept_language_layer();

// The 413 "length limit exceeded" answer when the request's body is, or is
// declared to be, larger than `limit`; nothing otherwise.
std::optional<HttpResponse> body_limit_refusal(const HttpRequest& request, std::size_t limit);

// The deepest value of a syntactically valid JSON text (0 for a scalar
// document), or nothing when the text is not JSON. Iterative: any nesting is
// measured without recursion.
std::optional<std::size_t> json_depth(std::string_view text);

// The depth guard's answer for a request whose JSON body nests deeper than
// kMaxJsonDepth (400 "validation_error"); nothing for any other request.
std::optional<HttpResponse> json_depth_refusal(const HttpRequest& request);

}  // namespace corvexa::api
