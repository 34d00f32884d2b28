/*
 * Shrinks a running turn's conversation to fit the model's window while keeping two lists in step:
 * the session's own messages and the working list, which also carries injected messages. With an
 * engine, each step may compact on the engine's request, may compact again if the estimate is
 * still too high, and then lets the engine assemble the working list. Without one, an optional
 * compressor, overflow recovery and a final guard act on the working list alone. Both compactions
 * rebuild the lists through apply_context_compaction, and shadow state is stored only afterwards,
 * because it reads the cursor set there.
 */
#include "runtime/context/turn_compaction.h"

#include <algorithm>
#include <set>
#include <utility>

#include <fmt/core.h>

#include "core/log.h"
#include "core/serde/serde.h"
#include "runtime/context/context_budget.h"
#include "runtime/context/context_overflow.h"
#include "runtime/context/session_repair.h"
#include "runtime/context/token_estimate.h"

namespace corvexa::runtime::context {
namespace {

using core::log::Level;
using types::ContentBlock;
using types::Message;

// A message's JSON form, by which the two lists are matched. Building it
// cannot fail here (every string the records hold is kept as it is), so the
// paths for messages that cannot be serialised never arise.
Json form_of(const Message& m) { return serde::to_json_value(m); }

// Serialises each message once, so the run search can compare many start positions without
// building the JSON again.
std::vector<Json> forms_of(std::span<const Message> messages) {
  std::vector<Json> forms;
  forms.reserve(messages.size());
  for (const auto& m : messages) forms.push_back(form_of(m));
  return forms;
}

// The working-list messages after the last copy of the session's last
// message, without the current-time message.
std::vector<Message> working_tail(const memory::Session& session, const std::vector<Message>& working,
                                  const turn::TurnInjections& injections) {
  if (session.messages.empty()) return {};
  const Json last = form_of(session.messages.back());
  // The list size stands for "nothing after it": a missing copy and a copy in last place both end
  // in an empty tail.
  std::size_t after = working.size();
  // Searches from the back, since an equal message may also occur earlier. With a session ending
  // in B and a working list A, B, X, the tail is X.
  for (std::size_t i = working.size(); i-- > 0;) {
    if (json_equal(form_of(working[i]), last)) {
      after = i + 1;
      break;
    }
  }
  if (after == working.size()) return {};
  const std::optional<Json> injected = injections.current_time ? std::optional(form_of(*injections.current_time))
                                                               : std::nullopt;
  std::vector<Message> tail;
  for (std::size_t i = after; i < working.size(); ++i) {
    // The rebuilt list gets its own current-time message, so keeping this one would send it twice.
    if (injected && json_equal(form_of(working[i]), *injected)) continue;
    tail.push_back(working[i]);
  }
  return tail;
}

// The last start at which `run` occurs contiguously in `list`.
std::optional<std::size_t> last_contiguous_run(const std::vector<Json>& list, const std::vector<Json>& run) {
  // Also keeps the unsigned subtraction below from wrapping.
  if (run.size() > list.size()) return std::nullopt;
  // Tries the latest start first, so an identical exchange from earlier in the conversation is not
  // taken for the current turn. A list of 5 and a run of 2 give starts 3, 2, 1, 0.
  for (std::size_t start = list.size() - run.size() + 1; start-- > 0;) {
    bool match = true;
    for (std::size_t k = 0; k < run.size() && match; ++k) match = json_equal(list[start + k], run[k]);
    if (match) return start;
  }
  return std::nullopt;
}

// The ids of every tool call and answered call in `messages`.
std::set<std::string> tool_ids(std::span<const Message> messages) {
  std::set<std::string> ids;
  for (const auto& m : messages) {
    const auto* blocks = m.content.blocks();
    if (!blocks) continue;
    for (const auto& b : *blocks) {
      if (const auto* use = b.get_if<ContentBlock::ToolUse>()) ids.insert(use->id);
      if (const auto* result = b.get_if<ContentBlock::ToolResult>()) ids.insert(result->tool_use_id);
    }
  }
  return ids;
}

bool holds_any_tool_id(const Message& m, const std::set<std::string>& ids) {
  const auto* blocks = m.content.blocks();
  if (!blocks) return false;
  return std::any_of(blocks->begin(), blocks->end(), [&](const ContentBlock& b) {
    if (const auto* use = b.get_if<ContentBlock::ToolUse>()) return ids.contains(use->id);
    if (const auto* result = b.get_if<ContentBlock::ToolResult>()) return ids.contains(result->tool_use_id);
    return false;
  });
}

// Places the current turn in the compacted list; answers where it starts.
std::size_t place_current_turn(std::vector<Message>& compacted, std::span<const Message> current) {
  // There is no current turn when the user message index is at or past the end of the session; the
  // boundary is then the end of the list.
  if (current.empty()) return compacted.size();
  // The kept messages already hold the whole turn, so it is used where it stands rather than
  // appended a second time.
  if (auto found = last_contiguous_run(forms_of(compacted), forms_of(current))) return *found;
  // The turn is not there as one unbroken run, but some of its tool messages may be. Each message
  // sharing a tool id with the turn is dropped before the full turn is appended, or the same call
  // or result would appear twice.
  if (const auto ids = tool_ids(current); !ids.empty()) {
    std::erase_if(compacted, [&](const Message& m) { return holds_any_tool_id(m, ids); });
  }
  // Taken after the erase, because removing messages moves the place where the turn will start.
  const std::size_t boundary = compacted.size();
  compacted.insert(compacted.end(), current.begin(), current.end());
  return boundary;
}

// A compaction may cut between a tool call and its result; the messages before
// the current turn are repaired so the next request is well formed.
std::size_t repair_split_cycle(std::vector<Message>& compacted, std::size_t boundary) {
  // A view into the list, not a copy, so the list must stay untouched until the repair has read
  // it.
  const std::span<const Message> before(compacted.data(), boundary);
  if (!has_orphaned_tool_results(before)) return boundary;
  RepairedHistory repaired = validate_and_repair_with_stats(before);
  core::log::event(Level::Warn,
                   "Context compaction left a split tool cycle in the kept window; repaired it before the next request",
                   {{"orphaned_results_removed", repaired.stats.orphaned_results_removed},
                    {"results_reordered", repaired.stats.results_reordered},
                    {"synthetic_results_inserted", repaired.stats.synthetic_results_inserted},
                    {"messages_merged", repaired.stats.messages_merged}});
  // Repair can drop, merge or insert messages, so the old boundary no longer holds: if 5 messages
  // become 4, the turn starts at 4. The turn's own messages are moved over unrepaired.
  const std::size_t new_boundary = repaired.messages.size();
  repaired.messages.insert(repaired.messages.end(), std::make_move_iterator(compacted.begin() + boundary),
                           std::make_move_iterator(compacted.end()));
  compacted = std::move(repaired.messages);
  return new_boundary;
}

// The estimate past which a working list is over the window's share.
std::uint64_t overflow_threshold(std::uint64_t context_window) {
  // Both paths, with and without an engine, compare against this same number, and an estimate
  // exactly equal to it is not an overflow.
  return saturating_count(static_cast<double>(context_window) * kOverflowThresholdRatio);
}

}  // namespace

std::uint32_t estimate_compaction_summary_tokens(std::string_view summary) {
  // Measures the summary in the message form in which it joins the list, overhead included, and
  // clamps the count to 32 bits rather than letting it wrap.
  const std::uint64_t tokens = estimate_message_tokens(turn::compaction_summary_message(summary)) + kPerMessageOverheadTokens;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(tokens, UINT32_MAX));
}

