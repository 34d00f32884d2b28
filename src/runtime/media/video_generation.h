#pragma once

// Video generation beside the media driver contract: the request a caller
// submits, the task a provider answers with, and the submission step itself.
// Polling a task and fetching its result are operations of every driver
// (media_driver.h); submission is the role a video driver adds
// (VideoSubmission), so a driver without it answers NotSupported "video
// generation" as the contract's other video operations do. Also the
// container sniffing that names a downloaded video's file.
//
// Threading: the records are values; a driver's submit_video may be called
// from several threads at once and blocks on the network.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/serde/describe.h"
#include "runtime/media/media_records.h"

namespace corvexa::runtime::media {

class MediaDriver;

// The longest video prompt, in bytes, and the allowed length in seconds.
inline constexpr std::size_t kMaxVideoPromptBytes = 2000;
inline constexpr std::uint32_t kMinVideoSeconds = 1;
inline constexpr std::uint32_t kMaxVideoSeconds = 60;

struct MediaVideoRequest {
  std::string prompt;
  std::optional<std::string> provider;
  std::optional<std::string> model;
  std::optional<std::uint32_t> duration_secs;
  std::optional<std::string> resolution;
  std::optional<std::string> image_url;  // a reference image's address
  std::optional<bool> optimize_prompt;

  // None, or the refusal text. An empty prompt passes when a reference
  // image is given.
  std::optional<std::string> validate() const;
};

constexpr auto serde_describe(serde::Tag<MediaVideoRequest>) {
  using serde::field;
  using R = MediaVideoRequest;
  return serde::record<R>("MediaVideoRequest", field("prompt", &R::prompt), field("provider", &R::provider),
                          field("model", &R::model), field("duration_secs", &R::duration_secs),
                          field("resolution", &R::resolution), field("image_url", &R::image_url),
                          field("optimize_prompt", &R::optimize_prompt));
}

// A submitted video task: the id to poll and the provider that holds it.
struct MediaVideoSubmitResult {
  std::string task_id;
  std::string provider;
};

// What a driver that makes videos offers beside the contract.
class VideoSubmission {
 public:
  virtual ~VideoSubmission() = default;
  // Validates `request` again and hands it to the provider; answers the
  // task to poll.
  virtual std::expected<MediaVideoSubmitResult, MediaError> submit_video(const MediaVideoRequest& request) const = 0;
};

// `driver`'s submission, or NotSupported "video generation" when it makes
// no videos (no request leaves the process then).
std::expected<MediaVideoSubmitResult, MediaError> submit_video(const MediaDriver& driver,
                                                               const MediaVideoRequest& request);

// The MIME type and file extension of a video from its first bytes: MP4
// ("ftyp" at byte 4), WebM/Matroska (the EBML header) or AVI (RIFF "AVI "),
// and MP4 for anything else, including too few bytes.
std::pair<std::string_view, std::string_view> sniff_video_container(std::string_view bytes);

}  // namespace corvexa::runtime::media
