/*
 * Finds, reads and expires uploads in one folder, where a stored file and its hidden side file of
 * metadata are tied together by the file id. UploadRegistry::lookup answers from memory or loads
 * the side file; find_upload_name gives the name that read_upload then opens. cleanup_uploads
 * works the other way, from the folder's entries back to ids, and drops the registry's copies
 * along with the files. The registry's map is the shared state and is reached under its mutex.
 */
#include "api/uploads/upload_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <cerrno>
#include <system_error>
#include <utility>
#include <vector>

#include "core/log.h"
#include "core/serde/serde.h"
#include "core/text.h"
#include "core/utf8.h"
#include "core/uuid.h"

namespace corvexa::api::uploads {

namespace fs = std::filesystem;

namespace {

// A regular file named `name` directly in `dir` (a link is not one).
bool regular_entry(const fs::path& dir, std::string_view name) {
  // symlink_status looks at the entry itself, where status would follow a link. A missing or
  // unreadable entry reports another type, so failures read as false.
  std::error_code ec;
  return fs::symlink_status(dir / name, ec).type() == fs::file_type::regular;
}

}  // namespace

std::expected<void, core::FsError> ensure_upload_dir(const fs::path& dir) {
  return core::ensure_private_dir(dir, core::PrivateDirCheck::NoAccessByOthers);
}

bool valid_file_id(std::string_view file_id) { return core::Uuid::parse(file_id).has_value(); }

std::optional<UploadMetadata> load_upload_meta(const fs::path& dir, std::string_view file_id) {
  const std::string name = upload_metadata_name(file_id);
  auto fd = core::open_beneath(dir, name, O_RDONLY);
  if (!fd) {
    // An upload without a side file is an ordinary case and is not logged.
    if (fd.error().code() == std::errc::no_such_file_or_directory) return std::nullopt;
    core::log::event(core::log::Level::Warn, "failed to read upload metadata",
                     {{"error", fd.error().display()}, {"file_id", file_id}});
    return std::nullopt;
  }
  auto bytes = core::read_regular_file(*fd, dir / name, kMaxUploadMetaBytes);
  if (!bytes) {
    core::log::event(core::log::Level::Warn, "failed to read upload metadata",
                     {{"error", bytes.error().display()}, {"file_id", file_id}});
    return std::nullopt;
  }
  auto meta = core::serde::from_json<UploadMetadata>(*bytes);
  if (!meta) {
    core::log::event(core::log::Level::Warn, "failed to parse upload metadata",
                     {{"error", meta.error().display()}, {"file_id", file_id}});
    return std::nullopt;
  }
  return std::move(*meta);
}

std::expected<void, std::string> persist_upload_meta(const fs::path& dir, std::string_view file_id,
                                                     const UploadMetadata& meta) {
  const std::string text = core::serde::to_json(meta);
  // The rename replaces a planted link instead of writing through it.
  if (auto written = core::atomic_write(dir / upload_metadata_name(file_id), text, core::FileMode::Secret);
      !written) {
    return std::unexpected("failed to persist upload metadata: " + written.error().display());
  }
  return {};
}

std::optional<std::string> find_upload_name(const fs::path& dir, std::string_view file_id,
                                            std::string_view content_type, std::string_view filename) {
  const std::string preferred = on_disk_name(file_id, content_type, filename);
  if (regular_entry(dir, preferred)) return preferred;
  if (regular_entry(dir, file_id)) return std::string(file_id);
  // The point keeps out longer names that merely share these leading characters. The side file
  // does not match either, because its name starts with a point.
  const std::string prefix = std::string(file_id) + ".";
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = core::utf8_repaired(it->path().filename().string());
    if (name.starts_with(prefix) && it->symlink_status(ec).type() == fs::file_type::regular) return name;
  }
  return std::nullopt;
}

std::expected<std::string, core::FsError> read_upload(const fs::path& dir, std::string_view name,
                                                      std::size_t max_bytes) {
  auto fd = core::open_beneath(dir, name, O_RDONLY);
  if (!fd) return std::unexpected(fd.error());
  return core::read_regular_file(*fd, dir / name, max_bytes);
}

