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
//
// Threading: every method may be called from any thread. A method marked
// "Blocking" waits on files, the database, a provider or other threads: call
// it from a worker (a route handler's blocking pool, a turn, a supervised
// task), never from an io_context thread. A "Non-blocking" method takes only
// short in-memory locks and may run on any thread, I/O threads included; an
// accessor marked so hands out a member whose own comment says how its calls
// behave.

#include <atomic>
#include <chrono>
#include <expected>
#include <functional>
#include <filesystem>
#include <map>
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
#include "kernel/boot/extraction_resolution.h"
#include "kernel/context/context_engines.h"
#include "kernel/cron/cron_fire.h"
#include "kernel/cron/cron_scheduler.h"
#include "kernel/drivers/driver_resolution.h"
#include "kernel/events/event_subsystem.h"
#include "kernel/handle/acp_clients.h"
#include "kernel/handle/async_tasks.h"
#include "kernel/handle/radur_bindings.h"
#include "kernel/kernel_error.h"
#include "kernel/registry/capabilities.h"
#include "kernel/sessions/session_pii_filters.h"
#include "kernel/tools/tool_offer.h"
#include "runtime/catalog/model_overrides_store.h"
#include "types/memory/proactive_memory_contracts.h"
#include "runtime/checkpoint/checkpoint_manager.h"
#include "runtime/tools/workspace/receipt_writer.h"
#include "kernel/registry/identity_registry.h"
#include "kernel/metering/metering_engine.h"
#include "kernel/metering/network_ledger.h"
#include "kernel/notify/notification_routing.h"
#include "kernel/prompt/prompt_metadata_cache.h"
#include "kernel/config/reload_plan.h"
#include "kernel/provisioning/provisioning.h"
#include "kernel/registry/radur_registry.h"
#include "kernel/registry/watcher_slots.h"
#include "kernel/registry/radur_store.h"
#include "kernel/registry/spawn_rights.h"
#include "kernel/registry/step_radur.h"
#include "kernel/send/assistant_routing.h"
#include "kernel/send/auto_reply.h"
#include "kernel/send/running_turns.h"
#include "kernel/send/send_types.h"
#include "kernel/send/turn_locks.h"
#include "kernel/send/turn_traces.h"
#include "kernel/workflow/dry_run_step.h"
#include "kernel/workflow/workflow_entry.h"
#include "kernel/sessions/injection_channels.h"
#include "kernel/registry/radur_concurrency.h"
#include "runtime/tools/process/command_queue.h"
#include "kernel/sessions/session_lifecycle_bus.h"
#include "kernel/sessions/session_stream_hub.h"
#include "kernel/supervisor/background_start.h"
#include "kernel/supervisor/supervisor.h"
#include "llm/exhaustion_store.h"
#include "llm/llm_driver.h"
#include "llm/openai/driver_cache.h"
#include "memory/audit/audit_log.h"
#include "memory/memory_substrate.h"
#include "types/config/kernel_config.h"
#include "types/manifest/radur_manifest.h"

namespace corvexa::runtime::handle {
class KernelHandle;
}

namespace corvexa::runtime::tools::process {
class ProcessManager;
}

namespace corvexa::runtime::turn {
class RuntimeHookRegistry;
}


namespace corvexa::kernel {

class PairingManager;
class SharedVault;
class WorkflowEngine;
struct StepCallbacks;

// The optional settings of a spawn.
struct SpawnOptions {
  std::optional<types::RadurId> parent;
  // The API caller who asks; their role bounds what the manifest may grant
  // (check_spawn_rights). None for the kernel's own spawns.
  std::optional<SpawnCaller> caller;
  std::optional<std::filesystem::path> source_toml_path;
  std::optional<types::RadurId> predetermined_id;
};

// What boot hands to the kernel's constructor: filled by the boot stages
// before the assembly (kernel/boot/boot_stages.h), then moved in whole.
struct KernelParts {
  std::filesystem::path config_path;
  types::KernelConfig config;
  std::shared_ptr<memory::MemorySubstrate> memory;
  std::shared_ptr<llm::LlmDriver> default_driver;
  std::shared_ptr<llm::ProviderExhaustionStore> exhaustion;
  // Built by the metering and catalogue stages; made here when absent.
  std::shared_ptr<MeteringEngine> metering;
  std::shared_ptr<const runtime::catalog::ModelCatalog> catalog;
  // Built by the embeddings stage; none: recall by text alone.
  std::shared_ptr<types::EmbeddingDriver> embedding;
};

class McpSubsystem;

class CorvexaKernel : public std::enable_shared_from_this<CorvexaKernel> {
 public:
  // Assembles the record from the parts boot built; nothing runs yet.
  // Blocking (reads the identities, the model overrides and the audit
  // anchor from the home); boot's thread.
  explicit CorvexaKernel(KernelParts parts);
  // Blocking: runs shutdown(), on whichever thread drops the last owner (a
  // turn thread that does is detached rather than joined).
  ~CorvexaKernel();
  CorvexaKernel(const CorvexaKernel&) = delete;
  CorvexaKernel& operator=(const CorvexaKernel&) = delete;

  // Paths, constant after construction. Non-blocking; any thread.
  const std::filesystem::path& home_dir() const { return home_dir_; }
  const std::filesystem::path& config_path() const { return config_path_; }
  const std::filesystem::path& data_dir() const { return data_dir_; }

