/*
 * Checks an image file in stages that go from cheap to costly: path, extension, size on disk, then
 * the content itself. The extension only admits the file; the leading bytes decide which format is
 * reported, and that format name selects the header layout from which the pixel size is read.
 * Multi-byte numbers are put together byte by byte, so the result does not depend on the machine's
 * byte order. The helpers work on views of the one buffer that the tool function holds, and the
 * report is built from the same buffer.
 */
#include "runtime/tools/workspace/image_analyze.h"

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <system_error>

#include "core/base64.h"
#include "core/text.h"
#include "runtime/context/bounded_read.h"
#include "runtime/tools/workspace/workspace_paths.h"

namespace corvexa::runtime::tools::workspace {
namespace {

// Only files with one of these extensions (lower-cased) are looked at; the
// format reported is decided by the content.
constexpr std::array<std::string_view, 10> kImageExtensions = {"png", "jpg",  "jpeg", "gif", "webp",
                                                               "bmp", "ico",  "tiff", "tif", "svg"};

constexpr std::string_view kVisionNote =
    "Vision analysis requires a vision-capable LLM. The base64 data is included for downstream processing.";

// The cast matters where char is signed: 0xFF would otherwise compare as -1. There is no bounds
// check here or in the readers below, so callers must test the size first.
std::uint8_t byte_at(std::string_view bytes, std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); }

// Big-endian, high byte first: 0x01 0x2C gives 256 + 44 = 300. The little-endian readers take the
// same two bytes as 0x2C01.
std::uint32_t be16(std::string_view b, std::size_t i) { return (std::uint32_t{byte_at(b, i)} << 8) | byte_at(b, i + 1); }
std::uint32_t le16(std::string_view b, std::size_t i) { return std::uint32_t{byte_at(b, i)} | (std::uint32_t{byte_at(b, i + 1)} << 8); }
std::uint32_t be32(std::string_view b, std::size_t i) { return (be16(b, i) << 16) | be16(b, i + 2); }
std::uint32_t le32(std::string_view b, std::size_t i) { return le16(b, i) | (le16(b, i + 2) << 16); }

bool starts_with_bytes(std::string_view bytes, std::initializer_list<std::uint8_t> prefix) {
  if (bytes.size() < prefix.size()) return false;
  std::size_t i = 0;
  for (std::uint8_t b : prefix) {
    if (byte_at(bytes, i++) != b) return false;
  }
  return true;
}

// Walks the marker segments until a start-of-frame header gives the size. Every branch moves
// forward by at least one byte, so damaged data ends the loop at the end of the buffer at the
// latest.
std::optional<ImageSize> jpeg_dimensions(std::string_view b) {
  const std::size_t n = b.size();
  // Skips the two-byte start-of-image marker that detection has already matched.
  std::size_t i = 2;
  while (i + 1 < n) {
    // Not at a marker: step byte by byte until the next 0xFF.
    if (byte_at(b, i) != 0xFF) {
      ++i;
      continue;
    }
    const std::uint8_t m = byte_at(b, i + 1);
    // A stuffed zero and the markers 0xD0 to 0xD9 (restart, start and end of image) carry no
    // length field, so just the two bytes are skipped.
    if (m == 0x00 || (m >= 0xD0 && m <= 0xD9)) {
      i += 2;
    } else if (m == 0xFF) {
      // A run of 0xFF is padding; moving on by one lets the second 0xFF be tried as the start of
      // the marker.
      ++i;
    } else if (m >= 0xC0 && m <= 0xC3 && i + 9 < n) {
      // After the marker come two bytes of length and one of sample precision, then the height at
      // i + 5 and the width at i + 7. Height is stored first, hence the swapped order here.
      return ImageSize{be16(b, i + 7), be16(b, i + 5)};
    } else {
      if (i + 3 >= n) return std::nullopt;
      // The length counts its own two bytes but not the marker, so a length of 16 moves on by 18
      // to the next marker. A length past the end of the data simply ends the loop.
      i += 2 + be16(b, i + 2);
    }
  }
  return std::nullopt;
}

// The lower-cased last extension of `path`, without the dot; empty when
// there is none.
std::string extension_of(const std::filesystem::path& path) {
  std::string ext = path.extension().string();
  if (!ext.empty() && ext.front() == '.') ext.erase(0, 1);
  return core::ascii_lower(ext);
}

}  // namespace

