#pragma once

// The media generation tools: "image_generate", "text_to_speech",
// "video_generate" with "video_status", and "music_generate". Each
// asks a media generation driver of the kernel's cache (the one the caller
// names, else the one configured for the capability), writes what comes back under the
// workspace's "output" folder (images also into the shared upload store the
// API serves), and answers a JSON report with two-space indentation.
// "text_to_speech" can hand its audio to `ffmpeg` for OGG Opus, the form
// chat channels deliver as a voice note.
// Threading: the calling thread; blocks on the provider and on `ffmpeg`.

#include <chrono>
#include <filesystem>
#include <optional>
#include <stop_token>

#include "core/json.h"
#include "runtime/handle/media_access.h"
#include "runtime/tools/tool_error.h"

namespace corvexa::runtime::tools::media {

// What one call is lent.
struct GenerationCall {
  handle::MediaGeneration media;  // no drivers: the tools answer unavailable
  std::optional<std::filesystem::path> workspace_root;
  std::filesystem::path upload_dir;  // the shared upload store (images)
  // The call's own end, which also ends an `ffmpeg` conversion.
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
  std::stop_token stop;
};

// The most of `ffmpeg`'s error output kept, and the lines of it quoted.
inline constexpr std::size_t kMaxFfmpegStderrBytes = 64 * 1024;
inline constexpr std::size_t kFfmpegStderrLines = 5;

ToolOutcome tool_image_generate(const Json& input, const GenerationCall& call);
ToolOutcome tool_text_to_speech(const Json& input, const GenerationCall& call);
// Submits a video task and answers its id at once; the provider makes it.
ToolOutcome tool_video_generate(const Json& input, const GenerationCall& call);
// Asks once how a video task stands; a finished one's video, when the
// provider hands its bytes over, is saved under the workspace's "output".
ToolOutcome tool_video_status(const Json& input, const GenerationCall& call);
// Makes music in one call, saved under "output" (inline base64 without a
// workspace).
ToolOutcome tool_music_generate(const Json& input, const GenerationCall& call);

}  // namespace corvexa::runtime::tools::media
