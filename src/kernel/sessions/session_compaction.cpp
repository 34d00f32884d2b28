/*
 * Shrinks a session that has grown past its message or token threshold by having a model summarise
 * the older messages. compact_radur_session serves explicit requests: it takes the turn lock,
 * loads the session and hands over to compact_locked, which does the work.
 * auto_compact_before_turn calls compact_locked directly on the session of a turn about to run,
 * while spawn_compaction_after_turn queues a background task that goes through
 * compact_radur_session. Depending on the configuration, the older messages are either cut from
 * the session or kept and hidden behind a cursor.
 */
#include "kernel/sessions/session_compaction.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>

#include "core/log.h"
#include "core/text_cut.h"
#include "kernel/drivers/side_task_client.h"
#include "kernel/send/manifest_helpers.h"
#include "kernel/send/turn_tools.h"
#include "runtime/context/session_repair.h"
#include "runtime/context/token_estimate.h"
#include "runtime/context/turn_compaction.h"
#include "runtime/tools/shell/shell_exec_tracker.h"
#include "runtime/turn/turn_routines.h"

namespace corvexa::kernel {

namespace {

using types::CorvexaError;
using Level = core::log::Level;

// A model whose window is unknown gets the default, so the token threshold does not rest on a
// figure that could not be resolved.
std::uint64_t window_of(CorvexaKernel& kernel, const types::ModelConfig& model) {
  const auto [window, source] = resolve_context_window(*kernel.model_catalog(), model, std::nullopt);
  return source == ContextWindowSource::Unknown ? kDefaultCompactionWindow : window;
}

runtime::context::CompactionConfig config_for(CorvexaKernel& kernel, const types::RadurManifest& manifest) {
  auto config = runtime::context::CompactionConfig::from_toml_with_overrides(kernel.config_snapshot()->compaction,
                                                                    manifest.compaction);
  // Set after the merge, so the window resolved for the agent's model replaces whatever the merged
  // settings held.
  config.context_window_tokens = window_of(kernel, manifest.model);
  return config;
}

// The messages a turn still sends in full: those after the compaction cursor.
// Non-destructive compaction keeps the shadowed ones in the transcript and the
// summary stands for them; counting them too would compact again, with a model
// call, on every turn once a session had passed the threshold.
std::span<const types::Message> live_messages(const memory::Session& session) {
  // subspan past the end is undefined, so the cursor is clamped: a cursor of 12 over 8 messages
  // gives an empty span. The span borrows the session's messages and must not be used after they
  // change.
  const std::size_t cursor = std::min<std::size_t>(session.compaction_cursor, session.messages.size());
  return std::span<const types::Message>(session.messages).subspan(cursor);
}

// This report is returned as a success, so a caller that asked for compaction sees no error when
// there was nothing to do.
std::string no_compaction_needed(std::size_t messages, std::uint64_t threshold) {
  return fmt::format("No compaction needed ({} messages, threshold {})", messages, threshold);
}

std::expected<memory::Session, KernelError> load_session(CorvexaKernel& kernel, const types::RadurId& radur,
                                                         const types::SessionId& id) {
  auto stored = kernel.memory_substrate()->get_session(id);
  if (!stored) return std::unexpected(KernelError(std::move(stored.error())));
  if (*stored) return std::move(**stored);
  // A session that was never stored is treated as empty, under the id asked for instead of the one
  // create gave it. Only a store failure is an error.
  auto empty = memory::Session::create(radur);
  empty.id = id;
  return empty;
}

// The caller must hold the turn lock, since the session is read, summarised, changed and saved
// here as one step. Changes are made to the caller's session object itself. Without force, the
// thresholds are checked again here, even if the caller has already checked them.
std::expected<std::string, KernelError> compact_locked(CorvexaKernel& kernel, const types::RadurEntry& entry,
                                                       memory::Session& session, const SessionCompaction& request) {
  const auto& manifest = entry.manifest;
  const auto config = config_for(kernel, manifest);
  const auto live = live_messages(session);
  // Compaction is skipped only when both measures are within bounds. With a limit of 30 messages,
  // a window of 200000 and a ratio of 0.75, 20 messages estimated at 160000 tokens still go on,
  // because the token threshold is 150000.
  if (!request.force && live.size() <= config.threshold_messages) {
    const std::string prompt = request.system_prompt.value_or(manifest.model.system_prompt);
    const auto tools = request.tools ? *request.tools : *kernel.available_tools(entry.id);
    // The prompt and the tool definitions are counted along with the messages, as they take up the
    // same window.
    const auto estimate = runtime::context::estimate_token_count(live, prompt, tools);
    if (estimate <= compaction_token_threshold(config.context_window_tokens, config.token_threshold_ratio)) {
      return no_compaction_needed(live.size(), config.threshold_messages);
    }
  }
  auto plan = kernel.plan_turn(entry.id, SendOptions{});
  if (!plan) return std::unexpected(std::move(plan.error()));
  const auto snapshot = kernel.config_snapshot();
  auto engine = compaction_context_engine(kernel, *snapshot, manifest);
  const std::string model = runtime::turn::strip_provider_prefix(manifest.model.model, manifest.model.provider);
  // The summary is a side task: a configured `[llm.auxiliary]` compression
  // chain writes it (each entry naming its own model), else the agent's own
  // driver does.
  const runtime::catalog::AuxResolution aux = side_task_client(kernel).resolve(types::AuxTask::Compression);
  const auto driver = aux.used_primary ? plan->driver : aux.driver;
  // The engine is given the whole message list, not only the live part, so the number of messages
  // it keeps can be counted back from the end of that list.
  auto result = engine->compact_with_config(entry.id, session.messages, driver, model,
                                            config.context_window_tokens, types::ReasoningEchoPolicy::None, config);
  if (!result) return std::unexpected(KernelError(std::move(result.error())));
  const auto& memory = *kernel.memory_substrate();
  if (config.non_destructive) {
    // Nothing was summarised, so neither the stored summary nor the cursor is touched.
    if (result->compacted_count == 0) return no_compaction_needed(session.messages.size(), config.threshold_messages);
    const std::size_t kept = result->kept_messages.size();
    // The kept messages are the tail of the list: with 50 messages and 10 kept, the cursor becomes
    // 40 and the next turn sees the last 10. The comparison keeps the unsigned subtraction from
    // wrapping.
    session.compaction_cursor = session.messages.size() > kept ? session.messages.size() - kept : 0;
    const auto tokens = runtime::context::estimate_compaction_summary_tokens(result->summary);
    if (auto stored = memory.store_compaction_state(entry.id, session.id, result->summary, tokens,
                                                    session.compaction_cursor);
        !stored) {
      return std::unexpected(KernelError(std::move(stored.error())));
    }
    if (auto saved = memory.save_session(session); !saved) return std::unexpected(KernelError(std::move(saved.error())));
    // Reached only after a successful save, so a compaction that fails earlier leaves the tracker
    // as it was. The same holds for the reset further down.
    runtime::tools::shell::shell_tracker_reset_session(session.id);
    return fmt::format("Shadowed {} messages into summary ({} chars); {} messages retained in the transcript "
                       "(cursor {}).",
                       result->compacted_count, core::char_count(result->summary), session.messages.size(),
                       session.compaction_cursor);
  }
  // The summary lives beside the agent's canonical context; the session
  // keeps only the recent messages.
  const auto tokens = runtime::context::estimate_compaction_summary_tokens(result->summary);
  // The cursor stored is 0 because the summarised messages leave the session, so there is nothing
  // left to skip. The summary is stored before the session is cut, so a failure here leaves the
  // full messages in place.
  if (auto stored = memory.store_compaction_state(entry.id, session.id, result->summary, tokens, 0); !stored) {
    return std::unexpected(KernelError(std::move(stored.error())));
  }
  const std::size_t kept = result->kept_messages.size();
  // Cutting the list can part tool results from the calls they answer. The repair drops such
  // orphans and fills in missing results, so its output may differ in length from kept, which the
  // report gives as counted before the repair.
  auto repaired = runtime::context::validate_and_repair_with_stats(result->kept_messages);
  session.replace_messages(std::move(repaired.messages));
  // An old cursor would hide messages of the shortened list: 40 over 10 kept messages would leave
  // none live.
  session.compaction_cursor = 0;
  if (auto saved = memory.save_session(session); !saved) return std::unexpected(KernelError(std::move(saved.error())));
  runtime::tools::shell::shell_tracker_reset_session(session.id);
  std::string report = fmt::format("Compacted {} messages into summary ({} chars), kept {} recent messages.",
                                   result->compacted_count, core::char_count(result->summary), kept);
  const auto& s = repaired.stats;
  report += s.any() ? fmt::format(" Post-audit: repaired ({} orphaned removed, {} synthetic inserted, {} merged, {} "
                                  "deduped).",
                                  s.orphaned_results_removed, s.synthetic_results_inserted, s.messages_merged,
                                  s.duplicates_removed)
                    : std::string(" Post-audit: clean.");
  return report;
}

}  // namespace

std::uint64_t compaction_token_threshold(std::uint64_t window, double ratio) {
  const double value = static_cast<double>(window) * ratio;
  // Written as a negated comparison so that NaN is caught along with zero and negative values. A
  // threshold of 0 makes any non-zero estimate exceed it.
  if (!(value > 0)) return 0;
  // Converting a double beyond the integer's range is undefined. The maximum rounds up to 2^64 as
  // a double, so >= also stops that value itself. Below it the fraction is cut off: 1001 at a
  // ratio of 0.5 gives 500.
  if (value >= static_cast<double>(std::numeric_limits<std::uint64_t>::max())) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return static_cast<std::uint64_t>(value);
}

std::expected<std::string, KernelError> compact_radur_session(CorvexaKernel& kernel, const SessionCompaction& request) {
  // Declared first so that it is released last, after the session has been saved and the other
  // locals are gone.
  std::optional<HeldTurnLocks> held;
  auto entry = kernel.radur_registry().get(request.radur);
  if (!entry) return std::unexpected(KernelError(CorvexaError::radur_not_found(request.radur.to_string())));
  // Chosen before the lock, which is taken for this very session. It therefore stays fixed even if
  // the entry is read again below.
  const types::SessionId session_id = request.session.value_or(entry->session_id);
  if (!request.turn_lock_held) {
    held = kernel.turn_locks().acquire(TurnLockScope::Radur, request.radur, session_id, request.stop);
    // An empty result means the wait was ended through the request's stop token.
    if (!held) return std::unexpected(KernelError(CorvexaError::internal("compaction cancelled")));
    // The entry may have changed while the lock was awaited.
    entry = kernel.radur_registry().get(request.radur);
    if (!entry) return std::unexpected(KernelError(CorvexaError::radur_not_found(request.radur.to_string())));
  }
  // Loaded only once the lock is held, so that the result of a turn which was still running is
  // included and not overwritten.
  auto session = load_session(kernel, request.radur, session_id);
  if (!session) return std::unexpected(std::move(session.error()));
  return compact_locked(kernel, *entry, *session, request);
}

// Compacts the session in place, so the turn that follows uses the shortened version. A failure is
// only logged, and the turn goes ahead. The config passed in decides whether to try;
// compact_locked then builds its own from the kernel and the manifest, and may still find nothing
// to do.
void auto_compact_before_turn(CorvexaKernel& kernel, const types::RadurEntry& entry, memory::Session& session,
                              const std::string& system_prompt, const std::vector<types::ToolDefinition>& tools,
                              runtime::context::CompactionConfig config) {
  config.context_window_tokens = window_of(kernel, entry.manifest.model);
  const auto live = live_messages(session);
  const auto estimate = runtime::context::estimate_token_count(live, system_prompt, tools);
  const bool over_tokens =
      estimate > compaction_token_threshold(config.context_window_tokens, config.token_threshold_ratio);
  // Reaching the limit is not enough: with a limit of 30, the 31st live message triggers
  // compaction.
  const bool over_messages = live.size() > config.threshold_messages;
  if (!over_messages && over_tokens) {
    core::log::event(Level::Info, "Token-based compaction triggered (messages below threshold but tokens above)",
                     {{"radur_id", entry.id.to_string()},
                      {"estimated_tokens", estimate},
                      {"messages", live.size()}});
  }
  if (!over_messages && !over_tokens) return;
  core::log::event(Level::Info, "Auto-compacting session",
                   {{"radur_id", entry.id.to_string()}, {"messages", live.size()}});
  SessionCompaction request;
  request.radur = entry.id;
  request.session = session.id;
  request.system_prompt = system_prompt;
  request.tools = tools;
  request.turn_lock_held = true;
  // No lock is taken on this path, so the caller must already hold the agent's turn lock.
  auto report = compact_locked(kernel, entry, session, request);
  if (!report) {
    core::log::event(Level::Warn, fmt::format("Auto-compaction failed: {}", report.error().display()),
                     {{"radur_id", entry.id.to_string()}});
    return;
  }
  core::log::event(Level::Info, *report, {{"radur_id", entry.id.to_string()}});
}

// Looks at tokens only. The estimate comes from the session as the caller holds it, but the task
// gets just its id and works on the stored copy, checking the thresholds again, so a session
// compacted in the meantime is left alone.
void spawn_compaction_after_turn(CorvexaKernel& kernel, const types::RadurEntry& entry, const memory::Session& session,
                                 std::string system_prompt, std::vector<types::ToolDefinition> tools) {
  const auto config = config_for(kernel, entry.manifest);
  const auto estimate = runtime::context::estimate_token_count(live_messages(session), system_prompt, tools);
  if (estimate <= compaction_token_threshold(config.context_window_tokens, config.token_threshold_ratio)) return;
  SessionCompaction request;
  request.radur = entry.id;
  request.session = session.id;
  request.system_prompt = std::move(system_prompt);
  request.tools = std::move(tools);
  // A queued task must not keep the kernel alive. If the kernel is gone when the task runs, it
  // returns quietly; otherwise the locked pointer holds it until the compaction ends.
  std::weak_ptr<CorvexaKernel> weak = kernel.weak_from_this();
  kernel.spawn_radur_task(entry.id, "post_loop_compaction", [weak, request = std::move(request),
                                                                estimate](std::stop_token stop) mutable {
    // Lets a stop of the task also end the wait for the turn lock.
    request.stop = stop;
    const auto kernel = weak.lock();
    if (!kernel) return;
    core::log::event(Level::Info, "Post-loop compaction triggered",
                     {{"radur_id", request.radur.to_string()}, {"estimated_tokens", estimate}});
    if (auto report = compact_radur_session(*kernel, request); !report) {
      core::log::event(Level::Warn, fmt::format("Post-loop compaction failed: {}", report.error().display()),
                       {{"radur_id", request.radur.to_string()}});
    }
  });
}

}  // namespace corvexa::kernel
