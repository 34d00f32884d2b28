#pragma once

// The facade through which clients (the API server, the desktop program,
// the channel bridge) reach the kernel. Abstract, so a client can be tested
// against a stand-in; CorvexaKernelApi (kernel/api/corvexa_kernel_api.h) is
// the implementation over the kernel. Operations whose subsystem is not
// built yet answer Unavailable ("<what> not available").
//
// Threading: every operation may be called from any thread at once; the
// facade keeps no state of its own.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/json.h"
#include "kernel/api/messaging_port.h"
#include "kernel/approval/approval_manager.h"
#include "kernel/background/inbox_status.h"
#include "kernel/handle/radur_bindings.h"
#include "kernel/kernel_error.h"
#include "kernel/registry/spawn_rights.h"
#include "kernel/send/send_types.h"
#include "kernel/sessions/session_lifecycle_bus.h"
#include "kernel/sessions/session_stream_hub.h"
#include "memory/audit/audit_entry.h"
#include "memory/ephemeral_run_store.h"
#include "memory/manifest_version_store.h"
#include "memory/proactive_memory_store.h"
#include "memory/memory_substrate.h"
#include "memory/session/session_export.h"
#include "memory/session/session_store.h"
#include "runtime/catalog/model_catalog.h"
#include "runtime/catalog/model_overrides_store.h"
#include "runtime/handle/radur_control.h"
#include "llm/exhaustion_store.h"
#include "types/config/budget.h"
#include "types/identity/ephemeral.h"
#include "types/identity/ids.h"
#include "types/identity/radur.h"
#include "types/identity/radur_entry.h"
#include "types/identity/schedule.h"
#include "types/manifest/radur_manifest.h"
#include "types/message/content_block.h"
#include "types/prompt/prompt_records.h"
#include "types/model/thinking.h"

namespace corvexa::runtime {
class KernelHandle;
}
namespace corvexa::memory {
struct ModelPerformance;
}

namespace corvexa::kernel {

// The legacy thinking switch as an override: absent gives none, true forced
// on, false forced off.
std::optional<ThinkingOverride> thinking_override_from_flag(std::optional<bool> thinking);

struct BudgetStatus;

// The labels a manifest write is recorded under in the version history:
// who changed the manifest.
inline constexpr std::string_view kChangeSourceApi = "api";
inline constexpr std::string_view kChangeSourceRestore = "restore";
inline constexpr std::string_view kChangeSourceModel = "model";
inline constexpr std::string_view kChangeSourceMcpServers = "mcp-servers";
inline constexpr std::string_view kChangeSourceChannels = "channels";
inline constexpr std::string_view kChangeSourceSchedule = "schedule";
inline constexpr std::string_view kChangeSourceWorkspaces = "workspaces";
inline constexpr std::string_view kChangeSourceRouting = "routing";
inline constexpr std::string_view kChangeSourceToolFilters = "tool-filters";

// The tool settings of an agent a call changes: each is absent (kept) or
// present (written exactly, an empty list clearing its filter).
struct ToolFilterChange {
  std::optional<std::vector<std::string>> capabilities_tools;
  std::optional<std::vector<std::string>> allowlist;
  std::optional<std::vector<std::string>> blocklist;
  std::optional<bool> disabled;

  bool empty() const { return !capabilities_tools && !allowlist && !blocklist && !disabled; }
};

using KernelHandlePtr = std::shared_ptr<runtime::KernelHandle>;

class KernelApi {
 public:
  virtual ~KernelApi() = default;

  // --- Vault ----------------------------------------------------------------
  // One secret of the credential vault ("<home>/vault.enc"), which the
  // kernel opens once and shares; a vault created or replaced since it was
  // opened is seen by the next read. None when the vault or the key is
  // absent, or the vault cannot be opened (logged, never the secret).
  virtual std::optional<std::string> vault_get(std::string_view key) const = 0;
  // Stores one secret, creating the vault (and its master key) when there is
  // none. Internal error, its text never holding the secret, on failure.
  virtual std::expected<void, KernelError> vault_set(std::string_view key, std::string_view value) = 0;
  // Removes one secret: true when it was stored, false when the vault file
  // does not exist (none is created) or holds no such key. Internal error
  // ("Vault remove failed: ...") when the vault cannot be rewritten.
  virtual std::expected<bool, KernelError> vault_remove(std::string_view key) = 0;
  // Takes `code` out of the TOTP recovery codes ("totp_recovery_codes", a
  // JSON array of strings): true when it was there (it is gone for good),
  // false when not. The code is trimmed and compared without regard to ASCII
  // case, in constant time against every stored code. Redemptions run one at
  // a time, so a code is accepted once. Internal error when no list is
  // stored, the list is not a JSON array of strings, or the vault cannot be
  // written.
  virtual std::expected<bool, KernelError> vault_redeem_recovery_code(std::string_view code) = 0;

