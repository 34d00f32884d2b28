/*
 * Gives media tools their file access and argument checks. Both file functions open through
 * open_for_read and then measure the open descriptor, so the size belongs to the very file that
 * was opened and not to whatever the path names a moment later. The remaining functions touch no
 * files: they map extensions, turn JSON numbers into a time window and build name suffixes.
 * Failures come back as ToolError values, while a lookup without a match gives an empty optional.
 */
#include "runtime/tools/media/media_files.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <utility>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "core/fs.h"
#include "core/uuid.h"
#include "runtime/tools/workspace/workspace_paths.h"

namespace corvexa::runtime::tools::media {
namespace {

// Entries must be lower case and carry no dot, because validate_ext lowers its argument and then
// compares whole strings. The array size is spelled out, so it changes along with the list.
constexpr std::array<std::string_view, 19> kMediaExtensions = {"png", "jpg", "jpeg", "gif", "webp", "bmp", "svg",
                                                               "mp4", "mov", "mkv",  "avi", "mp3",  "wav", "ogg",
                                                               "oga", "flac", "m4a", "webm", "pdf"};

// Changes only the bytes A to Z, independent of locale; bytes of a multi-byte character pass
// through untouched.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return out;
}

std::expected<core::UniqueFd, ToolError> open_for_read(const std::filesystem::path& path,
                                                       const std::optional<std::filesystem::path>& workspace_root,
                                                       std::span<const std::filesystem::path> extra_roots) {
  // O_NONBLOCK: opening a FIFO would otherwise wait for a writer.
  auto fd = workspace::open_confined(path, workspace_root, extra_roots, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  // An open failure is worded like a failed stat, so callers see the same prefix from this step
  // and from size_of.
  if (!fd) return std::unexpected(ToolError::upstream_msg("Failed to stat file: " + fd.error()));
  return std::move(*fd);
}

// Works on the descriptor and leaves it open; the caller keeps ownership and can still read from
// it.
std::expected<std::uint64_t, ToolError> size_of(const core::UniqueFd& fd) {
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    return std::unexpected(ToolError::upstream_msg("Failed to stat file: " + std::error_code(errno, std::generic_category()).message()));
  }
  return static_cast<std::uint64_t>(st.st_size);
}

// A present window key as seconds.
std::expected<std::optional<double>, ToolError> seconds_at(const Json& input, std::string_view key) {
  const auto it = input.find(key);
  if (it == input.end() || it->is_null()) return std::nullopt;
  // Numeric text such as "30" is refused, not converted.
  if (!it->is_number()) return std::unexpected(ToolError::invalid_parameter(key, "must be a number of seconds"));
  const double value = it->get<double>();
  // Zero passes here because it is a valid start; parse_window rejects it for the length alone.
  if (!std::isfinite(value) || value < 0) {
    return std::unexpected(ToolError::invalid_parameter(
        key, "must be a non-negative, finite number of seconds, got " + it->dump()));
  }
  return value;
}

}  // namespace

std::expected<std::uint64_t, ToolError> confined_file_size(const std::filesystem::path& path,
                                                           const std::optional<std::filesystem::path>& workspace_root,
                                                           std::span<const std::filesystem::path> extra_roots) {
  auto fd = open_for_read(path, workspace_root, extra_roots);
  if (!fd) return std::unexpected(std::move(fd.error()));
  return size_of(*fd);
}

std::expected<std::string, ToolError> read_with_size_limit(const std::filesystem::path& path, std::uint64_t limit,
                                                           const std::optional<std::filesystem::path>& workspace_root,
                                                           std::span<const std::filesystem::path> extra_roots) {
  auto fd = open_for_read(path, workspace_root, extra_roots);
  if (!fd) return std::unexpected(std::move(fd.error()));
  auto size = size_of(*fd);
  if (!size) return std::unexpected(std::move(size.error()));
  // A file of exactly limit bytes is accepted.
  if (*size > limit) {
    return std::unexpected(ToolError::upstream_msg("File too large: " + std::to_string(*size) +
                                                   " bytes (limit: " + std::to_string(limit) + " bytes)"));
  }
  // Reads from the descriptor that was just measured. The limit is passed along again because the
  // size was only a snapshot and a file can grow before the read.
  auto bytes = core::read_regular_file(*fd, path, static_cast<std::size_t>(limit), {});
  if (!bytes) return std::unexpected(ToolError::upstream_msg("Failed to read file: " + bytes.error().display()));
  return std::move(*bytes);
}

