#pragma once

// The upload routes: POST "/agents/{id}/upload" stores a file for later
// messages to attach; GET "/uploads/{file_id}" serves a stored file to its
// uploader (and to admins and owners).

#include <memory>
#include <string>
#include <string_view>

#include "api/http/message.h"
#include "api/routes/handler_table.h"
#include "api/server/app_state.h"

namespace corvexa::api::routes::session {

// The file name kept for an upload without a usable "X-Filename".
inline constexpr std::string_view kDefaultUploadName = "upload";

// "inline" for PDFs, images other than SVG, audio and video; otherwise
// "attachment; filename=" and the name in quotes without quotes,
// backslashes and control characters.
std::string content_disposition(std::string_view content_type, std::string_view filename);

HttpResponse upload_file(const AppState& state, HttpRequest& request);
HttpResponse serve_upload(const AppState& state, HttpRequest& request);

void register_upload_routes(HandlerTable& table, const std::shared_ptr<AppState>& state);

}  // namespace corvexa::api::routes::session
