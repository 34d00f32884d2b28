/*
 * Assembles the kernel's services from the parts boot built and hands out the state they share.
 * Configuration, budget, catalogue and driver wiring are read under `config_mutex_` as copies or
 * shared snapshots, so readers keep a consistent value while a writer swaps in a new one.
 * replace_config() takes the turn gate before that mutex, and catalogue edits take their own mutex
 * before it; new code must keep both orders. Handles and the receipt writer refer back to the
 * kernel weakly, and turn threads are kept in a list until they can be joined.
 */
#include "kernel/corvexa_kernel.h"
#include "kernel/mcp/mcp_subsystem.h"

#include <algorithm>
#include <array>

#include "core/log.h"
#include "kernel/background/task_completion.h"
#include "kernel/boot/first_stage.h"
#include "kernel/config/config_loader.h"
#include "kernel/events/publish_depth.h"
#include "types/config/books/audit.h"
#include "kernel/handle/file_receipt_record.h"
#include "kernel/handle/kernel_handle.h"
#include "kernel/vault/credential_vault.h"
#include "kernel/vault/shared_vault.h"
#include "kernel/workflow/workflow_engine.h"
#include "runtime/tools/process/process_tools.h"
#include "runtime/turn/hook_registry.h"

namespace corvexa::kernel {

namespace {

// A typed section read from what the root keeps as written. The loader
// refuses a file whose sections do not read, so the defaults here only stand
// in for a configuration built in code; `unreadable` says which.
template <class T, class Raw>
T typed_or_default(std::expected<T, std::string> (*read)(const Raw&), const Raw& raw, std::string_view unreadable) {
  auto section = read(raw);
  if (section) return std::move(*section);
  core::log::event(core::log::Level::Warn, unreadable, {{"error", section.error()}});
  return {};
}

// The lane capacities as the command queue counts them (the low 32 bits of
// each configured value).
std::array<std::uint32_t, runtime::tools::process::kLanes.size()> lane_capacities(const types::KernelConfig& config) {
  // The order here must match the numeric values of `kLanes`, because replace_config() indexes
  // this array by lane. A configured 4294967297 counts as 1.
  const auto& lanes = config.queue.concurrency;
  return {static_cast<std::uint32_t>(lanes.main_lane), static_cast<std::uint32_t>(lanes.cron_lane),
          static_cast<std::uint32_t>(lanes.subagent_lane), static_cast<std::uint32_t>(lanes.trigger_lane)};
}

types::AutoReplyConfig auto_reply_section_of(const types::KernelConfig& config) {
  return typed_or_default(&types::auto_reply_config_of, config.auto_reply,
                          "Unreadable [auto_reply] section; auto-reply defaults apply");
}

}  // namespace

// Members are initialised in the order the class declares them, not the order of this list. The
// paths and the credential pools read `parts.config` and so must be declared before `config_`,
// which moves it away; `store_` likewise needs `memory_` first, and the background executor's
// default initialiser reads `config_`.
CorvexaKernel::CorvexaKernel(KernelParts parts)
    : home_dir_(parts.config.home_dir),
      config_path_(std::move(parts.config_path)),
      data_dir_(parts.config.data_dir),
      booted_at_(std::chrono::steady_clock::now()),
      memory_(std::move(parts.memory)),
      embedding_(std::move(parts.embedding)),
      store_(memory_->pool()),
      wiring_{std::move(parts.default_driver), std::make_shared<llm::openai::DriverCache>(),
              std::move(parts.exhaustion), build_credential_pools(parts.config)},
      metering_(std::move(parts.metering)),
      config_(std::make_shared<const types::KernelConfig>(std::move(parts.config))),
      catalog_(std::move(parts.catalog)),
      identities_(RadurIdentityRegistry::load(home_dir_)),
      processes_(std::make_unique<runtime::tools::process::ProcessManager>()),
      checkpoints_(std::make_unique<runtime::checkpoint::CheckpointManager>(home_dir_ / "checkpoints")),
      overrides_(std::make_unique<runtime::catalog::ModelOverridesStore>(runtime::catalog::ModelOverridesStore::file_in(home_dir_))),
      hooks_(std::make_unique<runtime::turn::RuntimeHookRegistry>()) {
  overrides_->load();
  mcp_ = std::make_unique<McpSubsystem>(home_dir_, effective_mcp_servers(*config_, memory_->pool()), config_->taint_rules,
                                        HealthMonitorConfig::from(*config_));
  vault_ = std::make_unique<SharedVault>(home_dir_ / kVaultFileName);
  // The engines outlive no kernel: the resolver reads this kernel's vault.
  context_engines_ = std::make_unique<ContextEngines>(
      home_dir_, memory_, [this](const std::filesystem::path&, std::string_view name) { return vault_->get(name); });
  // An engine supplied by boot is used as it is; only one made here is given the exhaustion store
  // at this point.
  if (!metering_) {
    metering_ = std::make_shared<MeteringEngine>(std::make_shared<memory::UsageStore>(memory_->pool()));
    metering_->with_exhaustion_store(wiring_.exhaustion);
  }
  // An empty catalogue stands in for none, since vision_support_for() and update_model_catalog()
  // dereference the pointer unchecked.
  if (!catalog_) catalog_ = std::make_shared<const runtime::catalog::ModelCatalog>();
  cron_ = std::make_unique<cron::CronScheduler>(home_dir_, config_->max_cron_jobs);
  const auto lanes = lane_capacities(*config_);
  command_queue_ = runtime::tools::process::CommandQueue::with_capacities(lanes[0], lanes[1], lanes[2], lanes[3]);
  // The budget is a copy of its own, so it can be edited without touching the configuration
  // snapshot.
  budget_ = std::make_shared<const types::BudgetConfig>(config_->budget);
  const auto& audit = config_->audit;
  audit_ = memory::AuditLog::with_db_anchored(memory_->pool(), audit.anchor_file(data_dir_));
  audit_->set_max_in_memory(static_cast<std::size_t>(audit.retention.max_in_memory_entries.value_or(0)));
  // replace_config() updates this manager and the one below in place, so references from
  // approvals() and auth() stay valid across a reload.
  approvals_ = std::make_unique<ApprovalManager>(config_->approval, memory_->pool());
  auth_ = std::make_unique<AuthManager>(config_->users, config_->tool_policy.groups);
  auto_reply_ = std::make_unique<AutoReplyEngine>(auto_reply_section_of(*config_));
  events_ = std::make_unique<EventSubsystem>(config_->triggers.cooldown_secs,
                                             config_->triggers.max_per_event,
                                             data_dir_);
  events_->scheduler->set_default_burst_ratio(budget_->default_burst_ratio);
  workflows_ = std::make_shared<WorkflowEngine>(
      WorkflowEngine::Options{home_dir_ / "workflows", home_dir_ / "data" / "workflow_runs.json",
                              std::make_shared<const memory::WorkflowStore>(memory_->pool()),
                              config_->workflow_default_total_timeout_secs});
  // The registry is the kernel's own member: it never outlives `this`.
  async_tasks_.set_delivery(
      [this](const AsyncTaskCompletion& completion) { return background::deliver_task_completion(*this, completion); });
}

CorvexaKernel::~CorvexaKernel() { shutdown(); }

// The caller shares ownership, so a snapshot stays readable and unchanged after replace_config()
// has installed another.
std::shared_ptr<const types::KernelConfig> CorvexaKernel::config_snapshot() const {
  std::lock_guard guard(config_mutex_);
  return config_;
}

ToolOffer CorvexaKernel::available_tools(const types::RadurId& radur) {
  ToolOfferInputs inputs;
  inputs.config = config_snapshot();
  // `entry` must stay in scope until the offer is made: `inputs.manifest` points into it.
  const RadurEntryPtr entry = registry_.get(radur);
  if (entry) {
    inputs.manifest = &entry->manifest;
    inputs.mode = entry->mode;
  }
  inputs.grants = capabilities_.grants(radur);
  // Every turn's dispatch is lent this kernel and its process manager.
  inputs.services = {.kernel = true, .process_manager = true};
  // The generation is read before the tool list, so a change that lands between the two reads
  // leaves the newer list under the older number, and the next call sees a different number.
  inputs.mcp_generation = mcp_->tools_generation();
  inputs.mcp_tools = mcp_->tools();
  inputs.mcp_server_names = mcp_->effective_server_names();
  return tool_offers_.get(radur, inputs);
}

cron::CronHooks CorvexaKernel::cron_hooks() const {
  std::lock_guard guard(config_mutex_);
  return cron_hooks_;
}

void CorvexaKernel::set_cron_hooks(cron::CronHooks hooks) {
  std::lock_guard guard(config_mutex_);
  cron_hooks_ = std::move(hooks);
}

void CorvexaKernel::replace_config(types::KernelConfig config) {
  // Both copies are made before any lock is taken, which keeps that work out of the time sends are
  // held back.
  auto next = std::make_shared<const types::KernelConfig>(std::move(config));
  auto budget = std::make_shared<const types::BudgetConfig>(next->budget);
  // The gate comes first. Waiting for it with `config_mutex_` held would deadlock with a send that
  // is passing the gate and calls config_snapshot().
  std::unique_lock gate(turn_gate_);
  std::lock_guard guard(config_mutex_);
  approvals_->update_policy(next->approval);
  auth_->replace(next->users, next->tool_policy.groups);
  // Pools are rebuilt only when their section changed: a rebuild forgets
  // which keys rest or were refused, and an unrelated edit must not bring a
  // refused key back.
  if (next->credential_pools != config_->credential_pools) wiring_.pools = build_credential_pools(*next);
  const auto lanes = lane_capacities(*next);
  for (const auto lane : runtime::tools::process::kLanes) {
    // Lanes are resized on the existing queue, because command_queue() hands out references to it.
    command_queue_->resize_lane(lane, lanes[static_cast<std::size_t>(lane)]);
  }
  cron_->set_max_total_jobs(next->max_cron_jobs);
  // The swap comes last: the pool comparison above needs the old configuration, and `next` is
  // empty after this move.
  config_ = std::move(next);
  // This drops edits made through update_budget_config(); the budget is again what the
  // configuration says.
  budget_ = std::move(budget);
}

// The callback supplies the sizes for a semaphore not made yet. As an existing one keeps its size,
// a reload that changes `default_per_radur` reaches only agents whose semaphore is still to be
// made. An unregistered agent contributes the default alone.
std::shared_ptr<core::Semaphore> CorvexaKernel::radur_concurrency_for(const types::RadurId& radur) {
  return radur_concurrency_.semaphore_for(radur, [&] {
    ConcurrencyInputs inputs;
    inputs.default_per_radur = config_snapshot()->queue.concurrency.default_per_radur;
    if (const RadurEntryPtr entry = registry_.get(radur)) {
      inputs.max_concurrent_invocations = entry->manifest.max_concurrent_invocations;
      inputs.session_mode = entry->manifest.session_mode;
    }
    return inputs;
  });
}

// The whole struct is copied under the lock because a reload may replace `pools` at the same time.
DriverWiring CorvexaKernel::driver_wiring() const {
  std::lock_guard guard(config_mutex_);
  return wiring_;
}

std::map<std::string, llm::CredentialPoolSummary> CorvexaKernel::credential_pool_summaries() const {
  // The local copy keeps the pools alive while they are summarised outside the mutex; no pools
  // give an empty map.
  const auto pools = driver_wiring().pools;
  return pools ? llm::credential_pool_summaries(*pools) : std::map<std::string, llm::CredentialPoolSummary>{};
}

types::BudgetConfig CorvexaKernel::current_budget() const {
  std::lock_guard guard(config_mutex_);
  return *budget_;
}

std::shared_ptr<const runtime::catalog::ModelCatalog> CorvexaKernel::model_catalog() const {
  std::lock_guard guard(config_mutex_);
  return catalog_;
}

void CorvexaKernel::update_model_catalog(const std::function<void(runtime::catalog::ModelCatalog&)>& change) {
  // Held from the copy to the swap, so each edit starts from the result of the one before.
  // `change` runs without `config_mutex_` and may read the catalogue, but calling
  // update_model_catalog() from it would lock this mutex twice. If `change` throws, the old
  // catalogue stays.
  std::lock_guard edits(catalog_edit_mutex_);
  auto copy = std::make_shared<runtime::catalog::ModelCatalog>(*model_catalog());
  change(*copy);
  std::lock_guard guard(config_mutex_);
  catalog_ = std::move(copy);
}

runtime::catalog::VisionSupport CorvexaKernel::vision_support_for(std::string_view model) const {
  const auto catalog = model_catalog();
  // The snapshot is held in a local because the call below receives only a raw pointer into it.
  const auto overrides = overrides_->snapshot();
  return catalog->vision_support_for(model, overrides.get());
}

bool CorvexaKernel::flag_provider_budget_if_exhausted(std::string_view provider) {
  if (provider.empty()) return false;
  const auto budget = current_budget();
  auto it = budget.providers.find(std::string(provider));
  if (it == budget.providers.end()) return false;
  auto checked = metering_->check_provider_budget(provider, it->second);
  // Only a QuotaExceeded refusal answers true; any other error of the check, such as an unreadable
  // ledger, answers false.
  return !checked && checked.error().kind() == types::CorvexaError::Kind::QuotaExceeded;
}

void CorvexaKernel::set_driver_override(std::shared_ptr<llm::LlmDriver> driver) {
  std::lock_guard guard(config_mutex_);
  driver_override_ = std::move(driver);
}

std::shared_ptr<runtime::handle::KernelHandle> CorvexaKernel::kernel_handle() {
  // The kernel owns this handle, so the handle holds it weakly; a strong reference would form a
  // cycle and the kernel would never be destroyed. The first call needs a shared owner to exist
  // already: the constructor would store an empty reference for good.
  std::call_once(handle_once_, [this] { handle_ = std::make_shared<KernelTurnHandle>(weak_from_this()); });
  return handle_;
}

runtime::tools::workspace::FileReceiptSink& CorvexaKernel::receipts() {
  std::call_once(receipts_once_, [this] {
    receipts_ = std::make_unique<runtime::tools::workspace::BackgroundReceiptSink>(
        [kernel = weak_from_this()](const runtime::tools::workspace::FileReceiptWrite& write) -> std::expected<void, types::CorvexaError> {
          // The kernel is locked for one write at a time. A write that comes after its last owner
          // has gone gets the shutting-down error instead of touching a dead object.
          const auto alive = kernel.lock();
          if (!alive) return std::unexpected(types::CorvexaError::shutting_down());
          return memory_file_receipt_record(*alive, write);
        });
  });
  return *receipts_;
}

std::shared_ptr<runtime::handle::KernelHandle> CorvexaKernel::bound_handle(const types::RadurId& radur,
                                                                   std::optional<types::SessionId> session,
                                                                   std::uint32_t call_depth) {
  // A turn is bound on the thread that runs it, inside the depth scope of the
  // trigger dispatch that started it, if any; its tools run elsewhere.
  return std::make_shared<KernelTurnHandle>(weak_from_this(),
                                            HandleBinding{radur, std::move(session), call_depth, t_publish_depth});
}

std::expected<void, KernelError> CorvexaKernel::verify_session_ownership(const types::RadurId& radur,
                                                                        const types::SessionId& session) {
  const auto entry = registry_.get(radur);
  if (!entry) return std::unexpected(KernelError(types::CorvexaError::radur_not_found(radur.to_string())));
  // Two layers to tell apart: the outer result fails when the row cannot be read, while an empty
  // inner value means no such row is stored. A stored row decides by its owner, even when the id
  // equals the agent's current session.
  auto meta = memory_->sessions().session_meta(session);
  if (!meta) return std::unexpected(KernelError(std::move(meta.error())));
  // The current session of a fresh agent is owned before its first save.
  const bool owned = *meta ? (*meta)->radur_id == radur : session == entry->session_id;
  // Another agent's session gets the same answer as a missing one, so the caller does not learn
  // that it exists.
  if (!owned) return std::unexpected(KernelError(types::CorvexaError::session_not_found(session.to_string())));
  return {};
}

std::size_t CorvexaKernel::stop_radur_turns(const types::RadurId& radur_id) {
  return running_.stop_all(radur_id.to_string());
}

// `body` must not let an exception escape: leaving a thread's function that way terminates the
// process.
void CorvexaKernel::start_turn_thread(std::function<void()> body) {
  // Shared by the thread and its list entry, so the flag outlives whichever goes first.
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::jthread thread([body = std::move(body), done] {
    body();
    // Set only after `body` has returned, since the sweep below joins threads marked done while
    // holding `threads_mutex_`. Marking earlier would make every new turn wait for this one.
    done->store(true);
  });
  std::lock_guard guard(threads_mutex_);
  // Threads of turns that have ended are joined here (at once, they are
  // past their body), so the list stays as long as the turns in flight.
  std::erase_if(turn_threads_, [](const TurnThread& t) { return t.done->load(); });
  // With three threads listed and two of them ended, the sweep leaves one and this makes two.
  // Ended threads stay listed until the next start or shutdown.
  turn_threads_.push_back({std::move(done), std::move(thread)});
}

}  // namespace corvexa::kernel
