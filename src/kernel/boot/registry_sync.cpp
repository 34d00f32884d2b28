/*
 * Copies the content of an on-disk registry checkout into the home directory. A pass takes the
 * process-wide lock, checks that there is a checkout, then fans out agent types, workflow
 * templates and aliases in turn. File operations use error codes instead of exceptions, so one
 * failed copy does not stop the rest. The settings and offline readers at the end only interpret
 * values and touch no files.
 */
#include "kernel/boot/registry_sync.h"

#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "core/env.h"
#include "core/log.h"
#include "core/text.h"
#include "types/manifest/registry/registry_paths.h"

namespace corvexa::kernel {

namespace fs = std::filesystem;
using Level = core::log::Level;

namespace {

constexpr std::string_view kRegistryDir = "registry";
constexpr std::string_view kManifestFile = "radur.toml";
constexpr std::string_view kOfflineVariable = "CORVEXA_REGISTRY_OFFLINE";

// The function-local static is built on first use, and the language makes that construction safe
// when threads race for it.
std::mutex& sync_lock() {
  static std::mutex lock;
  return lock;
}

// The error-code overload answers false when the path cannot be examined, where the plain one
// would throw.
bool path_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

bool is_dir(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

// The error code is dropped on purpose: callers learn nothing of a failure. Without `overwrite`,
// an existing target is left as it is and that is no error.
void copy_file(const fs::path& from, const fs::path& to, bool overwrite) {
  std::error_code ec;
  fs::copy_file(from, to, overwrite ? fs::copy_options::overwrite_existing : fs::copy_options::skip_existing, ec);
}

// A user's own edit of an installed agent type is never overwritten.
void fan_out_radur_types(const fs::path& checkout, const fs::path& home) {
  const auto types_dir = types::resolve_radur_types_dir(checkout);
  if (!types_dir) return;
  std::error_code ec;
  // `ec` belongs to the walk and ends it on failure; `entry_ec` belongs to one entry, so a folder
  // that cannot be examined is skipped and the walk goes on.
  for (fs::directory_iterator it(*types_dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code entry_ec;
    if (!it->is_directory(entry_ec)) continue;
    const fs::path manifest = it->path() / kManifestFile;
    if (!path_exists(manifest)) continue;
    // The folder name becomes the file name: a folder `helper` holding a manifest ends up as
    // `helper.toml`.
    const fs::path target = home / types::kRadurTypesDirName / (it->path().filename().string() + ".toml");
    if (path_exists(target)) continue;
    fs::create_directories(target.parent_path(), entry_ec);
    copy_file(manifest, target, false);
  }
}

void fan_out_workflow_templates(const fs::path& checkout, const fs::path& home) {
  const fs::path source = checkout / "workflows";
  if (!is_dir(source)) return;
  const fs::path target = home / "workflows" / "templates";
  std::error_code ec;
  // A failure here does not end the function, as the iterator below sets `ec` afresh; the copies
  // then fail one by one and are not counted.
  fs::create_directories(target, ec);
  std::size_t copied = 0;
  for (fs::directory_iterator it(source, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() != ".toml") continue;
    std::error_code copy_ec;
    // Returns true only when a file was really copied, so the logged number leaves out failures.
    // Edits made to an installed template of the same name are lost on the next pass.
    if (fs::copy_file(it->path(), target / it->path().filename(), fs::copy_options::overwrite_existing, copy_ec)) {
      ++copied;
    }
  }
  if (copied > 0) core::log::event(Level::Info, fmt::format("Pre-installed {} workflow template(s) from registry", copied));
}

}  // namespace

RegistrySyncSettings registry_sync_settings(const types::KernelConfig& config) {
  RegistrySyncSettings settings;
  // Only a real boolean counts: a value of another kind, such as the string "false", leaves the
  // default of true.
  if (const auto* auto_sync = config.registry.find("auto_sync"); auto_sync != nullptr &&
                                                                   auto_sync->kind() == core::serde::Kind::Bool) {
    settings.auto_sync = auto_sync->as_bool();
  }
  return settings;
}

bool registry_offline(const std::optional<std::string>& value) {
  if (!value) return false;
  const std::string trimmed(core::trim_white_space(*value));
  // For example " FALSE " gives false and "1" gives true; a word like "no" also gives true, since
  // only the listed spellings mean online.
  return !(trimmed.empty() || trimmed == "0" || core::ascii_iequals(trimmed, "false"));
}

void sync_registry(const fs::path& home) {
  // Held until the function returns, so the exists-then-copy checks of two passes cannot
  // interleave.
  std::lock_guard guard(sync_lock());
  const fs::path checkout = home / kRegistryDir;
  if (registry_offline(core::env_get(kOfflineVariable))) {
    core::log::event(Level::Debug, "CORVEXA_REGISTRY_OFFLINE set — skipping registry network refresh");
    // Being offline does not end the pass: a checkout already on disk is still fanned out below.
    if (!path_exists(checkout)) {
      core::log::event(Level::Warn,
                       "CORVEXA_REGISTRY_OFFLINE set and no registry cache exists — registry content unavailable");
      return;
    }
  } else if (!path_exists(checkout)) {
    // No upstream fetch here: without a checkout there is nothing to fan out.
    core::log::event(Level::Debug, "No registry checkout on disk; registry content unavailable",
                     {{"path", checkout.string()}});
    return;
  }
  fan_out_radur_types(checkout, home);
  fan_out_workflow_templates(checkout, home);
  const fs::path aliases = checkout / "aliases.toml";
  if (path_exists(aliases) && !path_exists(home / "aliases.toml")) copy_file(aliases, home / "aliases.toml", false);
}

}  // namespace corvexa::kernel
