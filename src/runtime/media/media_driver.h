#pragma once

// The contract every media generation provider is reached through. A driver
// is bound to one provider id and one base URL (fixed at creation; its key is
// read from the environment on every call, so a key exported later is seen
// without re-creating it). Operations a driver does not offer keep the
// default body, which fails with NotSupported naming the operation and never
// touches the network.
//
// Threading: drivers are shared between the routes and the tools and may be
// called from several threads at once. The operations block on the network:
// call them from a worker thread, never from an I/O thread.

#include <chrono>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "core/http/http_client.h"
#include "core/json.h"
#include "runtime/media/media_records.h"

namespace corvexa::runtime::media {

class MediaDriver {
 public:
  virtual ~MediaDriver() = default;

  virtual std::vector<MediaCapability> capabilities() const = 0;
  // Whether the driver's credential can be found now; no network request.
  virtual bool is_configured() const = 0;
  virtual std::string_view provider_name() const = 0;

  virtual std::expected<MediaImageResult, MediaError> generate_image(const MediaImageRequest& request) const;
  virtual std::expected<MediaTtsResult, MediaError> synthesize_speech(const MediaTtsRequest& request) const;
  virtual std::expected<MediaTaskStatus, MediaError> poll_video(std::string_view task_id) const;
  virtual std::expected<MediaVideoResult, MediaError> get_video_result(std::string_view task_id) const;
  virtual std::expected<MediaTtsResult, MediaError> generate_music(const MediaMusicRequest& request) const;

  bool offers(MediaCapability capability) const;
};

// The most of an upstream error body an Api error carries, in bytes.
inline constexpr std::size_t kMaxUpstreamErrorBytes = 500;

// What the HTTP drivers share: the request through the proxied client with a
// deadline `timeout` from now, a transport failure as Http, a status outside
// 2xx as Api with the body cut to kMaxUpstreamErrorBytes at a character
// boundary. `max_body_bytes` bounds what a success may bring; a longer
// body fails with Other `too_large` when that is given (else as Http).
std::expected<core::http::Response, MediaError> send_media_request(core::http::Request request,
                                                                  std::chrono::seconds timeout,
                                                                  std::size_t max_body_bytes,
                                                                  std::string_view too_large = {});

// The body of a 2xx JSON answer; Http "Failed to parse response: ..." when
// it does not parse.
std::expected<Json, MediaError> parse_media_json(std::string_view body);

}  // namespace corvexa::runtime::media
