/*
 * Keeps per-model overrides in an immutable map behind a shared pointer and mirrors that map to a
 * JSON file. Reads copy the pointer and then work without a lock. A change goes through update(),
 * which swaps in an edited copy, and then through save(), which writes whatever map is current. If
 * the save fails, restore() puts the old entry back through update() again. Where both locks are
 * needed, save_mutex_ is taken before map_mutex_, and update() has released map_mutex_ before
 * save() starts, so the order never reverses.
 */
#include "runtime/catalog/model_overrides_store.h"

#include <fcntl.h>

#include <cerrno>
#include <system_error>

#include "core/fs.h"
#include "core/log.h"
#include "core/serde/serde.h"

namespace corvexa::runtime::catalog {

using types::ModelOverrides;
using types::ModelOverridesMap;

// current_ points to an empty map from the start, so snapshot() and get() can dereference it
// without a null check even before load() has run.
ModelOverridesStore::ModelOverridesStore(std::filesystem::path file)
    : file_(std::move(file)), current_(std::make_shared<const ModelOverridesMap>()) {}

std::filesystem::path ModelOverridesStore::file_in(const std::filesystem::path& home) {
  return home / "data" / kModelOverridesFile;
}

// Reading and parsing happen before the lock is taken, so readers wait only for the final swap.
// The local map starts empty and is filled only on a successful parse, which means each failure
// path ends by publishing an empty map in place of the one held before.
void ModelOverridesStore::load() {
  ModelOverridesMap map;
  // O_NONBLOCK keeps the open from hanging at boot if the path turns out to be a FIFO with no
  // writer.
  auto fd = core::open_beneath(file_.parent_path(), file_.filename(), O_RDONLY | O_NONBLOCK);
  // A file that does not exist is the normal state before the first save, and again after the map
  // has been emptied, so that one error passes without a log line.
  if (!fd && fd.error().code() != std::errc::no_such_file_or_directory) {
    core::log::event(core::log::Level::Warn, kOverridesReadFailed, {{"error", fd.error().display()}});
  } else if (fd) {
    auto text = core::read_regular_file(*fd, file_, kMaxModelOverridesFileBytes, {});
    if (!text) {
      core::log::event(core::log::Level::Warn, kOverridesReadFailed, {{"error", text.error().display()}});
    } else if (auto parsed = serde::from_json<ModelOverridesMap>(*text)) {
      map = std::move(*parsed);
    } else {
      core::log::event(core::log::Level::Warn, kOverridesParseFailed, {{"error", parsed.error().display()}});
    }
  }
  // The lock covers just the pointer swap; holders of an earlier snapshot keep their old map alive
  // through their own reference.
  std::lock_guard lock(map_mutex_);
  current_ = std::make_shared<const ModelOverridesMap>(std::move(map));
}

ModelOverridesSnapshot ModelOverridesStore::snapshot() const {
  std::lock_guard lock(map_mutex_);
  return current_;
}

// The local snapshot owns a reference to the map, so the iterator stays valid even if another
// thread publishes a new map during the lookup. The record is copied out, so the answer does not
// depend on that map afterwards.
std::optional<ModelOverrides> ModelOverridesStore::get(std::string_view key) const {
  const ModelOverridesSnapshot map = snapshot();
  if (auto it = map->find(std::string(key)); it != map->end()) return it->second;
  return std::nullopt;
}

// The lock is held over the copy, the change and the swap, so two concurrent updates cannot both
// start from the same map and lose one of the edits. `change` must not call snapshot(), get() or
// update(), because the mutex is not recursive. If it throws, current_ still points to the
// untouched map.
template <class Change>
std::optional<ModelOverrides> ModelOverridesStore::update(const std::string& key, Change change) {
  std::lock_guard lock(map_mutex_);
  auto next = std::make_shared<ModelOverridesMap>(*current_);
  std::optional<ModelOverrides> previous;
  // The old entry is copied before `change` runs, since the change may overwrite or erase it;
  // nullopt records that the key had no entry.
  if (auto it = next->find(key); it != next->end()) previous = it->second;
  change(*next);
  current_ = std::move(next);
  return previous;
}

std::expected<void, std::string> ModelOverridesStore::save() {
  // Taken before the snapshot below. In the reverse order, a thread could pick up a map, wait here
  // while a newer one is written, and then put its older map on disk.
  std::lock_guard saving(save_mutex_);
  // The snapshot current now, not the one this caller published: a later
  // change that already saved is never overwritten by an older map.
  const ModelOverridesSnapshot map = snapshot();
  // An empty map is stored as no file at all, which load() reads back as an empty map. The
  // removal's error code is dropped, so this branch reports success in every case.
  if (map->empty()) {
    std::error_code ignored;
    std::filesystem::remove(file_, ignored);
    return {};
  }
  std::string text;
  // Serialisation may throw, while callers handle failures through std::expected, so the exception
  // is turned into an error here and set() and remove() can still roll back.
  try {
    text = serde::to_json(*map, serde::JsonStyle::Pretty);
  } catch (const std::exception& e) {
    return std::unexpected(std::string("Failed to serialize model overrides: ") + e.what());
  }
  if (auto written = core::atomic_write(file_, text, core::FileMode::Normal); !written) {
    return std::unexpected("Failed to write model overrides file: " + written.error().display());
  }
  return {};
}

// Only this key is put back, on a copy of the map current now, so changes made to other keys since
// the failed call stay in place. An empty `previous` means the key had no entry, and undoing then
// means erasing it. Nothing is written to disk here.
void ModelOverridesStore::restore(const std::string& key, std::optional<ModelOverrides> previous) {
  update(key, [&](ModelOverridesMap& map) {
    if (previous) {
      types::set_overrides(map, key, std::move(*previous));
    } else {
      map.erase(key);
    }
  });
}

std::expected<std::optional<ModelOverrides>, std::string> ModelOverridesStore::set(std::string key,
                                                                                   ModelOverrides overrides) {
  // The new entry is visible to readers from this point, before it is on disk; a failed save
  // withdraws it again.
  auto previous = update(key, [&](ModelOverridesMap& map) { types::set_overrides(map, key, overrides); });
  if (auto saved = save(); !saved) {
    core::log::event(core::log::Level::Warn, std::string(kFailedToPersistOverrides) + saved.error(), {});
    restore(key, std::move(previous));
    return std::unexpected(saved.error());
  }
  // Looked up afresh rather than echoed from the argument, so a record that removed the entry
  // answers none. A concurrent change to the same key may also show here.
  return get(key);
}

// Erasing a key that is not there still publishes a copy and saves, so the call also rewrites the
// file, or removes it when the map is empty.
std::expected<void, std::string> ModelOverridesStore::remove(const std::string& key) {
  auto previous = update(key, [&](ModelOverridesMap& map) { map.erase(key); });
  if (auto saved = save(); !saved) {
    core::log::event(core::log::Level::Warn, std::string(kFailedToPersistOverrides) + saved.error(), {});
    restore(key, std::move(previous));
    return std::unexpected(saved.error());
  }
  return {};
}

}  // namespace corvexa::runtime::catalog
