#pragma once

// What the agent settings routes need of the kernel: the manifest as a
// whole (replace, write to disk, its version history) and its single
// settings (model, name, prompt, tools, channels, schedule, resources).
// The kernel side implements it over CorvexaKernel; its routes are tested over
// the booted kernel.
//
// Threading: every operation may be called from several threads at once.
// Unless its comment says otherwise an operation is blocking (it saves the
// stored row, writes "radur.toml" or reads the version history): call it
// from a handler-pool or kernel thread, never from an io_context thread.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kernel/kernel_error.h"
#include "kernel/registry/radur_registry.h"
#include "memory/versions/manifest_version_store.h"
#include "types/identity/ids.h"
#include "types/identity/radur_entry.h"
#include "types/identity/schedule.h"
#include "types/manifest/radur_manifest.h"

namespace corvexa::kernel {

// The labels a manifest write is recorded under in the version history:
// who changed the manifest.
inline constexpr std::string_view kChangeSourceApi = "api";
inline constexpr std::string_view kChangeSourceRestore = "restore";
inline constexpr std::string_view kChangeSourceModel = "model";
inline constexpr std::string_view kChangeSourceMcpServers = "mcp-servers";
inline constexpr std::string_view kChangeSourceChannels = "channels";
inline constexpr std::string_view kChangeSourceSkills = "skills";
inline constexpr std::string_view kChangeSourceWorkspaces = "workspaces";
inline constexpr std::string_view kChangeSourceSchedule = "schedule";
inline constexpr std::string_view kChangeSourceRouting = "routing";
inline constexpr std::string_view kChangeSourceToolFilters = "tool-filters";

// The tool settings of an agent a call changes: each is absent (kept) or
// present (written exactly, an empty list clearing its filter).
using ToolFilterChange = ToolConfigUpdate;

class RadurSettingsPort {
 public:
  virtual ~RadurSettingsPort() = default;

