// The engine's registry of workflow definitions and their files.

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "core/fs.h"
#include "core/log.h"
#include "core/serde/json_value.h"
#include "core/toml/to_value.h"
#include "kernel/workflow/workflow_engine.h"

namespace corvexa::kernel {

namespace fs = std::filesystem;
using core::log::Level;

namespace {

// persist_definition and remove_workflow append this to the id to build the same path, and
// load_from_dir_sync matches on it, so files written here are found again at the next load.
constexpr std::string_view kJsonSuffix = ".workflow.json";
// Used by the loader alone; definitions are always written back as JSON.
constexpr std::string_view kTomlSuffix = ".workflow.toml";
// The name space of the ids of definition files that carry none: the id is
// the UUID v5 of the file name, so it holds from one start to the next.
constexpr core::Uuid kWorkflowFileNamespace{core::Uuid::Bytes{0x5f, 0x0c, 0x2e, 0x91, 0x47, 0xb3, 0x4d, 0x28,
                                                              0x9a, 0x61, 0xd4, 0x7e, 0x03, 0xc8, 0xb5, 0x1f}};

// Folds names for comparison, so "Build" and "BUILD" both become "build". The lambda takes
// unsigned char because std::tolower is undefined for negative values, which bytes above 0x7F
// would be as a signed char.
std::string ascii_folded(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Whether the definition text names its own id (a top-level "id" key).
bool names_own_id(std::string_view text, bool toml) {
  if (!toml) {
    auto parsed = core::serde::parse_json_value(text);
    // An "id" of null counts as no id, as does text that fails to parse or is not an object.
    return parsed && parsed->is_object() && parsed->contains("id") && !(*parsed)["id"].is_null();
  }
  auto tree = core::toml::parse_to_value(text);
  if (!tree || !tree->is_map()) return false;
  // For TOML the presence of the key is enough; its value is not looked at.
  for (const auto& [key, value] : tree->as_map()) {
    if (key.is_string() && key.as_string() == "id") return true;
  }
  return false;
}

}  // namespace

// Best effort: without a directory it does nothing, and failures are logged but not returned, so
// callers carry on with the definition in memory. It takes no lock itself, which lets
// update_workflow call it while holding defs_mutex_.
void WorkflowEngine::persist_definition(const Workflow& workflow) const {
  if (!workflows_dir_) return;
  const std::string id = workflow.id.to_string();
  std::error_code ec;
  fs::create_directories(*workflows_dir_, ec);
  if (ec) {
    core::log::event(Level::Warn, "Failed to create workflows dir", {{"workflow_id", id}, {"error", ec.message()}});
    return;
  }
  // The name comes from the id, not the workflow's name, so renaming a workflow rewrites the same
  // file.
  const fs::path path = *workflows_dir_ / (id + std::string(kJsonSuffix));
  if (auto written = core::atomic_write(path, workflow_to_json_text(workflow)); !written) {
    core::log::event(Level::Warn, "Failed to persist workflow definition (atomic rename)",
                     {{"workflow_id", id}, {"error", written.error().display()}});
    return;
  }
  core::log::event(Level::Debug, "Persisted workflow definition", {{"workflow_id", id}, {"path", path.string()}});
}

// Inserts or replaces by id without comparing names; register_unique_name is the variant that
// refuses a name in use. The file is written before the lock is taken, so readers do not wait on
// the disk.
core::Uuid WorkflowEngine::register_workflow(Workflow workflow) {
  // Copied first because the workflow is moved into the map below.
  const core::Uuid id = workflow.id;
  persist_definition(workflow);
  {
    std::unique_lock lock(defs_mutex_);
    workflows_.insert_or_assign(id, std::move(workflow));
  }
  core::log::event(Level::Info, "Workflow registered", {{"workflow_id", id.to_string()}});
  return id;
}

std::expected<core::Uuid, std::string> WorkflowEngine::register_unique_name(Workflow workflow) {
  const core::Uuid id = workflow.id;
  const std::string name = workflow.name;
  {
    // One exclusive lock covers both the scan and the insert, so two concurrent calls with the
    // same name cannot both succeed. With "Deploy" registered, "deploy" is refused. The scan does
    // not exempt the workflow's own id, so registering the same definition twice also fails.
    std::unique_lock lock(defs_mutex_);
    const std::string folded = ascii_folded(workflow.name);
    for (const auto& [other_id, other] : workflows_) {
      if (ascii_folded(other.name) == folded) {
        return std::unexpected(
            fmt::format("a workflow named '{}' already exists (id {})", other.name, other_id.to_string()));
      }
    }
    // Copied, not moved, because persist_definition still needs it after the lock is released.
    workflows_.insert_or_assign(id, workflow);
  }
  // Runs only once the name is won, so a refused definition leaves no file behind.
  persist_definition(workflow);
  core::log::event(Level::Info, "Workflow registered with a reserved name",
                   {{"workflow_id", id.to_string()}, {"name", name}});
  return id;
}

bool WorkflowEngine::update_workflow(const core::Uuid& id, Workflow workflow) {
  // The id argument overrides the one in the passed definition, keeping map key, stored id and
  // file name in agreement.
  workflow.id = id;
  std::unique_lock lock(defs_mutex_);
  const auto found = workflows_.find(id);
  if (found == workflows_.end()) return false;
  // Written under the lock so that concurrent updates reach the file and the map in the same
  // order, and before the move below empties the workflow. An unknown id has already returned, so
  // it writes nothing.
  persist_definition(workflow);
  found->second = std::move(workflow);
  return true;
}

bool WorkflowEngine::remove_workflow(const core::Uuid& id) {
  bool removed = false;
  {
    std::unique_lock lock(defs_mutex_);
    removed = workflows_.erase(id) != 0;
  }
  // The file is touched only when the id was registered, and after the lock is released. A file
  // that is already gone is not reported.
  if (removed && workflows_dir_) {
    std::error_code ec;
    fs::remove(*workflows_dir_ / (id.to_string() + std::string(kJsonSuffix)), ec);
    if (ec && ec != std::errc::no_such_file_or_directory) {
      core::log::event(Level::Warn, "Failed to delete workflow definition file",
                       {{"workflow_id", id.to_string()}, {"error", ec.message()}});
    }
  }
  return removed;
}

std::optional<Workflow> WorkflowEngine::get_workflow(const core::Uuid& id) const {
  std::shared_lock lock(defs_mutex_);
  const auto found = workflows_.find(id);
  if (found == workflows_.end()) return std::nullopt;
  // Returns a copy, which stays valid after the lock is released and the map changes.
  return found->second;
}

std::optional<Workflow> WorkflowEngine::find_workflow(std::string_view id_or_name) const {
  if (auto id = core::Uuid::parse(id_or_name)) {
    // Text that parses as an id but matches none falls through to the name search, so a workflow
    // whose name looks like a UUID can still be found.
    if (auto found = get_workflow(*id)) return found;
  }
  const std::string folded = ascii_folded(id_or_name);
  // Taken only now because get_workflow locks the same mutex, and one thread must not lock it
  // twice.
  std::shared_lock lock(defs_mutex_);
  for (const auto& [id, workflow] : workflows_) {
    // Where several names fold alike, the first in map order wins.
    if (ascii_folded(workflow.name) == folded) return workflow;
  }
  return std::nullopt;
}

std::vector<Workflow> WorkflowEngine::list_workflows() const {
  std::shared_lock lock(defs_mutex_);
  std::vector<Workflow> out;
  out.reserve(workflows_.size());
  for (const auto& [id, workflow] : workflows_) out.push_back(workflow);
  return out;
}

// Registers each readable definition in the directory, without descending into subdirectories, and
// returns how many it took in. A bad file is logged and skipped, so it does not stop the rest.
// Nothing is written back to disk.
std::size_t WorkflowEngine::load_from_dir_sync(const fs::path& dir) {
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) {
    core::log::event(Level::Debug, "Workflows directory does not exist, skipping", {{"path", dir.string()}});
    return 0;
  }
  fs::directory_iterator entries(dir, ec);
  if (ec) {
    core::log::event(Level::Warn, "Failed to read workflows directory: " + ec.message(), {{"path", dir.string()}});
    return 0;
  }
  std::size_t count = 0;
  for (const fs::directory_entry& entry : entries) {
    const std::string file_name = entry.path().filename().string();
    const bool toml = file_name.ends_with(kTomlSuffix);
    if (!toml && !file_name.ends_with(kJsonSuffix)) continue;
    const fs::path path = entry.path();
    const auto size = fs::file_size(path, ec);
    if (ec) {
      core::log::event(Level::Warn, "Failed to stat workflow file: " + ec.message(), {{"path", path.string()}});
      continue;
    }
    // Checked before reading, so an oversized file is not pulled into memory; one exactly at the
    // limit is accepted.
    if (size > kMaxWorkflowFileBytes) {
      core::log::event(Level::Warn, "Workflow file exceeds maximum size limit, skipping",
                       {{"path", path.string()}, {"size", static_cast<std::uint64_t>(size)},
                        {"max", static_cast<std::uint64_t>(kMaxWorkflowFileBytes)}});
      continue;
    }
    auto text = core::read_file(path);
    if (!text) {
      core::log::event(Level::Warn, "Failed to read workflow file: " + text.error().display(),
                       {{"path", path.string()}});
      continue;
    }
    auto workflow = toml ? workflow_from_toml_text(*text) : workflow_from_json_text(*text);
    if (!workflow) {
      core::log::event(Level::Warn, std::string(toml ? "Invalid workflow TOML: " : "Invalid workflow JSON: ") +
                                        workflow.error(),
                       {{"path", path.string()}});
      continue;
    }
    // The raw text is consulted because the parsed workflow has an id field either way. The
    // derived id depends on the file name alone: editing the file keeps it, renaming the file
    // changes it.
    if (!names_own_id(*text, toml)) workflow->id = core::Uuid::new_v5(kWorkflowFileNamespace, file_name);
    const std::string id = workflow->id.to_string();
    const std::string name = workflow->name;
    {
      std::unique_lock lock(defs_mutex_);
      // The file version replaces what is in memory. If two files carry the same id, the one
      // visited later stays, and both are counted.
      if (workflows_.contains(workflow->id)) {
        core::log::event(Level::Warn, "Workflow ID already registered — overwriting with file version",
                         {{"workflow_id", id}, {"file", path.string()}});
      }
      workflows_.insert_or_assign(workflow->id, std::move(*workflow));
    }
    core::log::event(Level::Info, "Auto-registered workflow from disk",
                     {{"workflow_id", id}, {"name", name}, {"path", path.string()}});
    ++count;
  }
  return count;
}

}  // namespace corvexa::kernel