  // --- Approvals --------------------------------------------------------------
  // The kernel's approval manager (policy and second factor); lives as long
  // as the facade's kernel.
  virtual ApprovalManager& approvals() = 0;
  // Decides a pending request through the kernel's approval gate, which
  // resumes the call it parks (see CorvexaKernel::resolve_tool_approval).
  virtual std::expected<ResolvedApproval, types::CorvexaError> resolve_tool_approval(
      const core::Uuid& id, types::ApprovalDecision decision, std::optional<std::string> decided_by,
      bool totp_verified, std::optional<std::string> sender) = 0;

  // --- Messaging ----------------------------------------------------------
  // The sends to agents (kernel/api/messaging_port.h); lives as long as the
  // facade.
  virtual MessagingPort& messaging() = 0;
  virtual std::expected<std::string, std::string> one_shot_llm_call(std::string_view model,
                                                                    std::string_view prompt) = 0;
  // Hands a message to the running turn of `session`, or without one to
  // every running turn of the agent: true when a turn took it, false when
  // none runs; Backpressure when every channel tried was full.
  virtual std::expected<bool, KernelError> inject_message_for_session(
      const types::RadurId& radur, std::string_view message, const std::optional<types::SessionId>& session) = 0;

  // Appends one user message holding `blocks` to `session` of `radur`
  // (creating the session when it does not exist yet), under that session's
  // turn lock, and saves it. Reports nothing: an unknown agent, a session of
  // another agent or a failed save is logged here, and the caller's turn goes
  // on without the blocks.
  virtual void inject_attachment_blocks(const types::RadurId& radur, const types::SessionId& session,
                                        std::vector<types::ContentBlock> blocks) = 0;

  // --- Self handle and agent bindings ---------------------------------------
  // Wires the kernel's callbacks to itself; a second call changes nothing.
  virtual void set_self_handle() = 0;
  // The kernel's own handle, bound to no agent.
  virtual KernelHandlePtr kernel_handle() = 0;
  virtual std::vector<RadurBinding> list_bindings() = 0;
  virtual std::expected<void, KernelError> add_binding(RadurBinding binding) = 0;
  virtual std::optional<RadurBinding> remove_binding(std::size_t index) = 0;

  // --- Agent control ------------------------------------------------------
  // `parent` is UUID text; one that does not parse fails the spawn.
  // `caller`, the API caller who asks, bounds what the manifest may grant
  // (check_spawn_rights: CapabilityDenied naming the grant).
  virtual std::expected<types::RadurId, KernelError> spawn_radur(types::RadurManifest manifest,
                                                                 std::optional<std::string_view> parent,
                                                                 std::optional<SpawnCaller> caller) = 0;
  // A spawn that no API caller asked for.
  std::expected<types::RadurId, KernelError> spawn_radur(types::RadurManifest manifest,
                                                         std::optional<std::string_view> parent) {
    return spawn_radur(std::move(manifest), parent, std::nullopt);
  }
  // A snapshot of the agent's registry entry; null when it is not registered.
  virtual std::shared_ptr<const types::RadurEntry> radur_entry(const types::RadurId& radur) = 0;
  // Every registered agent's entry, in name order.
  virtual std::vector<std::shared_ptr<const types::RadurEntry>> radur_entries() = 0;
  // Sessions created and money spent per agent (id text) in the last 24 hours.
  virtual std::expected<memory::RadurActivityMap, KernelError> radur_activity_24h() = 0;
  virtual std::vector<runtime::RadurInfo> list_agents() = 0;
  virtual std::vector<runtime::RadurInfo> find_agents(std::string_view query) = 0;
  virtual std::expected<void, KernelError> kill_radur(std::string_view reference) = 0;
  // Deletes the agent for good; with `purge_identity` its canonical id and
  // stored avatar go too.
  virtual std::expected<void, KernelError> kill_radur_with_purge(const types::RadurId& id, bool purge_identity) = 0;
  // Runs one ephemeral worker for `request.parent` to its end (see
  // CorvexaKernel::spawn_ephemeral_worker); no calling turn, so depth 0.
  virtual std::expected<types::EphemeralSpawnResult, KernelError> spawn_ephemeral(
      types::EphemeralSpawnRequest request) = 0;
  // The worker runs recorded under `parent`, newest first, at most `limit`.
  virtual std::expected<std::vector<memory::EphemeralRunRow>, KernelError> list_ephemeral_runs(
      const types::RadurId& parent, std::int64_t limit) = 0;
  // How a finished asynchronous task ended, while the kernel still keeps it.
  virtual std::optional<runtime::AsyncTaskStatus> async_task_status(std::string_view task_id) = 0;

