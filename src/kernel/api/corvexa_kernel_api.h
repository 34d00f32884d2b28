/*
 * Puts one kernel behind many narrow ports, so that a caller can depend on a single port while its
 * work ends in the same shared CorvexaKernel. The catalogue calls hand over to kernel_, while
 * turns have their own member, messaging_, built on that kernel. A change to an agent can touch
 * four places: the live registry entry, the stored row, the "radur.toml" file and the version
 * history. The private helpers settle how those stay in step: guarded_update() undoes the live
 * change when the save fails, while history and some file writes merely log a failure. Fallible
 * calls report through std::expected.
 */
#pragma once

// The messaging port and every other kernel port over one CorvexaKernel.
// Holds the kernel in shared ownership: a streamed turn goes on after the
// call that started it returned. Each operation is as its port describes
// it (blocking or not, and on which threads).

#include <functional>
#include <memory>
#include <mutex>

#include "kernel/api/approval_port.h"
#include "kernel/api/audit_port.h"
#include "kernel/api/binding_port.h"
#include "kernel/api/books_port.h"
#include "kernel/api/catalogue_port.h"
#include "kernel/api/channel_push_port.h"
#include "kernel/api/kernel_api.h"
#include "kernel/api/kernel_messaging.h"
#include "kernel/api/live_session_port.h"
#include "kernel/api/proactive_memory_port.h"
#include "kernel/api/radur_identity_port.h"
#include "kernel/api/radur_lifecycle_port.h"
#include "kernel/api/radur_lookup_port.h"
#include "kernel/api/radur_settings_port.h"
#include "kernel/api/session_admin_port.h"
#include "kernel/api/session_ops_port.h"
#include "kernel/api/session_port.h"
#include "kernel/api/session_todo_port.h"
#include "kernel/api/session_trajectory_port.h"
#include "kernel/api/session_view_port.h"
#include "kernel/api/system_port.h"
#include "kernel/api/vault_port.h"

