#pragma once

// Stand-ins for the kernel ports (kernel/api/*_port.h), so that route tests
// need no booted kernel. Each fake holds the little state its port answers
// from, in plain public fields a test fills, and records what it was asked
// to change. They answer at once and never block. Every fake may be called
// from several threads: each guards its fields with its own mutex, which a
// test that reads them while a route runs elsewhere must not hold for long.
//
// FakeKernelPorts gathers one of each into a KernelPorts bundle. The agent
// lifecycle, settings, identity, to-do and live-session ports have no fake:
// their routes are tested over the booted kernel, whose behaviour they
// mostly are (the live sessions need the kernel's supervisor).

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kernel/api/corvexa_kernel_api.h"  // every port's header
#include "kernel/api/kernel_ports.h"

namespace corvexa::testing {

// RadurNotFound for `radur`, as the kernel answers it.
inline kernel::KernelError fake_radur_not_found(const types::RadurId& radur) {
  return kernel::KernelError(types::CorvexaError::radur_not_found(radur.to_string()));
}

class FakeVaultPort final : public kernel::VaultPort {
 public:
  std::optional<std::string> vault_get(std::string_view key) const override {
    std::lock_guard lock(mutex);
    const auto found = secrets.find(std::string(key));
    return found == secrets.end() ? std::nullopt : std::optional<std::string>(found->second);
  }
  std::expected<void, kernel::KernelError> vault_set(std::string_view key, std::string_view value) override {
    std::lock_guard lock(mutex);
    if (refuse_writes) return std::unexpected(kernel::KernelError(types::CorvexaError::internal("vault write refused")));
    secrets[std::string(key)] = std::string(value);
    return {};
  }
  std::expected<bool, kernel::KernelError> vault_remove(std::string_view key) override {
    std::lock_guard lock(mutex);
    return secrets.erase(std::string(key)) > 0;
  }
  std::vector<std::string> vault_names_with_prefix(std::string_view prefix) const override {
    std::lock_guard lock(mutex);
    std::vector<std::string> names;
    for (const auto& [name, value] : secrets) {
      if (name.starts_with(prefix)) names.push_back(name);
    }
    return names;
  }
  // Takes `code` out of `recovery_codes` when it is there.
  std::expected<bool, kernel::KernelError> vault_redeem_recovery_code(std::string_view code) override {
    std::lock_guard lock(mutex);
    const auto found = std::find(recovery_codes.begin(), recovery_codes.end(), code);
    if (found == recovery_codes.end()) return false;
    recovery_codes.erase(found);
    return true;
  }

  mutable std::mutex mutex;
  std::map<std::string, std::string> secrets;
  std::vector<std::string> recovery_codes;
  bool refuse_writes = false;  // set: every vault_set fails
};

class FakeAuditPort final : public kernel::AuditPort {
 public:
  struct Entry {
    std::string radur_id;
    memory::AuditAction action;
    std::string detail;
    std::string outcome;
    std::optional<core::Uuid> user;
    std::optional<std::string> channel;
  };

  void record_audit(std::string radur_id, memory::AuditAction action, std::string detail, std::string outcome,
                    std::optional<core::Uuid> user, std::optional<std::string> channel) override {
    std::lock_guard lock(mutex);
    entries.push_back({std::move(radur_id), action, std::move(detail), std::move(outcome), user, std::move(channel)});
  }
  // The details recorded, oldest first.
  std::vector<std::string> details() const {
    std::lock_guard lock(mutex);
    std::vector<std::string> out;
    for (const auto& entry : entries) out.push_back(entry.detail);
    return out;
  }

  mutable std::mutex mutex;
  std::vector<Entry> entries;
};

// An approval manager without a database: lockouts in memory, no replay
// protection, the default policy unless a test passes one.
class FakeApprovalPort final : public kernel::ApprovalPort {
 public:
  explicit FakeApprovalPort(types::ApprovalPolicy policy = {}) : manager(std::move(policy), nullptr) {}

