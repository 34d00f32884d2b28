/*
 * Refuses malformed video requests, takes a general media driver to its video submission role, and
 * names a video's container from its first bytes. The submission step here does not run the
 * request checks itself; it hands the request on unchanged.
 */
#include "runtime/media/video_generation.h"

#include <fmt/format.h>

#include "runtime/media/media_driver.h"

namespace corvexa::runtime::media {

std::optional<std::string> MediaVideoRequest::validate() const {
  if (prompt.empty() && !image_url) return "Video generation requires a prompt or reference image";
  // The limit counts bytes: 1,001 two-byte characters make 2,002 and are refused.
  if (prompt.size() > kMaxVideoPromptBytes) {
    return fmt::format("Prompt too long: {} chars (max {})", prompt.size(), kMaxVideoPromptBytes);
  }
  // An unset duration passes; 1 and 60 pass, 0 and 61 do not.
  if (duration_secs && (*duration_secs < kMinVideoSeconds || *duration_secs > kMaxVideoSeconds)) {
    return fmt::format("Invalid duration {}s. Must be {}-{}", *duration_secs, kMinVideoSeconds, kMaxVideoSeconds);
  }
  return std::nullopt;
}

std::expected<MediaVideoSubmitResult, MediaError> submit_video(const MediaDriver& driver,
                                                               const MediaVideoRequest& request) {
  // The role is found from the driver's run-time type, so a video driver must also derive publicly
  // from VideoSubmission.
  const auto* submission = dynamic_cast<const VideoSubmission*>(&driver);
  if (submission == nullptr) return std::unexpected(MediaError::not_supported("video generation"));
  return submission->submit_video(request);
}

std::pair<std::string_view, std::string_view> sniff_video_container(std::string_view bytes) {
  if (bytes.size() >= 12 && bytes.substr(4, 4) == "ftyp") return {"video/mp4", "mp4"};
  if (bytes.starts_with("\x1A\x45\xDF\xA3")) return {"video/webm", "webm"};
  // RIFF also wraps other formats such as WAV, so the form name at byte 8 decides. The length test
  // comes first because substr throws when its start lies past the end.
  if (bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "AVI ") {
    return {"video/x-msvideo", "avi"};
  }
  return {"video/mp4", "mp4"};
}

}  // namespace corvexa::runtime::media
