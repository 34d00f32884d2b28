#pragma once

// The two routes that send one user message to one agent: POST
// "/agents/{id}/message" waits for the turn and answers the whole reply;
// POST "/agents/{id}/message/stream" answers the turn as Server-Sent Events
// while it runs. Both resolve the message's attachments from the upload store
// into the session first.

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "api/http/message.h"
#include "api/routes/handler_table.h"
#include "api/server/app_state.h"

namespace corvexa::api::routes::session {

// A message passes when it is at most this long, in bytes and in characters.
inline constexpr std::size_t kMaxMessageBytes = 262'144;
inline constexpr std::size_t kMaxMessageChars = 100'000;
// A stream that has been quiet this long writes a keep-alive comment.
inline constexpr std::chrono::seconds kSseKeepAlive{15};

bool check_message_size(std::string_view message);

// The content of every "<think>"…"</think>" block, trimmed, empty ones
// dropped, joined by two line feeds; nothing when there is none.
std::optional<std::string> extract_think_content(std::string_view text);
// `text` without its "<think>"…"</think>" blocks (an unclosed "<think>"
// removes the rest).
std::string strip_think_tags(std::string_view text);

HttpResponse send_message(const AppState& state, HttpRequest& request);
HttpResponse send_message_stream(const AppState& state, HttpRequest& request);

void register_message_routes(HandlerTable& table, const std::shared_ptr<AppState>& state);

}  // namespace corvexa::api::routes::session