  kernel::ApprovalManager& approvals() override { return manager; }
  // Decides through the manager alone; no tool call is parked here.
  std::expected<kernel::ResolvedApproval, types::CorvexaError> resolve_tool_approval(
      const core::Uuid& id, types::ApprovalDecision decision, std::optional<std::string> decided_by,
      bool totp_verified, std::optional<std::string> sender) override {
    auto resolved = manager.resolve(id, std::move(decision), std::move(decided_by), totp_verified, std::move(sender));
    if (!resolved) return std::unexpected(types::CorvexaError::conflict(resolved.error()));
    return std::move(*resolved);
  }

  kernel::ApprovalManager manager;
};

// The agents a test registers, looked up as the registry does.
class FakeRadurLookupPort final : public kernel::RadurLookupPort {
 public:
  // Registers an agent named `name` authored by `author`; its entry.
  std::shared_ptr<const types::RadurEntry> add(std::string name, std::string author = {}) {
    auto entry = std::make_shared<types::RadurEntry>();
    entry->name = std::move(name);
    entry->manifest.name = entry->name;
    entry->manifest.author = std::move(author);
    std::lock_guard lock(mutex);
    entries.push_back(entry);
    return entry;
  }

  std::shared_ptr<const types::RadurEntry> radur_entry(const types::RadurId& radur) override {
    std::lock_guard lock(mutex);
    for (const auto& entry : entries) {
      if (entry->id == radur) return entry;
    }
    return nullptr;
  }
  std::vector<std::shared_ptr<const types::RadurEntry>> radur_entries() override {
    std::lock_guard lock(mutex);
    auto out = entries;
    std::ranges::sort(out, {}, [](const auto& entry) { return entry->name; });
    return out;
  }
  std::expected<memory::RadurActivityMap, kernel::KernelError> radur_activity_24h() override {
    std::lock_guard lock(mutex);
    return activity;
  }

  mutable std::mutex mutex;
  std::vector<std::shared_ptr<const types::RadurEntry>> entries;
  memory::RadurActivityMap activity;
};

// What the session views read: stored sessions with their creation time,
// spend and workspace, and per-agent statistics. An absent session reads as
// none; its workspace as SessionNotFound; absent statistics as zero.
class FakeSessionViewPort final : public kernel::SessionViewPort {
 public:
  struct Stored {
    memory::Session session;
    std::string created_at;
    memory::SessionSpend spend;
    core::Uuid workspace;
  };

  std::expected<std::optional<std::pair<memory::Session, std::string>>, kernel::KernelError> session_with_created_at(
      const types::SessionId& session) override {
    std::lock_guard lock(mutex);
    if (failure) return std::unexpected(kernel::KernelError(types::CorvexaError::internal(*failure)));
    const auto found = sessions.find(session);
    if (found == sessions.end()) return std::nullopt;
    return std::make_pair(found->second.session, found->second.created_at);
  }
  std::expected<memory::SessionSpend, kernel::KernelError> session_spend(const types::SessionId& session) override {
    std::lock_guard lock(mutex);
    const auto found = sessions.find(session);
    return found == sessions.end() ? memory::SessionSpend{} : found->second.spend;
  }
  std::expected<core::Uuid, kernel::KernelError> session_workspace_id(const types::SessionId& session) override {
    std::lock_guard lock(mutex);
    const auto found = sessions.find(session);
    if (found == sessions.end()) {
      return std::unexpected(kernel::KernelError(types::CorvexaError::session_not_found(session.to_string())));
    }
    return found->second.workspace;
  }
  std::expected<std::optional<memory::Session>, kernel::KernelError> session_by_label(const types::RadurId& radur,
                                                                                      std::string_view label) override {
    std::lock_guard lock(mutex);
    for (const auto& [id, stored] : sessions) {
      if (stored.session.radur_id == radur && stored.session.label == label) return stored.session;
    }
    return std::nullopt;
  }
  std::expected<memory::RadurStats24h, kernel::KernelError> radur_stats_24h(const types::RadurId& radur) override {
    std::lock_guard lock(mutex);
    const auto found = stats.find(radur);
    return found == stats.end() ? memory::RadurStats24h{} : found->second;
  }