std::expected<void, ToolError> validate_ext(std::string_view ext) {
  const std::string lower = ascii_lower(ext);
  if (std::ranges::find(kMediaExtensions, lower) != kMediaExtensions.end()) return {};
  // The message quotes the extension as the caller wrote it, not the lowered form.
  return std::unexpected(
      ToolError::invalid_parameter("path", "File extension '." + std::string(ext) + "' not in allowed set"));
}

// The comparison is case-sensitive, so "MP4" finds nothing; lower_extension yields the form
// expected here. "webm" is absent from this table and resolves only through audio_mime_from_ext.
std::optional<std::string_view> video_mime_from_ext(std::string_view ext) {
  if (ext == "mp4") return "video/mp4";
  if (ext == "mov") return "video/quicktime";
  if (ext == "mkv") return "video/x-matroska";
  if (ext == "avi") return "video/x-msvideo";
  return std::nullopt;
}

std::optional<std::string_view> audio_mime_from_ext(std::string_view ext) {
  if (ext == "mp3") return "audio/mpeg";
  if (ext == "wav") return "audio/wav";
  if (ext == "ogg") return "audio/ogg";
  if (ext == "oga") return "audio/oga";
  if (ext == "m4a") return "audio/mp4";
  if (ext == "flac") return "audio/flac";
  if (ext == "webm") return "audio/webm";
  return std::nullopt;
}

// An empty optional is a success meaning that no window was asked for, distinct from an error.
// Input that is not an object is treated the same way.
std::expected<std::optional<TimeWindow>, ToolError> parse_window(const Json& input) {
  if (!input.is_object()) return std::nullopt;
  auto start = seconds_at(input, "start_sec");
  if (!start) return std::unexpected(std::move(start.error()));
  auto max = seconds_at(input, "max_secs");
  if (!max) return std::unexpected(std::move(max.error()));
  if (!*start && !*max) return std::nullopt;
  // One key is enough, and the other takes its default: start_sec 30 alone gives {30, 600},
  // max_secs 45 alone gives {0, 45}.
  TimeWindow window{start->value_or(0.0), max->value_or(kDefaultWindowSecs)};
  // Only an explicit zero gets here, as negative values were refused by seconds_at and the default
  // is 600.
  if (window.max_secs == 0) {
    return std::unexpected(ToolError::invalid_parameter(
        "max_secs", "must be greater than zero \u2014 a zero-length window transcribes nothing"));
  }
  return window;
}

std::string lower_extension(const std::filesystem::path& path) {
  // Only the last extension counts: "a.tar.gz" gives "gz". A dot file such as ".profile" has none,
  // and a name ending in a dot yields "." and so ends up empty.
  std::string ext = path.extension().string();
  if (!ext.empty() && ext.front() == '.') ext.erase(0, 1);
  return ascii_lower(ext);
}

std::string unique_timestamp_suffix() {
  const auto now = std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now());
  // Whole seconds are split off so that %S prints no fraction; the remainder lies between 0 and
  // 999 and is padded to three digits, 7 becoming "007".
  const auto seconds = std::chrono::floor<std::chrono::seconds>(now);
  const auto millis = (now - seconds).count();
  return fmt::format("{:%Y%m%d_%H%M%S}.{:03}_{}", seconds, millis, core::Uuid::new_v4().to_string().substr(0, 8));
}

}  // namespace corvexa::runtime::tools::media
