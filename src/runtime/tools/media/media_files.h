#pragma once

// Small helpers of the media tools: a confined file read under a byte limit,
// the allow list of media extensions, the MIME types of audio and video
// extensions, the optional time window of a transcription call, and the
// suffix of generated file names.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/json.h"
#include "runtime/tools/tool_error.h"

namespace corvexa::runtime::tools::media {

inline constexpr std::uint64_t kMaxImageFileBytes = 10ULL * 1024 * 1024;
inline constexpr std::uint64_t kMaxAudioFileBytes = 20ULL * 1024 * 1024;
inline constexpr std::uint64_t kMaxVideoFileBytes = 50ULL * 1024 * 1024;
inline constexpr double kDefaultWindowSecs = 600.0;

// The whole file at the resolved `path`, opened beneath the root it lies in;
// refused by its size before anything is read.
std::expected<std::string, ToolError> read_with_size_limit(const std::filesystem::path& path, std::uint64_t limit,
                                                           const std::optional<std::filesystem::path>& workspace_root,
                                                           std::span<const std::filesystem::path> extra_roots);
// The size of the file at the resolved `path`, opened the same way.
std::expected<std::uint64_t, ToolError> confined_file_size(const std::filesystem::path& path,
                                                           const std::optional<std::filesystem::path>& workspace_root,
                                                           std::span<const std::filesystem::path> extra_roots);

// Success for one of the 19 media extensions (any case), else the refusal on
// "path".
std::expected<void, ToolError> validate_ext(std::string_view ext);
// The MIME type of a lower-case video or audio extension; none otherwise.
std::optional<std::string_view> video_mime_from_ext(std::string_view ext);
std::optional<std::string_view> audio_mime_from_ext(std::string_view ext);

struct TimeWindow {
  double start_sec = 0;
  double max_secs = kDefaultWindowSecs;
};
// The window of "start_sec" and "max_secs" (null counts as absent); none
// when both are absent.
std::expected<std::optional<TimeWindow>, ToolError> parse_window(const Json& input);

// The lower-cased extension of `path` without its dot; empty without one.
std::string lower_extension(const std::filesystem::path& path);

// A suffix for a generated file's name that two calls never share, even in
// the same millisecond: the UTC time as "20250101_093000.123", "_" and the
// first 8 characters of a fresh random UUID.
std::string unique_timestamp_suffix();

}  // namespace corvexa::runtime::tools::media