  // A snapshot of the live configuration; a reload replaces it whole.
  // Non-blocking; any thread.
  std::shared_ptr<const types::KernelConfig> config_snapshot() const;
  // Makes `config` the live configuration, with its budget, approval policy
  // and users. Blocking: holds the turn gate exclusively, so it waits for
  // the sends still passing it; never from an io_context thread.
  void replace_config(types::KernelConfig config);
  // Reads config.toml again over the live configuration (the environment's
  // overrides laid over it, bounds clamped), checks it whole, compares it
  // with the live one and logs the plan; when the running `[reload]` mode is
  // hot or hybrid and the plan holds a hot action or a note, applies the hot
  // actions and installs the new configuration (`config_swapped`). A change
  // that needs a restart is only reported. A ReloadError when the file does
  // not load or does not pass the checks; nothing changes then. Blocking (reads
  // the file; applying waits for the sends passing the turn gate); never
  // from an io_context thread.
  std::expected<ReloadPlan, ReloadError> reload_config();

  // Changes the level of the live log filter; an error text when the level
  // is refused. Filled once by the program hosting the kernel.
  using LogReloader = std::function<std::expected<void, std::string>(std::string_view level)>;
  // --- Declarative provisioning (kernel/provisioning/provisioning_apply.cpp) ---
  // Reconciles the registry with the provisioning tree once per boot
  // (creates, applies, adopts, prunes or releases agents, records the state
  // file) and publishes the outcome. Never fails: problems are counted and
  // listed. Blocking (files, spawns); the booting thread.
  ProvisioningReport apply_provisioning();
  // The last reconcile's outcome; the disabled runtime before it. Any thread.
  std::shared_ptr<const ProvisioningRuntime> provisioning_runtime() const;
  // What the tree owns, with each declaring file hashed again (drift) and
  // whether its agent runs. Blocking (reads the files); never from an
  // io_context thread.
  ProvisioningStatus provisioning_status() const;
  // The record of the resource, when the last reconcile left the tree owning
  // it. Non-blocking; any thread.
  std::optional<ResourceProvenance> provisioned_resource(ResourceKind kind, std::string_view name) const;

  // Installs the log reloader; a second call keeps the first and answers
  // false. Non-blocking; any thread.
  bool set_log_reloader(LogReloader reloader);
  // Applies `edit` to a copy of the live `[budget]` section and makes the
  // copy the live one; config.toml and the configuration snapshot are left
  // as they are. Non-blocking (edits are serialised); any thread.
  void update_budget_config(const std::function<void(types::BudgetConfig&)>& edit);

  // The kernel's members, constant after construction. Non-blocking
  // accessors; any thread.
  const std::shared_ptr<memory::MemorySubstrate>& memory_substrate() const { return memory_; }
  // The embedding function boot built (kernel/drivers/embedding_boot.h);
  // null when recall goes by text alone.
  const std::shared_ptr<types::EmbeddingDriver>& embedding() const { return embedding_; }
  // How the "proactive_memory" boot stage resolved extraction; none until
  // it ran. Set once by that stage. Non-blocking; any thread.
  void set_extraction_resolution(MemoryExtractionResolution resolution);
  std::optional<MemoryExtractionResolution> extraction_resolution() const;
  RadurRegistry& radur_registry() { return registry_; }
  CapabilityManager& capabilities() { return capabilities_; }
  // The tools `radur` is offered for a turn (kernel/tools/tool_offer.h),
  // shared and rebuilt at most every 30 s while its inputs stay the same.
  // An agent the registry does not hold gets the offer of no manifest.
  // Non-blocking (built in memory from the manifest, grants and snapshot);
  // any thread.
  ToolOffer available_tools(const types::RadurId& radur);
  // Non-blocking accessors; any thread.
  RadurIdentityRegistry& radur_identities() { return identities_; }
  // The home directory's credential vault, shared by the whole process.
  // Non-blocking accessor; any thread.
  SharedVault& vault() { return *vault_; }
  // The global and per-agent context engines. Any thread.
  ContextEngines& context_engines() { return *context_engines_; }
  // Non-blocking accessors; any thread.
  const RadurStore& radur_store() const { return store_; }
  const std::shared_ptr<llm::LlmDriver>& default_driver() const { return wiring_.default_driver; }
  // What drivers are built with; its credential pools are the ones of the
  // configuration swapped in last. Non-blocking; any thread.
  DriverWiring driver_wiring() const;
  // Every credential pool's summary, keys shown only by their hints, in
  // provider-name order. Non-blocking; any thread.
  std::map<std::string, llm::CredentialPoolSummary> credential_pool_summaries() const;
  TurnLocks& turn_locks() { return turn_locks_; }
  RunningTurns& running_turns() { return running_; }
  // The device pairing register, made by the boot stage "pairing" before the
  // API serves and not replaced afterwards; null before that stage.
  const std::shared_ptr<PairingManager>& pairing() const { return pairing_; }
  void set_pairing(std::shared_ptr<PairingManager> pairing) { pairing_ = std::move(pairing); }
  std::chrono::steady_clock::time_point booted_at() const { return booted_at_; }
  // The kernel's services: supervised background tasks, the lifecycle
  // events of sessions, the fan-out of streamed turns to a session's
  // listeners, the injection channels of running turns and the background
  // processes the agents' tools start. Non-blocking accessors; any thread.
  supervisor::Supervisor& supervisor() { return supervisor_; }
  sessions::SessionLifecycleBus& lifecycle_bus() { return lifecycle_bus_; }
  sessions::SessionStreamHub& stream_hub() { return hub_; }
  sessions::InjectionChannels& injection_channels() { return injections_; }
  // The PII filter of each session (kernel/sessions/session_pii_filters.h).
  // Non-blocking accessor; any thread.
  sessions::SessionPiiFilters& pii_filters() { return pii_filters_; }
  // The workspaces' prompt texts, cached for a short while
  // (kernel/prompt/prompt_metadata_cache.h). Non-blocking accessor; any
  // thread.
  PromptMetadataCache& prompt_metadata() { return prompt_metadata_; }
  // The command queue's lanes, sized by `[queue.concurrency]` (a reload
  // resizes them). Non-blocking accessor; any thread.
  runtime::tools::process::CommandQueue& command_queue() { return *command_queue_; }
  // The agent's invocation semaphore, made at its first use with the
  // manifest's `max_concurrent_invocations` (else `default_per_radur`) and
  // kept at that size. Non-blocking; any thread.
  std::shared_ptr<core::Semaphore> radur_concurrency_for(const types::RadurId& radur);
  // The agents' background processes. Non-blocking accessor; any thread.
  runtime::tools::process::ProcessManager& process_manager() { return *processes_; }
  // Where every turn's read receipts go: a background writer into this
  // kernel's proactive memory (kernel/handle/file_receipt_record.h), made at
  // the first call. Non-blocking; any thread.
  runtime::tools::workspace::FileReceiptSink& receipts();
  // The one checkpoint manager: shadow repositories under "<home>/checkpoints".
  // Non-blocking accessor; any thread.
  runtime::checkpoint::CheckpointManager& checkpoints() { return *checkpoints_; }
  // The MCP servers: their connections, tools, OAuth states and health.
  // Non-blocking accessor; any thread.
  McpSubsystem& mcp() { return *mcp_; }
  // Blocking. Connects every configured MCP server not connected yet.
  void connect_mcp_servers(std::stop_token stop = {});
  // Blocking. Rebuilds the effective MCP server list from the live
  // configuration and the stored entries, drops servers that went or
  // changed and connects the rest.
  void reload_mcp_servers();
  // Blocking. Drops the server's connection and connects it anew.
  std::expected<void, std::string> reconnect_mcp_server(std::string_view name);
  // Blocking. The health loop: reconnects failing servers with back-off
  // until `stop`; returns at once when the check interval is 0. Holds the
  // kernel only during a pass.
  static void run_mcp_health_loop(const std::weak_ptr<CorvexaKernel>& weak, std::stop_token stop);
  // The process's hook registry, shared by every agent: empty at boot, it
  // keeps what code in this process registers for the kernel's lifetime,
  // and every kernel turn (agent turns, side questions, ephemeral workers)
  // fires its events. Non-blocking accessor; any thread.
  runtime::turn::RuntimeHookRegistry& hook_registry() { return *hooks_; }
  // The books: the metering engine over the usage ledger, the audit trail,
  // and the live `[budget]` section every budget check takes its caps from
  // (kept apart from the configuration snapshot; a reload replaces it).
  // Non-blocking accessors; any thread.
  MeteringEngine& metering() { return *metering_; }
  // The approval manager: the live approval policy (kept in step with the
  // configuration) and the second factor's counters and replay record.
  // Non-blocking accessor; any thread.
  ApprovalManager& approvals() { return *approvals_; }
  // The configured users as the tool gate reads them (rebuilt on reload).
  // Non-blocking accessor; any thread.
  AuthManager& auth() { return *auth_; }
  // The tool decisions of each agent's last finished turn.
  // Non-blocking accessor; any thread.
  TurnTraces& turn_traces() { return turn_traces_; }

