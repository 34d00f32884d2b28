#pragma once

// The workflow templates the daemon knows, keyed by template id. The boot
// fills it once from the ".toml" files of a folder; afterwards only
// `register_template` adds to it (the route that saves a template writes the
// file itself). Nothing is ever removed.
//
// Threading: every method may be called from any thread; one reader-writer
// lock guards the map and is never held across file work.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "kernel/workflow/workflow_template.h"

namespace corvexa::kernel {

// The largest template file the boot scan reads.
inline constexpr std::uintmax_t kMaxTemplateFileBytes = 1048576;

class WorkflowTemplateRegistry {
 public:
  // Registers every template file of `dir` that reads; a file that does not
  // is logged and skipped. Answers how many were registered. Blocking.
  std::size_t load_templates_from_dir(const std::filesystem::path& dir);
  std::optional<WorkflowTemplate> get(const std::string& id) const;
  // Inserts under the template's id, replacing one with that id.
  void register_template(WorkflowTemplate t);
  // Copies of every template, in no particular order.
  std::vector<WorkflowTemplate> list() const;

 private:
  mutable std::shared_mutex mutex_;
  std::unordered_map<std::string, WorkflowTemplate> templates_;  // guarded by mutex_
};

}  // namespace corvexa::kernel
