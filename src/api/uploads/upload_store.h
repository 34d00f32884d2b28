#pragma once

// The upload store: files that clients upload to attach to messages, kept in
// one private folder under their file id, each with a hidden side file of
// metadata (".<id>.meta.json"), and a process-wide registry of that metadata
// so that a served upload reads its side file once. Files are opened beneath
// the folder by descriptor and never through a symbolic link.
//
// Threading: the free functions may be called from any thread; the registry
// guards itself.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/fs.h"
#include "core/json.h"
#include "types/config/kernel_config.h"
#include "types/identity/ids.h"
#include "runtime/tools/workspace/shared_upload.h"

namespace corvexa::api::uploads {

// The file layout is the runtime's, shared with the tools that store uploads.
using runtime::tools::workspace::kUploadDirName;
using runtime::tools::workspace::kUploadMetaSuffix;
using runtime::tools::workspace::mime_base;
using runtime::tools::workspace::on_disk_name;
using runtime::tools::workspace::upload_dir;
using runtime::tools::workspace::upload_metadata_name;
using runtime::tools::workspace::UploadMetadata;
using runtime::tools::workspace::write_upload;

// A side file larger than this is not read (ours are a few hundred bytes).
inline constexpr std::size_t kMaxUploadMetaBytes = 64 * 1024;
// Uploads older than this are removed by the clean-up.
inline constexpr std::chrono::hours kUploadLifetime{24};

// Creates the folder with mode 0700 when absent; refuses a folder that is a
// symbolic link, not a folder, owned by another user or open to others.
std::expected<void, core::FsError> ensure_upload_dir(const std::filesystem::path& dir);

// True when `file_id` parses as a UUID; such a text holds no "/" and no
// "..", so every name built from it stays inside the folder.
bool valid_file_id(std::string_view file_id);

// The metadata of the id's side file, or nothing (absent, unreadable or not
// parsable; the last two are logged).
std::optional<UploadMetadata> load_upload_meta(const std::filesystem::path& dir, std::string_view file_id);

// Writes the id's side file atomically; the error is a display text.
std::expected<void, std::string> persist_upload_meta(const std::filesystem::path& dir, std::string_view file_id,
                                                     const UploadMetadata& meta);

// The name of the id's stored file in `dir`: the name on_disk_name gives,
// else the bare id, else the first entry that begins with the id and a
// point. Only regular files count (a symbolic link is never an upload).
std::optional<std::string> find_upload_name(const std::filesystem::path& dir, std::string_view file_id,
                                            std::string_view content_type, std::string_view filename);

// The whole stored file `name`, opened beneath `dir` without following
// links; at most `max_bytes`.
std::expected<std::string, core::FsError> read_upload(const std::filesystem::path& dir, std::string_view name,
                                                      std::size_t max_bytes);

// The metadata of uploads by file id (the text as received). One per process.
class UploadRegistry {
 public:
  static UploadRegistry& instance();

  std::optional<UploadMetadata> get(std::string_view file_id) const;
  // Replaces any entry under the same id.
  void insert(std::string file_id, UploadMetadata meta);
  void forget(std::string_view file_id);
  std::size_t size() const;

  // The registry's entry for the id, else the side file's (which is then
  // registered), else nothing.
  std::optional<UploadMetadata> lookup(const std::filesystem::path& dir, std::string_view file_id);

 private:
  mutable std::mutex mutex_;
  std::map<std::string, UploadMetadata, std::less<>> entries_;  // guarded by mutex_
};

// Removes the stored files of `dir` last changed before `cutoff`, their side
// files (and side files left without a stored file), and forgets their
// registry entries. Answers how many stored files went.
std::size_t cleanup_uploads(const std::filesystem::path& dir, std::filesystem::file_time_type cutoff,
                            UploadRegistry& registry = UploadRegistry::instance());

}  // namespace corvexa::api::uploads