// Rebuilds the working list as head injections, summary, kept messages, current turn and tail. In
// non-destructive mode the session keeps its messages and only its cursor moves; otherwise the
// session takes the compacted list and the user message index is moved to match.
void apply_context_compaction(memory::Session& session, std::vector<Message>& working, std::size_t& user_message_index,
                              std::string summary, std::vector<Message> kept_messages,
                              const turn::TurnInjections& injections, bool non_destructive) {
  const std::size_t entry_count = session.messages.size();
  const std::size_t kept_count = kept_messages.size();
  // Must come before the session or the working list is replaced, since it finds its place by
  // comparing the two.
  std::vector<Message> tail = working_tail(session, working, injections);
  // This view points into the session's messages, so they must not be replaced until the turn has
  // been copied out. The min keeps the offset within the list, as a larger one would be undefined.
  const std::span<const Message> current =
      std::span<const Message>(session.messages).subspan(std::min(user_message_index, entry_count));

  std::vector<Message> compacted;
  compacted.reserve(kept_messages.size() + current.size() + 1);
  // With an empty summary, no message is added for it.
  if (!summary.empty()) compacted.push_back(turn::compaction_summary_message(summary));
  compacted.insert(compacted.end(), std::make_move_iterator(kept_messages.begin()),
                   std::make_move_iterator(kept_messages.end()));
  std::size_t boundary = place_current_turn(compacted, current);
  // Repair needs the boundary from the placement and may shift it, so these two steps cannot be
  // swapped.
  boundary = repair_split_cycle(compacted, boundary);

  std::vector<Message> rebuilt = injections.head;
  // Puts the time message right after the turn's first message. With 2 head messages, 6 compacted
  // ones and boundary 4, the turn starts at 6 and the time goes to 7. If there is no current turn,
  // the min holds it at the end of the compacted part.
  const std::size_t time_at = rebuilt.size() + std::min(boundary + 1, compacted.size());
  // Copied rather than moved, because the destructive branch still hands the compacted list to the
  // session.
  rebuilt.insert(rebuilt.end(), compacted.begin(), compacted.end());
  if (injections.current_time) {
    rebuilt.insert(rebuilt.begin() + static_cast<std::ptrdiff_t>(time_at), *injections.current_time);
  }
  rebuilt.insert(rebuilt.end(), std::make_move_iterator(tail.begin()), std::make_move_iterator(tail.end()));

  if (non_destructive) {
    // The cursor counts the leading session messages that are not among the kept ones: 50 entries
    // with 10 kept give 40. The comparison avoids an unsigned wrap when as many or more are kept.
    // The user message index stays valid because the session list has not changed.
    session.compaction_cursor = entry_count > kept_count ? entry_count - kept_count : 0;
  } else {
    session.replace_messages(std::move(compacted));
    // The boundary counts within the compacted list, without the head injections, which matches
    // what the session now holds.
    user_message_index = boundary;
  }
  working = std::move(rebuilt);
}

