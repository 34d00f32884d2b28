// The kernel's side of declarative provisioning: the boot's reconcile and
// the status queries over its outcome.

#include <fmt/format.h>

#include "core/fs.h"
#include "core/log.h"
#include "core/time.h"
#include "kernel/api/corvexa_kernel_api.h"
#include "kernel/corvexa_kernel.h"

namespace corvexa::kernel {

namespace {

using core::log::Level;
using Kind = ProvisioningAction::Kind;

// Passed to update_manifest as the origin of the change. The spawn path takes no origin, so new
// agents do not carry it.
constexpr std::string_view kProvisioningOrigin = "provisioning";

// Undoes resource_key. Asking for the key of an empty name yields just the prefix, so
// "radur/scout" gives "scout", and the prefix is spelled in one place only. A key without the
// prefix comes back whole.
std::string name_of_key(const std::string& key) {
  const std::string prefix = resource_key(ResourceKind::Radur, "");
  return key.starts_with(prefix) ? key.substr(prefix.size()) : key;
}

}  // namespace

// Copies the shared pointer under config_mutex_, so a caller keeps one consistent snapshot even if
// a reconcile publishes another meanwhile. Before the first reconcile it returns a shared default
// whose root is unset, so callers need no null check.
std::shared_ptr<const ProvisioningRuntime> CorvexaKernel::provisioning_runtime() const {
  {
    std::lock_guard guard(config_mutex_);
    if (provisioning_) return provisioning_;
  }
  static const auto disabled = std::make_shared<const ProvisioningRuntime>();
  return disabled;
}

// Loads the old record, scans the tree, plans, then carries out the steps one by one; a failed
// step is reported and the rest still run. The new state starts empty, so a resource stays owned
// only if its step writes a record into it.
ProvisioningReport CorvexaKernel::apply_provisioning() {
  const std::optional<std::filesystem::path> root = provisioning_root_from_env();
  // Without a root the state file is neither read nor written, so existing records stay on disk
  // for a later boot that sets the path again, and no agent is pruned or released.
  if (!root) {
    std::lock_guard guard(config_mutex_);
    provisioning_ = std::make_shared<const ProvisioningRuntime>();
    return {};
  }
  const bool prune = provisioning_prune_from_env();
  const std::filesystem::path state_path = home_dir_ / kProvisioningStateFile;
  const ProvisioningState old_state = ProvisioningState::load(state_path);
  ProvisioningScan scan = scan_provisioning_tree(*root);

  std::vector<std::pair<std::string, std::string>> declared;
  // Holds pointers into scan.agents, so that vector must stay alive and unmodified until the
  // action loop ends.
  std::map<std::string, const DesiredRadur*> by_key;
  for (const DesiredRadur& agent : scan.agents) {
    declared.emplace_back(agent.name, agent.checksum);
    by_key[resource_key(ResourceKind::Radur, agent.name)] = &agent;
  }
  const auto actions = plan_reconcile(declared, old_state, prune, [this](std::string_view name) {
    return registry_.find_by_name(name) != nullptr;
  });

  // Taken once, so every agent applied by this run carries the same time; records that are merely
  // carried over keep their older one.
  const std::string applied_at = core::format_rfc3339_offset(core::now_utc());
  ProvisioningState state;
  ProvisioningReport report;
  // Starts from the files the scan refused. Each later failure raises this count and also appends
  // to the list, so the two stay equal.
  report.failed = scan.failures.size();
  // Moves out the failures only; scan.agents must stay in place because by_key points into it.
  std::vector<ProvisioningFailure> failures = std::move(scan.failures);
  // shared_from_this needs the kernel to be owned by a shared_ptr already, so this cannot run from
  // its constructor.
  CorvexaKernelApi facade(shared_from_this());

  for (const ProvisioningAction& action : actions) {
    switch (action.kind) {
      case Kind::Create:
      case Kind::Apply: {
        const DesiredRadur& agent = *by_key.at(action.key);
        // A placeholder, since the expected needs some initial value; both branches below
        // overwrite it before it is read.
        std::expected<types::RadurId, KernelError> done = std::unexpected(KernelError(types::CorvexaError::internal("")));
        // Looks in the registry again instead of relying on the planned kind. A running agent is
        // updated in place and keeps its id, and a missing one is spawned, so an Apply whose agent
        // has vanished since planning still succeeds and counts as applied.
        if (const RadurEntryPtr running = registry_.find_by_name(agent.name)) {
          auto updated = facade.update_manifest(running->id, agent.manifest, kProvisioningOrigin);
          done = updated ? std::expected<types::RadurId, KernelError>(running->id)
                         : std::unexpected(std::move(updated.error()));
        } else {
          done = spawn_radur(agent.manifest);
        }
        // A native path may hold bytes that are not valid UTF-8; the repaired text is what goes
        // into the log, the failure list and the JSON state.
        const std::string source = core::utf8_repaired(agent.source.native());
        if (!done) {
          ++report.failed;
          const std::string reason = "failed to apply the agent manifest: " + done.error().display();
          core::log::event(Level::Error, reason, {{"radur", agent.name}, {"source", source}});
          failures.push_back({source, reason});
          break;
        }
        if (action.kind == Kind::Create) {
          ++report.created;
        } else {
          ++report.applied;
          if (action.adopt) ++report.adopted;
        }
        core::log::event(Level::Info, "Provisioned agent from the deployment tree",
                         {{"radur", agent.name},
                          {"radur_id", done->to_string()},
                          {"source", source},
                          {"adopted", action.kind == Kind::Apply && action.adopt}});
        // The checksum is that of the file as scanned. provisioning_status compares it with the
        // file's current bytes to detect drift.
        state.resources[action.key] = {ResourceKind::Radur, agent.name, source, agent.checksum, applied_at};
        break;
      }
      case Kind::Unchanged:
        ++report.unchanged;
        // Carries the whole record over, applied_at included, so a boot without changes leaves the
        // state equal to the old one. Relies on the plan choosing Unchanged for recorded keys
        // only; at() throws otherwise.
        state.resources[action.key] = old_state.resources.at(action.key);
        break;
      case Kind::Prune: {
        // An undeclared resource has no entry in by_key, so its name has to come from the key.
        const std::string name = name_of_key(action.key);
        const RadurEntryPtr running = registry_.find_by_name(name);
        // An agent that is already gone counts as pruned, and its record drops out, so later boots
        // do not look for it again.
        if (!running) {
          ++report.pruned;
          core::log::event(Level::Debug, "Provisioned agent already gone; nothing to prune", {{"radur", name}});
          break;
        }
        if (auto killed = kill_radur(running->id); !killed) {
          ++report.failed;
          const std::string reason = "failed to prune the agent: " + killed.error().display();
          core::log::event(Level::Error, reason, {{"radur", name}});
          const ResourceProvenance& old = old_state.resources.at(action.key);
          failures.push_back({old.source, reason});
          // Keeping the record leaves the resource owned, so the next boot finds it recorded but
          // undeclared and can try again.
          state.resources[action.key] = old;
          break;
        }
        ++report.pruned;
        core::log::event(Level::Info, "Pruned provisioned agent — its declaration left the tree", {{"radur", name}});
        break;
      }
      // Leaves the agent itself alone. Ownership ends simply because no record is copied into the
      // new state.
      case Kind::Release:
        ++report.released;
        core::log::event(Level::Warn,
                         "Declaration left the provisioning tree; releasing the resource to runtime ownership. It "
                         "keeps running and becomes editable again. Set CORVEXA_PROVISIONING_PRUNE=delete to remove "
                         "it instead.",
                         {{"resource", action.key}});
        break;
    }
  }

  // Compares every field of every record, so a boot that changed nothing does not rewrite the
  // file. A failed save is only logged; the runtime published below still holds the new state for
  // this process.
  if (state != old_state) {
    if (auto saved = state.save(state_path); !saved) {
      core::log::event(Level::Warn,
                       fmt::format("Failed to persist provisioning state ({}); the next boot will re-adopt every "
                                   "provisioned resource",
                                   saved.error()),
                       {{"path", state_path}});
    }
  }
  if (!report.is_noop()) {
    core::log::event(Level::Info, "Reconciled the declarative provisioning tree",
                     {{"root", *root},
                      {"created", report.created},
                      {"applied", report.applied},
                      {"adopted", report.adopted},
                      {"unchanged", report.unchanged},
                      {"pruned", report.pruned},
                      {"released", report.released},
                      {"failed", report.failed}});
  }
  // Filled in completely before it is published, so the lock covers just the pointer swap and
  // readers never see a half-built outcome.
  auto runtime = std::make_shared<ProvisioningRuntime>();
  runtime->failures = std::move(failures);
  runtime->root = root;
  runtime->applied_at = applied_at;
  runtime->state = std::move(state);
  runtime->report = report;
  runtime->prune = prune;
  {
    std::lock_guard guard(config_mutex_);
    provisioning_ = std::move(runtime);
  }
  return report;
}

// Combines the outcome stored at boot with fresh checks. Each call reads and hashes the source
// file of every owned resource and looks its agent up in the registry, so the cost grows with the
// number of resources.
ProvisioningStatus CorvexaKernel::provisioning_status() const {
  const auto runtime = provisioning_runtime();
  ProvisioningStatus status;
  status.enabled = runtime->root.has_value();
  if (runtime->root) status.root = core::utf8_repaired(runtime->root->native());
  status.prune = runtime->prune;
  status.failures = runtime->failures;
  status.report = runtime->report;
  status.applied_at = runtime->applied_at;
  for (const auto& [key, record] : runtime->state.resources) {
    ProvisionedResourceStatus entry;
    entry.record = record;
    if (auto bytes = core::read_file(record.source)) entry.source_checksum = file_checksum(*bytes);
    // Drift concerns the file, not the running agent: a manifest edited after boot hashes
    // differently from its record. A file that cannot be read also counts as drifted, with
    // source_checksum left empty.
    entry.drifted = !entry.source_checksum || *entry.source_checksum != record.checksum;
    entry.present = registry_.find_by_name(record.name) != nullptr;
    status.resources.push_back(std::move(entry));
  }
  return status;
}

// Answers from the published snapshot, so it tells whether the tree owns the resource, not whether
// the agent still runs. Returns a copy, because the snapshot may be freed once the local pointer
// goes.
std::optional<ResourceProvenance> CorvexaKernel::provisioned_resource(ResourceKind kind, std::string_view name) const {
  const auto runtime = provisioning_runtime();
  const auto found = runtime->state.resources.find(resource_key(kind, name));
  if (found == runtime->state.resources.end()) return std::nullopt;
  return found->second;
}

}  // namespace corvexa::kernel