  // --- Decisions on parked tool calls (kernel/approval/approval_resume.cpp) ---
  // Decides a pending request through the manager and, when it parks a tool
  // call, resumes that call on a supervised task of its own
  // ("approval_resolution") after the decision is recorded. Errors: Conflict
  // for a request decided before ("Already <decision> by <decider>"),
  // RadurNotFound with the id for an unknown one, InvalidInput when the
  // second factor is missing, Internal otherwise (the kernel is stopping).
  // Blocking (the decision is stored); never from an io_context thread.
  std::expected<ResolvedApproval, types::CorvexaError> resolve_tool_approval(const core::Uuid& id,
                                                                             types::ApprovalDecision decision,
                                                                             std::optional<std::string> decided_by,
                                                                             bool totp_verified,
                                                                             std::optional<std::string> sender);
  // The decision of a request still in the recent list; none while it is
  // pending or when it is unknown. Non-blocking; any thread.
  std::optional<types::ApprovalDecision> get_approval_status(const core::Uuid& id) const;
  // Finishes a parked call once decided: runs it when approved (else its
  // fixed result), offers the result to the agent's live loops, writes it
  // into the saved session in place of the placeholder, and wakes the idle
  // agent with a new turn (never after a timeout). Blocking (runs the tool
  // and maybe a turn); a worker or the resolution task, never an
  // io_context thread.
  ApprovalResumeOutcome handle_approval_resolution(types::DeferredToolExecution deferred,
                                                   types::ApprovalDecision decision);
  // Starts the expiry sweep (a pass every 10 s until shutdown) once; a
  // second call logs and does nothing. Non-blocking (spawns a supervised
  // task); any thread.
  void spawn_approval_sweep_task();
  // One pass of the sweep: ends or escalates the requests whose wait ran out
  // and resumes the ended calls one after the other. Blocking; the sweep's
  // supervised task (or a test), never an io_context thread.
  void approval_sweep_pass();
  // The audit trail. Non-blocking accessor; any thread.
  memory::AuditLog& audit_log() { return *audit_; }
  // A copy of the live `[budget]` section. Non-blocking; any thread.
  types::BudgetConfig current_budget() const;
  // The model catalogue that prices the turns. Non-blocking; any thread.
  std::shared_ptr<const runtime::catalog::ModelCatalog> model_catalog() const;
  // Swaps in a copy of the catalogue that `change` edited; edits are
  // serialised, so none is lost to another made at the same time, and
  // readers always see a whole catalogue. Blocking only while another edit
  // runs (and for as long as `change` takes); any thread.
  void update_model_catalog(const std::function<void(runtime::catalog::ModelCatalog&)>& change);
  // Whether `model` sees images: the catalogue's answer under the
  // operator's overrides. Non-blocking; any thread.
  runtime::catalog::VisionSupport vision_support_for(std::string_view model) const;
  // The operator's per-model overrides, read from "<home>/data/
  // model_overrides.json" when the kernel is built. Non-blocking accessor;
  // any thread.
  runtime::catalog::ModelOverridesStore& model_overrides() { return *overrides_; }
  // Whether `provider` is over one of its own `[budget.providers]` caps (and
  // is then flagged exhausted); false for an empty or uncapped provider, and
  // when the usage ledger cannot be read. Blocking (reads the usage ledger);
  // never from an io_context thread.
  bool flag_provider_budget_if_exhausted(std::string_view provider);
  // Held exclusively by a configuration reload; a turn waits it out at start.
  // Non-blocking accessor; any thread (locking it is the caller's wait).
  std::shared_mutex& turn_gate() { return turn_gate_; }
  // Set once a turn found no LLM provider configured. Non-blocking; any
  // thread.
  std::atomic<bool>& provider_unconfigured_flag() { return provider_unconfigured_; }

