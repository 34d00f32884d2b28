/*
 * Resolves a path inside the workspace, optionally writes the given content there, reads the file
 * back and stores its bytes as a shared upload whose link goes into the answer. The bytes
 * delivered come from the read, even when the same call has just written them. Each step stops the
 * call on failure and turns its error into text for the model. The MIME type and the file name
 * come from the input when given, else from the resolved path.
 */
#include "runtime/tools/workspace/deliver_file.h"

#include <fmt/format.h>

#include <array>
#include <system_error>

#include "core/text.h"
#include "runtime/context/bounded_read.h"
#include "runtime/tools/workspace/shared_upload.h"
#include "runtime/tools/workspace/workspace_paths.h"
#include "runtime/tools/workspace/workspace_tools.h"

namespace corvexa::runtime::tools::workspace {
namespace {

struct MimeRow {
  std::string_view extension;
  std::string_view mime;
};

// Keys are lower case and carry no dot, because delivery_mime_type strips the dot and lowers the
// letters before it compares; a key in any other form would never match.
constexpr std::array<MimeRow, 23> kDeliveryMimeTypes = {{
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
    {"pdf", "application/pdf"},
    {"txt", "text/plain"},
    {"csv", "text/csv"},
    {"json", "application/json"},
    {"xml", "application/xml"},
    {"zip", "application/zip"},
    {"gz", "application/gzip"},
    {"tar", "application/x-tar"},
    {"mp3", "audio/mpeg"},
    {"wav", "audio/wav"},
    {"ogg", "audio/ogg"},
    {"oga", "audio/ogg"},
    {"opus", "audio/ogg"},
    {"mp4", "video/mp4"},
    {"doc", "application/msword"},
    {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {"xls", "application/vnd.ms-excel"},
    {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
}};

constexpr std::string_view kOctetStream = "application/octet-stream";

// A missing key, a value that is not a string and an empty string all give nullopt, so the
// caller's value_or falls back in the same way for each.
std::optional<std::string> non_empty_text(const Json& input, std::string_view key) {
  const auto found = input.find(key);
  if (found == input.end() || !found->is_string() || found->get<std::string>().empty()) return std::nullopt;
  return found->get<std::string>();
}

}  // namespace

std::string_view delivery_mime_type(const std::filesystem::path& path) {
  std::string ext = path.extension().string();
  // The extension still has its dot here, so a size under 2 means no extension or a lone dot. For
  // "a.tar.gz" the extension is ".gz", which gives "application/gzip".
  if (ext.size() < 2 || !core::is_valid_utf8(ext)) return kOctetStream;
  ext = core::ascii_lower(ext.substr(1));
  for (const MimeRow& row : kDeliveryMimeTypes) {
    if (row.extension == ext) return row.mime;
  }
  return kOctetStream;
}

std::expected<std::string, std::string> tool_deliver_file(const Json& input, const std::optional<std::filesystem::path>& workspace_root,
                              const std::filesystem::path& upload_dir) {
  auto raw = required_text(input, "path");
  if (!raw) return std::unexpected(error_text(raw.error()));
  // The workspace alone: a named workspace or a download folder is not the
  // agent's own output to hand out.
  auto path = resolve_file_path_ext(*raw, workspace_root, {});
  if (!path) return std::unexpected(error_text(ToolError::invalid_parameter("path", std::move(path.error()))));
  // The presence of the key decides, whatever its value; the value goes to tool_file_write as it
  // is. The path was resolved above, so a refused path ends the call before a write is tried.
  if (input.contains("content")) {
    Json write = Json::object();
    write["path"] = *raw;
    write["content"] = input["content"];
    // The write's own error is the answer, as the model reads it from
    // file_write; its success text is not.
    if (auto written = tool_file_write(write, workspace_root, {}); !written) return std::unexpected(written.error());
  }
  // One byte past the limit at most: a file that grew after the size check
  // cannot make the read unbounded.
  auto read = context::read_file_at_most(*path, static_cast<std::size_t>(kDeliverMaxBytes) + 1);
  if (!read) {
    return std::unexpected(error_text(ToolError::upstream_msg(
        fmt::format("Failed to read '{}' for delivery: {}", path->string(), read.error().message()))));
  }
  const std::string& bytes = *read;
  // The read stops one byte past the limit, so 67108865 bytes here mean "too large" without
  // telling the real size. The file system is asked for that, and the count of bytes read stands
  // in if the query fails.
  if (bytes.size() > kDeliverMaxBytes) {
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(*path, ec);
    return std::unexpected(error_text(ToolError::invalid_parameter(
        "path", fmt::format("File '{}' is {} bytes, exceeding the {} byte delivery limit; split or compress it "
                            "before delivering",
                            path->string(), ec ? bytes.size() : size, kDeliverMaxBytes))));
  }
  const std::string content_type = non_empty_text(input, "content_type").value_or(std::string(delivery_mime_type(*path)));
  std::string filename = non_empty_text(input, "filename").value_or(path->filename().string());
  // A name from the path can be empty or hold bytes that are not UTF-8, and it is about to go into
  // the upload and the answer text; "file" replaces it then.
  if (filename.empty() || !core::is_valid_utf8(filename)) filename = "file";
  auto reference = save_shared_upload(upload_dir, bytes, content_type, filename);
  if (!reference) return std::unexpected(error_text(ToolError::upstream_msg(std::move(reference.error()))));
  return fmt::format("Delivered '{}' ({} bytes). Download link: {}", filename, bytes.size(), *reference);
}

}  // namespace corvexa::runtime::tools::workspace