  // Blocking. Writes the registry's manifest of the agent atomically to its
  // "radur.toml" (a failure is logged and returned) and records the written
  // text in the agent's version history under `change_source` (a failed
  // record is only logged). A hand's agent is never written. RadurNotFound.
  virtual std::expected<void, KernelError> persist_manifest_to_disk(const types::RadurId& radur,
                                                                    std::string_view change_source) = 0;
  // Blocking. Saves the agent's registry entry as its stored row (a failure
  // is logged and returned). RadurNotFound.
  virtual std::expected<void, KernelError> save_radur_record(const types::RadurId& radur) = 0;
  // Blocking. Replaces the agent's manifest after the checks a spawn makes
  // (the name must stay the agent's; a new workspace is confined as at
  // spawn), keeping its tags (new ones are added, a hand's are never
  // claimed) and, when the manifest names none, its workspace and command
  // policy; grants its capabilities, saves the stored row and writes
  // "radur.toml", recorded under `change_source` (a failed write is
  // logged). RadurNotFound; InvalidInput for a refused manifest.
  virtual std::expected<void, KernelError> update_manifest(const types::RadurId& radur,
                                                           types::RadurManifest manifest,
                                                           std::string_view change_source) = 0;
  // Non-blocking: any thread. Single-field edits of the registry entry's
  // manifest, in memory only. RadurNotFound; a system prompt over its cap is
  // InvalidInput.
  virtual std::expected<void, KernelError> update_radur_description(const types::RadurId& radur,
                                                                    std::string description) = 0;
  virtual std::expected<void, KernelError> update_radur_system_prompt(const types::RadurId& radur,
                                                                      std::string system_prompt) = 0;
  virtual std::expected<void, KernelError> update_radur_auto_evolve(const types::RadurId& radur, bool enabled) = 0;
  // Non-blocking: any thread. Replaces the agent's resource limits in the
  // registry (in memory; the caller saves the row) and stamps its
  // last-active time. RadurNotFound.
  virtual std::expected<void, KernelError> set_radur_resources(const types::RadurId& radur,
                                                               const types::ResourceQuota& resources) = 0;
  // Blocking. The agent's recorded manifest versions, newest first, at most
  // `limit`. RadurNotFound; Unavailable without a memory substrate.
  virtual std::expected<std::vector<memory::ManifestVersion>, KernelError> manifest_versions(
      const types::RadurId& radur, std::size_t limit) = 0;
  // Blocking. The agent's recorded version `version`, or none.
  // RadurNotFound.
  virtual std::expected<std::optional<memory::ManifestVersion>, KernelError> manifest_version(
      const types::RadurId& radur, std::int64_t version) = 0;
  // Blocking. Applies `snapshot` as update_manifest does, under the agent's
  // current `enabled` value, recording it under `change_source`; then
  // restarts the background loop when the schedule changed, creates named
  // workspaces when they changed, and drops the canonical session when the
  // model did. RadurNotFound; the update's refusals.
  virtual std::expected<void, KernelError> restore_manifest_snapshot(const types::RadurId& radur,
                                                                     types::RadurManifest snapshot,
                                                                     std::string_view change_source) = 0;
  // Blocking. Switches the agent's model (and provider: the one given, else
  // the catalogue's for the model unless the agent has its own endpoint),
  // with the save and rollback of set_radur_tool_filters; then writes
  // "radur.toml" and drops the canonical session. InvalidInput for an empty
  // model, and for an OpenRouter model missing from OpenRouter's live model
  // list while that list is fresh (nothing changes); RadurNotFound.
  virtual std::expected<void, KernelError> set_radur_model(const types::RadurId& radur, std::string_view model,
                                                           std::optional<std::string> provider) = 0;
  // Blocking. Renames the agent in the registry, brings the name in its
  // IDENTITY.md along and moves its channel bindings to the new name (a
  // failed move is logged). InvalidInput for an empty or invalid name;
  // RadurNotFound; the registry's refusal of a taken name.
  virtual std::expected<void, KernelError> rename_radur(const types::RadurId& radur, std::string_view name) = 0;
  // Blocking. Replaces the MCP server allowlist with the save and rollback
  // of set_radur_tool_filters and writes it into "radur.toml" in place.
  // RadurNotFound; InvalidInput for a hand's agent.
  virtual std::expected<void, KernelError> set_radur_mcp_servers(const types::RadurId& radur,
                                                                 std::vector<std::string> servers) = 0;
  // Blocking. Replaces the channel allowlist as given, with the save,
  // rollback and file write of set_radur_tool_filters. RadurNotFound.
  virtual std::expected<void, KernelError> set_radur_channels(const types::RadurId& radur,
                                                              std::vector<std::string> channels) = 0;
  // Blocking. Replaces the skill allowlist (an empty list grants every
  // skill) and switches `skills_disabled` off, with the save, rollback and
  // file write of set_radur_tool_filters. No skill is loaded here, so the
  // names are stored as given. RadurNotFound.
  virtual std::expected<void, KernelError> set_radur_skills(const types::RadurId& radur,
                                                            std::vector<std::string> skills) = 0;
  // Blocking. Replaces the named workspaces with the same save, rollback
  // and file write; then creates their folders under the workspaces root
  // (a declaration that would leave the root, or an allowed mount root, is
  // kept in the manifest but gets no folder) and the identity files the
  // agent lacks when it asks for them. RadurNotFound.
  virtual std::expected<void, KernelError> set_radur_workspaces(const types::RadurId& radur,
                                                                NamedWorkspaces workspaces) = 0;
  // Blocking. Writes each given tool setting (an absent one is kept; an
  // empty list clears its filter), saves the stored row (on failure all four
  // settings go back and the save's error is returned) and writes
  // "radur.toml". Nothing at all when none is given. RadurNotFound.
  virtual std::expected<void, KernelError> set_radur_tool_filters(const types::RadurId& radur,
                                                                  ToolFilterChange change) = 0;
  // Blocking. Sets the model mode and replaces the router override (none
  // clears it), with the same save, rollback and file write. RadurNotFound.
  virtual std::expected<void, KernelError> set_radur_model_routing(
      const types::RadurId& radur, types::ModelMode mode,
      std::optional<types::RadurRouterOverride> router_override) = 0;
  // Blocking. Stores the schedule and restarts the agent's background loop
  // with it. A calendar expression that does not parse is refused as
  // InvalidInput naming the field ("Invalid cron schedule '...': ..."), with
  // nothing changed. RadurNotFound when it is not registered.
  virtual std::expected<void, KernelError> set_radur_schedule(const types::RadurId& radur,
                                                              types::ScheduleMode schedule) = 0;
};

}  // namespace corvexa::kernel
