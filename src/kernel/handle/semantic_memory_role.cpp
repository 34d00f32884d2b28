// The SemanticMemory role of the kernel's turn handle: the bound agent's
// memories in the proactive memory store, searched, added, retracted,
// counted and folded under the memory rules of the person behind the turn.

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <span>

#include "core/log.h"
#include "kernel/corvexa_kernel.h"
#include "kernel/handle/kernel_handle.h"
#include "kernel/handle/memory_keys.h"
#include "kernel/registry/radur_registry.h"
#include "kernel/send/memory_extraction.h"
#include "kernel/send/turn_tools.h"
#include "memory/knowledge/memory_browse.h"
#include "memory/knowledge/proactive_memory_store.h"
#include "memory/knowledge/proactive_turn_hooks.h"
#include "memory/memory_substrate.h"
#include "runtime/recall/sidecar_memory_extractor.h"

namespace corvexa::kernel {

using types::CorvexaError;

namespace {

// The namespace the per-user memory rules name for the proactive store.
constexpr std::string_view kProactiveNamespace = "proactive";
// Passed to unavailable() as the name of what is missing, so the refusal itself tells the reader
// which config section to look at.
constexpr std::string_view kNoProactiveStore = "semantic memory (enable [proactive_memory] in config.toml)";

// Turns a guard's refusal into an auth_denied error carrying the gate's own text, so an operation
// can return it unchanged before it touches the store.
std::expected<void, CorvexaError> allowed(std::expected<void, memory::NamespaceGate> gate) {
  if (!gate) return std::unexpected(CorvexaError::auth_denied(gate.error().display()));
  return {};
}

// What every operation starts from: the agent (a bound handle's own, else
// the one named), the kernel with its live configuration, the agent's
// registry entry when it is registered, and the sender's memory rules
// (everything allowed when no user rule applies).
struct SemanticCall {
  types::RadurId radur;
  // Shared ownership keeps the kernel, and with it the memory the store works on, alive until the
  // operation is done.
  std::shared_ptr<CorvexaKernel> kernel;
  // One snapshot for the whole operation: section() hands out references into it, and a
  // configuration change made meanwhile is not seen halfway through.
  std::shared_ptr<const types::KernelConfig> config;
  RadurEntryPtr entry;  // null for an agent that is not registered
  // begin_call fills this in but asks it nothing; each operation has to check the right it needs
  // (read, write or delete) itself.
  memory::MemoryNamespaceGuard guard;

  // Points into `entry`, so it is valid as long as this call object lives. Null means an
  // unregistered agent, and callers must test for it before reading a setting.
  const types::RadurManifest* manifest() const { return entry ? &entry->manifest : nullptr; }

  std::string radur_text() const { return radur.to_string(); }
  const types::ProactiveMemoryConfig& section() const { return config->proactive_memory; }

