/*
 * Works out where an agent's manifest lives and replaces that file whole. A recorded source path
 * wins; otherwise the path is the workspaces directory, a folder named after the agent, and the
 * fixed file name. Writing renders the manifest to text, takes the process-wide lock, and then
 * either replaces the source file or creates and opens the default folder step by step. The tag
 * merge is separate and touches no file.
 */
#include "kernel/registry/manifest_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <string>

#include "core/fs.h"
#include "kernel/registry/workspaces.h"
#include "runtime/tools/workspace/workspace_paths.h"
#include "types/manifest/forms/radur_manifest_toml.h"
#include "types/manifest/manifest_trigger.h"

namespace corvexa::kernel {

namespace fs = std::filesystem;
using types::CorvexaError;

namespace {

constexpr std::string_view kManifestFileName = "radur.toml";

// The id stands in when nothing of the name is usable in a path.
std::string folder_name(const types::RadurEntry& entry) {
  return safe_path_component(entry.name, entry.id.to_string());
}

}  // namespace

// The mutex is created on first use and is not recursive: a caller that holds it must not call
// write_manifest_file, which locks it too.
std::mutex& manifest_write_lock() {
  static std::mutex lock;
  return lock;
}

fs::path default_manifest_file_path(const types::RadurEntry& entry, const types::KernelConfig& config) {
  return config.effective_radur_workspaces_dir() / folder_name(entry) / kManifestFileName;
}

fs::path manifest_file_path(const types::RadurEntry& entry, const types::KernelConfig& config) {
  return entry.source_toml_path ? *entry.source_toml_path : default_manifest_file_path(entry, config);
}

bool is_hand_manifest_target(const types::RadurEntry& entry, const fs::path& path) {
  return entry.is_hand || path.filename() == kHandManifestFileName;
}

std::expected<std::string, CorvexaError> write_manifest_file(const types::RadurEntry& entry,
                                                      const types::KernelConfig& config) {
  // Rendered before the lock and before the disk is touched, so a manifest that cannot be
  // serialised leaves the old file as it was.
  auto text = types::manifest_to_toml_text(entry.manifest);
  if (!text) return std::unexpected(CorvexaError::serialization(text.error().display(), {}));
  std::lock_guard guard(manifest_write_lock());
  if (entry.source_toml_path) {
    if (auto written = core::atomic_write(*entry.source_toml_path, *text); !written) {
      return std::unexpected(CorvexaError::io(written.error().code()));
    }
    return std::move(*text);
  }
  const fs::path base = config.effective_radur_workspaces_dir();
  std::error_code code;
  fs::create_directories(base, code);
  if (code) return std::unexpected(CorvexaError::io(code));
  auto root = core::open_beneath(base, "", O_RDONLY | O_DIRECTORY);
  if (!root) return std::unexpected(CorvexaError::io(root.error().code()));
  const std::string folder = folder_name(entry);
  // An existing folder is the normal case after the first write. EEXIST is also reported when the
  // name is taken by a plain file; the O_DIRECTORY open below then fails.
  if (::mkdirat(root->get(), folder.c_str(), 0755) != 0 && errno != EEXIST) {
    return std::unexpected(CorvexaError::io({errno, std::system_category()}));
  }
  auto dir = core::open_beneath(base, folder, O_RDONLY | O_DIRECTORY);
  if (!dir) return std::unexpected(CorvexaError::io(dir.error().code()));
  // The target is given through the folder just opened, not by joining base and folder a second
  // time.
  if (auto written = core::atomic_write(runtime::tools::workspace::path_in_open_dir(*dir, kManifestFileName), *text); !written) {
    return std::unexpected(CorvexaError::io(written.error().code()));
  }
  return std::move(*text);
}

std::vector<std::string> merge_radur_tags(const std::vector<std::string>& existing,
                                          const std::vector<std::string>& incoming) {
  std::vector<std::string> merged = existing;
  for (const auto& tag : incoming) {
    if (types::is_system_tag(tag)) continue;
    // The search runs over the merged list, so a tag repeated in incoming is added once: [a, c]
    // with [b, a, b] gives [a, c, b] when none is a system tag.
    if (std::find(merged.begin(), merged.end(), tag) == merged.end()) merged.push_back(tag);
  }
  return merged;
}

}  // namespace corvexa::kernel
