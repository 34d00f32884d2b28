/*
 * Closes a turn first on the session in memory, then in storage, and last towards listeners and
 * the caller. finalize_successful_end_turn appends the reply, prunes, and carries the shifted turn
 * start on to the extraction and the result. A failed session save returns at once and skips all
 * later steps, while a failing after-turn step or extraction is just logged. Text and traces are
 * moved into the result at the very end, because earlier steps still read them.
 * build_turn_end_result makes its result without touching a session.
 */
#include "runtime/turn/end_turn_finalize.h"

#include <algorithm>
#include <thread>
#include <utility>

#include <fmt/core.h>

#include "core/log.h"
#include "runtime/turn/end_turn.h"
#include "runtime/recall/memory_after_turn.h"
#include "runtime/turn/silent_response.h"
#include "runtime/turn/turn_routines.h"
#include "types/identity/autonomous.h"

namespace corvexa::runtime::turn {
namespace {

using core::log::Level;
using types::Message;

// An assistant message made of one text (plain, or a single text block) that
// is a silent marker.
bool is_silent_assistant_turn(const Message& message) {
  if (message.role != types::Role::Assistant) return false;
  if (const std::string* text = message.content.text()) return is_silent_response(*text);
  const auto* blocks = message.content.blocks();
  // Two or more blocks are kept, so a silent marker that stands beside a tool call does not make
  // the message silent.
  if (!blocks || blocks->size() != 1) return false;
  const auto* text = blocks->front().get_if<types::ContentBlock::Text>();
  return text && is_silent_response(text->text);
}

std::string_view role_name(types::Role role) {
  switch (role) {
    case types::Role::System: return "system";
    case types::Role::User: return "user";
    case types::Role::Assistant: return "assistant";
  }
  // Reached only by a value outside the three cases, which is then reported as a user message.
  return "user";
}

// Share of cache tokens that were read rather than newly written: 300 read and 100 created give
// 0.75. The zero check makes a turn without cache tokens 0 instead of dividing 0 by 0;
// input_tokens plays no part.
float cache_hit_ratio(const llm::TokenUsage& usage) {
  const double total =
      static_cast<double>(usage.cache_read_input_tokens) + static_cast<double>(usage.cache_creation_input_tokens);
  return total == 0 ? 0.0F : static_cast<float>(static_cast<double>(usage.cache_read_input_tokens) / total);
}

// Compares a with the room left above b, so the test itself cannot wrap.
std::uint64_t saturating_sum(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// Starts the store's extraction over this turn's messages without waiting.
void start_proactive_extraction(const FinalizeContext& context, std::size_t turn_start_index) {
  std::vector<Json> messages;
  const auto& all = context.session->messages;
  // The min turns a start past the end into an empty loop; the store is then still called, with an
  // empty list.
  for (std::size_t i = std::min(turn_start_index, all.size()); i < all.size(); ++i) {
    messages.push_back(Json{{"role", role_name(all[i].role)}, {"content", all[i].content.text_content()}});
  }
  // The captures are copies or moved values, so the task holds no reference to the context or the
  // session, which may change or be gone when it runs. The shared_ptr copy keeps the store alive
  // until the task ends.
  auto task = [store = context.proactive_memorize, owner = context.session->radur_id.to_string(),
               messages = std::move(messages), peer = context.sender_user_id, chat = context.chat_scope,
               scope = context.session_scope, streaming = context.streaming]() {
    auto extracted = store->auto_memorize(messages, owner, peer, chat, scope);
    if (extracted) {
      core::log::event(Level::Debug,
                       fmt::format("Proactive memory{}: stored {} memories, {} relations",
                                   streaming ? " (streaming)" : "", extracted->memories.size(),
                                   extracted->relations.size()),
                       {{"memories", extracted->memories.size()}, {"relations", extracted->relations.size()}});
    } else {
      core::log::event(Level::Warn, fmt::format("{}{}",
                                                streaming ? "Proactive memory auto_memorize failed (streaming): "
                                                          : "Proactive memory auto_memorize failed: ",
                                                extracted.error().display()));
    }
  };
  if (context.spawn) {
    context.spawn(std::move(task));
  } else {
    std::thread(std::move(task)).detach();
  }
}

}  // namespace

// An error already of the Memory kind passes through unchanged, so it is not wrapped twice.
types::CorvexaError as_memory_error(types::CorvexaError error) {
  if (error.kind() == types::CorvexaError::Kind::Memory) return error;
  return types::CorvexaError::memory(std::move(error));
}

// Compacts the list in one pass and keeps its order: read visits each message, write marks the
// next free slot. With 14 messages, keep 10 and a turn start of 12, indexes 0 to 3 are examined;
// if 1 and 3 are silent, 12 messages remain and the turn start becomes 10.
PrunedTurns prune_heartbeat_turns_tracking_boundary(memory::Session& session, std::uint64_t keep,
                                                   std::size_t& turn_start_index) {
  PrunedTurns pruned;
  auto& messages = session.messages;
  // Also guards the unsigned subtraction below, which would wrap if keep exceeded the size.
  if (messages.size() <= keep) return pruned;
  const std::size_t examined = messages.size() - static_cast<std::size_t>(keep);
  std::size_t write = 0;
  for (std::size_t read = 0; read < messages.size(); ++read) {
    if (read < examined && is_silent_assistant_turn(messages[read])) {
      ++pruned.removed;
      // Both sides are positions from before the pruning, so turn_start_index must stay unchanged
      // until the loop ends.
      if (read < turn_start_index) ++pruned.removed_before_turn_start;
      continue;
    }
    // Until the first removal write equals read; the check avoids moving a message onto itself.
    if (write != read) messages[write] = std::move(messages[read]);
    ++write;
  }
  // Cuts off the leftover slots at the tail, whose messages were moved forward or removed.
  messages.resize(write);
  turn_start_index -= std::min(turn_start_index, pruned.removed_before_turn_start);
  turn_start_index = std::min(turn_start_index, messages.size());
  if (pruned.removed > 0) {
    core::log::event(Level::Debug, "Pruned heartbeat NO_REPLY turns from session history",
                     {{"pruned", pruned.removed}});
    session.mark_messages_changed();
  }
  return pruned;
}

namespace {

// Opens the owner's commit for the turn, if it has one. Without it the
// writes commit one by one, as they always could.
void open_settlement(const FinalizeContext& context) {
  if (!context.settlement) return;
  if (auto opened = context.settlement->open(); !opened) {
    core::log::event(Level::Warn, "Turn commit could not open; saving the turn's rows one by one",
                     {{"error", opened.error().display()}});
  }
}

}  // namespace

std::expected<RadurLoopResult, types::CorvexaError> finalize_successful_end_turn(const FinalizeContext& context,
                                                                                 FinalizeEndTurnResultData data) {
  memory::Session& session = *context.session;
  const LoopOptions& options = *context.options;
  const types::RadurManifest& manifest = *context.manifest;
  const std::size_t assistant_index = session.messages.size();
  // Appended before pruning, so the reply takes one of the kept places at the end. The text is not
  // moved here, as the episodic write, the hook and the result still need it.
  session.push_message(Message::assistant(data.final_text));

  // Pruning shifts this local copy; use it from here on, since data.turn_start_index still counts
  // the removed messages.
  std::size_t turn_start_index = data.turn_start_index;
  const PrunedTurns pruned =
      prune_heartbeat_turns_tracking_boundary(session, types::heartbeat_keep_recent(manifest.autonomous),
                                              turn_start_index);
  if (options.routed_model) {
    const std::size_t key = assistant_index - std::min(assistant_index, pruned.removed_before_turn_start);
    session.routing_records[key] = types::RoutingRecord{*options.routed_model, options.routing_reason.value_or("")};
  }

  // Fork and incognito turns skip the save, the episodic row, the after-turn step and the
  // extraction, yet they still change the session in memory and reach the phase callback, the logs
  // and the hook.
  const bool leaves_trace = !options.is_fork && !options.incognito;
  if (leaves_trace) {
    // An embedder is asked over the network for the episodic row's vector:
    // the commit then opens after that row, never across the call.
    if (!context.embedder) open_settlement(context);
    if (auto saved = context.memory->save_session(session); !saved) {
      // Leaves before the phase callback and the hook, so neither reports a finished turn whose
      // session was not saved.
      return std::unexpected(as_memory_error(std::move(saved.error())));
    }
    recall::EpisodicWrite write;
    write.options = &options;
    write.manifest = &manifest;
    write.user_message = context.user_message;
    write.reply = data.final_text;
    write.memory = context.memory;
    write.embedder = context.embedder;
    write.agent = session.radur_id;
    write.peer_id = context.sender_user_id;
    write.chat_scope = context.chat_scope;
    write.session_scope = context.session_scope;
    write.streaming = context.streaming;
    // Comes after the save, so a turn whose session save failed writes no episodic row.
    recall::write_episodic_memory(write);
    open_settlement(context);
    if (context.after_turn) {
      // A named const vector makes both arms of the conditional below lvalues of one type, so the
      // working list is passed by reference; a temporary there would force a copy.
      static const std::vector<Message> kNoMessages;
      auto after = context.after_turn(context.radur_id, context.llm_messages ? *context.llm_messages : kNoMessages);
      if (!after) core::log::event(Level::Warn, fmt::format("Context engine after_turn failed: {}", after.error()));
    }
  }
  if (context.phase) context.phase(kTurnDonePhase);

  // data.iteration counts from 0: a turn that ends in its first iteration reports 1.
  const std::uint32_t iterations = data.iteration + 1;
  core::log::event(Level::Info, context.streaming ? "Streaming agent loop completed" : "Radur loop completed",
                   {{"radur", manifest.name},
                    {"iterations", iterations},
                    {"tokens", saturating_sum(data.usage.input_tokens, data.usage.output_tokens)},
                    {"is_fork", options.is_fork}});
  core::log::event(Level::Info, "prompt cache metrics for turn",
                   {{"target", "corvexa::cache"},
                    {"radur", manifest.name},
                    {"hit_ratio", cache_hit_ratio(data.usage)},
                    {"creation", data.usage.cache_creation_input_tokens},
                    {"read", data.usage.cache_read_input_tokens}});
  if (leaves_trace && context.proactive_memorize) start_proactive_extraction(context, turn_start_index);

  // The response length is in bytes and must be read before final_text is moved into the result
  // below.
  fire_hook_best_effort(context.hooks, {manifest.name, std::string(context.radur_id), types::HookEvent::RadurLoopEnd,
                                        Json{{"iterations", iterations},
                                             {"response_length", data.final_text.size()},
                                             {"session_id", session.id.to_string()},
                                             {"is_fork", options.is_fork}}});

  RadurLoopResult result;
  // Must be read before decision_traces is moved out below; with the limit of 5, four traces give
  // false and five give true.
  result.complex_task = data.decision_traces.size() >= kComplexTaskTraces;
  result.response = std::move(data.final_text);
  result.usage = data.usage;
  result.iterations = iterations;
  // The position after pruning, so it fits the session's shortened message list.
  result.user_message_index = turn_start_index;
  result.decision_traces = std::move(data.decision_traces);
  result.memories_saved = std::move(data.memories_saved);
  result.memories_used = std::move(data.memories_used);
  result.memory_conflicts = std::move(data.memory_conflicts);
  result.directives = std::move(data.directives);
  result.owner_notice = std::move(data.owner_notice);
  result.last_provider = std::move(data.last_provider);
  result.last_model = std::move(data.last_model);
  return result;
}

// Stores iterations as given, whereas finalize_successful_end_turn adds one to its zero-based
// index. Result fields not set here, such as memories_saved and owner_notice, keep their defaults.
RadurLoopResult build_turn_end_result(bool silent_allowed, const llm::TokenUsage& usage, std::uint32_t iterations,
                                      ReplyDirectives directives, std::vector<types::DecisionTrace> decision_traces,
                                      std::vector<std::string> memories_used, std::size_t turn_start_index) {
  RadurLoopResult result;
  result.response = silent_allowed ? std::string() : std::string(kNoReplyApology);
  result.silent = silent_allowed;
  result.usage = usage;
  result.iterations = iterations;
  result.directives = std::move(directives);
  result.decision_traces = std::move(decision_traces);
  result.memories_used = std::move(memories_used);
  result.user_message_index = turn_start_index;
  return result;
}

}  // namespace corvexa::runtime::turn
