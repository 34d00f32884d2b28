/*
 * Forwards calls made through the kernel's ports to the part of one shared kernel that does the
 * work, such as the vault, the agent registry, the memory substrate or the running turns. Many
 * calls first check that the agent or the substrate is there and answer radur_not_found or
 * unavailable if not; store errors are then wrapped as KernelError. Simple session reads go
 * through from_substrate, which does the substrate check and the wrapping together. Configuration
 * is read as a snapshot inside each call that needs it. make_kernel_ports builds a single
 * CorvexaKernelApi and puts it behind most ports, beside separate objects for events, workflows,
 * MCP, cron and pairing.
 */
#include "kernel/api/corvexa_kernel_api.h"
#include "kernel/api/workflow_port.h"

#include "kernel/api/cron_port.h"

#include <algorithm>
#include <type_traits>
#include <utility>

#include "kernel/api/mcp_port.h"
#include "kernel/api/kernel_ports.h"
#include "kernel/corvexa_kernel.h"
#include "kernel/events/kernel_event_port.h"
#include "kernel/handle/session_writer.h"
#include "kernel/metering/metering_engine.h"
#include "kernel/sessions/session_compaction.h"
#include "kernel/send/ephemeral_worker.h"
#include "kernel/send/running_turns.h"
#include "kernel/send/turn_tools.h"
#include "runtime/context/context_report.h"
#include "runtime/catalog/model_catalog.h"
#include "kernel/handle/kernel_handle.h"
#include "kernel/registry/identity_front_matter.h"
#include "kernel/sessions/injection_channels.h"
#include "kernel/sessions/session_ops.h"
#include "kernel/sessions/session_wipe.h"
#include "kernel/vault/credential_vault.h"
#include "kernel/vault/shared_vault.h"
#include "kernel/vault/totp_keys.h"
#include "core/digest.h"
#include "core/log.h"
#include "core/serde/serde.h"
#include "core/text.h"
#include "core/time.h"
#include "types/manifest/forms/signed_manifest.h"