  // The stored hits, filtered by agent and cut to the page; a blank query
  // has none.
  std::expected<std::vector<memory::SessionSearchResult>, kernel::KernelError> search_sessions(
      std::string_view query, std::optional<types::RadurId> agent, std::size_t limit, std::size_t offset) override {
    std::lock_guard lock(mutex);
    std::vector<memory::SessionSearchResult> out;
    if (query.find_first_not_of(" \t\r\n") == std::string_view::npos) return out;
    std::size_t skipped = 0;
    for (const auto& hit : hits) {
      if (agent && hit.radur_id != agent->to_string()) continue;
      if (skipped++ < offset) continue;
      if (out.size() == limit) break;
      out.push_back(hit);
    }
    return out;
  }

  mutable std::mutex mutex;
  std::map<types::SessionId, Stored> sessions;
  std::map<types::RadurId, memory::RadurStats24h> stats;
  std::vector<memory::SessionSearchResult> hits;  // what search_sessions finds, in rank order
  std::optional<std::string> failure;  // set: session_with_created_at fails, Internal with this text
};

// Sessions as a map, turns in flight as a set; the reports answer what the
// test put in them.
class FakeSessionPort final : public kernel::SessionPort {
 public:
  std::expected<std::uint64_t, kernel::KernelError> count_sessions() override {
    std::lock_guard lock(mutex);
    return sessions.size();
  }
  std::expected<std::optional<memory::Session>, kernel::KernelError> load_session(
      const types::SessionId& session) override {
    std::lock_guard lock(mutex);
    const auto found = sessions.find(session);
    return found == sessions.end() ? std::nullopt : std::optional<memory::Session>(found->second);
  }
  std::expected<std::optional<memory::SessionMeta>, kernel::KernelError> session_meta(
      const types::SessionId& session) override {
    std::lock_guard lock(mutex);
    const auto found = sessions.find(session);
    if (found == sessions.end()) return std::nullopt;
    return memory::SessionMeta{found->second.radur_id, found->second.model_override,
                               found->second.context_window_tokens, std::nullopt};
  }
  std::expected<std::optional<std::string>, kernel::KernelError> compacted_summary_for_session(
      const types::RadurId&, const types::SessionId&) override {
    return std::nullopt;
  }
  std::expected<core::Uuid, kernel::KernelError> default_workspace_id(const types::RadurId&) override {
    return workspace;
  }
  std::expected<std::vector<memory::RadurSessionEntry>, kernel::KernelError> list_radur_sessions(
      const types::RadurId& radur) override {
    std::lock_guard lock(mutex);
    std::vector<memory::RadurSessionEntry> out;
    for (const auto& [id, session] : sessions) {
      if (session.radur_id != radur) continue;
      memory::RadurSessionEntry row;
      row.session_id = id.to_string();
      row.radur_id = radur.to_string();
      row.message_count = session.messages.size();
      row.label = session.label;
      row.active = std::ranges::find(running, id) != running.end();
      out.push_back(std::move(row));
    }
    return out;
  }
  std::expected<std::vector<types::SessionId>, kernel::KernelError> running_session_ids(
      const types::RadurId& radur) override {
    std::lock_guard lock(mutex);
    std::vector<types::SessionId> out;
    for (const auto& id : running) {
      const auto found = sessions.find(id);
      if (found != sessions.end() && found->second.radur_id == radur) out.push_back(id);
    }
    return out;
  }
  std::expected<double, kernel::KernelError> session_usage_cost(const types::RadurId&,
                                                                const types::SessionId&) override {
    return 0.0;
  }
  std::expected<Json, kernel::KernelError> context_report(const types::RadurId&) override { return report; }
  std::expected<Json, kernel::KernelError> context_report_for_session(const types::RadurId&,
                                                                      const types::SessionId&) override {
    return report;
  }

