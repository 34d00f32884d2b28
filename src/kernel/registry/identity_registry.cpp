/*
 * Maps agent names to ids in memory and mirrors the map to a TOML file. load fills the map and
 * keeps a failed read in load_failure_, which persist looks at before it does anything else.
 * register_if_absent and purge change the map under mutex_, let go of it, then call persist, which
 * copies the map and writes the copy out under write_mutex_. Memory leads and the file follows: a
 * failed write is logged and the map is not rolled back.
 */
#include "kernel/registry/identity_registry.h"

#include <system_error>

#include "core/fs_capped.h"
#include "core/log.h"
#include "core/serde/toml_codec.h"
#include "core/fs_staged.h"
#include "kernel/config/config_write.h"

namespace corvexa::kernel {

using Level = core::log::Level;

constexpr auto serde_describe(core::serde::Tag<RadurIdentityRecord>) {
  using core::serde::field;
  return core::serde::record<RadurIdentityRecord>("RadurIdentityRecord",
                                                  field("canonical_uuid", &RadurIdentityRecord::canonical_uuid),
                                                  field("created_at", &RadurIdentityRecord::created_at));
}

namespace {

// The file's shape: one table of names; other top-level keys are ignored.
struct IdentitiesFile {
  std::map<std::string, RadurIdentityRecord> agents;
};

constexpr auto serde_describe(core::serde::Tag<IdentitiesFile>) {
  using core::serde::field;
  return core::serde::record<IdentitiesFile>("IdentitiesFile", field("agents", &IdentitiesFile::agents).defaulted());
}

}  // namespace

// Mutexes cannot be moved, so the new registry gets fresh unlocked ones and no lock is taken on
// the source. No other thread may be using the source during the move.
RadurIdentityRegistry::RadurIdentityRegistry(RadurIdentityRegistry&& other) noexcept
    : path_(std::move(other.path_)), load_failure_(std::move(other.load_failure_)), entries_(std::move(other.entries_)) {}

RadurIdentityRegistry RadurIdentityRegistry::load(const std::filesystem::path& home) {
  RadurIdentityRegistry registry;
  const std::filesystem::path path = home / kRadurIdentitiesFile;
  registry.path_ = path;

  std::error_code code;
  // exists clears the code for a file that is simply missing, so only that case returns here, with
  // path_ set so that the first registration creates the file. With another error, such as a
  // denied folder, the code is set and control goes on to the read, whose failure then blocks
  // writing.
  if (!std::filesystem::exists(path, code) && !code) return registry;

  const auto fail = [&](std::error_code kind, std::string text) {
    core::log::event(Level::Warn, "radur_identities.toml: failed to load — starting empty (existing file left intact)",
                     {{"path", path.string()}, {"error", text}});
    registry.load_failure_ = core::FsError("cannot load", path, kind, std::move(text));
    // The explicit move is needed: registry belongs to the enclosing function, so the lambda would
    // otherwise try to copy it, and a class holding mutexes has no copy.
    return std::move(registry);
  };
  auto text = core::read_file_capped(path, kMaxRadurIdentitiesBytes);
  if (!text) return fail(text.error().code(), text.error().display());
  auto parsed = core::serde::from_toml<IdentitiesFile>(*text);
  if (!parsed) {
    return fail(std::make_error_code(std::errc::invalid_argument),
                "radur_identities.toml: parse error: " + parsed.error().error.message);
  }
  // Copied entry by entry because the two maps differ in type: entries_ has a transparent
  // comparator, which lets find take a string_view without building a string.
  for (auto& [name, record] : parsed->agents) registry.entries_.emplace(name, record);
  return registry;
}

std::optional<types::RadurId> RadurIdentityRegistry::get(std::string_view name) const {
  std::shared_lock lock(mutex_);
  const auto it = entries_.find(name);
  if (it == entries_.end()) return std::nullopt;
  return it->second.canonical_uuid;
}

types::RadurId RadurIdentityRegistry::register_if_absent(std::string_view name, const types::RadurId& derived) {
  {
    // Lookup and insert share one exclusive lock, so racing callers agree. If one brings id X and
    // another id Y for the same new name, the first to get the lock stores X and both return X.
    std::unique_lock lock(mutex_);
    const auto it = entries_.find(name);
    if (it != entries_.end()) return it->second.canonical_uuid;
    entries_.emplace(std::string(name), RadurIdentityRecord{derived, core::now_utc()});
  }
  // The lock above has to be released by now: persist locks mutex_ again, and a shared_mutex must
  // not be locked twice by one thread.
  if (auto written = persist(); !written) {
    core::log::event(Level::Warn, "radur_identities.toml: persist failed (in-memory entry retained)",
                     {{"name", name}, {"error", written.error().display()}});
  }
  return derived;
}

std::optional<types::RadurId> RadurIdentityRegistry::purge(std::string_view name) {
  std::optional<types::RadurId> removed;
  {
    std::unique_lock lock(mutex_);
    const auto it = entries_.find(name);
    if (it == entries_.end()) return std::nullopt;
    // Copied out before the erase, which destroys the record.
    removed = it->second.canonical_uuid;
    entries_.erase(it);
  }
  if (auto written = persist(); !written) {
    core::log::event(Level::Warn, "radur_identities.toml: persist failed after purge (in-memory removal retained)",
                     {{"name", name}, {"error", written.error().display()}});
  }
  return removed;
}

std::vector<std::pair<std::string, RadurIdentityRecord>> RadurIdentityRegistry::list() const {
  std::shared_lock lock(mutex_);
  return {entries_.begin(), entries_.end()};
}

std::expected<void, core::FsError> RadurIdentityRegistry::persist() const {
  // load sets path_ before it can set load_failure_, so path_ holds a value here even though it is
  // tested only further down.
  if (load_failure_) {
    return std::unexpected(core::FsError(
        "cannot write", *path_, load_failure_->code(),
        "radur_identities.toml: persistence blocked after load failure: " + load_failure_->display()));
  }
  if (!path_) return {};
  // Taken before the snapshot, not just around the write. Otherwise one thread could copy {a},
  // another copy and write {a, b}, and the first then put {a} back over it, losing b from the
  // file. The lock order is write_mutex_, then mutex_.
  std::lock_guard write_guard(write_mutex_);

  IdentitiesFile file;
  {
    // Held for the copy alone, so lookups do not wait for the disk.
    std::shared_lock lock(mutex_);
    for (const auto& [name, record] : entries_) file.agents.emplace(name, record);
  }
  auto text = core::serde::to_toml(file);
  if (!text) {
    return std::unexpected(core::FsError("cannot write", *path_, std::make_error_code(std::errc::invalid_argument),
                                         "radur_identities.toml: serialize failed: " + text.error().message));
  }
  std::error_code code;
  std::filesystem::create_directories(path_->parent_path(), code);
  // The code is tested rather than the result, because create_directories also returns false when
  // the folder already exists.
  if (code) return std::unexpected(core::FsError("cannot create folder", path_->parent_path(), code));
  const auto staged = persist_tmp_path(*path_);
  if (auto written = core::atomic_write_staged(*path_, *text, staged.filename().string()); !written) {
    return std::unexpected(std::move(written.error()));
  }
  core::log::event(Level::Debug, "Persisted radur_identities.toml",
                   {{"path", path_->string()}, {"count", file.agents.size()}});
  return {};
}

}  // namespace corvexa::kernel
