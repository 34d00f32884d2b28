#pragma once
// Two operator switches that show what the chat-completions driver sends:
// RADUR_OSTREL_DUMP_REQUEST writes every outgoing body to a file in the
// temporary directory, RADUR_OSTREL_HTTP_TRACE logs one line per request and
// per response head. Neither changes what is sent nor fails a call. Any
// thread.

#include "core/json.h"

namespace corvexa::llm {

// Whether RADUR_OSTREL_DUMP_REQUEST is present (any value, empty included);
// read anew on every call.
bool request_dump_enabled();

// Writes `body` pretty-printed to "radur-ostrel-request-<ms>.json" in the
// temporary directory and logs the outcome at warning level.
void dump_outbound_body(const Json& body);

// Whether RADUR_OSTREL_HTTP_TRACE is "1", "true", "yes" or "on" (trimmed, any
// case); read once and kept for the life of the process.
bool http_trace_enabled();

}  // namespace corvexa::llm
