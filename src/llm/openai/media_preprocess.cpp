#include "llm/openai/media_preprocess.h"

#include <fcntl.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>

#include <fmt/format.h>
#include <openssl/sha.h>

#include "core/base64.h"
#include "core/fs.h"
#include "core/http/multipart.h"
#include "core/json.h"
#include "core/log.h"
#include "core/serde/json_value.h"
#include "core/text_cut.h"
#include "core/text.h"

namespace corvexa::llm::openai {
namespace {

using types::ContentBlock;

bool has_image_file(const types::Message& m) {
  const auto* blocks = m.content.blocks();
  return blocks && std::ranges::any_of(*blocks, [](const ContentBlock& b) {
           return b.get_if<ContentBlock::ImageFile>() != nullptr;
         });
}

namespace fs = std::filesystem;

// Where `path` lies beneath `root`, lexically: none when it is outside.
std::optional<fs::path> beneath(const fs::path& root, const fs::path& path) {
  if (path.is_relative()) return path;
  const fs::path relative = path.lexically_normal().lexically_relative(root.lexically_normal());
  if (relative.empty() || *relative.begin() == "..") return std::nullopt;
  return relative;
}

std::expected<std::string, std::string> read_image_file(const std::string& path, const CompletionRequest& request) {
  return read_image_file_beneath(path, request.image_roots, request.stop);
}

LlmError http_error(std::string message) { return LlmError{LlmError::Http{std::move(message)}}; }

// At most kMaxUploadErrorQuoteBytes of `text`, for an error that quotes a reply.
std::string quote_capped(std::string_view text) {
  if (text.size() <= kMaxUploadErrorQuoteBytes) return std::string(text);
  return std::string(core::prefix_bytes(text, kMaxUploadErrorQuoteBytes)).append("\u2026");
}

constexpr std::string_view kImagePrefix = "image/";
constexpr std::string_view kFilePurpose = "file-extract";
constexpr std::string_view kFileMarkerOpen = "<<moonshot_file:";
constexpr std::string_view kFileMarkerClose = ">>";

struct MediaExtension {
  std::string_view media_type;
  std::string_view extension;
};

constexpr MediaExtension kExtensions[] = {
    {"image/png", "png"}, {"image/jpeg", "jpg"}, {"image/gif", "gif"},  {"image/webp", "webp"},
    {"audio/mpeg", "mp3"}, {"audio/ogg", "ogg"}, {"video/mp4", "mp4"}, {"application/pdf", "pdf"},
};

FileDigest digest_of(std::string_view bytes) {
  FileDigest digest{};
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest.data());
  return digest;
}

// An attachment the file store takes: its bytes and upload name, or none
// for a block that stays as it is.
std::expected<std::optional<std::pair<std::string, std::string>>, LlmError> attachment_of(
    const ContentBlock& block, const CompletionRequest& request) {
  if (const auto* image = block.get_if<ContentBlock::Image>(); image && !is_image_media_type(image->media_type)) {
    auto bytes = core::base64_decode(image->data);
    if (!bytes) return std::unexpected(http_error("base64 decode: " + bytes.error()));
    return std::pair{std::move(*bytes), fmt::format("file.{}", ext_from_media_type(image->media_type))};
  }
  if (const auto* file = block.get_if<ContentBlock::ImageFile>(); file && !is_image_media_type(file->media_type)) {
    auto bytes = read_image_file(file->path, request);
    if (!bytes) return std::unexpected(http_error(fmt::format("Read {}: {}", file->path, bytes.error())));
    std::string name = fs::path(file->path).filename().string();
    if (name.empty() || !core::is_valid_utf8(name)) name = "file";
    return std::pair{std::move(*bytes), std::move(name)};
  }
  return std::nullopt;
}

std::string_view media_type_of(const ContentBlock& block) {
  if (const auto* image = block.get_if<ContentBlock::Image>()) return image->media_type;
  return block.get_if<ContentBlock::ImageFile>()->media_type;
}

bool has_attachment(const types::Message& m) {
  const auto* blocks = m.content.blocks();
  return blocks && std::ranges::any_of(*blocks, [](const ContentBlock& b) {
           const auto* image = b.get_if<ContentBlock::Image>();
           const auto* file = b.get_if<ContentBlock::ImageFile>();
           return (image && !is_image_media_type(image->media_type)) || (file && !is_image_media_type(file->media_type));
         });
}

}  // namespace

std::optional<std::string> FileUploadCache::find(const FileDigest& digest) const {
  std::lock_guard lock(ids_mutex_);
  if (auto it = ids_.find(digest); it != ids_.end()) return it->second;
  return std::nullopt;
}

void FileUploadCache::insert(const FileDigest& digest, std::string id) {
  std::lock_guard lock(ids_mutex_);
  if (ids_.size() >= kMaxUploadCacheEntries) ids_.clear();
  ids_.insert_or_assign(digest, std::move(id));
}

std::size_t FileUploadCache::size() const {
  std::lock_guard lock(ids_mutex_);
  return ids_.size();
}

std::shared_ptr<std::mutex> FileUploadCache::lock_for(const FileDigest& digest) {
  std::lock_guard lock(locks_mutex_);
  std::erase_if(locks_, [](const auto& entry) { return entry.second.expired(); });
  auto& slot = locks_[digest];
  if (auto live = slot.lock()) return live;
  auto made = std::make_shared<std::mutex>();
  slot = made;
  return made;
}

std::string_view ext_from_media_type(std::string_view media_type) {
  for (const MediaExtension& row : kExtensions) {
    if (row.media_type == media_type) return row.extension;
  }
  return "bin";
}

bool is_image_media_type(std::string_view media_type) {
  return media_type.starts_with(kImagePrefix);  // the prefix is the 6 bytes
}

