#pragma once

// The one central object of the daemon: the home paths, the live
// configuration, the memory substrate, the agent registry and its stored
// table, the default driver and the driver cache, the turn locks and the
// turns in flight. It is built by boot (kernel/boot/boot.h) and shared from
// then on; every member guards its own state, so the kernel may be used from
// any thread.
//
// Sends: a message for an agent runs one turn under the agent's turn lock
// and the lock of the session it resolved to (one session never runs two
// turns at once). The blocking send runs the turn on the caller's thread;
// the streaming send runs it on a thread of its own and returns at once.

#include <atomic>
#include <chrono>
#include <expected>
#include <functional>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/sync.h"
#include "kernel/approval/approval_manager.h"
#include "kernel/approval/approval_resume.h"
#include "kernel/auth/auth_manager.h"
#include "kernel/background/background_executor.h"
#include "kernel/background/background_lifecycle.h"
#include "kernel/drivers/driver_resolution.h"
#include "kernel/handle/async_tasks.h"
#include "kernel/handle/radur_bindings.h"
#include "kernel/kernel_error.h"
#include "kernel/registry/capabilities.h"
#include "kernel/sessions/session_pii_filters.h"
#include "kernel/tools/tool_offer.h"
#include "runtime/catalog/model_overrides_store.h"
#include "runtime/checkpoint/checkpoint_manager.h"
#include "runtime/tools/receipt_writer.h"
#include "kernel/registry/identity_registry.h"
#include "kernel/metering/metering_engine.h"
#include "kernel/metering/network_ledger.h"
#include "kernel/prompt/prompt_metadata_cache.h"
#include "kernel/registry/radur_registry.h"
#include "kernel/registry/radur_store.h"
#include "kernel/registry/spawn_rights.h"
#include "kernel/send/running_turns.h"
#include "kernel/send/send_types.h"
#include "kernel/send/turn_locks.h"
#include "kernel/sessions/injection_channels.h"
#include "kernel/sessions/session_lifecycle_bus.h"
#include "kernel/sessions/session_stream_hub.h"
#include "kernel/supervisor/supervisor.h"
#include "llm/exhaustion_store.h"
#include "llm/llm_driver.h"
#include "llm/openai/driver_cache.h"
#include "memory/audit/audit_log.h"
#include "memory/memory_substrate.h"
#include "types/config/kernel_config.h"
#include "types/manifest/radur_manifest.h"

namespace corvexa::runtime {
class KernelHandle;
class ProcessManager;
}

namespace corvexa::kernel {

class SharedVault;

// The optional settings of a spawn.
struct SpawnOptions {
  std::optional<types::RadurId> parent;
  // The API caller who asks; their role bounds what the manifest may grant
  // (check_spawn_rights). None for the kernel's own spawns.
  std::optional<SpawnCaller> caller;
  std::optional<std::filesystem::path> source_toml_path;
  std::optional<types::RadurId> predetermined_id;
};

// What boot hands to the kernel's constructor.
struct KernelParts {
  std::filesystem::path config_path;
  types::KernelConfig config;
  std::shared_ptr<memory::MemorySubstrate> memory;
  std::shared_ptr<llm::LlmDriver> default_driver;
  std::shared_ptr<llm::ProviderExhaustionStore> exhaustion;
  // Built by the metering and catalogue stages; made here when absent.
  std::shared_ptr<MeteringEngine> metering;
  std::shared_ptr<const runtime::ModelCatalog> catalog;
};

class CorvexaKernel : public std::enable_shared_from_this<CorvexaKernel> {
 public:
  // Assembles the record from the parts boot built; nothing runs yet.
  explicit CorvexaKernel(KernelParts parts);
  ~CorvexaKernel();
  CorvexaKernel(const CorvexaKernel&) = delete;
  CorvexaKernel& operator=(const CorvexaKernel&) = delete;

  // Paths, constant after construction.
  const std::filesystem::path& home_dir() const { return home_dir_; }
  const std::filesystem::path& config_path() const { return config_path_; }
  const std::filesystem::path& data_dir() const { return data_dir_; }