  mutable std::mutex mutex;
  std::map<types::SessionId, memory::Session> sessions;
  std::vector<types::SessionId> running;  // sessions with a turn in flight
  core::Uuid workspace = core::Uuid::new_v4();
  Json report = Json::object();
};

// Records each change it is asked for (as "<operation> <agent id>") and
// answers success, or an Internal error with the text `failure` when a test
// sets it.
class FakeSessionOpsPort final : public kernel::SessionOpsPort {
 public:
  using Done = std::expected<void, kernel::KernelError>;

  Done reset_session(const types::RadurId& radur, std::optional<types::SessionId>) override {
    return record("reset", radur);
  }
  Done reboot_session(const types::RadurId& radur, std::optional<types::SessionId>) override {
    return record("reboot", radur);
  }
  Done clear_radur_history(const types::RadurId& radur) override { return record("clear", radur); }
  std::expected<types::SessionId, kernel::KernelError> create_radur_session(const types::RadurId& radur,
                                                                            std::optional<std::string>) override {
    if (auto done = record("create", radur); !done) return std::unexpected(std::move(done.error()));
    return types::SessionId::random();
  }
  Done switch_radur_session(const types::RadurId& radur, const types::SessionId&) override {
    return record("switch", radur);
  }
  Done rewrite_session_turn(const types::RadurId& radur, const types::SessionId&, std::size_t) override {
    return record("rewrite", radur);
  }
  std::expected<memory::Session, kernel::KernelError> branch_session(const types::RadurId& radur,
                                                                     const types::SessionId&, std::size_t) override {
    if (auto done = record("branch", radur); !done) return std::unexpected(std::move(done.error()));
    return memory::Session::create(radur);
  }
  std::expected<std::vector<types::SessionId>, kernel::KernelError> delete_session(
      const types::SessionId& session) override {
    std::lock_guard lock(mutex);
    calls.push_back("delete " + session.to_string());
    if (failure) return std::unexpected(kernel::KernelError(types::CorvexaError::internal(*failure)));
    return std::vector<types::SessionId>{session};
  }
  std::expected<memory::SessionExport, kernel::KernelError> export_session(const types::RadurId& radur,
                                                                           const types::SessionId&) override {
    if (auto done = record("export", radur); !done) return std::unexpected(std::move(done.error()));
    return memory::SessionExport{};
  }
  // Answers `imported` as the new session's id.
  std::expected<types::SessionId, kernel::KernelError> import_session(const types::RadurId& radur,
                                                                      memory::SessionExport) override {
    if (auto done = record("import", radur); !done) return std::unexpected(std::move(done.error()));
    return imported;
  }
  std::expected<std::string, kernel::KernelError> compact_radur_session(const types::RadurId& radur, bool) override {
    if (auto done = record("compact", radur); !done) return std::unexpected(std::move(done.error()));
    return std::string("No compaction needed");
  }
  std::expected<bool, kernel::KernelError> stop_session_run(const types::RadurId& radur,
                                                            const types::SessionId&) override {
    if (auto done = record("stop", radur); !done) return std::unexpected(std::move(done.error()));
    return false;
  }

  mutable std::mutex mutex;
  std::vector<std::string> calls;
  std::optional<std::string> failure;
  types::SessionId imported = types::SessionId::random();