  // Makes every agent use `driver` instead of the one its manifest resolves
  // to (null: resolve again). For tests and benchmarks that need a driver
  // without a provider behind it. Non-blocking; any thread.
  void set_driver_override(std::shared_ptr<llm::LlmDriver> driver);

  // --- Notifications (kernel/notify/kernel_notify.cpp) ---
  // Tells the targets `[notification]` resolves for (`radur_id`,
  // `event_type`) the text `message` (with " [session=<id>]" when a session
  // is given), one target after another; a failed target is logged ("Failed
  // to push notification") and the next one tried. `radur_id` is a text:
  // the kernel also notifies as "system". Blocking (each target's send);
  // never from an io_context thread.
  void push_notification(std::string_view radur_id, std::string_view event_type, std::string_view message,
                         const std::optional<types::SessionId>& session = std::nullopt);
  // As push_notification, with the target the producer chose, used when no
  // agent rule applies. Blocking, as push_notification.
  void push_notification_routed(std::string_view radur_id, std::string_view event_type, std::string_view message,
                                const std::optional<types::SessionId>& session,
                                const std::optional<types::NotificationTarget>& explicit_target);
  // The name of the registered agent whose id `radur_id` spells; none for a
  // text that is not a UUID or names no agent. Non-blocking; any thread.
  std::optional<std::string> notification_radur_name(std::string_view radur_id) const;
  // Sends `text` to one target through the channel sender; a failure is
  // logged, never returned. Blocking; never from an io_context thread.
  void push_to_target(const types::NotificationTarget& target, std::string_view text);
  // Sends `message` to every channel identity of the configured owner (the
  // first user whose role is "owner") on a supervised task
  // ("owner_notify"); returns at once and never fails. Bindings to channels
  // without a running adapter are skipped silently. Does nothing while no
  // shared owner holds this kernel. Non-blocking; any thread.
  void notify_owner_bg(std::string message);
  // The sender notifications go through: none of the chat adapters runs in
  // this daemon, so by default every send fails and is logged. Tests put a
  // recording sender in its place. Non-blocking; any thread.
  void set_channel_sender(std::shared_ptr<notify::ChannelSender> sender);
  std::shared_ptr<notify::ChannelSender> channel_sender() const;

  // --- Default-model changes (kernel/notify/default_model_sync.cpp) ---
  // Moves the agents that followed `old_provider` (and `old_model`, when
  // given) to `next`'s provider and model, and saves them completed from
  // `next` when it names a key variable. Agents that follow "default", the
  // agent named "assistant" and agents with their own manifest file, key
  // variable or base URL are left alone. Answers (agent name, error) for
  // each agent that could not be moved or saved; empty when all were.
  // Blocking (each moved agent is saved); never from an io_context thread.
  std::vector<std::pair<std::string, std::string>> sync_default_model_agents(
      std::string_view old_provider, const std::optional<std::string>& old_model,
      const types::DefaultModelConfig& next);
  // Records a migration of `provider`'s model in the audit trail and sends
  // the "model_migrated" notification under `radur_id`. Never fails.
  // Blocking (the audit append, the sends); never from an io_context thread.
  void notify_model_migrated(std::string_view radur_id, std::string_view provider, std::string_view old_model,
                             std::string_view new_model, std::string_view reason);

  // The kernel's own handle, bound to no agent (kernel/handle/), made at the
  // first call. Non-blocking; any thread.
  std::shared_ptr<runtime::handle::KernelHandle> kernel_handle();
  // A handle for one turn of `radur` in `session`: the operations that act
  // for an agent take that agent (and session) as their caller.
  // `call_depth` is the turn's depth in a chain of agent calls.
  // Non-blocking; any thread.
  std::shared_ptr<runtime::handle::KernelHandle> bound_handle(const types::RadurId& radur,
                                                      std::optional<types::SessionId> session,
                                                      std::uint32_t call_depth = 0);
  // The asynchronous tasks waiting for a completion (tracked delegations).
  // Non-blocking accessor; any thread.
  AsyncTaskRegistry& async_tasks() { return async_tasks_; }
  // Non-blocking; any thread. What each agent read from the network in the
  // last hour, checked against its `max_network_bytes_per_hour`.
  NetworkLedger& network_ledger() { return network_ledger_; }
  // The rules that route channel messages to agents. Non-blocking accessor;
  // any thread.
  RadurBindings& radur_bindings() { return bindings_; }
  // The editors attached to sessions over ACP (kernel/handle/acp_clients.h).
  // Non-blocking accessor; any thread.
  AcpClients& acp_clients() { return acp_clients_; }

  // Spawns an agent from `manifest` (see kernel/registry/spawn.cpp): a taken
  // name is refused before anything is written. Blocking (the workspace and
  // the stored row are written; spawns are serialised); never from an
  // io_context thread.
  std::expected<types::RadurId, KernelError> spawn_radur(types::RadurManifest manifest, SpawnOptions options = {});

