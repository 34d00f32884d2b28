/*
 * Turns a stored image file into an HTTP answer by reading it whole, sniffing its type and hashing
 * its bytes, so the tag changes with the content whatever the path, and a match with the request's
 * tags yields a 304 without a body.
 */
#include "api/routes/media/avatar_http.h"

#include <string>

#include <fmt/format.h>

#include "api/routes/media/media_helpers.h"
#include "core/digest.h"
#include "core/fs.h"
#include "core/text.h"

namespace corvexa::api::routes::media {

std::string avatar_too_large_text(std::size_t size) {
  return fmt::format("An avatar may be at most {} bytes; this one is {}.", kMaxAvatarBytes, size);
}

bool etag_matches(std::string_view header, std::string_view etag) {
  if (!is_visible_ascii(header)) return false;
  for (;;) {
    const std::size_t comma = header.find(',');
    if (core::trim_white_space(header.substr(0, comma)) == etag) return true;
    if (comma == std::string_view::npos) return false;
    // Dropping the tested tag and its comma makes the next round start at the following tag: `"a",
    // "b"` is compared as `"a"`, then as `"b"` with the space trimmed.
    header.remove_prefix(comma + 1);
  }
}

std::optional<HttpResponse> serve_avatar_file(const HttpRequest& request,
                                              const std::optional<std::filesystem::path>& path) {
  if (!path) return std::nullopt;
  auto bytes = core::read_file(*path);
  if (!bytes) return std::nullopt;
  const auto type = image_content_type(*bytes);
  if (!type) return std::nullopt;
  const std::string etag = "\"" + core::sha256_hex(*bytes) + "\"";
  HttpResponse out;
  out.headers.set("etag", etag);
  out.headers.set("cache-control", "no-cache");
  // The tag and cache rule are set before this test because the 304 carries them too.
  if (const auto header = request.headers.get("if-none-match"); header && etag_matches(*header, etag)) {
    out.status = 304;
    return out;
  }
  out.headers.set("content-type", type->first);
  out.headers.set("x-content-type-options", "nosniff");
  out.body = std::move(*bytes);
  return out;
}

}  // namespace corvexa::api::routes::media
