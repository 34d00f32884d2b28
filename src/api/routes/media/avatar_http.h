#pragma once

// Serving a stored avatar image: the type is sniffed from the stored bytes,
// the entity tag is their SHA-256, browsers must revalidate and may not guess
// the type. Shared by the user and the agent avatar routes.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "api/http/message.h"

namespace corvexa::api::routes::media {

// The largest avatar stored, checked on the received body.
inline constexpr std::size_t kMaxAvatarBytes = 2 * 1024 * 1024;

// The refusal of a body that is no accepted image; SVG is named because it is
// the type people expect to work.
inline constexpr std::string_view kAvatarNotAnImage =
    "An avatar must be a PNG, JPEG, GIF or WebP image. SVG is not accepted: it is a document that can carry script, "
    "and this daemon serves avatars back to a browser.";

// "An avatar may be at most 2097152 bytes; this one is <size>."
std::string avatar_too_large_text(std::size_t size);

// True when one comma-separated tag of an If-None-Match value is `etag`
// exactly; a value with bytes outside visible ASCII, "*" and weak tags never
// match.
bool etag_matches(std::string_view header, std::string_view etag);

// 200 with the image at `path`, or 304 when the request's If-None-Match
// names its tag; none when there is no file, it cannot be read or it is not
// a PNG, JPEG, GIF or WebP image (the caller's 404).
std::optional<HttpResponse> serve_avatar_file(const HttpRequest& request,
                                              const std::optional<std::filesystem::path>& path);

}  // namespace corvexa::api::routes::media