namespace corvexa::kernel {

using types::CorvexaError;

// Three states go in and three come out: no flag gives no override at all, false gives ForcedOff
// and true gives ForcedOn. An absent flag must not be folded into false, since that would switch
// thinking off for callers who said nothing about it.
std::optional<ThinkingOverride> thinking_override_from_flag(std::optional<bool> thinking) {
  if (!thinking) return std::nullopt;
  // The mode is None for both kinds because a plain on/off flag carries no choice of reasoning
  // mode.
  return ThinkingOverride{*thinking ? ThinkingOverride::Kind::ForcedOn : ThinkingOverride::Kind::ForcedOff,
                          types::ReasoningMode::None};
}

// --- Messaging --------------------------------------------------------------

std::optional<std::string> CorvexaKernelApi::vault_get(std::string_view key) const {
  return kernel_->vault().get(key);
}

std::expected<void, KernelError> CorvexaKernelApi::vault_set(std::string_view key, std::string_view value) {
  // The vault reports a failure as plain text, so it is wrapped here as an internal error to fit
  // the KernelError that port callers expect.
  if (auto stored = kernel_->vault().set(key, value); !stored) {
    return std::unexpected(KernelError(CorvexaError::internal(std::move(stored.error()))));
  }
  return {};
}

// The answer has two layers: an error means the vault operation itself failed, while the bool is
// the vault's own answer, passed on unchanged.
std::expected<bool, KernelError> CorvexaKernelApi::vault_remove(std::string_view key) {
  auto removed = kernel_->vault().remove(key);
  if (!removed) return std::unexpected(KernelError(CorvexaError::internal(std::move(removed.error()))));
  return *removed;
}

std::vector<std::string> CorvexaKernelApi::vault_names_with_prefix(std::string_view prefix) const {
  return kernel_->vault().names_with_prefix(prefix);
}

// Uses up one recovery code by reading the stored JSON list, finding the code, removing it and
// writing the shorter list back. True is answered only after that write succeeded; false means
// that no stored code matched and nothing was written. A missing list, unreadable JSON or a failed
// write is an error, not false.
std::expected<bool, KernelError> CorvexaKernelApi::vault_redeem_recovery_code(std::string_view code) {
  // Held from the read to the write. Without it, two calls with the same code could both read the
  // list before either had removed the code, and both would answer true.
  std::lock_guard lock(recovery_codes_mutex_);
  const auto stored = vault_get(kTotpRecoveryCodesKey);
  if (!stored) return std::unexpected(KernelError(types::CorvexaError::internal("No recovery codes configured")));
  auto codes = core::serde::from_json<std::vector<std::string>>(*stored);
  if (!codes) {
    return std::unexpected(
        KernelError(types::CorvexaError::internal("Invalid recovery codes JSON: " + codes.error().display())));
  }
  // Every stored code is compared, so the time taken does not tell which
  // one (if any) matched.
  const std::string wanted = core::ascii_lower(core::trim_white_space(code));
  // Index of the first match. With stored codes "aa", "bb", "AA" and the input " Aa ", the wanted
  // text becomes "aa", indexes 0 and 2 both compare equal, and match stays 0. One entry is then
  // erased, leaving "bb" and "AA", so a duplicate counts as a further use.
  std::optional<std::size_t> match;
  for (std::size_t i = 0; i < codes->size(); ++i) {
    // The comparison must stay to the left of !match. With the operands swapped, && would skip the
    // comparison once a match was found, and the time taken would again depend on the position of
    // the matching code.
    if (core::constant_time_equals(core::ascii_lower((*codes)[i]), wanted) && !match) match = i;
  }
  if (!match) return false;
  codes->erase(codes->begin() + static_cast<std::ptrdiff_t>(*match));
  // A failed write has to end in an error even though the code matched: the stored list may still
  // contain it, and answering true would let the same code be redeemed again.
  if (auto written = vault_set(kTotpRecoveryCodesKey, core::serde::to_json(*codes)); !written) {
    core::log::event(core::log::Level::Warn,
                     "vault_set failed when consuming recovery code: " + written.error().display());
    return std::unexpected(KernelError(types::CorvexaError::internal("Internal error persisting recovery code consumption")));
  }
  return true;
}

std::expected<bool, KernelError> CorvexaKernelApi::inject_message_for_session(const types::RadurId& radur,
                                                                              std::string_view message,
                                                                              const std::optional<types::SessionId>& session) {
  // Checked before the channels are touched, so an unknown agent is reported as not found rather
  // than as whatever the channels answer for an id they do not know.
  if (!kernel_->radur_registry().get(radur)) {
    return std::unexpected(KernelError(CorvexaError::radur_not_found(radur.to_string())));
  }
  auto& channels = kernel_->injection_channels();
  // With a session the message goes to that one session of the agent; without one it goes through
  // the call that addresses all of the agent's sessions.
  auto delivered = session ? channels.inject_user_message(radur, *session, std::string(message))
                           : channels.inject_user_message_all(radur, std::string(message));
  // A refusal by the channels becomes Backpressure, which callers can tell apart from the
  // not-found error above. The bool of a successful call is the channels' own answer and is passed
  // on as it is.
  if (!delivered) return std::unexpected(KernelError(KernelError::Backpressure{delivered.error().message()}));
  return *delivered;
}

void CorvexaKernelApi::inject_attachment_blocks(const types::RadurId& radur, const types::SessionId& session,
                                                std::vector<types::ContentBlock> blocks) {
  kernel::inject_attachment_blocks(*kernel_, radur, session, std::move(blocks));
}

// --- Self handle and agent bindings -----------------------------------------

KernelHandlePtr CorvexaKernelApi::kernel_handle() { return kernel_->kernel_handle(); }

std::vector<RadurBinding> CorvexaKernelApi::list_bindings() { return kernel_->radur_bindings().list(); }

std::expected<void, KernelError> CorvexaKernelApi::add_binding(RadurBinding binding) {
  // The add call answers a plain yes or no, and a no is reported to the caller as the list being
  // full.
  if (!kernel_->radur_bindings().add(std::move(binding))) {
    return std::unexpected(KernelError(CorvexaError::invalid_input("too many agent bindings")));
  }
  return {};
}

std::optional<RadurBinding> CorvexaKernelApi::remove_binding(std::size_t index) {
  return kernel_->radur_bindings().remove(index);
}

// --- Agent control ----------------------------------------------------------

std::expected<types::RadurId, KernelError> CorvexaKernelApi::spawn_radur(types::RadurManifest manifest,
                                                                         std::optional<std::string_view> parent,
                                                                         std::optional<SpawnCaller> caller) {
  // The caller and the parent travel to the kernel inside the options. Without a parent argument
  // options.parent keeps its default, which is a different case from a parent text that fails to
  // parse.
  SpawnOptions options;
  options.caller = std::move(caller);
  if (parent) {
    // A parent that does not parse fails the spawn: spawning without one
    // would record a false lineage.
    auto id = types::RadurId::parse(*parent);
    if (!id) return std::unexpected(KernelError(CorvexaError::invalid_input("bad parent_radur_id: " + id.error().display())));
    options.parent = *id;
  }
  return kernel_->spawn_radur(std::move(manifest), std::move(options));
}

std::shared_ptr<const types::RadurEntry> CorvexaKernelApi::radur_entry(const types::RadurId& radur) {
  return kernel_->radur_registry().get(radur);
}

std::vector<types::DecisionTrace> CorvexaKernelApi::last_turn_traces(const types::RadurId& radur) {
  return kernel_->turn_traces().of(radur);
}

std::vector<std::shared_ptr<const types::RadurEntry>> CorvexaKernelApi::radur_entries() {
  return kernel_->radur_registry().list();
}

std::expected<memory::RadurActivityMap, KernelError> CorvexaKernelApi::radur_activity_24h() {
  // A reference to the kernel's own smart pointer, which is null when the kernel runs without a
  // memory substrate. It has to be tested before the arrow is used on it.
  const auto& memory = kernel_->memory_substrate();
  if (!memory) return std::unexpected(KernelError(CorvexaError::unavailable("Memory substrate")));
  auto activity = memory->sessions().radur_activity_24h();
  if (!activity) return std::unexpected(KernelError(std::move(activity.error())));
  return std::move(*activity);
}

std::expected<void, KernelError> CorvexaKernelApi::kill_radur_with_purge(const types::RadurId& id,
                                                                        bool purge_identity) {
  return kernel_->kill_radur(id, purge_identity);
}

std::expected<types::EphemeralSpawnResult, KernelError> CorvexaKernelApi::spawn_ephemeral(
    types::EphemeralSpawnRequest request) {
  return spawn_ephemeral_worker(*kernel_, std::move(request));
}

// Takes a textual reference and leaves its resolution to the turn handle, whereas
// kill_radur_with_purge takes a parsed id and goes straight to the kernel with the choice of
// purging the identity.
std::expected<void, KernelError> CorvexaKernelApi::kill_radur(std::string_view reference) {
  auto killed = KernelTurnHandle(kernel_).kill_radur(reference);
  if (!killed) return std::unexpected(KernelError(std::move(killed.error())));
  return {};
}

// --- An agent's background loop ---------------------------------------------

std::expected<void, KernelError> CorvexaKernelApi::start_background_for_radur(const types::RadurId& radur,
                                                                              std::string_view name,
                                                                              const types::ScheduleMode& schedule) {
  // The outcome of this call is not examined, so the success answered below says that the request
  // was handed over, not that the loop has already run.
  kernel_->start_background_for_radur(radur, name, schedule);
  return {};
}

std::expected<void, KernelError> CorvexaKernelApi::pause_radur_background(const types::RadurId& radur) {
  kernel_->background_executor().pause_radur(radur);
  return {};
}

// --- Identity and personality ----------------------------------------------

std::expected<void, KernelError> CorvexaKernelApi::set_radur_personality(const types::RadurId& radur,
                                                                         const types::RadurPersonality& personality) {
  // The entry is a shared pointer to const, so the manifest read through it below stays valid
  // until this method returns, even if the registry drops the agent meanwhile.
  const auto entry = kernel_->radur_registry().get(radur);
  if (!entry) return std::unexpected(KernelError(CorvexaError::radur_not_found(radur.to_string())));
  // Nothing to write counts as success. This test stands before the workspace test, so an empty
  // personality is accepted even for an agent without a workspace, where one with fields gets a
  // conflict.
  if (personality.front_matter_fields().empty()) return {};
  if (!entry->manifest.workspace) {
    return std::unexpected(KernelError(
        CorvexaError::conflict("the agent has no workspace, so it has no IDENTITY.md to hold its personality")));
  }
  // The file is rewritten first and the cached copy dropped afterwards. In the opposite order a
  // turn starting in between could load the old file into the cache again and go on showing the
  // old personality. If the rewrite fails, the method returns here and leaves the cache alone.
  if (auto rewritten = rewrite_personality(*entry->manifest.workspace, personality); !rewritten) {
    return std::unexpected(KernelError(std::move(rewritten.error())));
  }
  // The next turn's prompt must show the new personality, not the copy
  // of the file the prompt cache still holds.
  identity_files_changed(*entry->manifest.workspace);
  return {};
}

std::expected<void, KernelError> CorvexaKernelApi::set_radur_identity(const types::RadurId& radur,
                                                                      types::RadurIdentity identity) {
  // The registry is updated before the record is saved, so that the save sees the new identity. An
  // error from the registry ends the call before anything is saved; the result of the save does
  // not affect the answer.
  if (auto updated = kernel_->radur_registry().update_identity(radur, std::move(identity)); !updated) {
    return std::unexpected(KernelError(std::move(updated.error())));
  }
  (void)save_radur_record(radur);
  return {};
}

std::optional<types::RadurId> CorvexaKernelApi::purge_radur_identity(std::string_view name) {
  return kernel_->radur_identities().purge(name);
}

// Runs the caller's function while the shared front matter lock is held, so a read, change and
// write of the file can be done as one step with respect to others who take the same lock. The
// guard releases the lock even when the function throws.
void CorvexaKernelApi::with_front_matter_lock(const std::function<void()>& rewrite) {
  std::lock_guard held(kernel::identity_front_matter_lock());
  rewrite();
}

// For callers that have changed identity files in a workspace themselves. The cache is keyed by
// the workspace path, so pass the path under which the agent's manifest names it, as
// set_radur_personality does.
void CorvexaKernelApi::identity_files_changed(const std::filesystem::path& workspace) {
  kernel_->prompt_metadata().invalidate(workspace);
}

// --- Agent mode and running turns -------------------------------------------

std::expected<void, KernelError> CorvexaKernelApi::set_radur_mode(const types::RadurId& radur, types::RadurMode mode) {
  if (auto updated = kernel_->radur_registry().set_mode(radur, mode); !updated) {
    return std::unexpected(KernelError(std::move(updated.error())));
  }
  return {};
}
std::expected<bool, KernelError> CorvexaKernelApi::stop_radur_run(const types::RadurId& radur) {
  // The kernel answers how many turns it stopped and the port needs only whether there were any: 0
  // becomes false, 1 or 3 become true. An agent with nothing running is therefore not an error.
  return kernel_->stop_radur_turns(radur) != 0;
}
std::expected<bool, KernelError> CorvexaKernelApi::stop_session_run(const types::RadurId& radur,
                                                                    const types::SessionId& session) {
  // Running turns are looked up by a key made from agent and session together, so both must be
  // given to stop one session's turn.
  return kernel_->running_turns().stop(RunningTurns::key_of(radur, session));
}
// Estimates a cost from the stored messages and the current catalogue instead of reading recorded
// usage, so the figure can change when the catalogue or the configured exchange rates do.
// session_spend is the call that asks the session store for cost and tokens.
std::expected<double, KernelError> CorvexaKernelApi::session_usage_cost(const types::RadurId& radur,
                                                                        const types::SessionId& session) {
  const auto entry = kernel_->radur_registry().get(radur);
  if (!entry) return std::unexpected(KernelError(CorvexaError::radur_not_found(radur.to_string())));
  const auto& memory = kernel_->memory_substrate();
  if (!memory) return std::unexpected(KernelError(CorvexaError::unavailable("Memory substrate")));
  auto loaded = memory->get_session(session);
  if (!loaded) return std::unexpected(KernelError(std::move(loaded.error())));
  // A rough count: four bytes of text to a token; what the user and the
  // system said is input, what the agent said is output.
  std::uint64_t input = 0;
  std::uint64_t output = 0;
  // A session that is not stored is no error here: both counts stay 0 and the estimate is made
  // from those.
  if (*loaded) {
    for (const auto& message : (*loaded)->messages) {
      // Integer division, done per message, so remainders are dropped each time. A text of 403
      // bytes counts as 100 tokens, and two texts of 7 bytes count as 1 each, giving 2, where the
      // 14 bytes together would have given 3. The size is in bytes, so text outside ASCII counts
      // for more than its number of characters.
      const std::uint64_t tokens = message.content.text_content().size() / 4;
      (message.role == types::Role::Assistant ? output : input) += tokens;
    }
  }
  const auto catalog = kernel_->model_catalog();
  // Without a catalogue there are no prices to work from, so the answer is zero rather than an
  // error.
  if (!catalog) return 0.0;
  // The price is that of the model in the agent's manifest; a model override stored in the session
  // is not looked at here, unlike in context_report_for_session.
  const auto cost = estimate_cost_with_catalog(*catalog, entry->manifest.model.model, input, output, 0, 0);
  return cost.usd_value(kernel_->config_snapshot()->fx);
}
std::expected<std::vector<types::SessionId>, KernelError> CorvexaKernelApi::running_session_ids(
    const types::RadurId& radur) {
  std::vector<types::SessionId> out;
  // The running turns keep session ids as text. One that does not parse is left out of the result
  // instead of failing the whole call, and list_running_sessions does the same.
  for (const auto& text : kernel_->running_turns().session_ids_of(radur.to_string())) {
    if (auto id = types::SessionId::parse(text)) out.push_back(*id);
  }
  return out;
}
std::expected<std::string, KernelError> CorvexaKernelApi::verify_signed_manifest(std::string_view envelope_json) {
  // Kept in a local so that the list of trusted signers stays alive and unchanged while the
  // envelope is being checked against it.
  const auto config = kernel_->config_snapshot();
  auto manifest = types::verify_signed_manifest_json(envelope_json, config->trusted_manifest_signers);
  if (!manifest) return std::unexpected(KernelError(std::move(manifest.error())));
  return std::move(*manifest);
}
// Builds a new store object on each call from the kernel's present parts. Turning the feature on
// or off in the configuration therefore shows at the next call, while a store already handed out
// keeps the settings it was built with. Null means that there is no substrate or that the feature
// is disabled, so callers must test for it.
std::shared_ptr<const memory::ProactiveMemoryStore> CorvexaKernelApi::proactive_memory_store() {
  const auto& substrate = kernel_->memory_substrate();
  const auto config = kernel_->config_snapshot();
  if (!substrate || !config->proactive_memory.enabled) return nullptr;
  return std::make_shared<const memory::ProactiveMemoryStore>(substrate->knowledge(), substrate->semantic(),
                                                              config->proactive_memory, kernel_->embedding(),
                                                              substrate->proactive_upkeep());
}
std::shared_ptr<const memory::KvStore> CorvexaKernelApi::kv_store() {
  const auto& substrate = kernel_->memory_substrate();
  if (!substrate) return nullptr;
  // A new object per call, built on the substrate's connection pool; a null answer, given above,
  // means the kernel has no substrate.
  return std::make_shared<const memory::KvStore>(substrate->pool());
}
std::optional<MemoryExtractionResolution> CorvexaKernelApi::extraction_model_resolution() {
  return kernel_->extraction_resolution();
}
void CorvexaKernelApi::record_audit(std::string radur_id, memory::AuditAction action, std::string detail,
                                    std::string outcome, std::optional<core::Uuid> user,
                                    std::optional<std::string> channel) {
  kernel_->audit_log().record_with_context(std::move(radur_id), action, std::move(detail), std::move(outcome), user,
                                           std::move(channel));
}
std::expected<Json, KernelError> CorvexaKernelApi::context_report(const types::RadurId& radur) {
  const auto entry = kernel_->radur_registry().get(radur);
  if (!entry) return std::unexpected(KernelError(CorvexaError::radur_not_found(radur.to_string())));
  // Reports on the session that the registry entry names as the agent's current one. The callee
  // looks the agent up again, so an agent removed between the two lookups still ends in
  // radur_not_found.
  return context_report_for_session(radur, entry->session_id);
}
std::expected<Json, KernelError> CorvexaKernelApi::context_report_for_session(const types::RadurId& radur,
                                                                              const types::SessionId& session) {
  const auto entry = kernel_->radur_registry().get(radur);
  if (!entry) return std::unexpected(KernelError(CorvexaError::radur_not_found(radur.to_string())));
  const auto& memory = kernel_->memory_substrate();
  if (!memory) return std::unexpected(KernelError(CorvexaError::unavailable("Memory substrate")));
  auto stored = memory->sessions().get_session(session);
  if (!stored) return std::unexpected(KernelError(std::move(stored.error())));
  // A session that is not stored yet counts as empty.
  const memory::Session empty = memory::Session::create(radur);
  // Binds to the loaded session or to the empty one without copying the messages. Both are locals
  // that live to the end of the method, as this reference needs.
  const memory::Session& current = *stored ? **stored : empty;

  const auto& manifest = entry->manifest;
  const auto tools = *kernel_->available_tools(radur);
  // The prompt is built from the same manifest and tool list that the report is given below, so
  // the prompt and the tools it counts belong together.
  const std::string system_prompt = build_turn_system_prompt(manifest, tools);
  // The window: the manifest's own, else the catalogue's for the model the
  // session runs on.
  std::optional<runtime::context::KnownWindow> window;
  // An absent window and a window of 0 are treated alike, and both fall through to the catalogue.
  // A manifest value of 32000 wins even when the catalogue lists 200000 for the model.
  if (manifest.model.context_window.value_or(0) > 0) {
    window = runtime::context::KnownWindow{*manifest.model.context_window, runtime::context::ContextWindowSource::RadurOverride};
  } else if (const auto catalog = kernel_->model_catalog()) {
    // The session's own model override comes before the manifest's model. If the catalogue does
    // not know the model, or lists a window of 0 for it, the window stays empty and the report is
    // built without one.
    const auto* model = catalog->find_model(current.model_override.value_or(manifest.model.model));
    if (model != nullptr && model->context_window > 0) {
      window = runtime::context::KnownWindow{model->context_window, runtime::context::ContextWindowSource::Catalog};
    }
  }
  const auto report = runtime::context::build_context_report(system_prompt, current.messages, tools, window);
  Json out = runtime::context::to_json(report);
  // The readable form is added to the same JSON object, so a client gets the fields and the text
  // from one and the same report.
  out["text"] = runtime::context::format_context_report(report);
  return out;
}
std::expected<std::string, KernelError> CorvexaKernelApi::compact_radur_session(const types::RadurId& radur,
                                                                               bool force) {
  SessionCompaction request;
  request.radur = radur;
  request.force = force;
  // Hands the kernel's shutdown token to the compaction, which gives it a way to notice that the
  // kernel is stopping.
  request.stop = kernel_->shutdown_token();
  return kernel::compact_radur_session(*kernel_, request);
}
namespace {

// The memory substrate, or Unavailable when the kernel booted without one.
std::expected<const memory::MemorySubstrate*, KernelError> substrate_of(const CorvexaKernel& kernel) {
  // The answer is a bare pointer to something the kernel owns. Use it only while the kernel is
  // alive, and do not delete it.
  const auto& memory = kernel.memory_substrate();
  if (!memory) return std::unexpected(KernelError(CorvexaError::unavailable("Memory substrate")));
  return memory.get();
}

// Moves the value or the error out of a store's result, changing only the error type. T is deduced
// from the argument, so optionals and vectors pass through unchanged.
template <class T>
std::expected<T, KernelError> kernel_result(std::expected<T, CorvexaError> result) {
  if (!result) return std::unexpected(KernelError(std::move(result.error())));
  return std::move(*result);
}

// `query` run over the memory substrate, its error as the kernel's;
// Unavailable when the kernel booted without a substrate.
template <class Query>
auto from_substrate(const CorvexaKernel& kernel, Query query)
    -> std::expected<typename std::invoke_result_t<Query, const memory::MemorySubstrate&>::value_type, KernelError> {
  auto memory = substrate_of(kernel);
  if (!memory) return std::unexpected(std::move(memory.error()));
  // The query must answer a std::expected with CorvexaError as its error type, because the return
  // type above is taken from its value_type. It runs before this function returns, which is why
  // the callers' lambdas may capture their arguments by reference.
  return kernel_result(query(**memory));
}

}  // namespace

sessions::SessionSubscription CorvexaKernelApi::subscribe_session_stream(const types::SessionId& session) {
  return kernel_->stream_hub().subscribe(session);
}
sessions::SessionLifecycleBus::Receiver CorvexaKernelApi::subscribe_session_lifecycle() {
  return kernel_->lifecycle_bus().subscribe();
}
std::vector<std::pair<types::SessionId, std::chrono::system_clock::time_point>>
CorvexaKernelApi::list_running_sessions(const types::RadurId& radur) {
  std::vector<std::pair<types::SessionId, std::chrono::system_clock::time_point>> out;
  for (const auto& [session, started] : kernel_->running_turns().running_sessions_of(radur.to_string())) {
    if (auto id = types::SessionId::parse(session)) out.emplace_back(*id, started);
  }
  return out;
}
std::expected<std::uint64_t, KernelError> CorvexaKernelApi::count_sessions() {
  return from_substrate(*kernel_, [&](const memory::MemorySubstrate& memory) {
    return memory.sessions().count_sessions();
  });
}
std::expected<std::optional<memory::Session>, KernelError> CorvexaKernelApi::load_session(
    const types::SessionId& session) {
  // A session that is not stored comes back as an empty optional inside a success. The error side
  // is for a missing substrate or a failed read, so callers have two things to test.
  return from_substrate(*kernel_, [&](const memory::MemorySubstrate& memory) {
    return memory.sessions().get_session(session);
  });
}
std::expected<std::optional<memory::SessionMeta>, KernelError> CorvexaKernelApi::session_meta(
    const types::SessionId& session) {
  return from_substrate(*kernel_, [&](const memory::MemorySubstrate& memory) {
    return memory.session_meta(session);
  });
}
std::expected<std::optional<std::string>, KernelError> CorvexaKernelApi::compacted_summary_for_session(
    const types::RadurId& radur, const types::SessionId& session) {
  return from_substrate(*kernel_, [&](const memory::MemorySubstrate& memory) {
    return memory.compacted_summary_for_session(radur, session);
  });
}
std::expected<std::vector<memory::RadurSessionEntry>, KernelError> CorvexaKernelApi::list_radur_sessions(
    const types::RadurId& radur) {
  // The agent is looked up before the store is asked, both to refuse unknown agents and because
  // the entry holds the current session id that the rows are compared with.
  const auto entry = kernel_->radur_registry().get(radur);
  if (!entry) return std::unexpected(KernelError(CorvexaError::radur_not_found(radur.to_string())));
  auto memory = substrate_of(*kernel_);
  if (!memory) return std::unexpected(std::move(memory.error()));
  auto sessions = kernel_result((*memory)->sessions().list_radur_sessions(radur));
  if (!sessions) return sessions;
  const std::string current = entry->session_id.to_string();
  for (auto& row : *sessions) {
    // The stored rows cannot tell which session is current or running, so both flags are filled in
    // here from the registry entry and the running turns. The ids are compared as text: if the
    // entry names session B, then of rows A, B and C only B is marked canonical.
    row.is_canonical = row.session_id == current;
    if (const auto id = types::SessionId::parse(row.session_id)) {
      // A session is active when a turn id is registered under its key. A row whose id does not
      // parse keeps the value that the store gave it.
      row.active = kernel_->running_turns().turn_id(RunningTurns::key_of(radur, *id)).has_value();
    }
  }
  return sessions;
}
std::expected<core::Uuid, KernelError> CorvexaKernelApi::default_workspace_id(const types::RadurId& radur) {
  auto memory = substrate_of(*kernel_);
  if (!memory) return std::unexpected(std::move(memory.error()));
  // Written out instead of using from_substrate because the store answers a whole workspace
  // record, of which only the id is passed on.
  auto workspace = kernel_result((*memory)->workspaces().get_default(radur));
  if (!workspace) return std::unexpected(std::move(workspace.error()));
  return workspace->id;
}
std::expected<std::optional<std::pair<memory::Session, std::string>>, KernelError>
CorvexaKernelApi::session_with_created_at(const types::SessionId& session) {
  return from_substrate(*kernel_, [&](const memory::MemorySubstrate& memory) {
    return memory.sessions().get_session_with_created_at(session);
  });
}
std::expected<memory::SessionSpend, KernelError> CorvexaKernelApi::session_spend(const types::SessionId& session) {
  return from_substrate(*kernel_, [&](const memory::MemorySubstrate& memory) {
    return memory.sessions().session_cost_and_tokens(session);
  });
}
std::expected<core::Uuid, KernelError> CorvexaKernelApi::session_workspace_id(const types::SessionId& session) {
  return from_substrate(*kernel_, [&](const memory::MemorySubstrate& memory) {
    return memory.workspaces().resolve_session_workspace(session);
  });
}
std::expected<std::optional<memory::Session>, KernelError> CorvexaKernelApi::session_by_label(
    const types::RadurId& radur, std::string_view label) {
  return from_substrate(*kernel_, [&](const memory::MemorySubstrate& memory) {
    return memory.sessions().get_session_by_label(radur, label);
  });
}
std::expected<memory::RadurStats24h, KernelError> CorvexaKernelApi::radur_stats_24h(const types::RadurId& radur) {
  return from_substrate(*kernel_, [&](const memory::MemorySubstrate& memory) {
    return memory.sessions().radur_stats_24h(radur);
  });
}
std::expected<std::vector<memory::SessionSearchResult>, KernelError> CorvexaKernelApi::search_sessions(
    std::string_view query, std::optional<types::RadurId> agent, std::size_t limit, std::size_t offset) {
  return from_substrate(*kernel_, [&](const memory::MemorySubstrate& memory) {
    return memory.search_sessions_paginated(query, agent, limit, offset);
  });
}
std::optional<memory::UsageStore> CorvexaKernelApi::usage_ledger() {
  const auto& memory = kernel_->memory_substrate();
  if (!memory) return std::nullopt;
  // Built for each call on the substrate's pool; no value at all tells the caller that there is no
  // substrate to read usage from.
  return memory::UsageStore(memory->pool());
}
types::BudgetConfig CorvexaKernelApi::budget_config() { return kernel_->current_budget(); }
void CorvexaKernelApi::update_budget_config(const std::function<void(types::BudgetConfig&)>& edit) {
  kernel_->update_budget_config(edit);
}
std::vector<llm::ExhaustionSnapshotRow> CorvexaKernelApi::provider_exhaustion() {
  return kernel_->metering().exhaustion_snapshot();
}
std::expected<ReloadPlan, ReloadError> CorvexaKernelApi::reload_config() { return kernel_->reload_config(); }
ProvisioningStatus CorvexaKernelApi::provisioning_status() { return kernel_->provisioning_status(); }
std::optional<ResourceProvenance> CorvexaKernelApi::provisioned_resource(ResourceKind kind, std::string_view name) {
  return kernel_->provisioned_resource(kind, name);
}
std::expected<BudgetStatus, KernelError> CorvexaKernelApi::budget_status() {
  // The budget is read at the moment of the call, so limits changed through update_budget_config
  // count from the next status on.
  return kernel_result(kernel_->metering().budget_status(kernel_->current_budget()));
}
std::expected<std::vector<memory::ModelPerformance>, KernelError> CorvexaKernelApi::model_performance() {
  return kernel_result(kernel_->metering().usage_store().query_model_performance_ranged(memory::DateRange{}));
}
InboxStatus CorvexaKernelApi::inbox_status() {
  return kernel::inbox_status(*kernel_->config_snapshot(), kernel_->home_dir());
}

std::shared_ptr<runtime::context::ContextEngine> CorvexaKernelApi::context_engine_ref() {
  // The temporary snapshot pointer lives until the end of the full expression, so the
  // configuration stays valid for the whole call. Do not keep a plain reference to the
  // dereferenced snapshot beyond that.
  return kernel_->context_engines().global(*kernel_->config_snapshot());
}

std::vector<CommandLaneStatus> CorvexaKernelApi::command_lanes() {
  std::vector<CommandLaneStatus> lanes;
  for (const auto lane : runtime::tools::process::kLanes) {
    const auto state = kernel_->command_queue().read_lane(lane);
    // Counted in 32 bits as the capacity is; a lane resized while permits
    // of its old semaphore are out reports only the new one's.
    const auto available = static_cast<std::uint32_t>(state.semaphore->available());
    // The middle value is the number of permits in use, worked out as capacity minus available: a
    // lane of capacity 4 with 1 permit free reports 3 in use.
    lanes.push_back({std::string(runtime::tools::process::lane_name(lane)), state.capacity - available,
                     state.capacity});
  }
  return lanes;
}

std::expected<void, KernelError> CorvexaKernelApi::reset_session(const types::RadurId& radur,
                                                                 std::optional<types::SessionId> session) {
  // Resetting and rebooting share one routine and differ only in the last argument, true here and
  // false in reboot_session. Changes to the wiping itself therefore affect both.
  return wipe_sessions(*kernel_, radur, session, true);
}
std::expected<void, KernelError> CorvexaKernelApi::reboot_session(const types::RadurId& radur,
                                                                  std::optional<types::SessionId> session) {
  return wipe_sessions(*kernel_, radur, session, false);
}
std::expected<void, KernelError> CorvexaKernelApi::clear_radur_history(const types::RadurId& radur) {
  return kernel::clear_radur_history(*kernel_, radur);
}
std::expected<types::SessionId, KernelError> CorvexaKernelApi::create_radur_session(const types::RadurId& radur,
                                                                                    std::optional<std::string> label) {
  auto session = kernel::create_radur_session(*kernel_, radur, std::move(label));
  if (!session) return std::unexpected(std::move(session.error()));
  // The helper answers the whole new session, of which callers get only the id; load_session
  // fetches the rest when it is needed.
  return session->id;
}
std::expected<void, KernelError> CorvexaKernelApi::switch_radur_session(const types::RadurId& radur,
                                                                        const types::SessionId& session) {
  return kernel::switch_radur_session(*kernel_, radur, session);
}
std::expected<void, KernelError> CorvexaKernelApi::rewrite_session_turn(const types::RadurId& radur,
                                                                        const types::SessionId& session,
                                                                        std::size_t turn_index) {
  return kernel::rewrite_session_turn(*kernel_, radur, session, turn_index);
}
std::expected<memory::Session, KernelError> CorvexaKernelApi::branch_session(const types::RadurId& radur,
                                                                             const types::SessionId& session,
                                                                             std::size_t message_index) {
  return kernel::branch_session(*kernel_, radur, session, message_index);
}
std::expected<std::vector<types::SessionId>, KernelError> CorvexaKernelApi::delete_session(
    const types::SessionId& session) {
  return kernel::delete_session(*kernel_, session);
}
// --- Session export and to-do items ----------------------------------------

std::expected<memory::SessionExport, KernelError> CorvexaKernelApi::export_session(const types::RadurId& radur,
                                                                                   const types::SessionId& session) {
  // The agent must be registered, not just have stored sessions, because its name from the entry
  // goes into the export.
  const auto entry = kernel_->radur_registry().get(radur);
  if (!entry) return std::unexpected(KernelError(CorvexaError::radur_not_found(radur.to_string())));
  auto document = kernel_->memory_substrate()->export_session(radur, entry->name, session);
  if (!document) return std::unexpected(KernelError(std::move(document.error())));
  return std::move(*document);
}

std::expected<types::SessionId, KernelError> CorvexaKernelApi::import_session(const types::RadurId& radur,
                                                                              memory::SessionExport document) {
  // The target agent is checked before the document is handed to the store, so nothing is imported
  // for an unknown id. The session id answered is the one the store reports, and callers should
  // use it from then on.
  if (!kernel_->radur_registry().get(radur)) {
    return std::unexpected(KernelError(CorvexaError::radur_not_found(radur.to_string())));
  }
  auto id = kernel_->memory_substrate()->import_session(radur, std::move(document));
  if (!id) return std::unexpected(KernelError(std::move(id.error())));
  return *id;
}

namespace {
// The store's answer, or its error as the kernel's.
template <class T>
std::expected<T, KernelError> from_store(std::expected<T, CorvexaError> result) {
  if (!result) return std::unexpected(KernelError(std::move(result.error())));
  return std::move(*result);
}
}  // namespace

std::expected<std::vector<types::SessionTodo>, KernelError> CorvexaKernelApi::list_session_todos(
    const types::RadurId& radur, const types::SessionId& session) {
  // A session id alone does not show whose session it is, so ownership is checked before the store
  // is touched. The store call below takes only the session and could not notice a mismatch. The
  // other to-do methods start with the same check, and a new one needs it too.
  if (auto owned = kernel_->verify_session_ownership(radur, session); !owned) return std::unexpected(std::move(owned.error()));
  return from_store(kernel_->memory_substrate()->sessions().list_session_todos(session));
}

std::expected<types::SessionTodo, KernelError> CorvexaKernelApi::create_session_todo(const types::RadurId& radur,
                                                                                     const types::SessionId& session,
                                                                                     std::string_view text) {
  if (auto owned = kernel_->verify_session_ownership(radur, session); !owned) return std::unexpected(std::move(owned.error()));
  return from_store(kernel_->memory_substrate()->sessions().create_session_todo(session, text));
}

std::expected<std::optional<types::SessionTodo>, KernelError> CorvexaKernelApi::set_session_todo_status(
    const types::RadurId& radur, const types::SessionId& session, std::string_view item_id,
    types::TodoStatus status) {
  if (auto owned = kernel_->verify_session_ownership(radur, session); !owned) return std::unexpected(std::move(owned.error()));
  // The optional inside the result is the store's and is passed on as it is, so a success may
  // still carry no item and has to be tested before use.
  return from_store(kernel_->memory_substrate()->sessions().set_session_todo_status(session, item_id, status));
}

std::expected<bool, KernelError> CorvexaKernelApi::delete_session_todo(const types::RadurId& radur,
                                                                       const types::SessionId& session,
                                                                       std::string_view item_id) {
  if (auto owned = kernel_->verify_session_ownership(radur, session); !owned) return std::unexpected(std::move(owned.error()));
  return from_store(kernel_->memory_substrate()->sessions().delete_session_todo(session, item_id));
}

ApprovalManager& CorvexaKernelApi::approvals() { return kernel_->approvals(); }

std::shared_ptr<const AuthSnapshot> CorvexaKernelApi::user_auth_snapshot() { return kernel_->auth().snapshot(); }

std::optional<EffectivePermissions> CorvexaKernelApi::user_effective_permissions(const types::UserId& user) {
  // Both snapshots are temporaries that live until this full expression ends, so the permissions
  // are worked out from one state of the users and of the authorisation data, even if either is
  // replaced meanwhile.
  return effective_permissions(*kernel_->auth().snapshot(), kernel_->config_snapshot()->users,
                               kernel_->memory_substrate()->pool(), user);
}

std::expected<ResolvedApproval, types::CorvexaError> CorvexaKernelApi::resolve_tool_approval(
    const core::Uuid& id, types::ApprovalDecision decision, std::optional<std::string> decided_by, bool totp_verified,
    std::optional<std::string> sender) {
  return kernel_->resolve_tool_approval(id, std::move(decision), std::move(decided_by), totp_verified,
                                        std::move(sender));
}

std::shared_ptr<runtime::catalog::ModelOverridesStore> CorvexaKernelApi::model_overrides() {
  // Shares the kernel's ownership: the store lives as long as the kernel.
  return std::shared_ptr<runtime::catalog::ModelOverridesStore>(kernel_, &kernel_->model_overrides());
}

std::map<std::string, llm::CredentialPoolSummary> CorvexaKernelApi::credential_pool_summaries() {
  return kernel_->credential_pool_summaries();
}

std::shared_ptr<const runtime::catalog::ModelCatalog> CorvexaKernelApi::model_catalog() {
  auto catalog = kernel_->model_catalog();
  // Callers get an empty catalogue instead of a null pointer, so they can search it without a
  // test. Code in this class that must tell an absent catalogue from an empty one asks the kernel
  // directly, as session_usage_cost does.
  return catalog ? catalog : std::make_shared<const runtime::catalog::ModelCatalog>();
}

}  // namespace corvexa::kernel

