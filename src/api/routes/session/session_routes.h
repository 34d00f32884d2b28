#pragma once

// The per-agent session routes of the dashboard: the history view of one
// session (GET "/agents/{id}/session"), its context-window report (GET
// "/agents/{id}/session/context"), the session list and creation (GET and
// POST "/agents/{id}/sessions") and the two wipes (POST
// "/agents/{id}/session/reset" and ".../reboot"). Plain functions over the
// application state; callable from any thread.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "api/http/message.h"
#include "api/routes/handler_table.h"
#include "api/server/app_state.h"
#include "core/json.h"
#include "memory/session/session.h"

namespace corvexa::api::routes::session {

// A tool result shown in the history is cut to at most this many bytes.
inline constexpr std::size_t kHistoryToolResultMaxBytes = 102400;

// Writes the image of a history message into `upload_dir` under an id
// derived from the session, media type and bytes, registers it as an upload
// and answers {"file_id", "filename"}; none when any step fails (logged).
using HistoryImageWriter =
    std::function<std::optional<Json>(std::string_view media_type, std::string_view base64_data)>;

// The dashboard entries of the messages [first, end) of `session`: tool
// results attached to their calls, silent replies and result-only messages
// left out, images handed to `write_image`.
Json build_session_messages(const memory::Session& session, std::size_t first, std::size_t end,
                            const HistoryImageWriter& write_image);

// The content-derived id of an image of `session`: SHA-256 over the session
// id's 16 bytes, 0, the media type, 0 and the bytes, cut to 16 bytes and
// marked as a UUID of version 8.
std::string history_image_file_id(const types::SessionId& session, std::string_view media_type,
                                  std::string_view bytes);

// The image writer of the history view over the upload folder `dir`.
std::optional<Json> materialize_history_image(const std::filesystem::path& dir, const types::SessionId& session,
                                              std::string_view media_type, std::string_view base64_data);

HttpResponse get_radur_session(const AppState& state, const HttpRequest& request);
// The shadowed (compacted) prefix of the same session: messages 0 up to its
// compaction cursor, the cursor clamped to the history.
HttpResponse get_radur_session_shadowed(const AppState& state, const HttpRequest& request);
HttpResponse get_radur_session_context(const AppState& state, const HttpRequest& request);
HttpResponse list_radur_sessions(const AppState& state, const HttpRequest& request);
HttpResponse create_radur_session(const AppState& state, const HttpRequest& request);
HttpResponse reset_session(const AppState& state, const HttpRequest& request);
HttpResponse reboot_session(const AppState& state, const HttpRequest& request);

void register_session_routes(HandlerTable& table, const std::shared_ptr<AppState>& state);

}  // namespace corvexa::api::routes::session
