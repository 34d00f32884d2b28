#pragma once

// Response compression: gzip or deflate, chosen from the request's
// Accept-Encoding. A response is left as it is when it is shorter than
// kMinCompressBytes, already encoded, or of a type that gains nothing or must
// stream (images other than SVG, gRPC, Server-Sent Events). Stateless.

#include <cstddef>
#include <optional>
#include <string_view>

#include "api/middleware/pipeline.h"

namespace corvexa::api {

inline constexpr std::size_t kMinCompressBytes = 32;

// "gzip" or "deflate" by the client's weights (ties: gzip first), or nothing.
std::optional<std::string_view> choose_encoding(std::optional<std::string_view> accept_encoding);

// Whether a response of this type may be compressed.
bool compressible_type(std::string_view content_type);

Middleware compression_layer();

}  // namespace corvexa::api