namespace corvexa::kernel {

// A forward declaration is enough here: std::shared_ptr may point to an incomplete type, and the
// inline code below copies or moves that pointer without looking inside. A body that uses the
// kernel itself needs "kernel/corvexa_kernel.h" and so belongs in a .cpp file, which keeps the
// kernel's own header out of whatever includes this one.
class CorvexaKernel;

// `override` on the port methods makes the compiler reject a signature that has drifted from its
// port, and a new pure virtual in a port leaves this class abstract until it is declared here.
// Should two ports declare the same virtual with the same parameters, one override serves both.
// The mutex member makes the object neither copyable nor movable, so share it by pointer or
// reference.
class CorvexaKernelApi final : public KernelApi,
                               public VaultPort,
                               public ApprovalPort,
                               public AuditPort,
                               public RadurLookupPort,
                               public RadurLifecyclePort,
                               public RadurSettingsPort,
                               public RadurIdentityPort,
                               public SessionPort,
                               public SessionViewPort,
                               public SessionAdminPort,
                               public ChannelPushPort,
                               public SessionOpsPort,
                               public SessionTodoPort,
                               public SessionTrajectoryPort,
                               public LiveSessionPort,
                               public BooksPort,
                               public CataloguePort,
                               public SystemPort,
                               public ProactiveMemoryPort,
                               public BindingPort {
 public:
  // The order of the fields matters: members are initialised as declared, not as listed here.
  // kernel_ comes first and copies the pointer, then messaging_ takes the parameter by move. With
  // the two fields swapped, the move would run first and kernel_ would be copied from an emptied
  // pointer.
  explicit CorvexaKernelApi(std::shared_ptr<CorvexaKernel> kernel) : kernel_(kernel), messaging_(std::move(kernel)) {}

  // A read has no error channel, unlike vault_set() and vault_remove(): nullopt is the one way to
  // say that no value came back, and it carries no reason. A caller that has to report why must
  // not infer it from this result.
  std::optional<std::string> vault_get(std::string_view key) const override;
  std::expected<void, KernelError> vault_set(std::string_view key, std::string_view value) override;
  // Three outcomes: true, false or an error. Testing the result itself asks only whether there was
  // an error, so `if (vault_remove(key))` is entered for a held false too; check for the error
  // first, then read `*result`. The same holds for the other methods here that return
  // std::expected<bool, ...>.
  std::expected<bool, KernelError> vault_remove(std::string_view key) override;
  // Gives names without their values, so a value takes a second call to vault_get(). The two calls
  // are separate steps: a name listed here may be gone by then if another thread removed it, and
  // the caller has to accept nullopt.
  std::vector<std::string> vault_names_with_prefix(std::string_view prefix) const override;
  // Runs under recovery_codes_mutex_, so of two simultaneous calls with the same code the second
  // reads a list from which the first has already removed it. The mutex is a plain member, not
  // mutable, which is why this method cannot be const. It belongs to this object, so it orders the
  // redemptions made through this object.
  std::expected<bool, KernelError> vault_redeem_recovery_code(std::string_view code) override;

  // Returns the member itself, not a copy: the reference is valid as long as this object lives.
  // Code that outlasts the object needs its own hold on it, not just this reference.
  MessagingPort& messaging() override { return messaging_; }
  std::expected<bool, KernelError> inject_message_for_session(const types::RadurId& radur, std::string_view message,
                                                              const std::optional<types::SessionId>& session) override;
  // Returns nothing, so unlike inject_message_for_session() it gives the caller no sign of whether
  // the blocks were taken up. The vector is passed by value; move it in to avoid copying the
  // attachment data.
  void inject_attachment_blocks(const types::RadurId& radur, const types::SessionId& session,
                                std::vector<types::ContentBlock> blocks) override;

  KernelHandlePtr kernel_handle() override;
  std::vector<RadurBinding> list_bindings() override;
  std::expected<void, KernelError> add_binding(RadurBinding binding) override;
  // list_bindings() returns the list by value, so an index worked out from it can point at a
  // different binding once another thread has added or removed one. The binding handed back shows
  // which one went; compare it when that matters. An empty optional means there is no removed
  // binding to show.
  std::optional<RadurBinding> remove_binding(std::size_t index) override;

  using RadurLifecyclePort::spawn_radur;
  // Declaring this overload would by itself hide the other spawn_radur overloads of
  // RadurLifecyclePort from code that holds a CorvexaKernelApi; the using-declaration above keeps
  // them callable. `parent` is a view, so its text has to stay alive until the call returns.
  std::expected<types::RadurId, KernelError> spawn_radur(types::RadurManifest manifest,
                                                         std::optional<std::string_view> parent,
                                                         std::optional<SpawnCaller> caller) override;
  // The shared pointer keeps the entry readable for as long as the caller holds it, even if the
  // agent is removed meanwhile, so holding one is no proof that the agent still exists. The entry
  // is const through it: changes go through the setters, which also take care of saving.
  std::shared_ptr<const types::RadurEntry> radur_entry(const types::RadurId& radur) override;
  std::vector<std::shared_ptr<const types::RadurEntry>> radur_entries() override;
  std::vector<types::DecisionTrace> last_turn_traces(const types::RadurId& radur) override;
  std::expected<memory::RadurActivityMap, KernelError> radur_activity_24h() override;
  std::expected<void, KernelError> kill_radur(std::string_view reference) override;
  std::expected<void, KernelError> kill_radur_with_purge(const types::RadurId& id, bool purge_identity) override;
  std::expected<types::EphemeralSpawnResult, KernelError> spawn_ephemeral(types::EphemeralSpawnRequest request) override;

  std::expected<void, KernelError> start_background_for_radur(const types::RadurId& radur, std::string_view name,
                                                              const types::ScheduleMode& schedule) override;
  std::expected<void, KernelError> pause_radur_background(const types::RadurId& radur) override;

  // Concerns the agent's manifest file, whereas save_radur_record() concerns the stored row; one
  // does not stand in for the other. `change_source` is the label under which
  // record_manifest_version() files a version in the history, so pass something that tells a later
  // reader where the change came from.
  std::expected<void, KernelError> persist_manifest_to_disk(const types::RadurId& radur,
                                                            std::string_view change_source) override;
  std::expected<void, KernelError> save_radur_record(const types::RadurId& radur) override;
  std::expected<void, KernelError> update_radur_description(const types::RadurId& radur,
                                                            std::string description) override;
  std::expected<void, KernelError> update_radur_system_prompt(const types::RadurId& radur,
                                                              std::string system_prompt) override;
  std::expected<void, KernelError> update_radur_auto_evolve(const types::RadurId& radur, bool enabled) override;
  std::expected<void, KernelError> set_radur_resources(const types::RadurId& radur,
                                                       const types::ResourceQuota& resources) override;
  // This is the ManifestOrigin::File case of replace_live_manifest(): the file itself says whether
  // its command policy is inherited. The live name is kept, so an agent running as "a" whose file
  // now says "b" is still "a" after the reload; rename_radur() is the call for a new name.
  std::expected<void, KernelError> reload_radur_from_disk(const types::RadurId& radur) override;
  // An edit is a ManifestOrigin::Caller manifest: the command policy it carries counts as the
  // caller's own choice. A manifest that names no workspace keeps the live one, so leaving the
  // field out does not detach the agent from its folder. A refused manifest comes back as
  // InvalidInput.
  std::expected<void, KernelError> update_manifest(const types::RadurId& radur, types::RadurManifest manifest,
                                                   std::string_view change_source) override;
  std::expected<std::vector<memory::ManifestVersion>, KernelError> manifest_versions(const types::RadurId& radur,
                                                                                    std::size_t limit) override;
  // Two layers to unwrap: the outer one says whether the lookup worked, the inner one whether it
  // found something. A lookup that worked and found nothing still tests true, so `**result` is
  // valid after both `result` and `*result` have been checked. load_session(), session_meta() and
  // session_by_label() have the same shape.
  std::expected<std::optional<memory::ManifestVersion>, KernelError> manifest_version(const types::RadurId& radur,
                                                                                    std::int64_t version) override;
  // Takes a manifest that is already parsed, not a version number, so fetching the version with
  // manifest_version() and turning its text into a manifest are the caller's steps. The snapshot
  // passes the same checks as an edit: one that was accepted long ago can be refused now.
  std::expected<void, KernelError> restore_manifest_snapshot(const types::RadurId& radur,
                                                             types::RadurManifest snapshot,
                                                             std::string_view change_source) override;
  std::expected<void, KernelError> set_radur_model(const types::RadurId& radur, std::string_view model,
                                                   std::optional<std::string> provider) override;
  std::expected<void, KernelError> rename_radur(const types::RadurId& radur, std::string_view name) override;
  // The list also goes to the agent's file through persist_mcp_servers_to_disk(), which logs its
  // failures and leaves an invalid file alone. Success here therefore does not prove that
  // "radur.toml" holds the new list.
  std::expected<void, KernelError> set_radur_mcp_servers(const types::RadurId& radur,
                                                         std::vector<std::string> servers) override;
  std::expected<void, KernelError> set_radur_personality(const types::RadurId& radur,
                                                         const types::RadurPersonality& personality) override;
  std::expected<void, KernelError> set_radur_identity(const types::RadurId& radur,
                                                      types::RadurIdentity identity) override;
  std::optional<types::RadurId> purge_radur_identity(std::string_view name) override;
  std::vector<std::pair<std::string, RadurIdentityRecord>> radur_identity_records() override;
  void with_front_matter_lock(const std::function<void()>& rewrite) override;
  void identity_files_changed(const std::filesystem::path& workspace) override;
  std::expected<void, KernelError> set_radur_tool_filters(const types::RadurId& radur,
                                                          ToolFilterChange change) override;
  std::expected<void, KernelError> set_radur_model_routing(
      const types::RadurId& radur, types::ModelMode mode,
      std::optional<types::RadurRouterOverride> router_override) override;
  std::expected<void, KernelError> set_radur_channels(const types::RadurId& radur,
                                                      std::vector<std::string> channels) override;
  std::expected<void, KernelError> set_radur_skills(const types::RadurId& radur,
                                                    std::vector<std::string> skills) override;
  std::expected<void, KernelError> set_radur_workspaces(const types::RadurId& radur,
                                                        NamedWorkspaces workspaces) override;
  std::expected<void, KernelError> set_radur_schedule(const types::RadurId& radur,
                                                      types::ScheduleMode schedule) override;
  std::expected<void, KernelError> set_radur_mode(const types::RadurId& radur, types::RadurMode mode) override;
  // suspend_radur() and resume_radur() are the two directions of set_enabled_state(), with false
  // and true. Going through one helper keeps the agent's state and its `enabled` flag in
  // agreement; setting one without the other would leave them contradicting each other.
  std::expected<void, KernelError> suspend_radur(const types::RadurId& radur) override;
  std::expected<void, KernelError> resume_radur(const types::RadurId& radur) override;

  std::expected<bool, KernelError> stop_radur_run(const types::RadurId& radur) override;
  std::expected<bool, KernelError> stop_session_run(const types::RadurId& radur,
                                                    const types::SessionId& session) override;
  std::expected<double, KernelError> session_usage_cost(const types::RadurId& radur,
                                                        const types::SessionId& session) override;
  std::expected<std::vector<types::SessionId>, KernelError> running_session_ids(const types::RadurId& radur) override;
  std::expected<std::string, KernelError> verify_signed_manifest(std::string_view envelope_json) override;
  std::expected<Json, KernelError> context_report(const types::RadurId& radur) override;
  std::expected<Json, KernelError> context_report_for_session(const types::RadurId& radur,
                                                              const types::SessionId& session) override;
  std::expected<std::string, KernelError> compact_radur_session(const types::RadurId& radur, bool force) override;

  std::expected<std::uint64_t, KernelError> count_sessions() override;
  std::expected<std::optional<memory::Session>, KernelError> load_session(const types::SessionId& session) override;
  std::expected<std::optional<memory::SessionMeta>, KernelError> session_meta(const types::SessionId& session) override;
  std::expected<std::optional<std::string>, KernelError> compacted_summary_for_session(
      const types::RadurId& radur, const types::SessionId& session) override;
  std::expected<std::vector<memory::RadurSessionEntry>, KernelError> list_radur_sessions(
      const types::RadurId& radur) override;
  std::expected<core::Uuid, KernelError> default_workspace_id(const types::RadurId& radur) override;
  std::expected<std::optional<std::pair<memory::Session, std::string>>, KernelError> session_with_created_at(
      const types::SessionId& session) override;
  std::expected<memory::SessionSpend, KernelError> session_spend(const types::SessionId& session) override;
  std::expected<core::Uuid, KernelError> session_workspace_id(const types::SessionId& session) override;
  std::expected<std::optional<memory::Session>, KernelError> session_by_label(const types::RadurId& radur,
                                                                              std::string_view label) override;
  std::expected<memory::RadurStats24h, KernelError> radur_stats_24h(const types::RadurId& radur) override;
  // `limit` comes before `offset`, and both have the same type, so the compiler accepts them
  // swapped. With 20 results to a page, the third page is limit 20 and offset 40.
  // list_all_sessions() uses the same order.
  std::expected<std::vector<memory::SessionSearchResult>, KernelError> search_sessions(
      std::string_view query, std::optional<types::RadurId> agent, std::size_t limit, std::size_t offset) override;
  InboxStatus inbox_status() override;
  std::vector<CommandLaneStatus> command_lanes() override;
  std::shared_ptr<runtime::context::ContextEngine> context_engine_ref() override;
  std::optional<memory::UsageStore> usage_ledger() override;
  std::expected<BudgetStatus, KernelError> budget_status() override;
  types::BudgetConfig budget_config() override;
  // budget_config() returns a copy, and changing that copy affects nothing. An edit has to be made
  // through the reference passed to `edit`, which must not be kept after the callback returns.
  void update_budget_config(const std::function<void(types::BudgetConfig&)>& edit) override;
  std::vector<llm::ExhaustionSnapshotRow> provider_exhaustion() override;
  // Has its own error type, as resolve_tool_approval() does with types::CorvexaError: neither is a
  // KernelError, so code that handles those needs a separate branch or a conversion for these two.
  std::expected<ReloadPlan, ReloadError> reload_config() override;
  ProvisioningStatus provisioning_status() override;
  std::optional<ResourceProvenance> provisioned_resource(ResourceKind kind, std::string_view name) override;
  std::expected<std::vector<memory::ModelPerformance>, KernelError> model_performance() override;

  std::expected<void, KernelError> reset_session(const types::RadurId& radur,
                                                 std::optional<types::SessionId> session) override;
  std::expected<void, KernelError> reboot_session(const types::RadurId& radur,
                                                  std::optional<types::SessionId> session) override;
  std::expected<void, KernelError> clear_radur_history(const types::RadurId& radur) override;
  std::expected<types::SessionId, KernelError> create_radur_session(const types::RadurId& radur,
                                                                    std::optional<std::string> label) override;
  std::expected<void, KernelError> switch_radur_session(const types::RadurId& radur,
                                                        const types::SessionId& session) override;
  // Counts turns, while branch_session() counts messages, so the two indexes are not
  // interchangeable. Counting from zero, when the first turn holds a question and its answer, the
  // second turn is turn 1 but begins at message 2.
  std::expected<void, KernelError> rewrite_session_turn(const types::RadurId& radur, const types::SessionId& session,
                                                        std::size_t turn_index) override;
  std::expected<memory::Session, KernelError> branch_session(const types::RadurId& radur,
                                                             const types::SessionId& session,
                                                             std::size_t message_index) override;
  std::expected<std::vector<types::SessionId>, KernelError> delete_session(const types::SessionId& session) override;
  std::expected<memory::SessionExport, KernelError> export_session(const types::RadurId& radur,
                                                                   const types::SessionId& session) override;
  // The session is known by the returned id; use that for later calls instead of an id read from
  // the document before importing. The document is passed by value, so a large one is best moved
  // in.
  std::expected<types::SessionId, KernelError> import_session(const types::RadurId& radur,
                                                              memory::SessionExport document) override;
  std::expected<std::vector<memory::TrajectoryStep>, KernelError> session_trajectory_steps(
      const types::RadurId& radur, const types::SessionId& session) override;
  std::expected<TrajectoryBundle, KernelError> export_session_trajectory(const types::RadurId& radur,
                                                                         const types::SessionId& session) override;
  std::expected<std::vector<types::SessionTodo>, KernelError> list_session_todos(
      const types::RadurId& radur, const types::SessionId& session) override;
  std::expected<types::SessionTodo, KernelError> create_session_todo(const types::RadurId& radur,
                                                                     const types::SessionId& session,
                                                                     std::string_view text) override;
  // An empty optional is a third outcome beside the updated item and the error: the call itself
  // worked but has no item to return. Check for it before reading the item.
  std::expected<std::optional<types::SessionTodo>, KernelError> set_session_todo_status(
      const types::RadurId& radur, const types::SessionId& session, std::string_view item_id,
      types::TodoStatus status) override;
  std::expected<bool, KernelError> delete_session_todo(const types::RadurId& radur, const types::SessionId& session,
                                                       std::string_view item_id) override;
  sessions::SessionSubscription subscribe_session_stream(const types::SessionId& session) override;
  sessions::SessionLifecycleBus::Receiver subscribe_session_lifecycle() override;
  std::vector<std::pair<types::SessionId, std::chrono::system_clock::time_point>> list_running_sessions(
      const types::RadurId& radur) override;
  // A plain reference, with no ownership, unlike the shared pointers returned nearby: it must not
  // be kept beyond the life of the objects behind it.
  ApprovalManager& approvals() override;
  std::shared_ptr<const AuthSnapshot> user_auth_snapshot() override;
  std::optional<EffectivePermissions> user_effective_permissions(const types::UserId& user) override;
  // `totp_verified` is the caller's statement: no code is passed in, so this call has nothing to
  // check it against, and the caller must have done the check before passing true. `decided_by`
  // and `sender` have the same type and sit on either side of the flag, so mind their order.
  std::expected<ResolvedApproval, types::CorvexaError> resolve_tool_approval(const core::Uuid& id,
                                                                             types::ApprovalDecision decision,
                                                                             std::optional<std::string> decided_by,
                                                                             bool totp_verified,
                                                                             std::optional<std::string> sender) override;
  std::shared_ptr<runtime::catalog::ModelOverridesStore> model_overrides() override;
  // The catalogue is const through this pointer; edits go through update_model_catalog(). Call
  // again after an edit instead of relying on a pointer fetched before it.
  std::shared_ptr<const runtime::catalog::ModelCatalog> model_catalog() override;
  std::map<std::string, llm::CredentialPoolSummary> credential_pool_summaries() override;
  void update_model_catalog(const std::function<void(runtime::catalog::ModelCatalog&)>& change) override;
  void redetect_provider_auth() override;
  void spawn_key_validation() override;
  void clear_driver_cache() override;
  void set_default_model(const types::DefaultModelConfig& next) override;
  void mark_provider_configured() override;
  // Needs the old default as well as the new one, and set_default_model() replaces the old one in
  // the running configuration. Read the old provider and model before calling that, or they can no
  // longer be looked up there.
  std::vector<std::pair<std::string, std::string>> sync_default_model_agents(
      std::string_view old_provider, const std::optional<std::string>& old_model,
      const types::DefaultModelConfig& next) override;
  void notify_model_migrated(std::string_view provider, std::string_view old_model, std::string_view new_model,
                             std::string_view reason) override;

  std::shared_ptr<const memory::ProactiveMemoryStore> proactive_memory_store() override;
  std::shared_ptr<const memory::KvStore> kv_store() override;
  std::optional<MemoryExtractionResolution> extraction_model_resolution() override;
  // Returns nothing, so a caller cannot learn from it whether the entry was stored. `detail` and
  // `outcome` are adjacent strings, which the compiler cannot tell apart when they are swapped.
  void record_audit(std::string radur_id, memory::AuditAction action, std::string detail, std::string outcome,
                    std::optional<core::Uuid> user, std::optional<std::string> channel) override;
  std::expected<memory::SessionPage, KernelError> list_all_sessions(std::uint64_t limit,
                                                                    std::uint64_t offset) override;
  std::vector<types::SessionId> all_running_session_ids() override;
  std::expected<void, KernelError> set_session_label(const types::SessionId& session,
                                                     std::optional<std::string_view> label) override;
  std::expected<void, KernelError> set_session_pinned(const types::SessionId& session, bool pinned) override;
  std::expected<void, KernelError> set_session_model_override(const types::SessionId& session,
                                                              std::optional<std::string_view> model) override;
  std::expected<std::uint64_t, KernelError> cleanup_sessions() override;
  // Success and error are both strings, so the type does not tell them apart: returning a plain
  // string reports success, and a failure has to be wrapped in std::unexpected. Callers must test
  // the result before showing its text.
  std::expected<std::string, std::string> send_channel_message(std::string_view channel, std::string_view recipient,
                                                               std::string_view message,
                                                               const std::optional<std::string>& thread_id) override;

 private:
  // The version history of a registered agent. RadurNotFound; Unavailable
  // without a memory substrate.
  std::expected<memory::ManifestVersionStore, KernelError> version_store(const types::RadurId& radur) const;
  // Records `manifest_toml` as the agent's newest manifest version under
  // `change_source`; a failure (or no memory substrate) is only logged.
  void record_manifest_version(const types::RadurEntry& entry, std::string_view manifest_toml,
                               std::string_view change_source);
  // Runs `apply` (a registry setter for the agent) and saves the stored
  // row; when the save fails, runs `restore` (the same setter with the
  // values read before) and returns the save's error. The setter's
  // RadurNotFound before anything changes; an agent gone before the save
  // is not saved, and that is no failure.
  std::expected<void, KernelError> guarded_update(const types::RadurId& radur,
                                                  const std::function<RegistryResult()>& apply,
                                                  const std::function<RegistryResult()>& restore);
  // Where a whole manifest comes from: a caller (an edit, a restored
  // version), whose command policy is its own choice, or the agent's file,
  // which says itself whether its policy is inherited.
  enum class ManifestOrigin { Caller, File };
  // Puts `manifest` in place of the entry's after the checks a spawn makes
  // (a new workspace confined as at spawn), keeping the live name, merged
  // tags and, when it names none, the live workspace and command policy;
  // grants its capabilities and saves the stored row (a failed save is
  // logged). RadurNotFound; InvalidInput for a refused manifest.
  std::expected<void, KernelError> replace_live_manifest(const types::RadurEntry& entry,
                                                         types::RadurManifest manifest, ManifestOrigin origin);
  // Creates the entry's named workspace folders and, when it generates
  // identity files and has a workspace, the missing identity files.
  void create_named_workspaces(const types::RadurEntry& entry);
  // Deletes the agent's canonical session (a failure ignored) and logs
  // `reason` at debug level.
  void drop_canonical_session(const types::RadurId& radur, std::string_view reason);
  // Writes the agent's `mcp_servers` into its "radur.toml" in place (the
  // whole manifest when the file is missing); a file that is not a valid
  // manifest, or would not stay one, is left alone. Failures are logged.
  void persist_mcp_servers_to_disk(const types::RadurId& radur);
  // Sets the agent's state and `enabled` for suspend and resume.
  std::expected<void, KernelError> set_enabled_state(const types::RadurId& radur, bool enabled);

  // Declared before messaging_ on purpose of initialisation order, see the constructor; it is also
  // destroyed after it, since members go in reverse order.
  std::shared_ptr<CorvexaKernel> kernel_;
  // Held by value and handed out by reference from messaging(), so it lives exactly as long as
  // this object.
  KernelMessaging messaging_;
  // Held for each recovery-code redemption: the read, the removal and the
  // write of the code list happen as one step.
  std::mutex recovery_codes_mutex_;
};

}  // namespace corvexa::kernel
