// The facade's edits of a live agent's settings: manifest replacement and
// the single-field setters the agent patch route applies, with the stored
// row and "radur.toml" kept in step.

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "core/log.h"
#include "core/text.h"
#include "core/time.h"
#include "kernel/api/corvexa_kernel_api.h"
#include "kernel/background/schedule_parse.h"
#include "kernel/corvexa_kernel.h"
#include "kernel/registry/capabilities.h"
#include "kernel/registry/manifest_file.h"
#include "kernel/registry/spawn_checks.h"
#include "kernel/registry/workspaces.h"
#include "runtime/turn/turn_routines.h"
#include "types/prompt/prompt_records.h"

namespace corvexa::kernel {

using types::CorvexaError;
using Level = core::log::Level;

namespace {

KernelError not_found(const types::RadurId& radur) {
  return KernelError(CorvexaError::radur_not_found(radur.to_string()));
}

// `tags` followed by those of `kept` it lacks (a hand's marker tag survives
// a manifest that does not name it).
std::vector<std::string> merged_tags(std::vector<std::string> tags, const std::vector<std::string>& kept) {
  for (const auto& tag : kept) {
    if (std::find(tags.begin(), tags.end(), tag) == tags.end()) tags.push_back(tag);
  }
  return tags;
}

// The workspace the new manifest may keep: the agent's current one when it
// names none or the same, else the one it names, confined as at spawn.
std::expected<std::string, KernelError> confined_workspace(const types::RadurEntry& entry,
                                                           const types::RadurManifest& manifest,
                                                           const types::KernelConfig& config) {
  const auto& current = entry.manifest.workspace;
  if (!manifest.workspace || (current && *manifest.workspace == *current)) {
    if (!current) return std::unexpected(KernelError(CorvexaError::invalid_input("the agent has no workspace")));
    return *current;
  }
  auto resolved = resolve_workspace_dir(config.effective_workspaces_dir(), manifest.workspace, entry.name, entry.id);
  if (!resolved) return std::unexpected(KernelError(std::move(resolved.error())));
  if (auto made = ensure_workspace(*resolved); !made) return std::unexpected(KernelError(std::move(made.error())));
  return resolved->string();
}

}  // namespace

std::expected<void, KernelError> CorvexaKernelApi::save_radur_record(const types::RadurId& radur) {
  const auto entry = kernel_->radur_registry().get(radur);
  if (!entry) return std::unexpected(not_found(radur));
  if (auto saved = kernel_->radur_store().save_radur(*entry); !saved) {
    core::log::event(Level::Warn, "Failed to persist agent state: " + saved.error().display(),
                     {{"radur_id", radur.to_string()}});
    return std::unexpected(KernelError(std::move(saved.error())));
  }
  return {};
}

std::expected<void, KernelError> CorvexaKernelApi::persist_manifest_to_disk(const types::RadurId& radur) {
  const auto entry = kernel_->radur_registry().get(radur);
  if (!entry) return std::unexpected(not_found(radur));
  if (auto written = write_manifest_file(*entry, *kernel_->config_snapshot()); !written) {
    core::log::event(Level::Warn, "Failed to persist manifest to disk: " + written.error().display(),
                     {{"radur_id", radur.to_string()}});
    return std::unexpected(KernelError(std::move(written.error())));
  }
  return {};
}

std::expected<void, KernelError> CorvexaKernelApi::update_manifest(const types::RadurId& radur,
                                                                   types::RadurManifest manifest) {
  const auto entry = kernel_->radur_registry().get(radur);
  if (!entry) return std::unexpected(not_found(radur));
  const auto config = kernel_->config_snapshot();
  if (manifest.name != entry->name) {
    return std::unexpected(KernelError(CorvexaError::invalid_input(fmt::format(
        "the manifest names the agent \"{}\" but it is \"{}\"; rename it on its own", manifest.name, entry->name))));
  }
  if (auto ok = validate_spawnable(manifest, *config); !ok) return ok;
  auto workspace = confined_workspace(*entry, manifest, *config);
  if (!workspace) return std::unexpected(std::move(workspace.error()));
  manifest.workspace = std::move(*workspace);
  normalize_spawn_manifest(manifest, *config);
  const auto capabilities = manifest_to_capabilities(manifest);
  const bool updated = kernel_->radur_registry().update(radur, [&](types::RadurEntry& e) {
    e.tags = merged_tags(manifest.tags, e.tags);
    e.manifest = std::move(manifest);
    e.last_active = core::now_utc();
  });
  if (!updated) return std::unexpected(not_found(radur));
  kernel_->capabilities().grant(radur, capabilities);
  (void)save_radur_record(radur);
  (void)persist_manifest_to_disk(radur);
  core::log::event(Level::Info, "Applied and persisted updated agent manifest", {{"radur_id", radur.to_string()}});
  return {};
}

std::expected<void, KernelError> CorvexaKernelApi::update_radur_description(const types::RadurId& radur,
                                                                            std::string description) {
  const bool updated = kernel_->radur_registry().update(radur, [&](types::RadurEntry& e) {
    e.manifest.description = std::move(description);
    e.last_active = core::now_utc();
  });
  if (!updated) return std::unexpected(not_found(radur));
  return {};
}

std::expected<void, KernelError> CorvexaKernelApi::update_radur_system_prompt(const types::RadurId& radur,
                                                                              std::string system_prompt) {
  if (auto refused = types::check_system_prompt_size(system_prompt)) {
    return std::unexpected(KernelError(CorvexaError::invalid_input(std::move(*refused))));
  }
  const bool updated = kernel_->radur_registry().update(radur, [&](types::RadurEntry& e) {
    e.manifest.model.system_prompt = std::move(system_prompt);
    e.last_active = core::now_utc();
  });
  if (!updated) return std::unexpected(not_found(radur));
  return {};
}

std::expected<void, KernelError> CorvexaKernelApi::update_radur_auto_evolve(const types::RadurId& radur,
                                                                            bool enabled) {
  if (!kernel_->radur_registry().update(radur, [&](types::RadurEntry& e) { e.manifest.auto_evolve = enabled; })) {
    return std::unexpected(not_found(radur));
  }
  return {};
}

std::expected<void, KernelError> CorvexaKernelApi::set_radur_resources(const types::RadurId& radur,
                                                                       const types::ResourceQuota& resources) {
  const bool updated = kernel_->radur_registry().update(radur, [&](types::RadurEntry& e) {
    e.manifest.resources = resources;
    e.last_active = core::now_utc();
  });
  if (!updated) return std::unexpected(not_found(radur));
  return {};
}

std::expected<void, KernelError> CorvexaKernelApi::rename_radur(const types::RadurId& radur, std::string_view name) {
  if (core::is_blank(name)) {
    return std::unexpected(KernelError(CorvexaError::invalid_input("agent name must not be empty")));
  }
  if (auto ok = types::validate_radur_name(name); !ok) return std::unexpected(KernelError(std::move(ok.error())));
  if (auto renamed = kernel_->radur_registry().rename(radur, name); !renamed) {
    return std::unexpected(KernelError(std::move(renamed.error())));
  }
  core::log::event(Level::Info, "Radur renamed", {{"radur_id", radur.to_string()}, {"name", name}});
  return {};
}

std::expected<void, KernelError> CorvexaKernelApi::set_radur_model(const types::RadurId& radur,
                                                                   std::string_view model,
                                                                   std::optional<std::string> provider) {
  if (core::is_blank(model)) return std::unexpected(KernelError(CorvexaError::invalid_input("model must not be empty")));
  const bool with_provider = provider.has_value();
  const bool updated = kernel_->radur_registry().update(radur, [&](types::RadurEntry& e) {
    if (provider) e.manifest.model.provider = std::move(*provider);
    e.manifest.model.model = runtime::strip_provider_prefix(model, e.manifest.model.provider);
    e.last_active = core::now_utc();
  });
  if (!updated) return std::unexpected(not_found(radur));
  core::log::event(Level::Info, with_provider ? "Radur model+provider updated" : "Radur model updated (provider unchanged)",
                   {{"radur_id", radur.to_string()}, {"model", model}});
  return {};
}

std::expected<void, KernelError> CorvexaKernelApi::set_radur_mcp_servers(const types::RadurId& radur,
                                                                         std::vector<std::string> servers) {
  const auto entry = kernel_->radur_registry().get(radur);
  if (!entry) return std::unexpected(not_found(radur));
  if (entry->is_hand) {
    return std::unexpected(
        KernelError(CorvexaError::invalid_input("Hand-derived agent MCP servers are controlled by the Hand definition")));
  }
  if (!kernel_->radur_registry().update(radur, [&](types::RadurEntry& e) { e.manifest.mcp_servers = std::move(servers); })) {
    return std::unexpected(not_found(radur));
  }
  if (persist_manifest_to_disk(radur)) {
    core::log::event(Level::Info, "Persisted MCP servers to agent manifest", {{"radur_id", radur.to_string()}});
  }
  return {};
}

std::expected<void, KernelError> CorvexaKernelApi::set_radur_schedule(const types::RadurId& radur,
                                                                      types::ScheduleMode schedule) {
  // Refused before it is stored: a stored schedule is read again at every
  // boot.
  if (auto refusal = background::schedule_refusal(schedule)) {
    return std::unexpected(KernelError(CorvexaError::invalid_input(std::move(*refusal))));
  }
  const bool updated = kernel_->radur_registry().update(radur, [&](types::RadurEntry& e) {
    e.manifest.schedule = schedule;
    e.last_active = core::now_utc();
  });
  if (!updated) return std::unexpected(not_found(radur));
  (void)save_radur_record(radur);
  (void)persist_manifest_to_disk(radur);
  const auto entry = kernel_->radur_registry().get(radur);
  if (!entry) return std::unexpected(not_found(radur));
  kernel_->background_executor().stop_radur(radur);
  kernel_->start_background_for_radur(radur, entry->name, schedule);
  core::log::event(Level::Info, "Radur schedule updated and background loop restarted",
                   {{"radur_id", radur.to_string()}});
  return {};
}

}  // namespace corvexa::kernel