  // Blocking sends: one turn on the caller's thread (kernel/send/turn_core.cpp),
  // which waits for the agent's and the session's turn locks and for the
  // provider. A worker, a turn or a supervised task; never an io_context
  // thread.
  SendResult send_message(const types::RadurId& radur_id, std::string message);
  SendResult send_message_full(const types::RadurId& radur_id, std::string message, const SendOptions& options);

  // A message from agent `caller` (the tool of its running turn): the
  // caller's running turn's interrupt also stops this one. Blocking, as
  // send_message; the caller's turn thread.
  SendResult send_message_as(const types::RadurId& target, std::string message, const types::RadurId& caller,
                             const runtime::turn::TurnContext* caller_turn = nullptr);
  // As send_message_as, in the stable session of the (target, key) pair:
  // keys that differ only in letter case share it. Blocking, as
  // send_message_as.
  SendResult send_message_as_with_key(const types::RadurId& target, std::string message,
                                      const types::RadurId& caller, std::string_view conversation_key,
                                      const runtime::turn::TurnContext* caller_turn = nullptr);

  // The streamed send (kernel/send/streaming_send.cpp): prepares the turn,
  // starts it on a thread of its own and returns at once. A newer streamed
  // message for the same agent and session aborts the turn still running
  // there. Blocking only while the turn is prepared (the agent, its session
  // row and the budget gates are read; it never waits for a turn lock or a
  // reload); never from an io_context thread.
  std::expected<StreamingTurn, KernelError> send_message_streaming(const types::RadurId& radur_id,
                                                                   std::string message,
                                                                   const SendOptions& options = {});

  // A forked turn of an LLM agent (kernel/send/forked_turn.cpp): one more
  // turn beside its running one (on that turn's session, stopped with it),
  // else on its current session; limited to `allowed_tools` when given. A
  // fork asked for by a turn that holds the agent's or that session's lock
  // is refused: it would wait for its own caller forever. Blocking as
  // send_message_streaming; the caller's turn thread or a worker.
  std::expected<StreamingTurn, KernelError> run_forked_radur_streaming(
      const types::RadurId& radur_id, std::string prompt, std::optional<std::vector<std::string>> allowed_tools,
      const runtime::turn::TurnContext* caller = nullptr);

  // The auto-reply engine, built from the `[auto_reply]` section the kernel
  // booted with. Non-blocking accessor; any thread.
  const AutoReplyEngine& auto_reply() const { return *auto_reply_; }

  // --- Workflow step agents (kernel/registry/step_radur.cpp) ---
  // The agent a workflow step runs on: by id (text that is not a UUID, or
  // an unknown agent: none), by exact name, or for an agent type the running
  // agent of that name, else one spawned from the template (the loser of a
  // spawn race reuses the winner's). A type that cannot be resolved is
  // logged and gives none. Blocking (may spawn); never from an io_context
  // thread.
  std::optional<ResolvedStepRadur> resolve_step_radur(const StepRadur& step);
  // As resolve_step_radur for a dry run: a type with no running agent gives
  // the id its spawn would get, and nothing is spawned or written. Blocking
  // (reads the template).
  std::optional<ResolvedStepRadur> preview_step_radur(const StepRadur& step) const;
  // The registered agent of id text `text` (none when it is not a UUID) or
  // of exact name `name`. Non-blocking; any thread.
  std::optional<ResolvedStepRadur> registry_radur_by_id(std::string_view text) const;
  std::optional<ResolvedStepRadur> registry_radur_by_name(std::string_view name) const;

  // --- Workflows (kernel/workflow/kernel_workflows.cpp) ---
  // The engine: definitions, runs and executors. Non-blocking accessors;
  // any thread.
  WorkflowEngine& workflows() { return *workflows_; }
  const std::shared_ptr<WorkflowEngine>& workflow_engine() const { return workflows_; }
  // How runs reach agents: steps resolve through resolve_step_radur and run
  // one turn each through send_message_full under the agent's invocation
  // semaphore. Non-blocking; any thread.
  StepCallbacks workflow_step_callbacks();
  // Runs the workflow `workflow_id` on the calling thread and waits for its
  // end: the run id and its output (also for a run that paused for a
  // person). Internal "Workflow not found", "Workflow timed out after {}s"
  // (the run is marked failed), "Workflow failed: {}". A caller that goes
  // away (options.caller_gone) gets Internal "Workflow abandoned by its
  // caller" and the run is marked failed. Blocking; never from an
  // io_context thread.
  std::expected<WorkflowRunOutcome, KernelError> run_workflow_owned(const core::Uuid& workflow_id, std::string input,
                                                                    std::optional<types::RadurId> owner,
                                                                    const WorkflowWaitOptions& options = {});
  // Creates a run and executes it on a kernel thread; answers its id at
  // once. Internal "Workflow not found". Blocking only for the run's first
  // row; any thread but an io_context one.
  std::expected<core::Uuid, KernelError> start_workflow_run(const core::Uuid& workflow_id, std::string input,
                                                            std::optional<types::RadurId> owner);
  // The boot stage of the engine: definitions from "<home>/workflows",
  // stored runs, stale-run recovery, and the engine's wiring to this
  // kernel. Blocking; boot's thread.
  void boot_workflows();
  // Lends the engine to trigger dispatch and to cron fires. Non-blocking.
  void bind_workflow_runs_to_triggers_and_cron();
  // The engine's dry run of `workflow_id` on `input`, steps previewed on
  // preview_step_radur. Internal "Workflow dry-run failed: {}" around the
  // engine's text for an unknown workflow. Blocking (reads templates);
  // never from an io_context thread.
  std::expected<std::vector<DryRunStep>, KernelError> dry_run_workflow(const core::Uuid& workflow_id,
                                                                       std::string_view input);

