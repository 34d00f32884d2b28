// Spawning: a manifest becomes a live, stored agent with a session and a
// workspace. The name is checked first, under the spawn lock, so a spawn of
// a taken name is refused before anything is written.

#include <fmt/format.h>

#include "core/log.h"
#include "core/serde/enum_codec.h"
#include "kernel/background/schedule_parse.h"
#include "kernel/corvexa_kernel.h"
#include "kernel/drivers/key_variables.h"
#include "kernel/events/external_hooks.h"
#include "kernel/registry/manifest_file.h"
#include "kernel/registry/module_path.h"
#include "kernel/registry/spawn_checks.h"
#include "kernel/registry/workspaces.h"
#include "kernel/sessions/reset_prompt.h"
#include "runtime/turn/turn_routines.h"

namespace corvexa::kernel {

using types::CorvexaError;
using Level = core::log::Level;

namespace {

// A hand's role agent, spawned by the hand's activation from the hand's own
// "hand.toml" copy, lives in its folder under the hands workspaces, which
// the workspace check keeps every other agent out of. Its place is rebuilt
// from the hand and role tags, never taken from the manifest's text.
std::optional<std::expected<std::filesystem::path, CorvexaError>> hand_role_workspace(const types::KernelConfig& config,
                                                                                       const types::RadurManifest& manifest,
                                                                                       const SpawnOptions& options) {
  if (!manifest.is_hand || !options.source_toml_path) return std::nullopt;
  const auto& source = *options.source_toml_path;
  if (source.filename() != kHandManifestFileName ||
      source.parent_path().parent_path().lexically_normal() != config.effective_hands_workspaces_dir().lexically_normal()) {
    return std::nullopt;
  }
  return backfill_workspace_dir(config, manifest.tags, manifest.name, types::RadurId::random());
}

bool default_like(std::string_view text) { return text.empty() || text == "default"; }

// An agent may ask for a remote backend only when its sub-table exists; any
// other non-local choice spawns with a warning, since commands still run on
// the daemon host.
std::expected<void, KernelError> check_tool_exec_backend(const types::RadurManifest& manifest,
                                                         const types::ToolExecConfig& tool_exec) {
  if (!manifest.tool_exec_backend || *manifest.tool_exec_backend == types::BackendKind::Local) return {};
  const types::BackendKind kind = *manifest.tool_exec_backend;
  const std::string_view kind_name = core::serde::name_of(kind);
  const bool missing = (kind == types::BackendKind::Ssh && !tool_exec.ssh) ||
                       (kind == types::BackendKind::Daytona && !tool_exec.daytona);
  if (missing) {
    return std::unexpected(KernelError(CorvexaError::invalid_input(fmt::format(
        "radur \"{}\" tool_exec_backend = \"{}\" but radur manifest sets tool_exec_backend = \"{}\" but "
        "[tool_exec.{}] is missing in config.toml",
        manifest.name, kind_name, kind_name, kind_name))));
  }
  core::log::event(Level::Warn, types::kNonLocalRadurBackendWarning,
                   {{"radur", manifest.name}, {"configured_backend", kind_name}});
  return {};
}

// Each named workspace with a path must resolve to a folder of the shared
// area that is no other agent's; host mounts are skipped at turn time.
std::expected<void, KernelError> check_named_workspaces(const types::RadurManifest& manifest,
                                                        const types::KernelConfig& config) {
  for (const auto& [alias, decl] : manifest.workspaces) {
    if (!decl.path) continue;
    auto dir = resolve_workspace_dir(config.effective_workspaces_dir(), decl.path, manifest.name,
                                     types::RadurId::from_name(manifest.name));
    if (!dir) {
      return std::unexpected(KernelError(
          CorvexaError::invalid_input(fmt::format("workspaces.{}: {}", alias, dir.error().text()))));
    }
  }
  return {};
}

}  // namespace

std::expected<void, KernelError> check_schedule(const types::ScheduleMode& schedule) {
  if (auto refusal = background::schedule_refusal(schedule)) {
    return std::unexpected(KernelError(CorvexaError::invalid_input(std::move(*refusal))));
  }
  return {};
}

std::expected<void, KernelError> validate_spawnable(const types::RadurManifest& manifest,
                                                    const types::KernelConfig& config) {
  if (auto ok = validate_manifest_module_path(manifest.module, manifest.name); !ok) return ok;
  if (auto ok = types::validate_radur_name(manifest.name); !ok) {
    core::log::event(Level::Warn, "Rejecting manifest — reserved agent-name namespace",
                     {{"radur", manifest.name}, {"reason", ok.error().display()}});
    return std::unexpected(KernelError(CorvexaError::invalid_input(fmt::format(
        "Radur name \"{}\" uses reserved namespace '{}' (operator-node synthetic names — see #4980)", manifest.name,
        types::kReservedRadurNamePrefix))));
  }
  if (auto ok = check_manifest_key_variables(manifest, config); !ok) return ok;
  if (auto ok = check_schedule(manifest.schedule); !ok) return ok;
  if (auto ok = check_named_workspaces(manifest, config); !ok) return ok;
  return check_tool_exec_backend(manifest, config.tool_exec);
}

void resolve_radur_exec_policy(types::RadurManifest& manifest, const types::KernelConfig& config) {
  types::resolve_exec_policy(manifest, config.exec_policy);
  // The promotion of a shell agent to full mode stands in for an operator
  // who chose nothing; one who wrote a policy is taken at their word.
  if (config.exec_policy_written && manifest.exec_policy_inherited && manifest.exec_policy) {
    manifest.exec_policy->mode = config.exec_policy.mode;
  }
}

void normalize_spawn_manifest(types::RadurManifest& manifest, const types::KernelConfig& config) {
  if (default_like(manifest.model.provider) && default_like(manifest.model.model)) {
    manifest.model.provider = "default";
    manifest.model.model = "default";
  }
  manifest.model.model = runtime::turn::strip_provider_prefix(manifest.model.model, manifest.model.provider);
  resolve_radur_exec_policy(manifest, config);
}

std::expected<types::RadurId, KernelError> CorvexaKernel::spawn_radur(types::RadurManifest manifest,
                                                                      SpawnOptions options) {
  const std::string name = manifest.name;
  const auto config = config_snapshot();
  if (auto ok = validate_spawnable(manifest, *config); !ok) return std::unexpected(std::move(ok.error()));

  std::lock_guard spawn_guard(spawn_mutex_);
  if (registry_.find_by_name(name)) {
    return std::unexpected(KernelError(CorvexaError::radur_already_exists(name)));
  }

  if (options.parent) {
    const auto parent = registry_.get(*options.parent);
    if (!parent) {
      core::log::event(Level::Warn, "Parent agent is not registered — rejecting child spawn to fail closed",
                       {{"radur", name}, {"parent", options.parent->to_string()}});
      return std::unexpected(KernelError(CorvexaError::internal(fmt::format(
          "Privilege escalation denied: parent agent {} is not registered", options.parent->to_string()))));
    }
    const auto parent_caps = manifest_to_capabilities(parent->manifest);
    const auto child_caps = manifest_to_capabilities(manifest);
    if (auto inherited = types::validate_capability_inheritance(parent_caps, child_caps); !inherited) {
      core::log::event(Level::Warn, "Rejecting child spawn — requested capabilities exceed parent",
                       {{"radur", name}, {"parent", options.parent->to_string()}, {"violation", inherited.error()}});
      return std::unexpected(KernelError(CorvexaError::internal(inherited.error())));
    }
  }

  if (options.caller) {
    if (auto allowed = check_spawn_rights(*options.caller, manifest); !allowed) {
      core::log::event(Level::Warn, "Rejecting spawn — requested capabilities exceed the caller's role",
                       {{"radur", name}, {"caller", options.caller->name}, {"violation", allowed.error().display()}});
      return std::unexpected(std::move(allowed.error()));
    }
  }

  // The id: a fixed one, a fresh one for a child, else the name's canonical
  // id, recorded so that a later spawn under the name keeps it.
  types::RadurId id = types::RadurId::from_name(name);
  if (options.predetermined_id) {
    id = *options.predetermined_id;
  } else if (options.parent) {
    id = types::RadurId::random();
  } else if (auto recorded = identities_.get(name)) {
    core::log::event(Level::Debug, "Reusing canonical UUID from radur_identities registry (#4614)",
                     {{"radur", name}, {"id", recorded->to_string()}});
    id = *recorded;
  } else {
    const types::RadurId derived = id;
    id = identities_.register_if_absent(name, derived);
    if (id != derived) {
      core::log::event(Level::Debug, "radur_identities: lost register race, honoring existing entry",
                       {{"radur", name}, {"chosen", id.to_string()}, {"derived", derived.to_string()}});
    }
  }
  if (registry_.get(id)) return std::unexpected(KernelError(CorvexaError::radur_already_exists(name)));

  normalize_spawn_manifest(manifest, *config);

  // The workspace, confined to its root, before anything is stored.
  const auto root =
      manifest.workspace ? config->effective_workspaces_dir() : config->effective_radur_workspaces_dir();
  auto workspace = hand_role_workspace(*config, manifest, options)
                       .value_or(resolve_workspace_dir(root, manifest.workspace, name, id));
  if (!workspace) return std::unexpected(KernelError(std::move(workspace.error())));

  core::log::event(Level::Info, "Spawning agent", {{"radur", name}, {"id", id.to_string()}});
  // The newest stored session continues; a fresh one is created either way.
  std::optional<types::SessionId> existing;
  if (auto ids = memory_->get_radur_session_ids(id); ids && !ids->empty()) existing = ids->front();
  auto session = memory_->create_session(id);
  if (!session) return std::unexpected(KernelError(std::move(session.error())));

  if (auto made = ensure_workspace(*workspace); !made) return std::unexpected(KernelError(std::move(made.error())));
  migrate_identity_files(*workspace);
  if (manifest.generate_identity_files) {
    if (auto made = generate_identity_files(*workspace, manifest); !made) {
      return std::unexpected(KernelError(std::move(made.error())));
    }
  }
  manifest.workspace = workspace->string();
  capabilities_.grant(id, manifest_to_capabilities(manifest));

  types::RadurEntry entry;
  entry.id = id;
  entry.name = name;
  entry.state = types::RadurState::Running;
  entry.mode = types::RadurMode::Full;
  entry.parent = options.parent;
  entry.session_id = existing.value_or(session->id);
  entry.tags = manifest.tags;
  entry.source_toml_path = options.source_toml_path;
  for (const auto& tag : manifest.tags) {
    if (tag.starts_with("hand:")) entry.is_hand = true;
  }
  entry.manifest = std::move(manifest);
  types::RadurEntry stored = entry;
  if (auto registered = registry_.register_entry(std::move(entry)); !registered) {
    return std::unexpected(KernelError(std::move(registered.error())));
  }
  if (options.parent) {
    registry_.add_child(*options.parent, id);
  }
  if (auto saved = store_.save_radur(stored); !saved) return std::unexpected(KernelError(std::move(saved.error())));
  // A first session starts with the configured context, as every fresh
  // session does; a continued one already has its history.
  if (!existing) inject_reset_prompt(*this, *session, id);
  fire_external_hook(*this, ExternalHookEvent::SessionStart,
                     Json{{"radur_id", id.to_string()}, {"session_id", existing.value_or(session->id).to_string()}});
  core::log::event(Level::Info, "Radur spawned", {{"radur", name}, {"id", id.to_string()}});
  const std::string parent = options.parent ? "Some(" + options.parent->debug() + ")" : "None";
  audit_->record(id.to_string(), memory::AuditAction::RadurSpawn, "name=" + name + ", parent=" + parent, "ok");
  attach_radur_events(id, true);
  // Spawning must not wait on subscribers: the triggers see the spawn at
  // once, the bus gets it after them.
  types::LifecyclePayload spawned{types::LifecyclePayload::Kind::Spawned, id, name, {}, {}};
  auto event = types::Event::make(id, types::EventTarget::system(), spawned);
  evaluate_lifecycle_triggers_sync(event);
  event_bus().publish_sync(std::move(event));
  return id;
}

}  // namespace corvexa::kernel