  // --- An agent's background loop -------------------------------------------
  virtual std::expected<void, KernelError> start_background_for_radur(const types::RadurId& radur,
                                                                      std::string_view name,
                                                                      const types::ScheduleMode& schedule) = 0;
  virtual std::expected<void, KernelError> stop_background_for_radur(const types::RadurId& radur) = 0;
  virtual std::expected<void, KernelError> pause_radur_background(const types::RadurId& radur) = 0;
  virtual std::expected<void, KernelError> resume_radur_background(const types::RadurId& radur) = 0;

  // --- Agent settings -------------------------------------------------------
  // Writes the registry's manifest of the agent atomically to its
  // "radur.toml" (a failure is logged and returned) and records the written
  // text in the agent's version history under `change_source` (a failed
  // record is only logged). A hand's agent is never written. RadurNotFound.
  virtual std::expected<void, KernelError> persist_manifest_to_disk(const types::RadurId& radur,
                                                                    std::string_view change_source) = 0;
  // Saves the agent's registry entry as its stored row (a failure is logged
  // and returned). RadurNotFound.
  virtual std::expected<void, KernelError> save_radur_record(const types::RadurId& radur) = 0;
  // Reads the agent's "radur.toml" again (its recorded file when it exists,
  // else the default one) and applies it as update_manifest does, keeping
  // the live name, workspace and tags; nothing is written back. Internal
  // "radur.toml not found at PATH", "Failed to read PATH: ..." or "Invalid
  // TOML in PATH: not an agent manifest or hand definition"; RadurNotFound.
  virtual std::expected<void, KernelError> reload_radur_from_disk(const types::RadurId& radur) = 0;
  // Replaces the agent's manifest after the checks a spawn makes (the name
  // must stay the agent's; a new workspace is confined as at spawn), grants
  // its capabilities, saves the stored row and writes "radur.toml" (a failed
  // write is logged). RadurNotFound; InvalidInput for a refused manifest.
  virtual std::expected<void, KernelError> update_manifest(const types::RadurId& radur,
                                                           types::RadurManifest manifest) = 0;
  // Single-field edits of the registry entry's manifest, in memory only.
  // RadurNotFound; a system prompt over its cap is InvalidInput.
  virtual std::expected<void, KernelError> update_radur_description(const types::RadurId& radur,
                                                                    std::string description) = 0;
  virtual std::expected<void, KernelError> update_radur_system_prompt(const types::RadurId& radur,
                                                                      std::string system_prompt) = 0;
  virtual std::expected<void, KernelError> update_radur_auto_evolve(const types::RadurId& radur, bool enabled) = 0;
  // Replaces the agent's resource limits in the registry (in memory; the
  // caller saves the row) and stamps its last-active time. RadurNotFound.
  virtual std::expected<void, KernelError> set_radur_resources(const types::RadurId& radur,
                                                               const types::ResourceQuota& resources) = 0;
  // The agent's recorded manifest versions, newest first, at most `limit`.
  // RadurNotFound; Unavailable without a memory substrate.
  virtual std::expected<std::vector<memory::ManifestVersion>, KernelError> manifest_versions(
      const types::RadurId& radur, std::size_t limit) = 0;
  // The agent's recorded version `version`, or none. RadurNotFound.
  virtual std::expected<std::optional<memory::ManifestVersion>, KernelError> manifest_version(
      const types::RadurId& radur, std::int64_t version) = 0;
  // Applies `snapshot` as update_manifest does, under the agent's current
  // `enabled` value, recording it under `change_source`; then restarts the
  // background loop when the schedule changed, creates named workspaces
  // when they changed, and drops the canonical session when the model did.
  // RadurNotFound; the update's refusals.
  virtual std::expected<void, KernelError> restore_manifest_snapshot(const types::RadurId& radur,
                                                                     types::RadurManifest snapshot,
                                                                     std::string_view change_source) = 0;
  virtual std::expected<void, KernelError> set_radur_model(const types::RadurId& radur, std::string_view model,
                                                           std::optional<std::string> provider) = 0;
  virtual std::expected<void, KernelError> rename_radur(const types::RadurId& radur, std::string_view name) = 0;
  virtual std::expected<void, KernelError> set_radur_skills(const types::RadurId& radur,
                                                            std::vector<std::string> skills) = 0;
  virtual std::expected<void, KernelError> set_radur_mcp_servers(const types::RadurId& radur,
                                                                 std::vector<std::string> servers) = 0;
  // Rewrites the personality fields given in the front matter of the
  // agent's ".identity/IDENTITY.md" (nothing to do when none is given).
  // RadurNotFound; Conflict without a workspace, without that file (or when
  // it is not a regular file) or for a front matter block that never closes;
  // InvalidInput for a value with a line break or a file that would outgrow
  // the identity-file cap.
  virtual std::expected<void, KernelError> set_radur_personality(const types::RadurId& radur,
                                                                 const types::RadurPersonality& personality) = 0;
  // Replaces the agent's appearance record, stamps its last-active time and
  // saves its stored row (a failed save is logged, not returned).
  // RadurNotFound when it is not registered.
  virtual std::expected<void, KernelError> set_radur_identity(const types::RadurId& radur,
                                                              types::RadurIdentity identity) = 0;
  // Drop the name's canonical id binding and rewrite the bindings file; the
  // removed id, or none when the name had no binding.
  virtual std::optional<types::RadurId> purge_radur_identity(std::string_view name) = 0;
  // The process-wide lock every rewrite of an IDENTITY.md front matter holds;
  // a writer that replaces that file whole takes it too.
  virtual std::mutex& identity_front_matter_lock() = 0;
  // Told after an identity file of `workspace` was rewritten, so the next
  // turn's prompt reads the new text rather than a cached copy.
  virtual void identity_files_changed(const std::filesystem::path& workspace) { (void)workspace; }
  // Writes each given tool setting (an absent one is kept; an empty list
  // clears its filter), saves the stored row (on failure all four settings
  // go back and the save's error is returned) and writes "radur.toml".
  // Nothing at all when none is given. RadurNotFound.
  virtual std::expected<void, KernelError> set_radur_tool_filters(const types::RadurId& radur,
                                                                  ToolFilterChange change) = 0;
  // Sets the model mode and replaces the router override (none clears it),
  // with the same save, rollback and file write. RadurNotFound.
  virtual std::expected<void, KernelError> set_radur_model_routing(
      const types::RadurId& radur, types::ModelMode mode,
      std::optional<types::RadurRouterOverride> router_override) = 0;
  // Replaces the named workspaces with the same save, rollback and file
  // write, then creates their folders (a declaration that would leave the
  // workspaces root is stored but gets no folder) and the missing identity
  // files. RadurNotFound.
  virtual std::expected<void, KernelError> set_radur_workspaces(
      const types::RadurId& radur, std::unordered_map<std::string, types::WorkspaceDecl> workspaces) = 0;
  // Replaces the channel allowlist as given, with the same save, rollback
  // and file write. RadurNotFound.
  virtual std::expected<void, KernelError> set_radur_channels(const types::RadurId& radur,
                                                              std::vector<std::string> channels) = 0;
  // Stores the schedule and restarts the agent's background loop with it.
  // A calendar expression that does not parse is refused as InvalidInput
  // naming the field ("Invalid cron schedule '...': ..."), with nothing
  // changed. RadurNotFound when it is not registered.
  virtual std::expected<void, KernelError> set_radur_schedule(const types::RadurId& radur,
                                                              types::ScheduleMode schedule) = 0;
  // Sets the permission mode held in the agent's registry entry.
  virtual std::expected<void, KernelError> set_radur_mode(const types::RadurId& radur, types::RadurMode mode) = 0;
  // Suspend marks the agent suspended and cancels its running turns; resume
  // marks it running (from any state). Both write `enabled` into its
  // "radur.toml" in place, keeping the rest of the file, and record the
  // result in the version history; a file that is missing, unreadable or
  // not editable is left alone and does not fail the call. RadurNotFound.
  virtual std::expected<void, KernelError> suspend_radur(const types::RadurId& radur) = 0;
  virtual std::expected<void, KernelError> resume_radur(const types::RadurId& radur) = 0;