  // --- The home channel (kernel/send/home_channel.cpp) ---
  // The sender under which a turn no chat message started runs: the channel
  // of the first `[[sidecar_channels]]` entry whose agent is this one's
  // registered name (case-sensitive), its `channel_type` or else its
  // `name`, keeping the agent's own session; every other field empty. None
  // for an unregistered agent or one no entry names. Non-blocking; any
  // thread.
  std::optional<SenderContext> resolve_radur_home_channel(const types::RadurId& radur);
  // The `default_conversation` of that same first entry, when set and not
  // empty; later entries are never consulted. Non-blocking; any thread.
  std::optional<std::string> resolve_radur_default_conversation(const types::RadurId& radur);

  // --- Assistant routing (kernel/send/assistant_routing.cpp) ---
  // The agent that really answers `text` sent to `radur` by `sender` (null:
  // no sender): a message to "assistant", or to any agent from a channel
  // whose auto-route strategy is not off, may go to a specialist found or
  // spawned from its template; every other message stays with `radur`. The
  // choice is remembered per conversation (assistant_routes()).
  // RadurNotFound for an unregistered `radur`; a failed spawn of the
  // classifier's or keywords' choice is returned as it is. Blocking (may ask
  // the default model, for at most 5 s, and spawn); never from an
  // io_context thread.
  std::expected<types::RadurId, KernelError> resolve_assistant_target(const types::RadurId& radur,
                                                                      std::string_view text,
                                                                      const SenderContext* sender);
  // The template the default model picks for `text` from the templates in
  // "<home>/workspaces/agents"; none for a short text, on a time-out, a
  // driver error or any answer that is not one of those names. Blocking.
  std::optional<std::string> llm_classify_intent(std::string_view text);
  // The target the keyword router of templates and hands names for `text`;
  // none without a router (set_metadata_router) or when it names nothing.
  // Non-blocking unless the router blocks; any thread.
  std::optional<AssistantRouteTarget> route_assistant_by_metadata(std::string_view text);
  // The agent of `target`: a specialist found by name or spawned from its
  // template (its load failure as Internal); a hand is Unavailable, as no
  // hand registry runs. Blocking (may spawn).
  std::expected<types::RadurId, KernelError> resolve_assistant_route_target(const AssistantRouteTarget& target);
  std::expected<types::RadurId, KernelError> resolve_or_spawn_specialist(std::string_view name);
  // The remembered routes of conversations. Non-blocking accessor; any thread.
  AssistantRouteCache& assistant_routes() { return routes_; }
  // Installs the keyword router of templates and hands that metadata routing
  // asks (null: none). Non-blocking; any thread.
  using MetadataRouter = std::function<std::optional<AssistantRouteTarget>(std::string_view)>;
  void set_metadata_router(MetadataRouter router);

  // The cron job store (kernel/cron/cron_scheduler.h), loaded at boot and
  // fired by the "cron_scheduler" task. Non-blocking accessor; any thread.
  cron::CronScheduler& cron() { return *cron_; }
  // What the workflow engine and the event bus lend the cron fires (empty
  // members: not available). Non-blocking; any thread.
  cron::CronHooks cron_hooks() const;
  void set_cron_hooks(cron::CronHooks hooks);

  // The agents' autonomous loops (kernel/background/). Non-blocking
  // accessor; any thread.
  background::BackgroundExecutor& background_executor() { return executor_; }
  // Starts what `schedule` asks for the agent: its background loop, whose
  // ticks reach it as messages of the reserved channel "autonomous"
  // (kernel/background/background_lifecycle.cpp). Non-blocking: returns at
  // once; any thread.
  void start_background_for_radur(const types::RadurId& radur, std::string_view name,
                                  const types::ScheduleMode& schedule);
  // The kernel's named background tasks, started once after boot (the
  // staggered start of the agents' loops, the garbage-collection sweep), in
  // the order of the task table (kernel/supervisor/background_start.h); the
  // ticks in `outer` take the places of the table's tasks whose work lies
  // above the kernel (an unknown name is logged and skipped). Answers the
  // names of the tasks spawned. Blocking (the start-up prune of stored
  // sessions runs in its place in the order); the daemon's starting thread.
  std::vector<std::string> start_background_agents(std::vector<supervisor::OuterTask> outer = {});
  // One pass over the kernel's tables and the stored sessions, dropping what
  // belongs to agents no longer registered and locks nobody holds; answers
  // how many entries and rows went (kernel/background/gc_sweep.cpp).
  // Blocking (the stored sessions are read and deleted); the sweep's
  // supervised task or a test.
  std::size_t gc_sweep();

  // Succeeds when `session` is a session of `radur`: stored with that agent
  // as owner, or not stored yet but the agent's current session. Fails with
  // RadurNotFound for an unregistered agent, SessionNotFound for a session
  // missing or owned by another agent, and the store's error when the
  // session row cannot be read. Only the owner column is read. Blocking (one
  // database read); never from an io_context thread.
  std::expected<void, KernelError> verify_session_ownership(const types::RadurId& radur,
                                                            const types::SessionId& session);

  // Stops the running turns of `radur_id`; answers how many. Non-blocking:
  // signals them and does not wait for their end; any thread.
  std::size_t stop_radur_turns(const types::RadurId& radur_id);

  // Keeps `task` among the agent's background tasks, which a kill stops;
  // an agent no longer registered has the task stopped at once.
  void register_radur_watcher(const types::RadurId& radur, WatcherTask task);
  // Runs `body` as the supervised task `name` that belongs to `radur`: the
  // token it receives fires at shutdown and when the agent is killed, and
  // an agent already gone gets a token that has fired. Returns at once.
  void spawn_radur_task(const types::RadurId& radur, std::string_view name, supervisor::Supervisor::Body body);
  const RadurWatcherSlots& radur_watchers() const { return watchers_; }