  // A snapshot of the live configuration; a reload replaces it whole.
  std::shared_ptr<const types::KernelConfig> config_snapshot() const;
  void replace_config(types::KernelConfig config);
  // Reads config.toml again as boot does (the environment's overrides laid
  // over it, bounds clamped; the home and data directories stay those of
  // this kernel) and makes it the live configuration: new budget caps and
  // approval policy apply from the next call on. Config error (nothing
  // changes) when the file does not load.
  std::expected<void, KernelError> reload_config();

  const std::shared_ptr<memory::MemorySubstrate>& memory_substrate() const { return memory_; }
  RadurRegistry& radur_registry() { return registry_; }
  CapabilityManager& capabilities() { return capabilities_; }
  // The tools `radur` is offered for a turn (kernel/tools/tool_offer.h),
  // shared and rebuilt at most every 30 s while its inputs stay the same.
  // An agent the registry does not hold gets the offer of no manifest.
  ToolOffer available_tools(const types::RadurId& radur);
  RadurIdentityRegistry& radur_identities() { return identities_; }
  // The home directory's credential vault, shared by the whole process.
  SharedVault& vault() { return *vault_; }
  const RadurStore& radur_store() const { return store_; }
  const std::shared_ptr<llm::LlmDriver>& default_driver() const { return wiring_.default_driver; }
  DriverWiring driver_wiring() const { return wiring_; }
  TurnLocks& turn_locks() { return turn_locks_; }
  RunningTurns& running_turns() { return running_; }
  std::chrono::steady_clock::time_point booted_at() const { return booted_at_; }
  // The kernel's services: supervised background tasks, the lifecycle
  // events of sessions, the fan-out of streamed turns to a session's
  // listeners, the injection channels of running turns and the background
  // processes the agents' tools start.
  supervisor::Supervisor& supervisor() { return supervisor_; }
  sessions::SessionLifecycleBus& lifecycle_bus() { return lifecycle_bus_; }
  sessions::SessionStreamHub& stream_hub() { return hub_; }
  sessions::InjectionChannels& injection_channels() { return injections_; }
  // The PII filter of each session (kernel/sessions/session_pii_filters.h).
  sessions::SessionPiiFilters& pii_filters() { return pii_filters_; }
  // The workspaces' prompt texts, cached for a short while
  // (kernel/prompt/prompt_metadata_cache.h).
  PromptMetadataCache& prompt_metadata() { return prompt_metadata_; }
  runtime::ProcessManager& process_manager() { return *processes_; }
  // Where every turn's read receipts go: a background writer into this
  // kernel's proactive memory (kernel/handle/file_receipt_record.h).
  runtime::FileReceiptSink& receipts();
  // The one checkpoint manager: shadow repositories under "<home>/checkpoints".
  runtime::CheckpointManager& checkpoints() { return *checkpoints_; }
  // The books: the metering engine over the usage ledger, the audit trail,
  // and the live `[budget]` section every budget check takes its caps from
  // (kept apart from the configuration snapshot; a reload replaces it).
  MeteringEngine& metering() { return *metering_; }
  // The approval manager: the live approval policy (kept in step with the
  // configuration) and the second factor's counters and replay record.
  ApprovalManager& approvals() { return *approvals_; }
  // The configured users as the tool gate reads them (rebuilt on reload).
  AuthManager& auth() { return *auth_; }

