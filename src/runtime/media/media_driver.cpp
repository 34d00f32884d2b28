/*
 * Supplies the fallback behaviour of the media driver interface and the HTTP steps that concrete
 * drivers share. Each generation operation here refuses at once with NotSupported, so a driver
 * overrides just those it can serve and lists them in capabilities(), which offers() searches. A
 * driver using the shared steps sends through send_media_request, which turns transport failures
 * and non-2xx statuses into MediaError, and then gives the body to parse_media_json.
 */
#include "runtime/media/media_driver.h"

#include <algorithm>

#include "core/http/proxied_client.h"
#include "core/serde/json_value.h"
#include "core/text_cut.h"

namespace corvexa::runtime::media {

std::expected<MediaImageResult, MediaError> MediaDriver::generate_image(const MediaImageRequest&) const {
  return std::unexpected(MediaError::not_supported("image generation"));
}

std::expected<MediaTtsResult, MediaError> MediaDriver::synthesize_speech(const MediaTtsRequest&) const {
  return std::unexpected(MediaError::not_supported("text-to-speech"));
}

std::expected<MediaTaskStatus, MediaError> MediaDriver::poll_video(std::string_view) const {
  return std::unexpected(MediaError::not_supported("video generation"));
}

std::expected<MediaVideoResult, MediaError> MediaDriver::get_video_result(std::string_view) const {
  return std::unexpected(MediaError::not_supported("video generation"));
}

std::expected<MediaTtsResult, MediaError> MediaDriver::generate_music(const MediaMusicRequest&) const {
  return std::unexpected(MediaError::not_supported("music generation"));
}

bool MediaDriver::offers(MediaCapability capability) const {
  // Held in a local because capabilities() returns a new vector on each call, and begin and end
  // must come from the same one.
  const auto offered = capabilities();
  return std::find(offered.begin(), offered.end(), capability) != offered.end();
}

std::expected<core::http::Response, MediaError> send_media_request(core::http::Request request,
                                                                  std::chrono::seconds timeout,
                                                                  std::size_t max_body_bytes,
                                                                  std::string_view too_large) {
  // The timeout becomes a fixed point on the clock here, so time the caller spent building the
  // request does not count against it.
  request.deadline = core::http::Clock::now() + timeout;
  request.max_body_bytes = max_body_bytes;
  auto response = core::http::proxied_client()->send(request);
  if (!response) {
    if (response.error().kind == core::http::HttpErrorKind::TooLarge && !too_large.empty()) {
      return std::unexpected(MediaError::other(std::string(too_large)));
    }
    return std::unexpected(MediaError::http(response.error().display()));
  }
  if (!response->is_success()) {
    return std::unexpected(MediaError::api(static_cast<std::uint16_t>(response->status),
                                           std::string(core::prefix_bytes(response->body, kMaxUpstreamErrorBytes))));
  }
  return std::move(*response);
}

std::expected<Json, MediaError> parse_media_json(std::string_view body) {
  auto json = core::serde::parse_json_value(body);
  // The MiniMax driver's get_video_result strips exactly this lead before adding its own, so the
  // two texts have to change together.
  if (!json) return std::unexpected(MediaError::http("Failed to parse response: " + json.error().display()));
  return std::move(*json);
}

}  // namespace corvexa::runtime::media