  // Takes the agent out of the running system (kernel/registry/kill.cpp):
  // removes it from the registry, stops its turns and its own background
  // tasks, kills its background processes, deletes its stored rows and
  // publishes its termination. Its files stay on disk, and so does its
  // identity, so a later spawn of the same name finds it again.
  // RadurNotFound when it is not registered
  // (nothing changes); the store's error when its rows could not be deleted
  // (the rest of the tear-down has happened).
  // With `purge_identity` the agent's canonical id and stored avatar go too,
  // so a later spawn under its name derives a fresh id. Blocking (its loop
  // is stopped, processes killed, rows deleted); never from an io_context
  // thread.
  std::expected<void, KernelError> kill_radur(const types::RadurId& radur_id, bool purge_identity = false);

  // A side question (kernel/send/ephemeral_send.cpp): one turn of the agent
  // with its system prompt and no tools on a new, empty session that is
  // never stored; no turn lock is taken, and the agent's sessions and entry
  // stay as they were. Metered like a turn. A suspended agent answers
  // TurnStatus::RadurSuspended without a model call; an unknown one
  // RadurNotFound. Blocking: the turn runs on the caller's thread; never
  // from an io_context thread.
  SendResult send_message_ephemeral(const types::RadurId& radur_id, std::string message,
                                    std::optional<SenderContext> sender, std::optional<types::UserId> caller_user);

  // The kernel's one orderly stop (kernel/shutdown/kernel_shutdown.cpp), in
  // this order: refuse new sends and signal shutdown, stop the running turns
  // and wait for the turn threads, stop the supervised tasks within their
  // grace, kill the agents' background processes, checkpoint the database,
  // then record every agent as suspended. Failures are logged, never
  // returned. Only the first call does anything; a concurrent call waits
  // until the first is done. Blocking (it joins the turn threads and waits
  // out the supervised tasks' grace); the daemon's stopping thread, never a
  // turn thread or a supervised task of this kernel.
  void shutdown();
  // The first step of shutdown() alone, for a caller that must see its turns
  // end before it can shut the rest down (the server waits for handlers
  // blocked on turns): refuses new sends, signals shutdown and stops the
  // running turns, without waiting for them. Non-blocking; idempotent; any
  // thread.
  void stop_turns();
  // Whether shutdown was asked for, and the token every wait of the kernel
  // honours. Non-blocking; any thread.
  bool is_shutting_down() const { return shutdown_.stop_requested(); }
  std::stop_token shutdown_token() const { return shutdown_.token(); }

  // --- Events and triggers (kernel/events/kernel_events.cpp) ---
  // The event bus, the trigger engine and the agents' token ledger.
  // Non-blocking accessors; any thread.
  EventBus& event_bus() { return events_->bus; }
  TriggerEngine& trigger_engine() { return events_->triggers; }
  RadurScheduler& scheduler() { return *events_->scheduler; }
  // The one way an event reaches both the triggers and the bus: evaluates
  // it (unless the chain of triggered events is `[triggers] max_depth`
  // deep, when it is dropped with a warning), saves the trigger store when
  // that changed it, adds the built-in wake of a posted task's assignee,
  // publishes it on the bus and starts the matches' work on a supervised
  // task of its own. Answers the matches handed to dispatch. Blocking (the
  // store write); never from an io_context thread.
  std::vector<TriggerMatch> publish_event(types::Event event);
  // For paths that must not publish (spawn, kill, quota enforcement):
  // evaluates a lifecycle event and dispatches its matches, without the
  // bus. Blocking (the store write).
  void evaluate_lifecycle_triggers_sync(const types::Event& event);
  // Starts the work of `matches` (agent turns one after another, workflow
  // runs side by side) on the supervised task "trigger_dispatch" and
  // returns at once. Non-blocking.
  void dispatch_trigger_matches(const std::vector<TriggerMatch>& matches, core::Timestamp event_time);
  // The built-in wake of a posted task's assignee, unless a stored trigger
  // that can still fire covers it. Non-blocking.
  std::optional<TriggerMatch> synthesize_assignee_wake(const types::Event& event);
  void note_task_wake_dispatched(const types::RadurId& radur, const std::string& task_id);
  std::optional<TaskWakeRecord> task_wake_record(const types::RadurId& radur);
  // Brings the agent's triggers in line with its manifest's `triggers`
  // ("reload", "restore", "spawn" name the occasion in the log) and saves
  // the store when anything changed. Blocking (the store write).
  void reconcile_declarative_triggers(const types::RadurId& radur, std::string_view context);
  // The trigger operations of the API. RadurNotFound when the owner or the
  // target is not registered, InvalidInput past the per-agent cap. A failed
  // save is logged; the change stays in memory. Blocking (the store write).
  std::expected<TriggerId, types::CorvexaError> register_trigger_with_target(const types::RadurId& owner,
                                                                             TriggerSpec spec);
  std::optional<Trigger> update_trigger(const TriggerId& id, const TriggerPatch& patch);
  bool remove_trigger(const TriggerId& id);
  std::vector<Trigger> list_triggers(const std::optional<types::RadurId>& owner) const;
  std::optional<Trigger> get_trigger(const TriggerId& id) const;
  // Publishes the custom event {"type": type, "data": data} through
  // publish_event. Blocking.
  void publish_custom_event(std::string_view type, const Json& data, const types::RadurId& source);
  // What triggered workflow runs go through (none: such a run fails and is
  // logged). Non-blocking; any thread.
  void set_workflow_runner(WorkflowRunner runner);
  // Registers the agent with the token ledger and reconciles its triggers;
  // run after a spawn or a restore. Blocking.
  // Answers whether the triggers changed (the caller saves when it passed
  // `persist_triggers` false).
  bool attach_radur_events(const types::RadurId& radur, bool persist_triggers);
  // Loads "<data>/trigger_jobs.json"; a bad file is logged and the store
  // starts empty. Blocking (file I/O); boot.
  void load_trigger_store();

