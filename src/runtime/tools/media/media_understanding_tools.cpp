/*
 * Checks a media file named in a tool call, has the media engine describe or transcribe it, and
 * reports the answer as indented JSON. Each tool begins with open_call, which must come first
 * because it proves the engine exists and yields the resolved path the later steps use. File type
 * and size are then checked before the engine is asked. Images are read and passed on as base64,
 * while recordings are passed as a path with their size. A transcript can also be written to a
 * file, in which case the report describes that file instead of carrying the text.
 */
#include "runtime/tools/media/media_understanding_tools.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "core/base64.h"
#include "core/digest.h"
#include "core/fs.h"
#include "core/text_cut.h"
#include "runtime/tools/json_args.h"
#include "runtime/tools/media/media_files.h"
#include "runtime/tools/workspace/workspace_paths.h"

namespace corvexa::runtime::tools::media {
namespace {

namespace fs = std::filesystem;
using runtime::media::MediaType;

// The largest transcript file read back for its report.
constexpr std::size_t kMaxTranscriptFileBytes = 64ULL * 1024 * 1024;

// Turns an errno value into its text; it must be given the value from right after the failed call,
// before another call can change errno.
std::string system_error_text(int code) { return std::error_code(code, std::generic_category()).message(); }

// The opening every tool shares: the media role, the path, and where the
// path resolves.
std::expected<fs::path, ToolError> open_call(const Json& input, handle::MediaAccess* media,
                                             const std::optional<fs::path>& workspace_root,
                                             std::span<const fs::path> extra_roots) {
  // Tested first so that the tools may use the engine afterwards without testing again.
  if (media == nullptr || media->media_engine() == nullptr) return std::unexpected(ToolError::unavailable("Media engine"));
  const auto path = optional_string(input, "path");
  if (!path) return std::unexpected(ToolError::missing_parameter("path"));
  auto resolved = workspace::resolve_file_path_ext(*path, workspace_root, extra_roots);
  // Reported as a bad "path" parameter, not as an engine failure, so the model knows which
  // argument to change.
  if (!resolved) return std::unexpected(ToolError::invalid_parameter("path", std::move(resolved.error())));
  return std::move(*resolved);
}

// Compares exact lower-case words, so "PNG" would find nothing; the caller passes the lowered
// extension. No value means the format is not supported.
std::optional<std::string_view> image_mime_from_ext(std::string_view ext) {
  if (ext == "png") return "image/png";
  if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
  if (ext == "gif") return "image/gif";
  if (ext == "bmp") return "image/bmp";
  if (ext == "webp") return "image/webp";
  if (ext == "svg") return "image/svg+xml";
  return std::nullopt;
}

ToolOutcome pretty(const Json& report) { return report.dump(2); }

// The extension as written, without its dot.
std::string raw_extension(const fs::path& path) {
  // "photo.PNG" gives "PNG" and "notes" gives an empty string. The empty case is returned early
  // because cutting one character off an empty string would throw.
  const std::string ext = path.extension().string();
  return ext.empty() ? ext : ext.substr(1);
}

// The size of the file at `path`, refused above `limit` before anything
// is read.
std::expected<std::uint64_t, ToolError> size_within(const fs::path& path, std::uint64_t limit,
                                                    const std::optional<fs::path>& workspace_root,
                                                    std::span<const fs::path> extra_roots) {
  // A file of exactly `limit` bytes passes. The size is handed back so the caller can put it in
  // the attachment without measuring again.
  auto size = confined_file_size(path, workspace_root, extra_roots);
  if (!size) return std::unexpected(std::move(size.error()));
  if (*size > limit) {
    return std::unexpected(ToolError::upstream_msg("File too large: " + std::to_string(*size) +
                                                   " bytes (limit: " + std::to_string(limit) + " bytes)"));
  }
  return size;
}

// The recording at `path` with the call's own language and prompt hints.
runtime::media::AudioAttachment recording(const Json& input, const fs::path& path, std::string_view mime,
                                          std::uint64_t size) {
  // Holds the path and the size, not the content, so a large recording is not loaded here. Hints
  // that are missing from the input stay unset.
  runtime::media::AudioAttachment audio;
  audio.mime_type = std::string(mime);
  audio.path = path.string();
  audio.size_bytes = size;
  audio.language = optional_string(input, "language");
  audio.prompt = optional_string(input, "prompt");
  return audio;
}

// Writes `transcript` to the confined `target` (appending when `append`,
// after one line feed when the file already holds something) and reports on
// the whole file.
std::expected<Json, ToolError> write_transcript(const fs::path& target, const std::string& transcript, bool append,
                                                const fs::path& workspace_root, std::span<const fs::path> extra_roots) {
  // Just the success of this step matters; the handle it returns ends with the statement, and the
  // open below goes through the confinement again on its own.
  if (auto parent = workspace::open_confined_parent(target, workspace_root, extra_roots); !parent) {
    return std::unexpected(ToolError::upstream_msg("Failed to create parent directories: " + parent.error()));
  }
  // O_NOFOLLOW refuses a target whose last part is a symbolic link, and O_CLOEXEC keeps the
  // descriptor out of programs started meanwhile. Appending keeps what is there; otherwise the
  // file is emptied on opening.
  const int mode = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (append ? O_APPEND : O_TRUNC);
  auto fd = workspace::open_confined(target, workspace_root, extra_roots, mode, 0644);
  if (!fd) return std::unexpected(ToolError::upstream_msg("Failed to open '" + target.string() + "': " + fd.error()));
  // One write may take fewer bytes than offered, so the loop goes on with the rest: of 10 bytes, a
  // first write of 6 leaves 4 for the next round. An interrupted write is simply tried again.
  const auto write_all = [&](std::string_view bytes, std::string_view what) -> std::expected<void, ToolError> {
    while (!bytes.empty()) {
      const ssize_t n = ::write(fd->get(), bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      // A result of zero counts as failure too, since without progress the loop would not end.
      if (n <= 0) {
        return std::unexpected(
            ToolError::upstream_msg(std::string(what) + " '" + target.string() + "': " + system_error_text(errno)));
      }
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
  };
  struct stat st {};
  // The size is read before anything is written. A file holding "one" becomes "one\ntwo", an empty
  // file gets no leading blank line, and an empty transcript adds no stray line feed.
  if (append && !transcript.empty() && ::fstat(fd->get(), &st) == 0 && st.st_size > 0) {
    if (auto ok = write_all("\n", "Failed to write separator to"); !ok) return std::unexpected(std::move(ok.error()));
  }
  if (auto ok = write_all(transcript, "Failed to write"); !ok) return std::unexpected(std::move(ok.error()));
  // A write can be accepted and still fail on its way to the disk; asking for the flush brings
  // such an error up before the report claims success.
  if (::fsync(fd->get()) != 0) {
    return std::unexpected(
        ToolError::upstream_msg("Failed to flush '" + target.string() + "': " + system_error_text(errno)));
  }
  // A new descriptor is needed because the first one was opened for writing alone. The file is
  // read back so that size and digest cover all of it, including older text kept by an append.
  // O_NONBLOCK keeps the open from hanging should the path have become a pipe.
  auto reader = workspace::open_confined(target, workspace_root, extra_roots, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  // The function runs only when the open succeeded, and both kinds of error end as plain text so
  // that one message below serves for either.
  std::expected<std::string, std::string> whole = reader ? [&]() -> std::expected<std::string, std::string> {
    auto bytes = core::read_regular_file(*reader, target, kMaxTranscriptFileBytes, {});
    if (!bytes) return std::unexpected(bytes.error().display());
    return std::move(*bytes);
  }()
                                                         : std::unexpected(reader.error());
  if (!whole) return std::unexpected(ToolError::upstream_msg("Failed to re-read '" + target.string() + "': " + whole.error()));

  // Cut by characters and not by bytes, so the preview does not end in the middle of a multi-byte
  // character.
  const std::string_view preview = core::prefix_chars(transcript, kTranscriptPreviewChars);
  std::string shown(preview);
  // The preview is shorter in bytes just when something was cut, and the ellipsis then shows that
  // the text goes on.
  if (preview.size() < transcript.size()) shown += "\u2026";
  Json report = Json::object();
  report["written_to"] = target.string();
  report["file_bytes"] = whole->size();
  report["file_sha256"] = core::sha256_hex(*whole);
  // Counts the characters of this transcript alone, while the size and digest above speak of the
  // whole file; after an append the two cover different text.
  report["window_chars"] = core::char_count(transcript);
  report["window_preview"] = std::move(shown);
  return report;
}

}  // namespace

// Sends the image's content instead of its path. The type is judged by the extension alone, and
// both extension checks come before the read, so an unsupported file is not loaded.
ToolOutcome tool_media_describe(const Json& input, handle::MediaAccess* media,
                                const std::optional<fs::path>& workspace_root, std::span<const fs::path> extra_roots) {
  auto path = open_call(input, media, workspace_root, extra_roots);
  if (!path) return std::unexpected(std::move(path.error()));
  // The extension is checked here as written and lowered afterwards for the lookup, so the two
  // steps see different spellings of a name like "photo.PNG".
  if (auto allowed = validate_ext(raw_extension(*path)); !allowed) return std::unexpected(std::move(allowed.error()));
  const std::string ext = lower_extension(*path);
  const auto mime = image_mime_from_ext(ext);
  if (!mime) return std::unexpected(ToolError::invalid_parameter("path", "Unsupported image format: ." + ext));
  auto bytes = read_with_size_limit(*path, kMaxImageFileBytes, workspace_root, extra_roots);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  runtime::media::MediaAttachment attachment;
  attachment.media_type = MediaType::Image;
  attachment.mime_type = std::string(*mime);
  // Counts the file's own bytes, not the base64 text, which is about a third longer: 300 bytes
  // become 400 characters.
  attachment.size_bytes = bytes->size();
  attachment.source = runtime::media::Base64Source{core::base64_encode(*bytes), attachment.mime_type};
  // The engine pointer is used without a test because open_call has already refused a missing one.
  auto described = media->media_engine()->describe_image(attachment);
  if (!described) return std::unexpected(ToolError::upstream_msg(std::move(described.error())));
  Json report = Json::object();
  report["media_type"] = runtime::media::media_type_name(described->media_type);
  report["description"] = described->description;
  report["provider"] = described->provider;
  report["model"] = described->model;
  return pretty(report);
}

// The lenient way to a transcript: a missing or unknown extension is not refused but treated as
// MP3 audio, unlike in media_transcribe.
ToolOutcome tool_speech_to_text(const Json& input, handle::MediaAccess* media,
                                const std::optional<fs::path>& workspace_root, std::span<const fs::path> extra_roots) {
  auto path = open_call(input, media, workspace_root, extra_roots);
  if (!path) return std::unexpected(std::move(path.error()));
  std::string ext = lower_extension(*path);
  // Set before the lookups below, so a file without an extension takes the audio limit and type.
  if (ext.empty()) ext = "mp3";
  const auto video = video_mime_from_ext(ext);
  // Video containers are accepted for their sound and have a size limit of their own, so the kind
  // must be settled before the size is checked.
  const std::uint64_t limit = video ? kMaxVideoFileBytes : kMaxAudioFileBytes;
  auto size = size_within(*path, limit, workspace_root, extra_roots);
  if (!size) return std::unexpected(std::move(size.error()));
  // The video type wins when there is one; an extension that neither lookup knows goes out as
  // "audio/mpeg".
  auto transcript = media->media_transcribe(
      recording(input, *path, video ? *video : audio_mime_from_ext(ext).value_or("audio/mpeg"), *size));
  if (!transcript) return std::unexpected(ToolError::upstream_msg(std::move(transcript.error())));
  Json report = Json::object();
  report["transcript"] = transcript->text;
  report["provider"] = transcript->provider;
  report["model"] = transcript->model;
  return pretty(report);
}

// The strict way to a transcript. Format, size and output path are all checked before the engine
// is asked, so a bad `out_path` is refused before a transcription is spent on it.
ToolOutcome tool_media_transcribe(const Json& input, handle::MediaAccess* media,
                                  const std::optional<fs::path>& workspace_root,
                                  std::span<const fs::path> extra_roots) {
  auto path = open_call(input, media, workspace_root, extra_roots);
  if (!path) return std::unexpected(std::move(path.error()));
  if (auto allowed = validate_ext(raw_extension(*path)); !allowed) return std::unexpected(std::move(allowed.error()));
  // Two layers come back: the outer one says whether the input could be read, the inner one
  // whether a window was asked for at all.
  auto window = parse_window(input);
  if (!window) return std::unexpected(std::move(window.error()));
  const std::string ext = lower_extension(*path);
  const auto video = video_mime_from_ext(ext);
  // The audio lookup is skipped for a video, so past the next check exactly one of the two types
  // is set, which the transcription call below relies on.
  const auto audio_type = video ? std::nullopt : audio_mime_from_ext(ext);
  if (!video && !audio_type) {
    return std::unexpected(ToolError::invalid_parameter(
        "path", "Unsupported audio format: ." + ext +
                    " (supported: mp3, wav, ogg, oga, flac, m4a, webm, mp4, mov, mkv, avi)"));
  }
  const std::uint64_t limit = video ? kMaxVideoFileBytes : kMaxAudioFileBytes;
  auto size = size_within(*path, limit, workspace_root, extra_roots);
  if (!size) return std::unexpected(std::move(size.error()));
  std::optional<fs::path> out_path;
  if (const auto out = optional_string(input, "out_path")) {
    // Writing needs a root to be confined to. Because `out_path` stays unset without a workspace,
    // the later use of the workspace root needs no test.
    if (!workspace_root) {
      return std::unexpected(ToolError::invalid_parameter(
          "out_path", "workspace sandbox is not configured, so there is no root to write under"));
    }
    auto target = workspace::resolve_sandbox_path_ext(*out, *workspace_root, extra_roots);
    if (!target) return std::unexpected(ToolError::invalid_parameter("out_path", std::move(target.error())));
    // Being inside the workspace is not enough: this check can still refuse a target there, and it
    // answers with the reason when it does.
    if (auto refused = workspace::deny_own_manifest_write(*target, *workspace_root)) {
      return std::unexpected(ToolError::invalid_parameter("out_path", std::move(*refused)));
    }
    out_path = std::move(*target);
  }
  // Cutting a window out of a recording needs ffmpeg, which this build does
  // not run; the whole recording is still transcribed on request.
  if (*window) {
    return std::unexpected(ToolError::upstream_msg(
        "Transcribing a time window needs ffmpeg, which this build does not run; call again without start_sec "
        "and max_secs to transcribe the whole recording"));
  }
  auto transcript = media->media_transcribe(recording(input, *path, video ? *video : *audio_type, *size));
  if (!transcript) return std::unexpected(ToolError::upstream_msg(std::move(transcript.error())));

  Json report = Json::object();
  report["provider"] = transcript->provider;
  report["model"] = transcript->model;
  // The full text is returned only when no file was asked for; otherwise the report carries a
  // preview, and the text is read from the file.
  if (!out_path) {
    report["transcript"] = transcript->text;
    return pretty(report);
  }
  // Called without appending, so a file already at that path is replaced by the new transcript.
  auto written = write_transcript(*out_path, transcript->text, false, *workspace_root, extra_roots);
  if (!written) return std::unexpected(std::move(written.error()));
  // Copies the file's fields in beside "provider" and "model"; the names do not overlap, so
  // nothing set above is overwritten.
  for (auto& [key, value] : written->items()) report[key] = value;
  return pretty(report);
}

}  // namespace corvexa::runtime::tools::media