void persist_compaction_shadow_state(const memory::MemorySubstrate& memory, const memory::Session& session,
                                     std::string_view summary, std::uint64_t compacted_count,
                                     std::uint32_t summary_tokens, bool non_destructive) {
  // A destructive compaction has already rewritten the session's messages, so there is no cursor
  // to record; one that compacted nothing has nothing to store.
  if (compacted_count == 0 || !non_destructive) return;
  auto stored =
      memory.store_compaction_state(session.radur_id, session.id, summary, summary_tokens, session.compaction_cursor);
  // A failed store is only logged. The lists in memory are already rebuilt, and the turn goes on
  // with them.
  if (!stored) {
    core::log::event(Level::Warn,
                     fmt::format("Failed to persist compaction shadow state: {}", stored.error().display()));
  }
}

void try_overflow_compaction(const OverflowCompaction& how, memory::Session& session, std::vector<Message>& working,
                             std::size_t& user_message_index, const turn::TurnInjections& injections,
                             const memory::MemorySubstrate& memory, bool& already_compacted) {
  // A missing config counts as non-destructive. A destructive config, a missing engine or an
  // earlier overflow compaction under the same flag makes this a no-op.
  if ((how.config && !how.config->non_destructive) || !how.engine || already_compacted) return;
  const std::vector<Message> history = session.messages;
  auto result = how.engine->compact_with_config(session.radur_id, history, how.driver, how.model, how.context_window,
                                                how.echo_policy, how.config);
  // A failure leaves the flag unset, so a later step may try again; the same holds for an empty
  // result below.
  if (!result) {
    core::log::event(Level::Warn, fmt::format("Overflow compaction failed (falling through to destructive trim): {}",
                                              result.error().display()));
    return;
  }
  if (result->compacted_count == 0) {
    core::log::event(Level::Warn,
                     "Overflow compaction yielded nothing to shadow; falling through to destructive trim");
    return;
  }
  // Set only once there is a usable result, which limits overflow compaction to one success for as
  // long as the caller keeps the flag.
  already_compacted = true;
  const std::uint32_t tokens = estimate_compaction_summary_tokens(result->summary);
  const std::string summary = result->summary;
  apply_context_compaction(session, working, user_message_index, result->summary, std::move(result->kept_messages),
                           injections, true);
  persist_compaction_shadow_state(memory, session, summary, result->compacted_count, tokens, true);
}