 private:
  Done record(std::string_view operation, const types::RadurId& radur) {
    std::lock_guard lock(mutex);
    calls.push_back(std::string(operation) + " " + radur.to_string());
    if (failure) return std::unexpected(kernel::KernelError(types::CorvexaError::internal(*failure)));
    return {};
  }
};

// The live configuration's budget and what the test says was spent; no
// usage ledger (the ledger reports answer 503).
class FakeBooksPort final : public kernel::BooksPort {
 public:
  std::expected<kernel::BudgetStatus, kernel::KernelError> budget_status() override {
    std::lock_guard lock(mutex);
    return status;
  }
  types::BudgetConfig budget_config() override {
    std::lock_guard lock(mutex);
    return budget;
  }
  void update_budget_config(const std::function<void(types::BudgetConfig&)>& edit) override {
    std::lock_guard lock(mutex);
    edit(budget);
  }
  std::vector<llm::ExhaustionSnapshotRow> provider_exhaustion() override {
    std::lock_guard lock(mutex);
    return exhausted;
  }
  std::expected<std::vector<memory::ModelPerformance>, kernel::KernelError> model_performance() override {
    std::lock_guard lock(mutex);
    return performance;
  }
  std::optional<memory::UsageStore> usage_ledger() override { return std::nullopt; }

  mutable std::mutex mutex;
  kernel::BudgetStatus status;
  types::BudgetConfig budget;
  std::vector<llm::ExhaustionSnapshotRow> exhausted;
  std::vector<memory::ModelPerformance> performance;
};

// An empty catalogue unless a test sets one; the overrides file lives where
// the test says (it is created only when an override is written).
class FakeCataloguePort final : public kernel::CataloguePort {
 public:
  explicit FakeCataloguePort(std::filesystem::path overrides_file)
      : overrides(std::make_shared<runtime::catalog::ModelOverridesStore>(std::move(overrides_file))) {}

  std::shared_ptr<const runtime::catalog::ModelCatalog> model_catalog() override {
    std::lock_guard lock(mutex);
    return catalog;
  }
  std::shared_ptr<runtime::catalog::ModelOverridesStore> model_overrides() override { return overrides; }
  std::map<std::string, llm::CredentialPoolSummary> credential_pool_summaries() override {
    std::lock_guard lock(mutex);
    return pools;
  }
  void update_model_catalog(const std::function<void(runtime::catalog::ModelCatalog&)>& change) override {
    std::lock_guard lock(mutex);
    auto next = std::make_shared<runtime::catalog::ModelCatalog>(*catalog);
    change(*next);
    catalog = std::move(next);
  }
  void redetect_provider_auth() override {}
  void spawn_key_validation() override {}
  void clear_driver_cache() override {}
  void set_default_model(const types::DefaultModelConfig& next) override {
    std::lock_guard lock(mutex);
    default_model = next;
  }
  void mark_provider_configured() override {}
  std::vector<std::pair<std::string, std::string>> sync_default_model_agents(
      std::string_view, const std::optional<std::string>&, const types::DefaultModelConfig&) override {
    return {};
  }
  void notify_model_migrated(std::string_view, std::string_view, std::string_view, std::string_view) override {}

  mutable std::mutex mutex;
  std::optional<types::DefaultModelConfig> default_model;  // guarded by mutex: the last one set
  std::shared_ptr<const runtime::catalog::ModelCatalog> catalog = std::make_shared<const runtime::catalog::ModelCatalog>();
  const std::shared_ptr<runtime::catalog::ModelOverridesStore> overrides;
  std::map<std::string, llm::CredentialPoolSummary> pools;  // guarded by mutex
};

// Counts reloads; answers the inbox state and lanes the test sets.
class FakeSystemPort final : public kernel::SystemPort {
 public:
  std::expected<kernel::ReloadPlan, kernel::ReloadError> reload_config() override {
    std::lock_guard lock(mutex);
    ++reloads;
    if (reload_failure) return std::unexpected(kernel::ReloadError{*reload_failure});
    return kernel::ReloadPlan{};
  }
  kernel::ProvisioningStatus provisioning_status() override { return {}; }
  std::optional<kernel::ResourceProvenance> provisioned_resource(kernel::ResourceKind kind,
                                                                 std::string_view name) override {
    std::lock_guard lock(mutex);
    auto found = provisioned.find(kernel::resource_key(kind, name));
    return found == provisioned.end() ? std::nullopt : std::optional(found->second);
  }
  kernel::InboxStatus inbox_status() override {
    std::lock_guard lock(mutex);
    return inbox;
  }
  std::vector<kernel::CommandLaneStatus> command_lanes() override {
    std::lock_guard lock(mutex);
    return lanes;
  }