UploadRegistry& UploadRegistry::instance() {
  static UploadRegistry registry;
  return registry;
}

std::optional<UploadMetadata> UploadRegistry::get(std::string_view file_id) const {
  std::lock_guard lock(mutex_);
  const auto it = entries_.find(file_id);
  if (it == entries_.end()) return std::nullopt;
  // Returned as a copy, since another thread may replace or erase the entry once the lock is gone.
  return it->second;
}

void UploadRegistry::insert(std::string file_id, UploadMetadata meta) {
  std::lock_guard lock(mutex_);
  entries_.insert_or_assign(std::move(file_id), std::move(meta));
}

void UploadRegistry::forget(std::string_view file_id) {
  std::lock_guard lock(mutex_);
  if (const auto it = entries_.find(file_id); it != entries_.end()) entries_.erase(it);
}

std::size_t UploadRegistry::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

// get and insert lock separately, so the file is read without the mutex; holding it across them
// would deadlock, as std::mutex is not recursive. Two threads may load the same id, and the later
// insert replaces the earlier. A miss is not remembered, so the next lookup tries the file again.
std::optional<UploadMetadata> UploadRegistry::lookup(const fs::path& dir, std::string_view file_id) {
  if (auto hit = get(file_id)) return hit;
  auto loaded = load_upload_meta(dir, file_id);
  if (loaded) insert(std::string(file_id), *loaded);
  return loaded;
}

std::size_t cleanup_uploads(const fs::path& dir, fs::file_time_type cutoff, UploadRegistry& registry) {
  struct Entry {
    std::string name;
    bool side_file = false;
    bool old = false;
  };
  // Entries are gathered first, so nothing is removed while the folder is being iterated.
  std::vector<Entry> entries;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code entry_ec;
    if (it->symlink_status(entry_ec).type() != fs::file_type::regular) continue;
    const auto changed = it->last_write_time(entry_ec);
    if (entry_ec) continue;
    const std::string name = it->path().filename().string();
    // The comparison is strict: a file changed exactly at the cutoff stays.
    entries.push_back({name, name.starts_with('.') && name.ends_with(kUploadMetaSuffix), changed < cutoff});
  }
  // The file id a name belongs to: the text before the first point (the
  // side file's after its leading point).
  const auto id_of = [](const Entry& entry) {
    const std::string_view name = entry.side_file ? std::string_view(entry.name).substr(1) : entry.name;
    // Both abc.png and .abc.meta.json give abc; a bare abc has no point, and npos then takes the
    // whole name.
    return std::string(name.substr(0, name.find('.')));
  };
  // Ids that keep a stored file after the first pass; their side files must stay.
  std::set<std::string> live_ids;
  std::size_t removed = 0;
  for (const auto& entry : entries) {
    if (entry.side_file) continue;
    const std::string id = id_of(entry);
    if (!entry.old) {
      live_ids.insert(id);
      continue;
    }
    std::error_code remove_ec;
    // remove answers false without an error when the file is already gone: it is not counted, and
    // its side file may go too. On an error the file may still be there, so the id stays live and
    // keeps its metadata.
    if (!fs::remove(dir / entry.name, remove_ec) || remove_ec) {
      if (remove_ec) live_ids.insert(id);
      continue;
    }
    registry.forget(id);
    ++removed;
  }
  // Runs after the first loop because live_ids is complete only then. An old abc.png with an old
  // side file loses both in one call and counts as 1.
  for (const auto& entry : entries) {
    if (!entry.side_file) continue;
    const std::string id = id_of(entry);
    // A young side file may belong to an upload being written right now.
    if (!entry.old || live_ids.contains(id)) continue;
    std::error_code remove_ec;
    fs::remove(dir / entry.name, remove_ec);
    registry.forget(id);
  }
  if (removed != 0) {
    core::log::event(core::log::Level::Info, "Removed expired uploads", {{"count", removed}});
  }
  return removed;
}

}  // namespace corvexa::api::uploads
