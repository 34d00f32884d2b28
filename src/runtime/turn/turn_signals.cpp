/*
 * Moves signals from an injection channel into a turn's history, which is held twice: in the
 * session and in the working list. Each of the three handlers takes a signal under the receiver's
 * lock and drops a decision whose tool_use_id its own ownership check does not find. It then lets
 * signal_text patch the waiting result and produce the text to add as a user message. A decision
 * finds its block by id plus WaitingApproval status, so it takes effect once per block. The
 * terminal markers are plain system messages, written in the in-loop wait and recognised later by
 * their exact text.
 */
#include "runtime/turn/turn_signals.h"

#include <algorithm>
#include <array>
#include <ranges>

#include <fmt/core.h>

#include "core/log.h"
#include "core/text_cut.h"
#include "core/text.h"

namespace corvexa::runtime::turn {
namespace {

using core::log::Level;
using types::ContentBlock;
using types::Message;
using types::ToolExecutionStatus;
using Clock = std::chrono::steady_clock;

// Where a signal is taken; each stage words its log lines its own way.
enum class Stage { MidTurn, EndTurn, InLoopWait };

// The two handlers and the in-loop wait log not_owned themselves, while signal_text logs the other
// two, which is why it needs the stage.
struct StageTexts {
  std::string_view not_owned;
  std::string_view vanished;
  std::string_view late_expired;
};

// Indexed by Stage.
constexpr std::array<StageTexts, 3> kStageTexts = {{
    {"Ignoring broadcast approval resolution for tool_use_id not owned by this session",
     "Approval resolution arrived after WaitingApproval block disappeared (fork/reset race?)",
     "Suppressing late Expired approval resolution after the loop stopped waiting"},
    {"Ignoring end-turn approval resolution for tool_use_id not owned by this session",
     "Approval resolution arrived after WaitingApproval block disappeared (fork/reset race?)",
     "Suppressing late Expired approval resolution: the loop already stopped waiting"},
    {"Ignoring in-loop approval resolution for tool_use_id not owned by this session",
     "In-loop approval resolution arrived after WaitingApproval block disappeared (fork/reset race?)",
     "Suppressing duplicate in-loop Expired resolution after terminal marker"},
}};

// The cast has no bounds check, so the rows must follow the order of the enumerators: InLoopWait
// is 2 and reads the third row. A new stage needs its own row.
const StageTexts& texts_of(Stage stage) { return kStageTexts[static_cast<std::size_t>(stage)]; }

// The result points into `block`, so it lasts only as long as the block stays where it is.
const ContentBlock::ToolResult* waiting_result(const ContentBlock& block) {
  const auto* result = block.get_if<ContentBlock::ToolResult>();
  return result && result->status == ToolExecutionStatus::WaitingApproval ? result : nullptr;
}

// Works on a bare ToolResult so that staged results, which are not yet wrapped in a ContentBlock,
// go through the same test as blocks in the history.
bool result_waits_for(const ContentBlock::ToolResult& result, std::string_view tool_use_id) {
  return result.status == ToolExecutionStatus::WaitingApproval && result.tool_use_id == tool_use_id;
}

// The first waiting result of `tool_use_id` in `message` gets the decision.
bool patch_message_blocks(Message& message, std::string_view tool_use_id, const std::string& content, bool is_error,
                          ToolExecutionStatus status) {
  auto* blocks = message.content.blocks();
  if (!blocks) return false;
  for (ContentBlock& block : *blocks) {
    if (!block_is_waiting_for(block, tool_use_id)) continue;
    // The check above already proved that the block holds a ToolResult, so this pointer is not
    // null.
    auto& result = *block.get_if<ContentBlock::ToolResult>();
    result.content = content;
    result.is_error = is_error;
    // Leaving WaitingApproval is what settles the block: a second decision for the same id no
    // longer matches it.
    result.status = status;
    result.approval_request_id.reset();
    return true;
  }
  return false;
}

bool patch_newest(std::vector<Message>& messages, std::string_view tool_use_id, const std::string& content,
                  bool is_error, ToolExecutionStatus status) {
  // Goes from the back and stops at the first patch. If messages 3 and 7 both hold a waiting
  // result for the id, only 7 changes and 3 keeps waiting.
  for (Message& message : std::views::reverse(messages)) {
    if (patch_message_blocks(message, tool_use_id, content, is_error, status)) return true;
  }
  return false;
}

// The predicate receives a ContentBlock. A message without a block list counts as no match, and an
// empty span gives false.
bool any_block(std::span<const Message> messages, auto&& predicate) {
  return std::ranges::any_of(messages, [&](const Message& m) {
    const auto* blocks = m.content.blocks();
    return blocks && std::ranges::any_of(*blocks, predicate);
  });
}

// Adds `message` to the session and then to the working list.
void push_both(memory::Session& session, std::vector<Message>& working, Message message) {
  // The session gets a copy first. Moving into the working list has to come last, because
  // `message` is spent afterwards.
  session.push_message(message);
  working.push_back(std::move(message));
}

// Adds a system message to the session unless one already reads exactly so.
void push_marker_once(memory::Session& session, std::string text) {
  // Only the session is searched and extended; the working list never receives a marker here.
  const bool present = std::ranges::any_of(session.messages, [&](const Message& m) {
    return m.content.text_content() == text;
  });
  if (!present) session.push_message(Message::system(std::move(text)));
}

// The text a taken signal adds to the conversation, after applying a
// resolution; nothing when the resolution found no waiting result or comes
// after the turn stopped waiting for it.
std::optional<std::string> signal_text(RadurLoopSignal& signal, memory::Session& session,
                                       std::vector<Message>& working, Stage stage) {
  // The text is moved out of the signal, so a signal can go through this function only once.
  if (auto* user = std::get_if<RadurLoopSignal::UserMessage>(&signal.value)) return std::move(user->text);
  if (auto* task = std::get_if<RadurLoopSignal::TaskCompletion>(&signal.value)) return std::move(task->text);
  const auto& r = std::get<RadurLoopSignal::ApprovalResolution>(signal.value);
  // The patch comes before the lateness test below, so a late Expired still settles its block even
  // though it adds no text.
  if (!apply_approval_resolution_signal(session, working, r.tool_use_id, r.content, r.is_error, r.status)) {
    core::log::event(Level::Debug, texts_of(stage).vanished);
    return std::nullopt;
  }
  if (r.status == ToolExecutionStatus::Expired) {
    // Markers carry the tool name and not the call id. In an in-loop wait with two pending calls
    // of one tool, the first Expired writes the marker and returns its text; the second patches
    // its block but is silenced here.
    if (session_already_marked_approval_terminal(session.messages, r.tool_name)) {
      core::log::event(Level::Debug, texts_of(stage).late_expired);
      return std::nullopt;
    }
    // Has to follow the check above; written earlier, the marker would make this same decision
    // look late.
    if (stage == Stage::InLoopWait) push_marker_once(session, approval_timed_out_marker(r.tool_name));
  }
  return resolution_text(r);
}

// Null for the other two kinds of signal, which therefore skip the ownership checks in the
// handlers.
const RadurLoopSignal::ApprovalResolution* resolution_of(const RadurLoopSignal& signal) {
  return std::get_if<RadurLoopSignal::ApprovalResolution>(&signal.value);
}

// The distinct tool names of the waiting results, in order of appearance.
std::vector<std::string> waiting_tool_names(std::span<const Message> session_messages,
                                            std::span<const Message> working) {
  std::vector<std::string> names;
  for (auto list : {session_messages, working}) {
    for (const Message& m : list) {
      const auto* blocks = m.content.blocks();
      if (!blocks) continue;
      for (const ContentBlock& b : *blocks) {
        const auto* result = waiting_result(b);
        // One name is kept however many calls of the tool are waiting, and also when the same
        // result sits in both lists, so each tool gets one marker.
        if (result && std::ranges::find(names, result->tool_name) == names.end()) names.push_back(result->tool_name);
      }
    }
  }
  return names;
}

}  // namespace

TurnSignalReceiver::Taken TurnSignalReceiver::try_take() {
  Taken taken{std::unique_lock(mutex_, std::try_to_lock), std::nullopt};
  // The queue is read only with the lock owned. Without it `signal` stays empty, which callers
  // treat like an empty queue.
  if (taken.lock.owns_lock()) taken.signal = receiver_.try_receive();
  return taken;
}

TurnSignalReceiver::Waited TurnSignalReceiver::wait_for(std::chrono::milliseconds window,
                                                        const std::stop_token& stop) {
  // One deadline covers both phases: with a window of 15000 ms and 4000 ms spent on the lock,
  // about 11000 ms remain for receiving.
  const auto deadline = Clock::now() + window;
  std::unique_lock lock(mutex_, std::defer_lock);
  // A lock timeout reports neither a signal nor `closed`, so the in-loop wait treats it as an
  // ordinary quiet window and tries again.
  if (!lock.try_lock_until(deadline)) return {};
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  Waited waited;
  // The lock may arrive just as the deadline passes, which would leave a negative remainder; the
  // clamp turns that into a wait of zero.
  waited.signal = receiver_.receive_for(std::max(left, std::chrono::milliseconds(0)), stop);
  // Asked only when nothing came, so a signal in hand is delivered before the end of the channel
  // is reported.
  if (!waited.signal) waited.closed = receiver_.finished();
  return waited;
}

// The receiver owns a mutex and cannot be moved, hence the unique_ptr.
std::pair<TurnSignalSender, std::unique_ptr<TurnSignalReceiver>> make_turn_signal_channel() {
  auto [sender, receiver] = core::bounded_channel<RadurLoopSignal>(kTurnSignalCapacity);
  return {std::move(sender), std::make_unique<TurnSignalReceiver>(std::move(receiver))};
}

std::string resolution_text(const RadurLoopSignal::ApprovalResolution& resolution) {
  return fmt::format("[System] Tool '{}' approval resolved ({}). Result: {}", resolution.tool_name,
                     resolution.decision, core::prefix_bytes(resolution.content, kResolutionContentBytes));
}

// This wording is also a key: session_already_marked_approval_terminal compares it with whole
// messages. After a change to the text, markers already in a session are no longer recognised. The
// same holds for the timed-out marker.
std::string approval_wait_elapsed_marker(std::string_view tool_name) {
  return fmt::format("approval wait elapsed: tool '{}' is still pending; the loop stopped waiting", tool_name);
}

std::string approval_timed_out_marker(std::string_view tool_name) {
  return fmt::format("approval timed out: tool '{}' was not approved in time", tool_name);
}

bool block_is_waiting_for(const ContentBlock& block, std::string_view tool_use_id) {
  const auto* result = block.get_if<ContentBlock::ToolResult>();
  return result && result_waits_for(*result, tool_use_id);
}

bool apply_approval_resolution_signal(memory::Session& session, std::vector<Message>& working,
                                      std::string_view tool_use_id, const std::string& content, bool is_error,
                                      ToolExecutionStatus status) {
  // Both lists are patched in separate steps. Joining the two calls with `||` would skip the
  // working list whenever the session matched, and the two copies would disagree.
  const bool in_session = patch_newest(session.messages, tool_use_id, content, is_error, status);
  // The patch edits messages in place, without push_message, so the change has to be announced
  // separately.
  if (in_session) session.mark_messages_changed();
  const bool in_working = patch_newest(working, tool_use_id, content, is_error, status);
  return in_session || in_working;
}

bool session_already_marked_approval_terminal(std::span<const Message> session_messages, std::string_view tool_name) {
  const std::string elapsed = approval_wait_elapsed_marker(tool_name);
  const std::string timed_out = approval_timed_out_marker(tool_name);
  // The whole text must be equal; a message that merely quotes a marker does not count.
  return std::ranges::any_of(session_messages, [&](const Message& m) {
    const std::string text = m.content.text_content();
    return text == elapsed || text == timed_out;
  });
}

bool history_has_waiting_approval(std::span<const Message> session_messages, std::span<const Message> working) {
  auto waiting = [](const ContentBlock& b) { return waiting_result(b) != nullptr; };
  return any_block(session_messages, waiting) || any_block(working, waiting);
}

bool session_mentions_tool_use_id(std::span<const Message> session_messages, std::span<const Message> working,
                                  std::string_view tool_use_id) {
  // Status plays no part here, so a decision on a call that is already settled passes this test
  // and is dropped later by signal_text, which finds no waiting result.
  auto mentions = [&](const ContentBlock& b) {
    if (const auto* use = b.get_if<ContentBlock::ToolUse>()) return use->id == tool_use_id;
    const auto* result = b.get_if<ContentBlock::ToolResult>();
    return result && result->tool_use_id == tool_use_id;
  };
  return any_block(session_messages, mentions) || any_block(working, mentions);
}

bool session_owns_pending_approval(std::span<const tools::text_calls::StagedResult> staged, std::span<const Message> session_messages,
                                   std::span<const Message> working, std::string_view tool_use_id) {
  auto waiting = [&](const ContentBlock& b) { return block_is_waiting_for(b, tool_use_id); };
  // During a batch, fresh results are still staged and in neither list, so a decision on one of
  // them would look foreign without this search.
  return std::ranges::any_of(staged, [&](const tools::text_calls::StagedResult& r) { return result_waits_for(r.block, tool_use_id); }) ||
         any_block(session_messages, waiting) || any_block(working, waiting);
}

MidTurnOutcome handle_mid_turn_signal(TurnSignalReceiver* receiver, std::string_view radur_name,
                                      memory::Session& session, std::vector<Message>& working,
                                      tools::text_calls::StagedToolUseTurn& staged) {
  if (!receiver) return {};
  // `taken` lives until the return, so the receiver stays locked while the signal is applied.
  auto taken = receiver->try_take();
  if (!taken.signal) return {};
  if (const auto* r = resolution_of(*taken.signal);
      r && !session_owns_pending_approval(staged.results(), session.messages, working, r->tool_use_id)) {
    core::log::event(Level::Debug, texts_of(Stage::MidTurn).not_owned,
                     {{"radur", radur_name}, {"tool_use_id", r->tool_use_id}});
    // The foreign decision has already left the queue and is not put back.
    return {};
  }
  // Must precede the commit, so that the calls that never ran have results when the staged turn
  // enters the history.
  staged.pad_missing_results();
  // The commit comes before signal_text because the decision may concern a staged result, which
  // the patch can find only once it is in the lists. The batch counts as interrupted even if no
  // text follows.
  MidTurnOutcome outcome{true, staged.commit(session, working)};
  core::log::event(Level::Info, "Mid-turn signal injected — interrupting tool execution", {{"radur", radur_name}});
  if (auto text = signal_text(*taken.signal, session, working, Stage::MidTurn)) {
    push_both(session, working, Message::user(std::move(*text)));
  }
  return outcome;
}

bool handle_end_turn_signal(TurnSignalReceiver* receiver, std::string_view radur_name, memory::Session& session,
                            std::vector<Message>& working, std::string_view final_text) {
  if (!receiver) return false;
  auto taken = receiver->try_take();
  // The signal is already out of the queue, so the lock can go before the history is changed.
  if (taken.lock.owns_lock()) taken.lock.unlock();
  if (!taken.signal) return false;
  if (const auto* r = resolution_of(*taken.signal);
      r && !session_mentions_tool_use_id(session.messages, working, r->tool_use_id)) {
    core::log::event(Level::Debug, texts_of(Stage::EndTurn).not_owned,
                     {{"radur", radur_name}, {"tool_use_id", r->tool_use_id}});
    return false;
  }
  // Settled before anything is pushed: when no text results, the answer is not added here and the
  // caller sees false, though a block may have been patched.
  auto text = signal_text(*taken.signal, session, working, Stage::EndTurn);
  if (!text) return false;
  // The answer goes in ahead of the signal's text, so the history reads in the order of the
  // conversation.
  if (!core::is_blank(final_text)) push_both(session, working, Message::assistant(std::string(final_text)));
  push_both(session, working, Message::user(std::move(*text)));
  core::log::event(Level::Info, "End-turn signal injected — continuing loop instead of returning",
                   {{"radur", radur_name}});
  return true;
}

void wait_for_approval_resolutions(std::chrono::milliseconds wait, std::string_view radur_name,
                                   memory::Session& session, std::vector<Message>& working,
                                   TurnSignalReceiver* receiver, llm::StreamSender* events, const std::stop_token& stop,
                                   std::chrono::milliseconds max_window) {
  if (!receiver || !history_has_waiting_approval(session.messages, working)) return;
  // Fixed once; signals that arrive meanwhile do not extend it.
  const auto deadline = Clock::now() + wait;
  const auto wait_secs = std::chrono::duration_cast<std::chrono::seconds>(wait).count();
  core::log::event(Level::Info, "Waiting in-loop for human approval before the next LLM iteration",
                   {{"radur", radur_name}, {"wait_secs", wait_secs}});
  while (!stop.stop_requested()) {
    // Checked again on each pass, because the signal just applied may have settled the last
    // waiting result.
    if (!history_has_waiting_approval(session.messages, working)) return;
    const auto now = Clock::now();
    if (now >= deadline) {
      core::log::event(Level::Debug, "In-loop approval wait elapsed — continuing with WaitingApproval placeholder");
      // The results themselves stay WaitingApproval, so a later approval can still patch them,
      // while the marker silences a later Expired for that tool.
      for (const std::string& name : waiting_tool_names(session.messages, working)) {
        push_marker_once(session, approval_wait_elapsed_marker(name));
      }
      return;
    }
    const auto window =
        std::min(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now), max_window);
    // With 20 s left and a 15 s maximum, the windows are 15 s and then about 5 s. A remainder
    // below 1 ms truncates to 0, and the floor of 1 ms keeps the loop from spinning on empty
    // waits.
    auto waited = receiver->wait_for(std::max(window, std::chrono::milliseconds(1)), stop);
    // No elapsed markers are written on this path, nor when stopped or when the consumer is gone.
    if (waited.closed) return;
    if (!waited.signal) {
      if (stop.stop_requested()) return;
      // Each quiet window sends one progress event, which is also how a vanished consumer is
      // noticed.
      if (events) {
        auto sent = events->send(llm::StreamEvent::PhaseChange{std::string(kWaitingApprovalPhase),
                                                               fmt::format("waiting for operator approval (up to {}s)",
                                                                           wait_secs)},
                                 stop);
        // Only a closed stream ends the wait; any other send error is ignored and the loop goes
        // on.
        if (!sent && sent.error() == core::SendError::Closed) return;
      }
      continue;
    }
    if (const auto* r = resolution_of(*waited.signal);
        r && !session_mentions_tool_use_id(session.messages, working, r->tool_use_id)) {
      core::log::event(Level::Debug, texts_of(Stage::InLoopWait).not_owned);
      continue;
    }
    auto text = signal_text(*waited.signal, session, working, Stage::InLoopWait);
    // The block may still have been patched, so the check at the top of the loop decides whether
    // to go on.
    if (!text) continue;
    // A user message or task completion is added here too, but it settles no approval, so the wait
    // continues while results are pending.
    push_both(session, working, Message::user(std::move(*text)));
    core::log::event(Level::Info, "In-loop approval resolution applied — continuing the live turn",
                     {{"radur", radur_name}});
  }
}

}  // namespace corvexa::runtime::turn