  // --- Decisions on parked tool calls (kernel/approval/approval_resume.cpp) ---
  // Decides a pending request through the manager and, when it parks a tool
  // call, resumes that call on a supervised task of its own
  // ("approval_resolution") after the decision is recorded. Errors: Conflict
  // for a request decided before ("Already <decision> by <decider>"),
  // RadurNotFound with the id for an unknown one, InvalidInput when the
  // second factor is missing, Internal otherwise (the kernel is stopping).
  std::expected<ResolvedApproval, types::CorvexaError> resolve_tool_approval(const core::Uuid& id,
                                                                             types::ApprovalDecision decision,
                                                                             std::optional<std::string> decided_by,
                                                                             bool totp_verified,
                                                                             std::optional<std::string> sender);
  // The decision of a request still in the recent list; none while it is
  // pending or when it is unknown.
  std::optional<types::ApprovalDecision> get_approval_status(const core::Uuid& id) const;
  // Finishes a parked call once decided: runs it when approved (else its
  // fixed result), offers the result to the agent's live loops, writes it
  // into the saved session in place of the placeholder, and wakes the idle
  // agent with a new turn (never after a timeout). Blocking.
  ApprovalResumeOutcome handle_approval_resolution(types::DeferredToolExecution deferred,
                                                   types::ApprovalDecision decision);
  // Starts the expiry sweep (a pass every 10 s until shutdown) once; a
  // second call logs and does nothing.
  void spawn_approval_sweep_task();
  // One pass of the sweep: ends or escalates the requests whose wait ran out
  // and resumes the ended calls one after the other. Blocking.
  void approval_sweep_pass();
  memory::AuditLog& audit_log() { return *audit_; }
  types::BudgetConfig current_budget() const;
  // The model catalogue that prices the turns.
  std::shared_ptr<const runtime::ModelCatalog> model_catalog() const;
  // Swaps in a copy of the catalogue that `change` edited; edits are
  // serialised, so none is lost to another made at the same time, and
  // readers always see a whole catalogue.
  void update_model_catalog(const std::function<void(runtime::ModelCatalog&)>& change);
  // Whether `model` sees images: the catalogue's answer under the
  // operator's overrides.
  runtime::VisionSupport vision_support_for(std::string_view model) const;
  // The operator's per-model overrides, read from "<home>/data/
  // model_overrides.json" when the kernel is built.
  runtime::ModelOverridesStore& model_overrides() { return *overrides_; }
  // Whether `provider` is over one of its own `[budget.providers]` caps (and
  // is then flagged exhausted); false for an empty or uncapped provider, and
  // when the usage ledger cannot be read.
  bool flag_provider_budget_if_exhausted(std::string_view provider);
  // Held exclusively by a configuration reload; a turn waits it out at start.
  std::shared_mutex& turn_gate() { return turn_gate_; }
  // Set once a turn found no LLM provider configured.
  std::atomic<bool>& provider_unconfigured_flag() { return provider_unconfigured_; }

  // Makes every agent use `driver` instead of the one its manifest resolves
  // to (null: resolve again). For tests and benchmarks that need a driver
  // without a provider behind it.
  void set_driver_override(std::shared_ptr<llm::LlmDriver> driver);

  // The kernel's own handle, bound to no agent (kernel/handle/).
  std::shared_ptr<runtime::KernelHandle> kernel_handle();
  // A handle for one turn of `radur` in `session`: the operations that act
  // for an agent take that agent (and session) as their caller.
  // `call_depth` is the turn's depth in a chain of agent calls.
  std::shared_ptr<runtime::KernelHandle> bound_handle(const types::RadurId& radur,
                                                      std::optional<types::SessionId> session,
                                                      std::uint32_t call_depth = 0);
  // The asynchronous tasks waiting for a completion (tracked delegations).
  AsyncTaskRegistry& async_tasks() { return async_tasks_; }
  // Non-blocking; any thread. What each agent read from the network in the
  // last hour, checked against its `max_network_bytes_per_hour`.
  NetworkLedger& network_ledger() { return network_ledger_; }
  // The rules that route channel messages to agents.
  RadurBindings& radur_bindings() { return bindings_; }

  // Spawns an agent from `manifest` (see kernel/registry/spawn.cpp): a taken
  // name is refused before anything is written.
  std::expected<types::RadurId, KernelError> spawn_radur(types::RadurManifest manifest, SpawnOptions options = {});

  // Blocking sends: one turn on the caller's thread (kernel/send/turn_core.cpp).
  SendResult send_message(const types::RadurId& radur_id, std::string message);
  SendResult send_message_full(const types::RadurId& radur_id, std::string message, const SendOptions& options);

  // A message from agent `caller` (the tool of its running turn): the
  // caller's running turn's interrupt also stops this one.
  SendResult send_message_as(const types::RadurId& target, std::string message, const types::RadurId& caller,
                             const runtime::TurnContext* caller_turn = nullptr);
  // As send_message_as, in the stable session of the (target, key) pair:
  // keys that differ only in letter case share it.
  SendResult send_message_as_with_key(const types::RadurId& target, std::string message,
                                      const types::RadurId& caller, std::string_view conversation_key,
                                      const runtime::TurnContext* caller_turn = nullptr);