std::string moonshot_file_marker(std::string_view file_id) {
  return fmt::format("{}{}{}", kFileMarkerOpen, file_id, kFileMarkerClose);
}

std::expected<std::string, LlmError> upload_file_to_moonshot(const UploadTarget& target, std::string_view bytes,
                                                             std::string_view file_name,
                                                             std::string_view media_type) {
  if (auto valid = core::http::check_media_type(media_type); !valid) {
    return std::unexpected(http_error("Invalid MIME type: " + valid.error()));
  }
  core::http::MultipartForm form;
  form.add_text("purpose", kFilePurpose);
  form.add_file("file", file_name, media_type, bytes);
  core::http::Request request;
  request.method = core::http::Method::Post;
  request.url = fmt::format("{}/files", target.base_url);
  request.headers.emplace_back("content-type", form.content_type());
  if (!target.api_key.empty()) request.headers.emplace_back("authorization", fmt::format("Bearer {}", target.api_key));
  request.body = form.body();
  auto response = target.client.send(request, target.stop);
  if (!response) return std::unexpected(http_error("Moonshot file upload failed: " + response.error().display()));
  if (!core::is_valid_utf8(response->body)) {
    return std::unexpected(http_error("Moonshot file upload read error: the body is not valid UTF-8"));
  }
  if (!response->is_success()) {
    return std::unexpected(
        http_error(fmt::format("Moonshot file upload returned {}: {}", response->status, quote_capped(response->body))));
  }
  auto reply = serde::parse_json_value(response->body);
  if (!reply) {
    return std::unexpected(http_error(fmt::format("Moonshot file upload parse error: {}", reply.error().display())));
  }
  const auto id = reply->is_object() ? reply->find("id") : reply->end();
  if (!reply->is_object() || id == reply->end() || !id->is_string()) {
    return std::unexpected(
        http_error(fmt::format("Moonshot file upload: missing 'id' in {}", quote_capped(dump_json(*reply)))));
  }
  return id->get<std::string>();
}

std::expected<std::string, LlmError> upload_file_to_moonshot_cached(const UploadTarget& target, FileUploadCache& cache,
                                                                    std::string_view bytes, std::string_view file_name,
                                                                    std::string_view media_type) {
  const FileDigest digest = digest_of(bytes);
  if (auto id = cache.find(digest)) return std::move(*id);
  const std::shared_ptr<std::mutex> digest_lock = cache.lock_for(digest);
  std::lock_guard uploading(*digest_lock);
  // Another call may have uploaded the same bytes while this one waited.
  if (auto id = cache.find(digest)) return std::move(*id);
  auto id = upload_file_to_moonshot(target, bytes, file_name, media_type);
  if (!id) return id;
  core::log::event(core::log::Level::Debug, "Uploaded file to Moonshot", {{"file_id", *id}, {"filename", file_name}});
  cache.insert(digest, *id);
  return id;
}

std::expected<void, LlmError> preprocess_moonshot_files(const UploadTarget& target, FileUploadCache& cache,
                                                        CompletionRequest& request) {
  if (std::ranges::none_of(request.messages, has_attachment)) return {};
  for (auto& message : request.messages.mutate()) {
    auto* blocks = message.content.blocks();
    if (!blocks) continue;
    for (ContentBlock& block : *blocks) {
      auto attachment = attachment_of(block, request);
      if (!attachment) return std::unexpected(std::move(attachment.error()));
      if (!*attachment) continue;
      const auto& [bytes, name] = **attachment;
      auto id = upload_file_to_moonshot_cached(target, cache, bytes, name, media_type_of(block));
      if (!id) return std::unexpected(std::move(id.error()));
      block = ContentBlock::Text{moonshot_file_marker(*id), std::nullopt};
    }
  }
  return {};
}

void preprocess_image_files(CompletionRequest& request) {
  if (std::ranges::none_of(request.messages, has_image_file)) return;
  for (auto& message : request.messages.mutate()) {
    auto* blocks = message.content.blocks();
    if (!blocks) continue;
    for (auto it = blocks->begin(); it != blocks->end();) {
      const auto* file = it->get_if<ContentBlock::ImageFile>();
      if (!file) {
        ++it;
        continue;
      }
      if (auto bytes = read_image_file(file->path, request)) {
        *it = ContentBlock::Image{file->media_type, core::base64_encode(*bytes)};
        ++it;
      } else {
        core::log::event(core::log::Level::Warn, "ImageFile missing, skipping",
                         {{"path", file->path}, {"error", bytes.error()}});
        it = blocks->erase(it);
      }
    }
  }
}

std::expected<std::string, std::string> read_image_file_beneath(const std::string& path,
                                                                const std::vector<std::filesystem::path>& roots,
                                                                const std::stop_token& stop) {
  std::string error = "not inside the upload store, the media folders or the agent's workspace";
  for (const fs::path& root : roots) {
    if (root.empty()) continue;
    // A root may be configured through a link; a path may name either form.
    std::error_code ec;
    const fs::path resolved = fs::weakly_canonical(root, ec);
    for (const fs::path& base : {root, ec ? root : resolved}) {
      const auto relative = beneath(base, path);
      if (!relative) continue;
      // O_NONBLOCK: opening a FIFO would otherwise wait for a writer.
      auto fd = core::open_beneath(base, *relative, O_RDONLY | O_NONBLOCK);
      if (!fd) {
        error = fd.error().display();
        continue;
      }
      auto bytes = core::read_regular_file(*fd, path, kMaxImageFileBytes, stop);
      if (bytes) return std::move(*bytes);
      return std::unexpected(bytes.error().display());
    }
  }
  return std::unexpected(std::move(error));
}

}  // namespace corvexa::llm::openai