bool is_svg(std::string_view bytes) {
  const std::string_view window = bytes.substr(0, std::min(bytes.size(), kSvgSniffBytes));
  // The white-space loop below decodes code points and relies on the window being well formed.
  if (!core::is_valid_utf8(window)) return false;
  // Leading Unicode white space (the window is valid UTF-8 here).
  std::size_t at = 0;
  while (at < window.size()) {
    std::int32_t i = static_cast<std::int32_t>(at);
    UChar32 c = 0;
    // U8_NEXT moves i past one code point, while "at" follows only if that was white space, so
    // "at" ends on the first other character. The window has at most 512 bytes, so the 32-bit
    // casts cannot overflow.
    U8_NEXT(window.data(), i, static_cast<std::int32_t>(window.size()), c);
    if (c < 0 || !u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) break;
    at = static_cast<std::size_t>(i);
  }
  const std::string_view rest = window.substr(at);
  // An XML declaration alone could open any XML document, so "<svg" must also appear within the
  // window.
  if (rest.size() >= 5 && rest.starts_with("<?xml")) return rest.find("<svg") != std::string_view::npos;
  return rest.starts_with("<svg");
}

std::optional<std::string_view> detect_image_format(std::string_view b) {
  const std::size_t n = b.size();
  if (n < 4) return std::nullopt;
  if (starts_with_bytes(b, {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A})) return "png";
  if (starts_with_bytes(b, {0xFF, 0xD8, 0xFF})) return "jpeg";
  if (b.starts_with("GIF8")) return "gif";
  // "RIFF" is a container shared with other kinds of file, such as WAV; the tag at offset 8, after
  // the four-byte chunk size, tells them apart.
  if (n >= 13 && b.starts_with("RIFF") && b.substr(8, 4) == "WEBP") return "webp";
  if (b.starts_with("BM")) return "bmp";
  if (starts_with_bytes(b, {0x00, 0x00, 0x01, 0x00})) return "ico";
  // TIFF comes in two byte orders, "II" little-endian and "MM" big-endian, and the number 42 after
  // it is stored in that order.
  if (starts_with_bytes(b, {0x49, 0x49, 0x2A, 0x00}) || starts_with_bytes(b, {0x4D, 0x4D, 0x00, 0x2A})) return "tiff";
  // The text test comes last, after the fixed signatures have failed, as it has to validate and
  // decode characters.
  if (is_svg(b)) return "svg";
  return std::nullopt;
}

std::optional<ImageSize> image_dimensions(std::string_view format, std::string_view b) {
  // The 8-byte signature, a 4-byte length and the "IHDR" tag come first, which puts the width at
  // 16 and the height at 20.
  if (format == "png" && b.size() >= 24) return ImageSize{be32(b, 16), be32(b, 20)};
  if (format == "gif" && b.size() >= 10) return ImageSize{le16(b, 6), le16(b, 8)};
  if (format == "bmp" && b.size() >= 26) {
    // Bottom-up images store a negative height.
    const auto height = static_cast<std::int32_t>(le32(b, 22));
    // Widened to 64 bits before abs, because the lowest 32-bit value has no positive counterpart
    // in 32 bits. A stored -480 gives 480, and -2147483648 gives 2147483648, which still fits the
    // unsigned field.
    const std::int64_t magnitude = std::abs(static_cast<std::int64_t>(height));
    return ImageSize{le32(b, 18), static_cast<std::uint32_t>(magnitude)};
  }
  if (format == "jpeg" && b.size() >= 4) return jpeg_dimensions(b);
  return std::nullopt;
}