  // --- Running sessions and reports ---------------------------------------
  // Stops every running turn of the agent, in all its sessions; true when
  // one was running (an unknown agent has none).
  virtual std::expected<bool, KernelError> stop_radur_run(const types::RadurId& radur) = 0;
  // Stops the running turn of one session; true when one was running.
  virtual std::expected<bool, KernelError> stop_session_run(const types::RadurId& radur,
                                                            const types::SessionId& session) = 0;
  virtual std::expected<double, KernelError> session_usage_cost(const types::RadurId& radur,
                                                                const types::SessionId& session) = 0;
  // The sessions of `radur` with a turn in flight at the moment of the call
  // (none for an unknown agent).
  virtual std::expected<std::vector<types::SessionId>, KernelError> running_session_ids(
      const types::RadurId& radur) = 0;
  // Checks a signed-manifest envelope (JSON text) against the live
  // configuration's trusted signers and answers the manifest text exactly as
  // signed; every refusal is CorvexaError::Config. Changes nothing.
  virtual std::expected<std::string, KernelError> verify_signed_manifest(std::string_view envelope_json) = 0;
  virtual std::expected<Json, KernelError> context_report(const types::RadurId& radur) = 0;
  virtual std::expected<Json, KernelError> context_report_for_session(const types::RadurId& radur,
                                                                      const types::SessionId& session) = 0;
  // Compacts the agent's current session (with `force`, whatever its size)
  // and answers the outcome text.
  virtual std::expected<std::string, KernelError> compact_radur_session(const types::RadurId& radur, bool force) = 0;
  virtual std::expected<Json, KernelError> compact_radur_session_with_id(const types::RadurId& radur,
                                                                         const types::SessionId& session) = 0;