  // The streamed send (kernel/send/streaming_send.cpp): prepares the turn,
  // starts it on a thread of its own and returns at once. A newer streamed
  // message for the same agent and session aborts the turn still running
  // there.
  std::expected<StreamingTurn, KernelError> send_message_streaming(const types::RadurId& radur_id,
                                                                   std::string message,
                                                                   const SendOptions& options = {});

  // A forked turn of an LLM agent (kernel/send/forked_turn.cpp): one more
  // turn beside its running one (on that turn's session, stopped with it),
  // else on its current session; limited to `allowed_tools` when given. A
  // fork asked for by a turn that holds the agent's or that session's lock
  // is refused: it would wait for its own caller forever.
  std::expected<StreamingTurn, KernelError> run_forked_radur_streaming(
      const types::RadurId& radur_id, std::string prompt, std::optional<std::vector<std::string>> allowed_tools,
      const runtime::TurnContext* caller = nullptr);

  // The agents' autonomous loops (kernel/background/).
  background::BackgroundExecutor& background_executor() { return executor_; }
  // Starts what `schedule` asks for the agent: its background loop, whose
  // ticks reach it as messages of the reserved channel "autonomous"
  // (kernel/background/background_lifecycle.cpp). Returns at once.
  void start_background_for_radur(const types::RadurId& radur, std::string_view name,
                                  const types::ScheduleMode& schedule);
  // The kernel's named background tasks, started once after boot (the
  // staggered start of the agents' loops, the garbage-collection sweep);
  // answers the names of the tasks spawned.
  std::vector<std::string> start_background_agents();
  // One pass over the kernel's tables and the stored sessions, dropping what
  // belongs to agents no longer registered and locks nobody holds; answers
  // how many entries and rows went (kernel/background/gc_sweep.cpp).
  std::size_t gc_sweep();

  // Succeeds when `session` is a session of `radur`: stored with that agent
  // as owner, or not stored yet but the agent's current session. Fails with
  // RadurNotFound for an unregistered agent, SessionNotFound for a session
  // missing or owned by another agent, and the store's error when the
  // session row cannot be read. Only the owner column is read.
  std::expected<void, KernelError> verify_session_ownership(const types::RadurId& radur,
                                                            const types::SessionId& session);

  // Stops the running turns of `radur_id`; answers how many.
  std::size_t stop_radur_turns(const types::RadurId& radur_id);

  // Takes the agent out of the running system (kernel/registry/kill.cpp):
  // removes it from the registry, stops its turns, kills its background
  // processes, deletes its stored rows and publishes its termination. Its
  // files stay on disk, and so does its identity, so a later spawn of the
  // same name finds it again. RadurNotFound when it is not registered
  // (nothing changes); the store's error when its rows could not be deleted
  // (the rest of the tear-down has happened).
  // With `purge_identity` the agent's canonical id and stored avatar go too,
  // so a later spawn under its name derives a fresh id.
  std::expected<void, KernelError> kill_radur(const types::RadurId& radur_id, bool purge_identity = false);

  // A side question (kernel/send/ephemeral_send.cpp): one turn of the agent
  // with its system prompt and no tools on a new, empty session that is
  // never stored; no turn lock is taken, and the agent's sessions and entry
  // stay as they were. Metered like a turn. A suspended agent answers
  // TurnStatus::RadurSuspended without a model call; an unknown one
  // RadurNotFound.
  SendResult send_message_ephemeral(const types::RadurId& radur_id, std::string message,
                                    std::optional<SenderContext> sender, std::optional<types::UserId> caller_user);

  // The kernel's one orderly stop (kernel/shutdown/kernel_shutdown.cpp), in
  // this order: refuse new sends and signal shutdown, stop the running turns
  // and wait for the turn threads, stop the supervised tasks within their
  // grace, kill the agents' background processes, checkpoint the database,
  // then record every agent as suspended. Failures are logged, never
  // returned. Only the first call does anything; a concurrent call waits
  // until the first is done.
  void shutdown();
  // The first step of shutdown() alone, for a caller that must see its turns
  // end before it can shut the rest down (the server waits for handlers
  // blocked on turns): refuses new sends, signals shutdown and stops the
  // running turns, without waiting for them. Non-blocking; idempotent.
  void stop_turns();
  bool is_shutting_down() const { return shutdown_.stop_requested(); }
  std::stop_token shutdown_token() const { return shutdown_.token(); }