// Units are powers of 1024: 1023 gives "1023 B", 1536 gives "1.5 KB" and 1048576 gives "1.0 MB".
std::string human_file_size(std::uint64_t size) {
  if (size < 1024) return fmt::format("{} B", size);
  if (size < 1024 * 1024) return fmt::format("{:.1f} KB", static_cast<double>(size) / 1024.0);
  return fmt::format("{:.1f} MB", static_cast<double>(size) / (1024.0 * 1024.0));
}

ToolOutcome tool_image_analyze(const Json& input, std::span<const std::filesystem::path> extra_roots,
                               const std::optional<std::filesystem::path>& workspace_root) {
  auto raw = required_text(input, "path");
  if (!raw) return std::unexpected(std::move(raw.error()));
  std::optional<std::string> prompt;
  if (const auto found = input.find("prompt"); found != input.end() && found->is_string() &&
                                               !found->get<std::string>().empty()) {
    prompt = found->get<std::string>();
  }
  auto path = resolve_file_path_ext(*raw, workspace_root, extra_roots);
  if (!path) return std::unexpected(ToolError::invalid_parameter("path", std::move(path.error())));
  const std::string ext = extension_of(*path);
  // Tested before the file is touched. The name need not agree with the content: a PNG saved as
  // "a.jpg" passes here and is reported as "png".
  if (std::find(kImageExtensions.begin(), kImageExtensions.end(), ext) == kImageExtensions.end()) {
    return std::unexpected(
        ToolError::invalid_parameter("path", fmt::format("File extension '.{}' is not a supported image format", ext)));
  }
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(*path, ec);
  if (ec) return std::unexpected(ToolError::upstream_msg(fmt::format("Failed to stat image '{}': {}", *raw, ec.message())));
  if (size > kImageAnalyzeMaxBytes) {
    return std::unexpected(ToolError::invalid_parameter(
        "path", fmt::format("File '{}' is {} bytes, exceeding the {} byte limit", *raw, size, kImageAnalyzeMaxBytes)));
  }
  // Read at most one byte past the limit, so a file that grew after the size
  // check cannot make the read unbounded.
  // One byte past the limit at most: a file that grew after the size check
  // cannot make the read unbounded.
  auto read = context::read_file_at_most(*path, static_cast<std::size_t>(kImageAnalyzeMaxBytes) + 1);
  if (!read) {
    return std::unexpected(ToolError::upstream_msg(
        fmt::format("Failed to read image '{}': {}", *raw, read.error().message())));
  }
  const std::string& bytes = *read;
  const auto format = detect_image_format(bytes);
  if (!format) {
    return std::unexpected(
        ToolError::invalid_parameter("path", fmt::format("File '{}' does not match any recognized image format", *raw)));
  }
  // Exactly 524288 bytes are still encoded whole; one byte more and the preview drops to the first
  // 65536.
  const bool truncated = bytes.size() > kImagePreviewWholeBytes;
  const std::string_view preview =
      std::string_view(bytes).substr(0, truncated ? kImagePreviewPartialBytes : bytes.size());

  Json report = Json::object();
  report["path"] = *raw;
  report["format"] = std::string(*format);
  report["file_size_bytes"] = static_cast<std::uint64_t>(bytes.size());
  report["file_size_human"] = human_file_size(bytes.size());
  // Width and height are left out of the report, not set to zero, when the header does not give
  // them, as for WebP, ICO, TIFF and SVG.
  if (const auto dims = image_dimensions(*format, bytes)) {
    report["width"] = dims->width;
    report["height"] = dims->height;
  }
  if (prompt) {
    report["prompt"] = *prompt;
    report["note"] = std::string(kVisionNote);
  }
  report["base64_preview"] = core::base64_encode(preview);
  // Counts the raw bytes before encoding; the base64 text is about a third longer.
  report["base64_preview_bytes"] = static_cast<std::uint64_t>(preview.size());
  report["base64_preview_truncated"] = truncated;
  return dump_json(report, 2);
}

}  // namespace corvexa::runtime::tools::workspace