// Only a failing assemble makes this return an error; failed compactions are logged and the step
// continues with the lists as they were. The returned stage is the one assemble reports.
std::expected<RecoveryStage, types::CorvexaError> keep_context_in_window(
    const ContextStep& step, memory::Session& session, std::vector<Message>& working, std::size_t& user_message_index,
    const turn::TurnInjections& injections, const memory::MemorySubstrate& memory, bool& overflow_compacted,
    std::string_view system_prompt, const std::vector<types::ToolDefinition>& tools) {
  const OverflowCompaction& how = step.compaction;
  if (!how.engine) return kRecoveryNone;
  // This decision uses the token count passed in with the step, while the overflow check further
  // down estimates the working list as it stands at that moment.
  if (how.engine->should_compress(step.last_context_tokens, how.context_window)) {
    core::log::event(Level::Debug,
                     step.streaming ? "Context engine requested compaction (streaming path)"
                                    : "Context engine requested compaction",
                     {{"iteration", step.iteration},
                      {"last_prompt_tokens", step.last_context_tokens},
                      {"ctx_window", how.context_window}});
    const std::vector<Message> history = session.messages;
    auto result = how.engine->compact_with_config(session.radur_id, history, how.driver, how.model,
                                                  how.context_window, how.echo_policy, how.config);
    if (result) {
      core::log::event(Level::Debug,
                       step.streaming ? "Context engine compaction complete (streaming)"
                                      : "Context engine compaction complete",
                       {{"kept", result->kept_messages.size()}});
      // The same default as in the overflow path: no config means the session's messages are kept.
      const bool non_destructive = !how.config || how.config->non_destructive;
      const std::uint32_t tokens = estimate_compaction_summary_tokens(result->summary);
      const std::string summary = result->summary;
      apply_context_compaction(session, working, user_message_index, result->summary,
                               std::move(result->kept_messages), injections, non_destructive);
      persist_compaction_shadow_state(memory, session, summary, result->compacted_count, tokens, non_destructive);
    } else {
      core::log::event(Level::Warn, fmt::format("{}{}",
                                                step.streaming ? "Context engine compaction failed (continuing, streaming): "
                                                               : "Context engine compaction failed (continuing): ",
                                                result.error().display()));
    }
  }
  // Measured after any requested compaction, so the second one runs only if the list is still too
  // large. The first does not set the overflow flag, so both can happen in one step.
  if (estimate_token_count(working, system_prompt, tools) > overflow_threshold(how.context_window)) {
    try_overflow_compaction(how, session, working, user_message_index, injections, memory, overflow_compacted);
  }
  // Runs on every step with an engine, compacted or not, and is given the working list by
  // reference, so it can change it in place.
  auto assembled = how.engine->assemble(session.radur_id, working, system_prompt, tools, how.context_window);
  if (!assembled) return std::unexpected(std::move(assembled.error()));
  return assembled->recovery;
}

RecoveryStage fit_context_without_engine(std::vector<Message>& working, std::string_view system_prompt,
                                         const std::vector<types::ToolDefinition>& tools,
                                         std::uint64_t context_window, const ContextCompression* compression) {
  // A null compression turns this stage off.
  if (compression) {
    auto compressed = compression->compressor.compress_if_needed(working, system_prompt, tools, compression->model,
                                                                 compression->driver, context_window);
    // No passes means nothing was compressed, and the working list is left alone. Otherwise the
    // result is repaired first, as shortening a history can part a tool call from its result.
    if (!compressed.passes.empty()) working = validate_and_repair_with_stats(compressed.messages).messages;
  }
  RecoveryStage stage = kRecoveryNone;
  // Estimated after the compression, so recovery runs only if that was not enough.
  if (estimate_token_count(working, system_prompt, tools) > overflow_threshold(context_window)) {
    stage = recover_from_overflow(working, system_prompt, tools, static_cast<std::size_t>(context_window)).stage;
    // If recovery took no action, the list is not rebuilt. Otherwise it is repaired first and then
    // made to start with a user message, so that the last adjustment applies to the repaired
    // order.
    if (stage != kRecoveryNone) working = ensure_starts_with_user(validate_and_repair_with_stats(working).messages);
  }
  // Runs even when the list was under the threshold, and has no effect on the stage returned.
  apply_context_guard(working, ContextBudget{static_cast<std::size_t>(context_window), kToolCharsPerToken});
  return stage;
}

// Undoes the injection for callers that need the plain conversation. Injected messages are
// recognised by their JSON form, not by position, so it does not matter where in the list they
// ended up.
std::vector<Message> without_turn_injections(std::span<const Message> messages, const turn::TurnInjections& injections) {
  std::vector<Json> injected;
  if (injections.current_time) injected.push_back(form_of(*injections.current_time));
  for (const auto& m : injections.head) injected.push_back(form_of(m));
  // With nothing injected, the messages are returned as a plain copy and no comparison is made.
  if (injected.empty()) return {messages.begin(), messages.end()};
  return types::without_injected_messages(messages, injected);
}

}  // namespace corvexa::runtime::context
