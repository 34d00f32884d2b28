#pragma once

// The shared upload folder's file layout, and the store operation of the
// tools that hand a file to the user: each upload is one data file named
// from its id (plus an extension from its content type or its name) and a
// hidden metadata side file ".<id>.meta.json", which the API serves under
// "/api/uploads/<id>". The API's upload routes use the same names.
//
// Threading: free functions; any thread. Saves never collide: each gets a
// fresh random id and its own temporary name.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/fs.h"
#include "core/serde/describe.h"
#include "types/config/kernel_config.h"
#include "types/identity/ids.h"

namespace corvexa::runtime::tools::workspace {

// What the uploader said about a file.
struct UploadMetadata {
  std::string filename;
  std::string content_type;  // as given, parameters included
  std::optional<types::UserId> uploaded_by;

  friend bool operator==(const UploadMetadata&, const UploadMetadata&) = default;
};

constexpr auto serde_describe(serde::Tag<UploadMetadata>) {
  using serde::field;
  using R = UploadMetadata;
  return serde::record<R>("UploadMetadata", field("filename", &R::filename),
                          field("content_type", &R::content_type), field("uploaded_by", &R::uploaded_by));
}

// The folder name of the default store under the home directory.
inline constexpr std::string_view kUploadDirName = "uploads";
// The end of a side file's name.
inline constexpr std::string_view kUploadMetaSuffix = ".meta.json";
// The reference a stored upload is served under, before its id.
inline constexpr std::string_view kUploadReferencePrefix = "/api/uploads/";

// The store's folder: `[channels] file_download_dir` when set, else the
// folder "uploads" under `home`.
std::filesystem::path upload_dir(const types::KernelConfig& config, const std::filesystem::path& home);

// The content type before its first ";", trimmed, ASCII lower case.
std::string mime_base(std::string_view content_type);

// The stored file's name: the id and the extension the content type's base
// names, else the uploader's file name's extension when it is 1 to 8 ASCII
// letters and digits (lower-cased), else the bare id.
std::string on_disk_name(std::string_view file_id, std::string_view content_type, std::string_view filename);

// The side file's name: ".", the id and ".meta.json".
std::string upload_metadata_name(std::string_view file_id);

// Writes a new stored file `name` (created exclusively, mode 0600, never
// through a link) with `bytes`.
std::expected<void, core::FsError> write_upload(const std::filesystem::path& dir, std::string_view name,
                                                std::string_view bytes);

// Stores `bytes` as a new upload of `dir` (created with its parents, private
// to this user, when missing): the data file first, then the side file
// {"filename", "content_type", "uploaded_by": null} through a temporary
// ".<id>.meta.<uuid>.tmp" renamed into place, so a reader sees the side file
// whole or not at all. Answers "/api/uploads/<id>"; a failure answers its
// text ("Failed to create upload directory: ...", "Failed to write upload
// file: ...", "Failed to serialize upload metadata: ...", "Failed to write
// upload metadata: ...", "Failed to publish upload metadata: ...") and leaves
// nothing behind. Blocking.
std::expected<std::string, std::string> save_shared_upload(const std::filesystem::path& dir, std::string_view bytes,
                                                           std::string_view content_type, std::string_view filename);

// Deletes `path` when it exists; a failure is logged ("failed to clean up
// upload staging file"), never reported.
void remove_if_present(const std::filesystem::path& path);

}  // namespace corvexa::runtime::tools::workspace
