#pragma once

// The rules every knowledge base name and document filename must pass: the
// naming rule (one ordinary path component in any script, without control or
// invisible characters, surrounding dots or white space, or a Windows device
// name) and the screen for names that read as instructions. Every name in a
// base is shown to the agents that hold it, which is why both exist.
// Pure functions, safe from any thread.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "api/http/message.h"

namespace corvexa::api::routes::knowledge {

inline constexpr std::size_t kMaxBaseNameChars = 64;
inline constexpr std::size_t kMaxDocumentNameChars = 128;

// Whether `name` passes the naming rule with at most `max_chars` Unicode
// scalar values. Text that is not valid UTF-8 never passes.
bool is_safe_name(std::string_view name, std::size_t max_chars);

// Nothing when the injection scanner finds nothing or only advisory signals
// (then one warn event is logged); otherwise 400 {"error": text} naming the
// blocking signals. `kind` is "knowledge base name" or "document filename".
std::optional<HttpResponse> reject_if_injection(std::string_view kind, std::string_view name);

}  // namespace corvexa::api::routes::knowledge