  // Internals shared by the send files; not for other callers.
  struct TurnPlan;
  // Resolves the agent, its session and its driver for a send. Blocking
  // (reads the row of a session the caller named, may build a driver); the
  // sending thread.
  std::expected<TurnPlan, KernelError> plan_turn(const types::RadurId& radur_id, const SendOptions& options);
  // The streamed turn of a Python agent, after the send's gates and
  // reservation. Non-blocking; the sending thread.
  std::expected<StreamingTurn, KernelError> stream_module_turn(TurnPlan plan, std::string message,
                                                               std::shared_ptr<MeteringReservation> reservation);
  // Runs `body` on a thread of the kernel's, joined at shutdown.
  // Non-blocking; any thread.
  void start_turn_thread(std::function<void()> body);

 private:
  // The agent of type `type`: reused by name, else spawned from its template.
  std::expected<ResolvedStepRadur, StepRadurResolveError> find_or_spawn_radur_type(std::string_view type);
  // Runs the hot actions of `plan` against the running kernel, with the
  // values of `next` (kernel/config/reload_apply.cpp). Never fails: a step
  // that cannot run is logged.
  void apply_hot_actions(const ReloadPlan& plan, const types::KernelConfig& next);
  // The default path of assistant routing: follow-up reuse, classification,
  // keyword routing.
  std::expected<types::RadurId, KernelError> default_assistant_route(const types::RadurId& radur,
                                                                     const std::string& key, std::string_view text);

  // Constant after construction.
  const std::filesystem::path home_dir_;
  const std::filesystem::path config_path_;
  const std::filesystem::path data_dir_;
  const std::chrono::steady_clock::time_point booted_at_;
  std::shared_ptr<memory::MemorySubstrate> memory_;
  std::shared_ptr<types::EmbeddingDriver> embedding_;
  mutable std::mutex extraction_mutex_;
  std::optional<MemoryExtractionResolution> extraction_resolution_;  // guarded by extraction_mutex_
  RadurStore store_;
  DriverWiring wiring_;  // `pools` guarded by config_mutex_, the rest constant
  std::shared_ptr<MeteringEngine> metering_;
  std::unique_ptr<memory::AuditLog> audit_;
  std::unique_ptr<ApprovalManager> approvals_;
  std::unique_ptr<AuthManager> auth_;
  TurnTraces turn_traces_;  // guards itself
  std::atomic<bool> approval_sweep_running_{false};

  // Each guards its own state.
  mutable std::mutex config_mutex_;
  std::shared_ptr<const types::KernelConfig> config_;  // guarded by config_mutex_
  std::shared_ptr<llm::LlmDriver> driver_override_;    // guarded by config_mutex_
  MetadataRouter metadata_router_;                     // guarded by config_mutex_
  std::shared_ptr<const types::BudgetConfig> budget_;  // guarded by config_mutex_
  std::shared_ptr<const runtime::catalog::ModelCatalog> catalog_;  // guarded by config_mutex_
  std::mutex catalog_edit_mutex_;                         // serialises update_model_catalog()
  RadurRegistry registry_;
  CapabilityManager capabilities_;
  ToolOfferCache tool_offers_;
  RadurWatcherSlots watchers_;
  RadurIdentityRegistry identities_;
  TurnLocks turn_locks_;
  RunningTurns running_;
  std::shared_ptr<PairingManager> pairing_;  // set once at boot
  std::shared_mutex turn_gate_;
  std::mutex reload_mutex_;  // one reload applies at a time
  std::shared_ptr<const ProvisioningRuntime> provisioning_;  // guarded by config_mutex_; null: disabled
  std::mutex log_reloader_mutex_;
  LogReloader log_reloader_;  // guarded by log_reloader_mutex_; set once
  std::atomic<bool> provider_unconfigured_{false};
  core::ShutdownSignal shutdown_;
  // In this order: each of the services after the one it uses.
  supervisor::Supervisor supervisor_{shutdown_};
  sessions::SessionLifecycleBus lifecycle_bus_;
  sessions::SessionStreamHub hub_{supervisor_};
  sessions::InjectionChannels injections_;
  sessions::SessionPiiFilters pii_filters_;
  PromptMetadataCache prompt_metadata_;
  std::unique_ptr<runtime::tools::process::ProcessManager> processes_;
  std::unique_ptr<runtime::tools::process::CommandQueue> command_queue_;  // set at construction, never replaced
  RadurConcurrency radur_concurrency_;
  std::unique_ptr<runtime::checkpoint::CheckpointManager> checkpoints_;
  std::unique_ptr<McpSubsystem> mcp_;  // set at construction, never replaced
  std::unique_ptr<runtime::catalog::ModelOverridesStore> overrides_;
  std::unique_ptr<runtime::turn::RuntimeHookRegistry> hooks_;  // set at construction, never replaced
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
  AssistantRouteCache routes_;
  std::unique_ptr<AutoReplyEngine> auto_reply_;  // set at construction, never replaced
  AcpClients acp_clients_;
  std::once_flag handle_once_;
  std::shared_ptr<runtime::handle::KernelHandle> handle_;
  std::once_flag receipts_once_;
  std::unique_ptr<runtime::tools::workspace::BackgroundReceiptSink> receipts_;
  std::unique_ptr<SharedVault> vault_;  // set at construction, never replaced
  std::unique_ptr<ContextEngines> context_engines_;  // set at construction, never replaced
  std::unique_ptr<cron::CronScheduler> cron_;        // set at construction, never replaced
  cron::CronHooks cron_hooks_;                       // guarded by config_mutex_
  std::unique_ptr<EventSubsystem> events_;           // set at construction, never replaced
  std::shared_ptr<notify::ChannelSender> channel_sender_ = std::make_shared<notify::NoChannelSender>();  // guarded by config_mutex_
  std::shared_ptr<WorkflowEngine> workflows_;  // set at construction, never replaced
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