  // --- Session operations ---------------------------------------------------
  // Stored sessions of every agent.
  virtual std::expected<std::uint64_t, KernelError> count_sessions() = 0;
  // The stored session, or none when no row has that id.
  virtual std::expected<std::optional<memory::Session>, KernelError> load_session(const types::SessionId& session) = 0;
  // The owner and a few columns of a stored session without its history.
  virtual std::expected<std::optional<memory::SessionMeta>, KernelError> session_meta(
      const types::SessionId& session) = 0;
  // The agent's compaction summary when `session` owns it; none otherwise.
  virtual std::expected<std::optional<std::string>, KernelError> compacted_summary_for_session(
      const types::RadurId& radur, const types::SessionId& session) = 0;
  // The id of the agent's default workspace; the store's error when it has
  // none or cannot be read.
  virtual std::expected<core::Uuid, KernelError> default_workspace_id(const types::RadurId& radur) = 0;
  // Every stored session of the agent, newest created first, with whether a
  // turn runs in it now and whether it is the agent's current one.
  // RadurNotFound for an agent that is not registered.
  virtual std::expected<std::vector<memory::RadurSessionEntry>, KernelError> list_radur_sessions(
      const types::RadurId& radur) = 0;
  virtual std::expected<void, KernelError> reset_session(const types::RadurId& radur,
                                                         std::optional<types::SessionId> session) = 0;
  virtual std::expected<void, KernelError> reboot_session(const types::RadurId& radur,
                                                          std::optional<types::SessionId> session) = 0;
  virtual std::expected<void, KernelError> clear_radur_history(const types::RadurId& radur) = 0;
  virtual std::expected<types::SessionId, KernelError> create_radur_session(const types::RadurId& radur,
                                                                            std::optional<std::string> label) = 0;
  virtual std::expected<void, KernelError> switch_radur_session(const types::RadurId& radur,
                                                                const types::SessionId& session) = 0;
  virtual std::expected<void, KernelError> rewrite_session_turn(const types::RadurId& radur,
                                                                const types::SessionId& session,
                                                                std::size_t turn_index) = 0;
  // The new session's id and label.
  virtual std::expected<memory::Session, KernelError> branch_session(const types::RadurId& radur,
                                                                     const types::SessionId& session,
                                                                     std::size_t message_index) = 0;
  // Deletes the session and its children by parent link; answers the ids
  // selected, the given one first.
  virtual std::expected<std::vector<types::SessionId>, KernelError> delete_session(
      const types::SessionId& session) = 0;
  // The document of one session of the agent: RadurNotFound for an
  // unregistered agent, SessionNotFound for a session missing or owned by
  // another agent.
  virtual std::expected<memory::SessionExport, KernelError> export_session(const types::RadurId& radur,
                                                                           const types::SessionId& session) = 0;
  // Stores the document's history as a new session of the registered agent
  // `radur` (see memory::session_from_export for the refusals) and answers
  // its id; the agent's current session stays as it was.
  virtual std::expected<types::SessionId, KernelError> import_session(const types::RadurId& radur,
                                                                      memory::SessionExport document) = 0;