  // The store over the kernel's memory, without extraction or embeddings.
  memory::ProactiveMemoryStore store() const {
    // Forget, stats, duplicates and consolidate use this plain store; search and add build theirs
    // with make_proactive_store, because they need the embedding or an extractor.
    const auto& substrate = kernel->memory_substrate();
    return memory::ProactiveMemoryStore(substrate->knowledge(), substrate->semantic(), section(), nullptr,
                                        substrate->proactive_upkeep());
  }
};

// The fallback of begin_call when memory_acl_for_sender yields no rules: the wildcard in both
// lists and all three flags on. An absent rule set therefore grants access and does not refuse it.
memory::MemoryNamespaceGuard allow_all() {
  return memory::MemoryNamespaceGuard(types::UserMemoryAccess{{"*"}, {"*"}, true, true, true});
}

// Builds the shared start of an operation and stops at the first thing that fails: the agent id,
// then the kernel, then the store's configuration. `kernel` arrives as the unchecked result of
// lock_kernel(), so a bad id is reported ahead of a kernel that is gone. Being unregistered or
// having no user rules is not a failure here.
std::expected<SemanticCall, CorvexaError> begin_call(KernelTurnHandle& handle, const std::optional<types::RadurId>& bound,
                                                     std::expected<std::shared_ptr<CorvexaKernel>, CorvexaError> kernel,
                                                     std::string_view radur_id,
                                                     const std::optional<std::string>& sender_id,
                                                     const std::optional<std::string>& channel) {
  // The binding wins: when the handle is bound, `radur_id` is not even parsed, so a turn bound to
  // one agent cannot reach another agent's memories by naming it.
  auto radur = require_radur_uuid(bound ? bound->to_string() : std::string(radur_id));
  if (!radur) return std::unexpected(std::move(radur.error()));
  if (!kernel) return std::unexpected(std::move(kernel.error()));
  auto config = (*kernel)->config_snapshot();
  const types::ProactiveMemoryConfig& section = config->proactive_memory;
  // One of the two switches is enough. With auto_memorize off and auto_retrieve on the operations
  // still run; with both off, or without a substrate, each of them ends here as unavailable.
  if (!(*kernel)->memory_substrate() || (!section.auto_memorize && !section.auto_retrieve)) {
    return std::unexpected(CorvexaError::unavailable(std::string(kNoProactiveStore)));
  }
  // A missing entry is kept as null and not refused, so memories of an agent that is no longer
  // registered can still be searched or removed.
  RadurEntryPtr entry = (*kernel)->radur_registry().get(*radur);
  auto rules = handle.memory_acl_for_sender(sender_id, channel);
  // The registry and rules lookups have to come before this line, which moves the kernel and the
  // configuration into the call.
  return SemanticCall{*radur, std::move(*kernel), std::move(config), std::move(entry),
                      rules ? std::move(*rules) : allow_all()};
}

}  // namespace

std::expected<std::vector<types::MemoryItem>, CorvexaError> KernelTurnHandle::memory_semantic_search(
    std::string_view query, std::string_view radur_id, std::size_t limit, std::optional<float> min_confidence,
    std::optional<float> min_similarity, const std::optional<std::string>& sender_id,
    const std::optional<std::string>& channel) {
  auto call = begin_call(*this, binding_.radur, lock_kernel(), radur_id, sender_id, channel);
  if (!call) return std::unexpected(std::move(call.error()));
  // The right is checked before a store is built, so a denied sender causes no search.
  if (auto ok = allowed(call->guard.check_read(kProactiveNamespace)); !ok) return std::unexpected(std::move(ok.error()));
  // The first floor that is set wins: the argument, then the agent's manifest, then the global
  // section. With no argument, 0.5 in the manifest and 0.3 in the section, the search uses 0.5.
  // Presence is what counts, so an explicit 0.0 from the caller is kept and does not fall through.
  std::optional<float> floor = min_similarity;
  if (!floor && call->manifest()) floor = call->manifest()->proactive_memory.min_similarity;
  if (!floor) floor = call->section().min_similarity;
  const auto store = make_proactive_store(call->section(), call->kernel->memory_substrate(), call->kernel->embedding());
  auto items = store->search(call->radur_text(), query, limit, floor);
  if (!items) return std::unexpected(std::move(items.error()));
  // Redaction works in place on the results and must stay ahead of the return, since nothing after
  // this point applies the sender's rules.
  call->guard.redact_all(*items);
  // This filter runs after the store has applied `limit`, so the caller can get fewer items than
  // exist: with a limit of 10 and four items below the minimum, six come back and no others are
  // fetched. An item exactly at the minimum stays.
  if (min_confidence) {
    // An item without a confidence stays; one that does not compare (NaN)
    // goes.
    std::erase_if(*items, [&](const types::MemoryItem& item) {
      return item.confidence && !(*item.confidence >= *min_confidence);
    });
  }
  return std::move(*items);
}

std::expected<std::vector<types::MemoryItem>, CorvexaError> KernelTurnHandle::memory_semantic_add(
    std::string_view content, std::string_view radur_id, const std::optional<std::string>& sender_id,
    const std::optional<std::string>& channel) {
  auto call = begin_call(*this, binding_.radur, lock_kernel(), radur_id, sender_id, channel);
  if (!call) return std::unexpected(std::move(call.error()));
  if (auto ok = allowed(call->guard.check_write(kProactiveNamespace)); !ok) return std::unexpected(std::move(ok.error()));
  // The same extractor the agent's turns use: the operator's program, else
  // the extraction model, else the rule-based one.
  const auto& sidecar = call->section().extractor_sidecar;
  std::shared_ptr<const types::MemoryExtractor> model;
  // With a configured sidecar `model` stays null and no model extractor is built; the section
  // handed to make_proactive_store still carries the sidecar's settings.
  if (!(sidecar && runtime::recall::sidecar_configured(*sidecar))) {
    // An unregistered agent gets a default manifest, so adding works for it too, without any
    // settings of its own.
    model = call->manifest() ? turn_model_extractor(*call->kernel, *call->config, *call->manifest())
                             : turn_model_extractor(*call->kernel, *call->config, types::RadurManifest{});
  }
  const auto store = make_proactive_store(call->section(), call->kernel->memory_substrate(), call->kernel->embedding(),
                                          std::move(model));
  // The store's add takes a conversation, so the text is wrapped as a single user message. The
  // span refers to this local object, which therefore has to outlive the call.
  const Json said{{"role", "user"}, {"content", std::string(content)}};
  return store->add(call->radur_text(), std::span<const Json>(&said, 1));
}

std::expected<bool, CorvexaError> KernelTurnHandle::memory_semantic_forget(
    std::string_view memory_id, std::string_view radur_id, const std::optional<std::string>& sender_id,
    const std::optional<std::string>& channel) {
  auto call = begin_call(*this, binding_.radur, lock_kernel(), radur_id, sender_id, channel);
  if (!call) return std::unexpected(std::move(call.error()));
  // Forgetting asks for the delete right; the write right that add needs is not enough.
  if (auto ok = allowed(call->guard.check_delete(kProactiveNamespace)); !ok) return std::unexpected(std::move(ok.error()));
  return call->store().remove(memory_id, call->radur_text());
}

std::expected<Json, CorvexaError> KernelTurnHandle::memory_semantic_stats(std::string_view radur_id,
                                                                          const std::optional<std::string>& sender_id,
                                                                          const std::optional<std::string>& channel) {
  auto call = begin_call(*this, binding_.radur, lock_kernel(), radur_id, sender_id, channel);
  if (!call) return std::unexpected(std::move(call.error()));
  if (auto ok = allowed(call->guard.check_read(kProactiveNamespace)); !ok) return std::unexpected(std::move(ok.error()));
  const memory::ProactiveMemoryStore store = call->store();
  std::uint64_t scoped[3] = {};
  // The order is tied to `scoped` by index and to the user, session and agent counts read from it
  // below; a change here must be made there too.
  const types::MemoryLevel levels[3] = {types::MemoryLevel::User, types::MemoryLevel::Session,
                                        types::MemoryLevel::Radur};
  for (std::size_t i = 0; i < 3; ++i) {
    auto counted = memory::count_live(store, call->radur, memory::scope_of_level(levels[i]));
    // One failed count fails the whole operation, so the caller does not receive figures with a
    // silent zero in them.
    if (!counted) return std::unexpected(std::move(counted.error()));
    scoped[i] = *counted;
  }
  auto all = memory::count_live(store, call->radur, std::nullopt);
  if (!all) return std::unexpected(std::move(all.error()));
  auto categories = memory::count_by_category(store, call->radur);
  if (!categories) return std::unexpected(std::move(categories.error()));
  Json by_category = Json::object();
  for (const auto& [name, count] : *categories) by_category[name] = count;
  const types::ProactiveMemoryConfig& section = call->section();
  Json stats = Json::object();
  // Memories of other scopes (episodic rows, file receipts) count in the
  // total only.
  stats["total"] = std::max(*all, scoped[0] + scoped[1] + scoped[2]);
  stats["user_count"] = scoped[0];
  stats["session_count"] = scoped[1];
  stats["radur_count"] = scoped[2];
  stats["categories"] = std::move(by_category);
  stats["enabled"] = section.enabled;
  stats["auto_memorize_enabled"] = section.auto_memorize;
  stats["auto_retrieve_enabled"] = section.auto_retrieve;
  // Tells whether an extraction model is named in the configuration, not which extractor runs: in
  // memory_semantic_add a configured sidecar takes precedence over it.
  stats["llm_extraction"] = section.extraction_model.has_value();
  return stats;
}

std::expected<std::vector<std::vector<types::MemoryItem>>, CorvexaError> KernelTurnHandle::memory_semantic_duplicates(
    std::string_view radur_id, const std::optional<std::string>& sender_id, const std::optional<std::string>& channel) {
  auto call = begin_call(*this, binding_.radur, lock_kernel(), radur_id, sender_id, channel);
  if (!call) return std::unexpected(std::move(call.error()));
  if (auto ok = allowed(call->guard.check_read(kProactiveNamespace)); !ok) return std::unexpected(std::move(ok.error()));
  auto groups = memory::find_duplicates(call->store(), call->radur_text());
  if (!groups) return std::unexpected(std::move(groups.error()));
  // Redaction follows the grouping, so it changes what the caller sees and not which items are
  // grouped together.
  for (auto& group : *groups) call->guard.redact_all(group);
  return std::move(*groups);
}

// Two independent consents are needed: the agent's manifest must allow folding, and the sender's
// rules must allow deleting. The manifest is asked first, so its refusal is the one shown when
// both are lacking.
std::expected<std::uint64_t, CorvexaError> KernelTurnHandle::memory_semantic_consolidate(
    std::string_view radur_id, const std::optional<std::string>& sender_id, const std::optional<std::string>& channel) {
  auto call = begin_call(*this, binding_.radur, lock_kernel(), radur_id, sender_id, channel);
  if (!call) return std::unexpected(std::move(call.error()));
  // Only an explicit yes in the agent's own manifest: an agent that is not
  // registered never folds memories.
  if (!call->manifest() || call->manifest()->proactive_memory.allow_self_consolidation != std::optional<bool>(true)) {
    return std::unexpected(CorvexaError::auth_denied(fmt::format(
        "radur {} may not consolidate its own semantic memory: set `[proactive_memory] allow_self_consolidation = "
        "true` in that agent's radur.toml (not config.toml) to allow it. Consolidation merges near-duplicate groups "
        "across the whole store and soft-deletes every member but the newest. `memory_semantic_duplicates` reports "
        "the same groups without changing anything.",
        call->radur_text())));
  }
  // Folding soft-deletes, hence the delete right: of a group of four near-duplicates, three go and
  // the newest stays.
  if (auto ok = allowed(call->guard.check_delete(kProactiveNamespace)); !ok) return std::unexpected(std::move(ok.error()));
  return memory::consolidate_duplicates(call->store(), call->radur_text());
}

}  // namespace corvexa::kernel
