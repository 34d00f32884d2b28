#pragma once

// The MiniMax media driver: images, speech, music and video (a task that is
// submitted, polled and then fetched as a download link). MiniMax answers
// most failures inside a 200 reply ("base_resp"), and speech and music come
// back as hexadecimal text inside the JSON, decoded here to bytes.
//
// Threading: immutable after construction; any number of calls may run at
// once. Every call reads its key from the environment and blocks on the
// network.

#include <cstddef>
#include <string>
#include <string_view>

#include "runtime/media/media_driver.h"
#include "runtime/media/video_generation.h"

namespace corvexa::runtime::media {

// The international API's root, and the domain of the mainland-China
// service, whose keys are tried first on its URLs.
inline constexpr std::string_view kMiniMaxMediaBaseUrl = "https://api.minimax.io/v1";
inline constexpr std::string_view kMiniMaxChinaDomain = "minimaxi.com";
// The most decoded audio a speech or music reply may carry, and the
// longest base64 image text kept.
inline constexpr std::size_t kMiniMaxMaxAudioBytes = 50 * 1024 * 1024;
inline constexpr std::size_t kMiniMaxMaxImageBase64Bytes = 10 * 1024 * 1024;

class MiniMaxMediaDriver final : public MediaDriver, public VideoSubmission {
 public:
  // `base_url` without its trailing "/"s (the international root when
  // empty).
  explicit MiniMaxMediaDriver(std::string_view base_url = {});

  std::vector<MediaCapability> capabilities() const override;
  bool is_configured() const override;
  std::string_view provider_name() const override { return "minimax"; }
  std::expected<MediaImageResult, MediaError> generate_image(const MediaImageRequest& request) const override;
  std::expected<MediaTtsResult, MediaError> synthesize_speech(const MediaTtsRequest& request) const override;
  std::expected<MediaVideoSubmitResult, MediaError> submit_video(const MediaVideoRequest& request) const override;
  std::expected<MediaTaskStatus, MediaError> poll_video(std::string_view task_id) const override;
  std::expected<MediaVideoResult, MediaError> get_video_result(std::string_view task_id) const override;
  std::expected<MediaTtsResult, MediaError> generate_music(const MediaMusicRequest& request) const override;

  const std::string& base_url() const { return base_url_; }
  bool china_region() const { return china_region_; }

 private:
  std::expected<std::string, MediaError> api_key() const;

  std::string base_url_;
  bool china_region_ = false;
};

// MiniMax's in-band status: an error for a "base_resp" whose integer
// "status_code" is not 0, else none.
std::optional<MediaError> minimax_base_resp_error(const Json& reply);

// Hexadecimal text (two digits a byte, either case) as bytes, or the
// decoder's description ("Odd number of digits", "Invalid character 'G' at
// position 1").
std::expected<std::string, std::string> decode_hex_text(std::string_view text);

}  // namespace corvexa::runtime::media
