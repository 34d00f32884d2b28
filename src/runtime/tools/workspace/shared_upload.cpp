/*
 * Storing an upload runs in a fixed order: make the folder, write the data file under a fresh id,
 * write the metadata to a temporary file, then rename that into its final name. The rename is the
 * moment of publication, so metadata under its final name implies that the data was fully written
 * before it. Each failing step removes what the earlier ones created. The naming helpers are pure
 * text functions, so the same id, content type and file name give the same stored name.
 */
#include "runtime/tools/workspace/shared_upload.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <system_error>

#include "core/log.h"
#include "core/serde/serde.h"
#include "core/text.h"
#include "core/uuid.h"

namespace corvexa::runtime::tools::workspace {

namespace fs = std::filesystem;

namespace {

struct ExtensionRow {
  std::string_view base;
  std::string_view extension;
};

// Looked up with the result of mime_base, so a new row must be lower case and without parameters.
// The first matching row wins.
constexpr ExtensionRow kExtensions[] = {
    {"image/png", "png"},         {"image/jpeg", "jpg"},       {"image/jpg", "jpg"},
    {"image/gif", "gif"},         {"image/webp", "webp"},      {"image/bmp", "bmp"},
    {"image/tiff", "tiff"},       {"image/svg+xml", "svg"},    {"audio/mpeg", "mp3"},
    {"audio/wav", "wav"},         {"audio/x-wav", "wav"},      {"audio/ogg", "oga"},
    {"audio/webm", "weba"},       {"audio/flac", "flac"},      {"audio/mp4", "m4a"},
    {"audio/m4a", "m4a"},         {"audio/x-m4a", "m4a"},      {"video/mp4", "mp4"},
    {"video/webm", "webm"},       {"video/quicktime", "mov"},  {"application/pdf", "pdf"},
    {"application/json", "json"}, {"application/xml", "xml"},  {"text/xml", "xml"},
    {"text/plain", "txt"},        {"text/markdown", "md"},     {"text/csv", "csv"},
    {"text/html", "html"},
};

constexpr std::size_t kMaxClientExtensionChars = 8;

// True for an empty text, so the caller tests for that first. The ranges are spelt out to stay
// independent of the locale.
bool ascii_alnum(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  });
}

}  // namespace

fs::path upload_dir(const types::KernelConfig& config, const fs::path& home) {
  // An absent, empty or non-string setting falls through to the default folder instead of failing.
  if (const auto* configured = config.channels.find("file_download_dir");
      configured != nullptr && configured->is_string() && !configured->as_string().empty()) {
    return fs::path(configured->as_string());
  }
  return home / kUploadDirName;
}

std::string mime_base(std::string_view content_type) {
  const std::size_t semicolon = content_type.find(';');
  // Without a semicolon the whole text is taken. "Text/HTML; charset=utf-8" becomes "text/html".
  return core::ascii_lower(core::trim_white_space(content_type.substr(0, semicolon)));
}

std::string on_disk_name(std::string_view file_id, std::string_view content_type, std::string_view filename) {
  // A known content type outranks the file name: "image/png" with "notes.txt" is stored as the id
  // plus ".png".
  const std::string base = mime_base(content_type);
  for (const auto& row : kExtensions) {
    if (row.base == base) return std::string(file_id) + "." + std::string(row.extension);
  }
  const fs::path name{std::string(filename)};
  // extension() includes its dot, which substr drops: "x.tar.gz" gives "gz", "a." gives nothing,
  // and ".profile" has no extension at all.
  std::string extension = name.has_extension() ? name.extension().string().substr(1) : std::string();
  // The name comes from the uploader, so just a short run of letters and digits may reach the
  // stored name; anything else leaves the bare id.
  if (!extension.empty() && extension.size() <= kMaxClientExtensionChars && ascii_alnum(extension)) {
    return std::string(file_id) + "." + core::ascii_lower(extension);
  }
  return std::string(file_id);
}

