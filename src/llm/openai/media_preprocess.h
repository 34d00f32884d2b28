#pragma once
// Rewrites the media blocks of a request's messages into forms the
// chat-completions wire carries, before the body is built. Runs on the
// calling thread.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/http/http_client.h"
#include "llm/completion.h"
#include "llm/llm_error.h"
#include "types/message/message.h"

namespace corvexa::llm::openai {

// The largest image file read: the most bytes whose base64 text the image
// records accept (types::kMaxImageBase64Bytes).
inline constexpr std::size_t kMaxImageFileBytes = types::kMaxImageBase64Bytes / 4 * 3;

// Replaces every image-file block by an inline base64 image block with the
// same media type, read from its path. The path names outside input (a request
// body, a stored session, a context engine's reply), so it is read only when
// it lies beneath one of the request's `image_roots` (an absolute path inside
// one, or a relative one taken beneath each in turn), with no symbolic link
// below the root, is a regular file of at most kMaxImageFileBytes, and is
// read before the request's stop token fires. Any other block is dropped from
// its message with the warning "ImageFile missing, skipping". The request's
// message list is copied first when it is shared, so other holders never see
// the rewrite. Never fails.
void preprocess_image_files(CompletionRequest& request);

// The bytes of the image file at `path` under the rules above (beneath one
// of `roots`, no link below it, a regular file of at most kMaxImageFileBytes,
// read before `stop` fires), or the reason it is not read.
std::expected<std::string, std::string> read_image_file_beneath(const std::string& path,
                                                                const std::vector<std::filesystem::path>& roots,
                                                                const std::stop_token& stop);

// The most file ids one driver remembers; a full cache is emptied whole
// before the next id goes in.
inline constexpr std::size_t kMaxUploadCacheEntries = 256;

using FileDigest = std::array<std::uint8_t, 32>;  // SHA-256 of a file's bytes

// The file ids a provider's file store returned, by the digest of the bytes,
// and one lock per digest so that concurrent calls with the same attachment
// make a single upload and share its id. One per driver; thread-safe. The
// cache lock is never held across an upload.
class FileUploadCache {
 public:
  std::optional<std::string> find(const FileDigest& digest) const;
  // Stores `id`; when the cache holds kMaxUploadCacheEntries or more it is
  // emptied first.
  void insert(const FileDigest& digest, std::string id);
  std::size_t size() const;
  // The live lock of `digest`, made when none is held anywhere; locks no one
  // holds any more are dropped on the way.
  std::shared_ptr<std::mutex> lock_for(const FileDigest& digest);

 private:
  mutable std::mutex ids_mutex_;
  std::map<FileDigest, std::string> ids_;
  std::mutex locks_mutex_;
  std::map<FileDigest, std::weak_ptr<std::mutex>> locks_;
};

// Where attachments are uploaded: the driver's client, base URL and key.
struct UploadTarget {
  const core::http::HttpClient& client;
  std::string_view base_url;
  std::string_view api_key;
  std::stop_token stop{};
};

// The file extension of a media type ("image/png" gives "png", ...); "bin"
// for any type not in the table (exact, case-sensitive match).
std::string_view ext_from_media_type(std::string_view media_type);

// Whether the media type is an image's: at least 6 bytes and beginning with
// "image/" (case-sensitive).
bool is_image_media_type(std::string_view media_type);

// The most bytes of a reply that an upload error quotes; a longer quote is
// cut on a character boundary and ends with "…".
inline constexpr std::size_t kMaxUploadErrorQuoteBytes = 1024;

// One POST of `bytes` to the base URL + "/files" as a multipart form
// ("purpose" = "file-extract", "file" with `file_name` and `media_type`),
// with the key as a bearer token. Answers the "id" of the JSON reply, or an
// HTTP error: "Invalid MIME type: ...", "Moonshot file upload failed: ...",
// "Moonshot file upload returned {status}: {body}", "Moonshot file upload
// parse error: ..." or "Moonshot file upload: missing 'id' in {json}". The
// reply is read by the bounded JSON reader (serde::parse_json_value), and
// the body or JSON quoted is at most kMaxUploadErrorQuoteBytes.
std::expected<std::string, LlmError> upload_file_to_moonshot(const UploadTarget& target, std::string_view bytes,
                                                             std::string_view file_name,
                                                             std::string_view media_type);

// upload_file_to_moonshot at most once per distinct content: an id already
// in `cache` is reused without a request; only a successful upload is cached.
std::expected<std::string, LlmError> upload_file_to_moonshot_cached(const UploadTarget& target, FileUploadCache& cache,
                                                                    std::string_view bytes, std::string_view file_name,
                                                                    std::string_view media_type);

// The file marker a text block carries in place of an uploaded attachment;
// the request body turns it into a file part "fileid://{id}".
std::string moonshot_file_marker(std::string_view file_id);

// Uploads every attachment that is not an image (inline blocks decoded from
// base64, file blocks read as preprocess_image_files reads them, within the
// request's roots and size limit) and replaces each block by a text block
// holding its file marker. The first failure ends the call ("base64 decode:
// ...", "Read {path}: ...", or an upload error); blocks already replaced stay
// replaced. The message list is copied first when it is shared.
std::expected<void, LlmError> preprocess_moonshot_files(const UploadTarget& target, FileUploadCache& cache,
                                                        CompletionRequest& request);

}  // namespace corvexa::llm::openai