  mutable std::mutex mutex;
  int reloads = 0;
  std::vector<kernel::CommandLaneStatus> lanes;
  std::optional<std::string> reload_failure;  // set: reloads fail with this text
  std::map<std::string, kernel::ResourceProvenance> provisioned;  // by resource key: agents the tree owns
  kernel::InboxStatus inbox;
};

// Proactive memory off and no key-value store unless a test hands it one.
class FakeProactiveMemoryPort final : public kernel::ProactiveMemoryPort {
 public:
  std::shared_ptr<const memory::ProactiveMemoryStore> proactive_memory_store() override {
    std::lock_guard lock(mutex);
    return store;
  }
  std::shared_ptr<const memory::KvStore> kv_store() override {
    std::lock_guard lock(mutex);
    return kv;
  }

  mutable std::mutex mutex;
  std::shared_ptr<const memory::ProactiveMemoryStore> store;
  std::shared_ptr<const memory::KvStore> kv;
};

// The kernel's own binding list, without a kernel around it.
class FakeBindingPort final : public kernel::BindingPort {
 public:
  std::vector<kernel::RadurBinding> list_bindings() override { return bindings.list(); }
  std::expected<void, kernel::KernelError> add_binding(kernel::RadurBinding binding) override {
    if (!bindings.add(std::move(binding))) {
      return std::unexpected(kernel::KernelError(types::CorvexaError::invalid_input("too many agent bindings")));
    }
    return {};
  }
  std::optional<kernel::RadurBinding> remove_binding(std::size_t index) override { return bindings.remove(index); }

  kernel::RadurBindings bindings;
};

// Every port in one bundle: the fakes above, the messaging port left null
// (route tests of the sends boot a kernel). The fakes stay reachable
// through the bundle's pointers and through `fakes`.
struct FakeKernelPorts {
  std::shared_ptr<FakeVaultPort> vault = std::make_shared<FakeVaultPort>();
  std::shared_ptr<FakeAuditPort> audit = std::make_shared<FakeAuditPort>();
  std::shared_ptr<FakeApprovalPort> approvals = std::make_shared<FakeApprovalPort>();
  std::shared_ptr<FakeRadurLookupPort> agents = std::make_shared<FakeRadurLookupPort>();
  std::shared_ptr<FakeSessionPort> sessions = std::make_shared<FakeSessionPort>();
  std::shared_ptr<FakeSessionViewPort> session_views = std::make_shared<FakeSessionViewPort>();
  std::shared_ptr<FakeSessionOpsPort> session_ops = std::make_shared<FakeSessionOpsPort>();
  std::shared_ptr<FakeBooksPort> books = std::make_shared<FakeBooksPort>();
  std::shared_ptr<FakeSystemPort> system = std::make_shared<FakeSystemPort>();
  std::shared_ptr<FakeProactiveMemoryPort> proactive_memory = std::make_shared<FakeProactiveMemoryPort>();
  std::shared_ptr<FakeBindingPort> bindings = std::make_shared<FakeBindingPort>();

  // The bundle the routes read; only the faked ports are set (no catalogue:
  // a test that needs one sets a FakeCataloguePort over a file of its own).
  kernel::KernelPorts bundle() const {
    kernel::KernelPorts out;
    out.vault = vault;
    out.audit = audit;
    out.approvals = approvals;
    out.agents = agents;
    out.sessions = sessions;
    out.session_views = session_views;
    out.session_ops = session_ops;
    out.books = books;
    out.system = system;
    out.proactive_memory = proactive_memory;
    out.bindings = bindings;
    return out;
  }
};

}  // namespace corvexa::testing
