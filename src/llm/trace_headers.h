#pragma once
// The extra HTTP headers of an outgoing model request: the operator's
// configured extra headers and, when enabled, three caller-identity headers
// that let logging gateways and audit proxies tie a request to the agent,
// session and agent-loop step that sent it. Pure apart from logging; any
// thread.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/http/http_client.h"
#include "llm/completion.h"

namespace corvexa::llm {

inline constexpr std::string_view kAgentIdHeader = "x-corvexa-agent-id";
inline constexpr std::string_view kSessionIdHeader = "x-corvexa-session-id";
inline constexpr std::string_view kStepIdHeader = "x-corvexa-step-id";

// The headers to add to a request: each extra header in order (name folded to
// lower case; a name given twice keeps both values), skipping with a warning
// a pair whose name is not an HTTP token or whose value holds a control
// character other than tab; then, when `emit` is on, the three caller-identity
// headers from the request's radur_id, session_id and step_id.
core::http::Headers build_trace_header_map(const std::vector<std::pair<std::string, std::string>>& extra,
                                           const CompletionRequest& request, bool emit);

// Sets `name` to `value`, replacing every value `headers` holds for it; an
// absent or empty value does nothing, and an invalid one is skipped with a
// warning (the request still goes out).
void insert_trace_header(core::http::Headers& headers, std::string_view name,
                         const std::optional<std::string>& value);

// Whether `name` is an HTTP header name (a non-empty token) and `value` an
// HTTP header value (no control character other than horizontal tab).
bool is_header_name(std::string_view name);
bool is_header_value(std::string_view value);

}  // namespace corvexa::llm
