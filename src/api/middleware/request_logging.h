#pragma once

// Request logging: a fresh request id per request ("x-request-id" on every
// answer; a client's own id is ignored), one "API request" log event whose
// level follows the status and method, the two HTTP metrics, and the
// completion of every JSON error body with the request id and a machine code.
// Stateless; safe on all server threads.

#include <chrono>
#include <string>
#include <string_view>

#include "api/middleware/pipeline.h"

namespace corvexa::api {

inline constexpr std::string_view kRequestsTotal = "corvexa_http_requests_total";
inline constexpr std::string_view kRequestDuration = "corvexa_http_request_duration_seconds";
inline constexpr std::string_view kUnmatchedRoute = "<unmatched>";
// The most of an error body the normalisation reads.
inline constexpr std::size_t kMaxErrorBodyBytes = 262144;

Middleware request_logging_layer();

// The method label of the metrics: the standard method names as they are,
// every other text as "OTHER", so that a client cannot grow the label set.
std::string_view method_label(std::string_view method);

// Replaces raw identifiers in a route label by "{id}": a UUID or a run of 8
// to 64 hexadecimal digits directly after an ordinary segment.
std::string normalize_path_label(std::string_view label);

// Records both HTTP metrics for one request.
void record_http_request(std::string_view route_label, std::string_view method, unsigned status,
                         std::chrono::nanoseconds elapsed);

// Adds "request_id" and "code" (and "type") to a JSON error body that has an
// "error" member and lacks them, at the top level and inside an "error"
// object; never overwrites a member. A body that is not JSON, not an object
// or has no "error" is left as it is; one over kMaxErrorBodyBytes is emptied.
void normalize_json_error_body(HttpResponse& response, std::string_view request_id);

}  // namespace corvexa::api