  // --- Session to-do items ----------------------------------------------------
  // Each first checks that the session belongs to the agent (RadurNotFound,
  // SessionNotFound) and then does what memory::SessionStore's operation of
  // the same name does; item ids of another session are invisible.
  virtual std::expected<std::vector<types::SessionTodo>, KernelError> list_session_todos(
      const types::RadurId& radur, const types::SessionId& session) = 0;
  virtual std::expected<types::SessionTodo, KernelError> create_session_todo(const types::RadurId& radur,
                                                                             const types::SessionId& session,
                                                                             std::string_view text) = 0;
  // None when the session has no item `item_id`.
  virtual std::expected<std::optional<types::SessionTodo>, KernelError> set_session_todo_status(
      const types::RadurId& radur, const types::SessionId& session, std::string_view item_id,
      types::TodoStatus status) = 0;
  // True when exactly one item was deleted.
  virtual std::expected<bool, KernelError> delete_session_todo(const types::RadurId& radur,
                                                               const types::SessionId& session,
                                                               std::string_view item_id) = 0;

  // --- Live sessions ----------------------------------------------------------
  // A listener of `session`'s streamed turn events from now on.
  virtual sessions::SessionSubscription subscribe_session_stream(const types::SessionId& session) = 0;
  // A listener of every session lifecycle event from now on.
  virtual sessions::SessionLifecycleBus::Receiver subscribe_session_lifecycle() = 0;

  // --- Stores -----------------------------------------------------------------
  // The kernel's memory substrate, for the read-only session views; callers
  // may keep the handle.
  virtual std::shared_ptr<memory::MemorySubstrate> memory_substrate() = 0;
  // The operator's per-model overrides and their file; lives as long as the
  // facade's kernel.
  virtual std::shared_ptr<runtime::ModelOverridesStore> model_overrides() = 0;
  // The model catalogue as it is now (never null); later changes publish a
  // new one and never alter this.
  virtual std::shared_ptr<const runtime::ModelCatalog> model_catalog() = 0;

  // --- Background tasks -----------------------------------------------------
  // The file inbox's settings (live configuration) and the files in it now.
  virtual InboxStatus inbox_status() = 0;

  // --- Books ----------------------------------------------------------------
  // The global spend against the live `[budget]` caps.
  virtual std::expected<BudgetStatus, KernelError> budget_status() = 0;
  // A copy of the live `[budget]` section.
  virtual types::BudgetConfig budget_config() = 0;
  // The providers the fallback machinery skips now, ordered by name.
  virtual std::vector<llm::ExhaustionSnapshotRow> provider_exhaustion() = 0;
  // Reads config.toml again and makes it the live configuration
  // (CorvexaKernel::reload_config); nothing changes on a failure.
  virtual std::expected<void, KernelError> reload_config() = 0;
  // Spend, calls and latencies per model over all recorded usage, highest
  // spend first.
  virtual std::expected<std::vector<memory::ModelPerformance>, KernelError> model_performance() = 0;

  // --- Proactive memory -----------------------------------------------------
  // The kernel's proactive memory store; null when proactive memory is off.
  virtual std::shared_ptr<const memory::ProactiveMemoryStore> proactive_memory_store() = 0;
  // Appends one entry to the audit trail (never fails; see memory::AuditLog).
  virtual void record_audit(std::string radur_id, memory::AuditAction action, std::string detail,
                            std::string outcome, std::optional<core::Uuid> user,
                            std::optional<std::string> channel) = 0;
};

}  // namespace corvexa::kernel