namespace corvexa::kernel {

// Wires up the set of ports for one kernel. The objects made here are given the same shared kernel
// pointer, so they all act on the same state.
KernelPorts make_kernel_ports(std::shared_ptr<CorvexaKernel> kernel) {
  auto events = std::make_shared<KernelEventPort>(kernel);
  // One implementation serves every port; each pointer shares its ownership.
  auto workflows = std::make_shared<KernelWorkflowPort>(kernel);
  auto mcp = make_mcp_port(kernel);
  KernelPorts ports;
  ports.cron = make_cron_port(kernel);
  ports.pairing = kernel->pairing();
  // The kernel pointer is moved away here, so whatever needs it must come above this line: cron,
  // pairing, events, workflows and MCP do. Below it the local pointer is null.
  const auto api = std::make_shared<CorvexaKernelApi>(std::move(kernel));
  // The same object goes into each of the slots up to bindings. Callers on different ports thus
  // meet in one CorvexaKernelApi and share its members, among them the mutex that guards recovery
  // codes.
  ports.messaging = api;
  ports.vault = api;
  ports.approvals = api;
  ports.audit = api;
  ports.agents = api;
  ports.lifecycle = api;
  ports.settings = api;
  ports.identity = api;
  ports.sessions = api;
  ports.session_views = api;
  ports.session_admin = api;
  ports.channel_push = api;
  ports.session_ops = api;
  ports.session_todos = api;
  ports.session_trajectories = api;
  ports.live_sessions = api;
  ports.books = api;
  ports.catalogue = api;
  ports.system = api;
  ports.proactive_memory = api;
  ports.bindings = api;
  ports.events = std::move(events);
  ports.workflows = std::move(workflows);
  ports.mcp = std::move(mcp);
  return ports;
}

}  // namespace corvexa::kernel
