#pragma once
// Two operator switches that show what the chat-completions driver sends:
// RADUR_OSTREL_DUMP_REQUEST writes every outgoing body to a file in a
// private folder under the home directory, RADUR_OSTREL_HTTP_TRACE logs one line per request and
// per response head. Neither changes what is sent nor fails a call. Any
// thread.

#include <filesystem>
#include <string_view>

#include "core/json.h"

namespace corvexa::llm::openai {

// Whether RADUR_OSTREL_DUMP_REQUEST is present (any value, empty included);
// read anew on every call.
bool request_dump_enabled();

// The folder under the home directory that request dumps go to.
inline constexpr std::string_view kRequestDumpFolder = "request-dumps";

// Writes `body` pretty-printed to "radur-ostrel-request-<ms>.json" in the
// kRequestDumpFolder of the home directory and logs the outcome at warning
// level. The dump holds whole conversations: the folder is private to the
// user (0700, refused when it is a link or open to others) and the file is
// created 0600; a link planted under the file's name is replaced, never
// followed.
void dump_outbound_body(const Json& body);

// dump_outbound_body into `folder` (created when missing) instead of the home
// directory's dump folder.
void dump_outbound_body_in(const std::filesystem::path& folder, const Json& body);

// Whether RADUR_OSTREL_HTTP_TRACE is "1", "true", "yes" or "on" (trimmed, any
// case); read once and kept for the life of the process.
bool http_trace_enabled();

}  // namespace corvexa::llm::openai