  // Internals shared by the send files; not for other callers.
  struct TurnPlan;
  std::expected<TurnPlan, KernelError> plan_turn(const types::RadurId& radur_id, const SendOptions& options);
  // Runs `body` on a thread of the kernel's, joined at shutdown.
  void start_turn_thread(std::function<void()> body);

 private:
  // Constant after construction.
  const std::filesystem::path home_dir_;
  const std::filesystem::path config_path_;
  const std::filesystem::path data_dir_;
  const std::chrono::steady_clock::time_point booted_at_;
  std::shared_ptr<memory::MemorySubstrate> memory_;
  RadurStore store_;
  DriverWiring wiring_;
  std::shared_ptr<MeteringEngine> metering_;
  std::unique_ptr<memory::AuditLog> audit_;
  std::unique_ptr<ApprovalManager> approvals_;
  std::unique_ptr<AuthManager> auth_;
  std::atomic<bool> approval_sweep_running_{false};

  // Each guards its own state.
  mutable std::mutex config_mutex_;
  std::shared_ptr<const types::KernelConfig> config_;  // guarded by config_mutex_
  std::shared_ptr<llm::LlmDriver> driver_override_;    // guarded by config_mutex_
  std::shared_ptr<const types::BudgetConfig> budget_;  // guarded by config_mutex_
  std::shared_ptr<const runtime::ModelCatalog> catalog_;  // guarded by config_mutex_
  std::mutex catalog_edit_mutex_;                         // serialises update_model_catalog()
  RadurRegistry registry_;
  CapabilityManager capabilities_;
  ToolOfferCache tool_offers_;
  RadurIdentityRegistry identities_;
  TurnLocks turn_locks_;
  RunningTurns running_;
  std::shared_mutex turn_gate_;
  std::atomic<bool> provider_unconfigured_{false};
  core::ShutdownSignal shutdown_;
  // In this order: each of the services after the one it uses.
  supervisor::Supervisor supervisor_{shutdown_};
  sessions::SessionLifecycleBus lifecycle_bus_;
  sessions::SessionStreamHub hub_{supervisor_};
  sessions::InjectionChannels injections_;
  sessions::SessionPiiFilters pii_filters_;
  PromptMetadataCache prompt_metadata_;
  std::unique_ptr<runtime::ProcessManager> processes_;
  std::unique_ptr<runtime::CheckpointManager> checkpoints_;
  std::unique_ptr<runtime::ModelOverridesStore> overrides_;
  // After the supervisor's signal and the configuration it reads.
  background::BackgroundExecutor executor_{shutdown_.token(), background::executor_options(*config_)};

  std::once_flag shutdown_once_;
  std::mutex threads_mutex_;
  struct TurnThread {
    std::shared_ptr<std::atomic<bool>> done;
    std::jthread thread;
  };
  std::vector<TurnThread> turn_threads_;  // guarded by threads_mutex_

  // Serialises spawns, so a name is checked and taken in one step.
  std::mutex spawn_mutex_;
  AsyncTaskRegistry async_tasks_;
  NetworkLedger network_ledger_;
  RadurBindings bindings_;
  std::once_flag handle_once_;
  std::shared_ptr<runtime::KernelHandle> handle_;
  std::once_flag receipts_once_;
  std::unique_ptr<runtime::BackgroundReceiptSink> receipts_;
  std::unique_ptr<SharedVault> vault_;  // set at construction, never replaced
};

// What the send roads resolve before a turn runs.
struct CorvexaKernel::TurnPlan {
  RadurEntryPtr entry;
  types::SessionId session_id;
  TurnLockScope scope = TurnLockScope::Radur;
  std::shared_ptr<const types::KernelConfig> config;
  std::shared_ptr<llm::LlmDriver> driver;
  // Set when `driver` is the test override, which serves whatever model a
  // turn is routed to.
  bool driver_overridden = false;
};

}  // namespace corvexa::kernel