std::string upload_metadata_name(std::string_view file_id) {
  return "." + std::string(file_id) + std::string(kUploadMetaSuffix);
}

std::expected<void, core::FsError> write_upload(const fs::path& dir, std::string_view name, std::string_view bytes) {
  // O_EXCL makes an existing name an error, so a stored file is never overwritten.
  auto fd = core::open_beneath(dir, name, O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (!fd) return std::unexpected(fd.error());
  std::size_t done = 0;
  // write may take fewer bytes than offered, so the loop continues from the count done; an
  // interrupted call is simply repeated.
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd->get(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(core::FsError("cannot write", dir / name, std::error_code(errno, std::system_category())));
    done += static_cast<std::size_t>(n);
  }
  // Flushed before success is reported, so the metadata is not published while the file's bytes
  // exist only in memory.
  if (::fsync(fd->get()) != 0) {
    return std::unexpected(core::FsError("cannot flush", dir / name, std::error_code(errno, std::system_category())));
  }
  // Closed by hand because some file systems report a failed write only at close, which a
  // destructor could not pass on.
  if (const auto closed = fd->close()) return std::unexpected(core::FsError("cannot close", dir / name, closed));
  return {};
}

void remove_if_present(const fs::path& path) {
  std::error_code ec;
  // remove answers false without an error for a missing file, so callers may clean up without
  // knowing whether the file was ever created.
  if (fs::remove(path, ec) || !ec || ec == std::errc::no_such_file_or_directory) return;
  core::log::event(core::log::Level::Warn, "failed to clean up upload staging file",
                   {{"error", ec.message()}, {"path", path.string()}});
}

std::expected<std::string, std::string> save_shared_upload(const fs::path& dir, std::string_view bytes,
                                                           std::string_view content_type, std::string_view filename) {
  // The folder is served to the user: private to this user from the start.
  if (auto made = core::ensure_private_dir(dir, core::PrivateDirCheck::NoAccessByOthers); !made) {
    return std::unexpected("Failed to create upload directory: " + made.error().display());
  }
  const std::string id = core::Uuid::new_v4().to_string();
  const std::string name = on_disk_name(id, content_type, filename);
  const fs::path data = dir / name;
  // A failed write can leave a partial file, hence the removal even here.
  if (auto written = write_upload(dir, name, bytes); !written) {
    remove_if_present(data);
    return std::unexpected("Failed to write upload file: " + written.error().display());
  }
  std::string meta;
  // Serialising may throw, while this function reports failures as text; the data file is already
  // stored and has to go too.
  try {
    meta = core::serde::to_json(UploadMetadata{std::string(filename), std::string(content_type), std::nullopt});
  } catch (const std::exception& e) {
    remove_if_present(data);
    return std::unexpected(std::string("Failed to serialize upload metadata: ") + e.what());
  }
  // The temporary file sits in the same folder because a rename is atomic only within one file
  // system. Its own random part keeps it apart from the final metadata name.
  const std::string temp_name = "." + id + ".meta." + core::Uuid::new_v4().to_string() + ".tmp";
  const fs::path temp = dir / temp_name;
  if (auto written = write_upload(dir, temp_name, meta); !written) {
    remove_if_present(temp);
    remove_if_present(data);
    return std::unexpected("Failed to write upload metadata: " + written.error().display());
  }
  std::error_code ec;
  // The error_code form is used so that a failed rename reaches the cleanup below instead of
  // throwing past it.
  fs::rename(temp, dir / upload_metadata_name(id), ec);
  if (ec) {
    remove_if_present(temp);
    remove_if_present(data);
    return std::unexpected("Failed to publish upload metadata: " + ec.message());
  }
  // The reference carries the bare id, without the extension the data file may have on disk.
  return std::string(kUploadReferencePrefix) + id;
}

}  // namespace corvexa::runtime::tools::workspace
