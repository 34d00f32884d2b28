// The workflow template registry and its boot load.

#include "kernel/workflow/template_registry.h"

#include <mutex>
#include <system_error>

#include "core/fs.h"
#include "core/log.h"

namespace corvexa::kernel {

namespace fs = std::filesystem;
using core::log::Level;

namespace {

// Only names whose part after the last dot is exactly "toml" and that have
// something before that dot.
bool is_template_file(const fs::path& path) {
  const std::string name = path.filename().string();
  const std::size_t dot = name.rfind('.');
  // The match is case-sensitive: "a.toml" passes, while ".toml" (dot at 0), "a.TOML" and
  // "a.toml.bak" do not.
  return dot != std::string::npos && dot > 0 && name.compare(dot + 1, std::string::npos, "toml") == 0;
}

}  // namespace

std::size_t WorkflowTemplateRegistry::load_templates_from_dir(const fs::path& dir) {
  std::error_code ec;
  // A missing folder counts as holding no templates and is not logged.
  if (!fs::is_directory(dir, ec)) return 0;
  fs::directory_iterator entries(dir, ec);
  if (ec) {
    core::log::event(Level::Warn, "Cannot read template directory " + dir.string() + ": " + ec.message());
    return 0;
  }
  std::size_t count = 0;
  // Advancing with an error code ends the scan on a failure instead of throwing; templates
  // registered before it stay and are counted.
  for (auto it = fs::begin(entries); it != fs::end(entries); it.increment(ec)) {
    if (ec) break;
    const fs::path path = it->path();
    if (!is_template_file(path)) continue;
    std::error_code size_ec;
    const auto size = fs::file_size(path, size_ec);
    // A file of exactly the limit still loads. When the size cannot be read, the file goes on to
    // the read below, which reports its own failure.
    if (!size_ec && size > kMaxTemplateFileBytes) {
      core::log::event(Level::Warn, "Skipping oversized template file: " + path.string());
      continue;
    }
    auto text = core::read_file(path);
    if (!text) {
      core::log::event(Level::Warn, "Failed to load template " + path.string() + ": " + text.error().display());
      continue;
    }
    auto read = workflow_template_from_toml(*text);
    if (!read) {
      core::log::event(Level::Warn, "Failed to load template " + path.string() + ": " + read.error());
      continue;
    }
    core::log::event(Level::Info, "Loaded workflow template", {{"id", read->id}, {"name", read->name}});
    register_template(std::move(*read));
    // Counts registrations, not distinct ids: two files sharing an id add 2, though the later one
    // replaces the earlier in the map.
    ++count;
  }
  return count;
}

std::optional<WorkflowTemplate> WorkflowTemplateRegistry::get(const std::string& id) const {
  std::shared_lock lock(mutex_);
  const auto found = templates_.find(id);
  if (found == templates_.end()) return std::nullopt;
  // Returns a copy made under the lock, so a later replacement cannot change what the caller
  // holds.
  return found->second;
}

void WorkflowTemplateRegistry::register_template(WorkflowTemplate t) {
  // The key is copied out before `t` is moved into the map, and before the lock to keep the
  // exclusive hold short.
  std::string id = t.id;
  std::unique_lock lock(mutex_);
  templates_.insert_or_assign(std::move(id), std::move(t));
}

std::vector<WorkflowTemplate> WorkflowTemplateRegistry::list() const {
  std::shared_lock lock(mutex_);
  std::vector<WorkflowTemplate> out;
  out.reserve(templates_.size());
  for (const auto& [id, t] : templates_) out.push_back(t);
  return out;
}

}  // namespace corvexa::kernel
