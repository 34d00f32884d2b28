#pragma once

// Input that reaches a running turn through its injection channel: a message
// the user typed meanwhile, the decision on a tool call that waited for human
// approval, or the completion of a background task. The turn looks at the
// channel between tool calls (a signal interrupts the rest of the batch), when
// the model has just answered (a signal keeps the loop going), and after a
// batch that left calls waiting for approval (the turn waits in place, for a
// bounded time). Decisions patch the waiting results in the history; terminal
// markers in the session make a decision that comes too late recognisable.
//
// Threading: a TurnSignalReceiver is shared by the turn and whoever holds it
// for the agent and session; its lock decides who reads. The turn's checks
// only try the lock; the in-loop wait takes it for windows of at most
// kApprovalWaitWindow. The handlers have exclusive use of the session and the
// working list for the length of a call.

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/sync.h"
#include "llm/llm_driver.h"
#include "memory/session/session.h"
#include "runtime/tools/text_calls/staged_tool_use_turn.h"
#include "types/message/message.h"
#include "types/tool/tool_execution_status.h"

namespace corvexa::runtime::turn {

// Signals queued per agent and session at most.
inline constexpr std::size_t kTurnSignalCapacity = 8;
// Bytes of a decided call's result quoted to the model.
inline constexpr std::size_t kResolutionContentBytes = 300;
// The longest the in-loop wait holds the receiver at once.
inline constexpr std::chrono::milliseconds kApprovalWaitWindow{15'000};
// The in-loop wait when the turn's options give none.
inline constexpr std::chrono::seconds kDefaultApprovalWait{300};
// The longest in-loop wait a turn accepts from its options.
inline constexpr std::chrono::seconds kMaxApprovalWait{86'400};
inline constexpr std::string_view kWaitingApprovalPhase = "waiting_approval";

struct RadurLoopSignal {
  struct UserMessage {
    std::string text;
  };
  // The decision on a deferred call; `decision` is "approved", "denied",
  // "timed_out", "modify_and_retry" or "skipped".
  struct ApprovalResolution {
    std::string tool_use_id;
    std::string tool_name;
    std::string decision;
    std::string content;
    bool is_error = false;
    types::ToolExecutionStatus status = types::ToolExecutionStatus::Completed;
  };
  // A finished background task, as the text the turn adds for it.
  struct TaskCompletion {
    std::string text;
  };

  std::variant<UserMessage, ApprovalResolution, TaskCompletion> value;
};

using TurnSignalSender = core::ChannelSender<RadurLoopSignal>;

// The reading end of one injection channel behind its lock.
class TurnSignalReceiver {
 public:
  explicit TurnSignalReceiver(core::ChannelReceiver<RadurLoopSignal> receiver) : receiver_(std::move(receiver)) {}

  // A signal taken without waiting: nothing when the lock is held elsewhere
  // or the queue is empty. The lock stays held while `lock` lives.
  struct Taken {
    std::unique_lock<std::timed_mutex> lock;
    std::optional<RadurLoopSignal> signal;
  };
  Taken try_take();

  // Waits up to `window` (for the lock, then for a signal) and releases the
  // lock. `closed` is set when no signal can come any more.
  struct Waited {
    std::optional<RadurLoopSignal> signal;
    bool closed = false;
  };
  Waited wait_for(std::chrono::milliseconds window, const std::stop_token& stop);

  // Holds the lock, keeping the turn's checks away while it lives.
  std::unique_lock<std::timed_mutex> hold() { return std::unique_lock(mutex_); }

 private:
  std::timed_mutex mutex_;
  core::ChannelReceiver<RadurLoopSignal> receiver_;
};

// A channel of kTurnSignalCapacity signals.
std::pair<TurnSignalSender, std::unique_ptr<TurnSignalReceiver>> make_turn_signal_channel();

// Whether a signal stopped the tool batch, and the counts of the commit the
// handler made (zeros when it made none).
struct MidTurnOutcome {
  bool interrupted = false;
  tools::text_calls::ToolBatchOutcome outcome;
};

// "[System] Tool '<name>' approval resolved (<decision>). Result: <content>",
// the content cut to kResolutionContentBytes at a character boundary.
std::string resolution_text(const RadurLoopSignal::ApprovalResolution& resolution);
std::string approval_wait_elapsed_marker(std::string_view tool_name);
std::string approval_timed_out_marker(std::string_view tool_name);

// A tool-result block for `tool_use_id` with status waiting_approval.
bool block_is_waiting_for(const types::ContentBlock& block, std::string_view tool_use_id);

// Gives the waiting result of `tool_use_id` its decision, in the newest
// session message that has it (advancing the session's generation) and in
// the newest working message that has it. True when either was patched.
bool apply_approval_resolution_signal(memory::Session& session, std::vector<types::Message>& working,
                                      std::string_view tool_use_id, const std::string& content, bool is_error,
                                      types::ToolExecutionStatus status);

// A session message whose whole text is one of the two terminal markers for
// `tool_name`.
bool session_already_marked_approval_terminal(std::span<const types::Message> session_messages,
                                              std::string_view tool_name);
bool history_has_waiting_approval(std::span<const types::Message> session_messages,
                                  std::span<const types::Message> working);
// A tool-use block with that id or a tool-result block answering it.
bool session_mentions_tool_use_id(std::span<const types::Message> session_messages,
                                  std::span<const types::Message> working, std::string_view tool_use_id);
bool session_owns_pending_approval(std::span<const tools::text_calls::StagedResult> staged, std::span<const types::Message> session_messages,
                                   std::span<const types::Message> working, std::string_view tool_use_id);

// Between two tool calls (or groups): a signal for this turn commits the
// staged turn with the calls that never ran marked interrupted, then adds the
// signal's text as a user message. A decision on another session's call is
// dropped and the batch goes on. Never waits for the lock.
MidTurnOutcome handle_mid_turn_signal(TurnSignalReceiver* receiver, std::string_view radur_name,
                                      memory::Session& session, std::vector<types::Message>& working,
                                      tools::text_calls::StagedToolUseTurn& staged);

// When the model has answered: a signal for this turn adds the answer (when
// not blank) and then the signal's text, and answers true: the loop must call
// the model again. Never waits for the lock.
bool handle_end_turn_signal(TurnSignalReceiver* receiver, std::string_view radur_name, memory::Session& session,
                            std::vector<types::Message>& working, std::string_view final_text);

// After a committed batch that left results waiting for approval: waits up
// to `wait` for decisions, in windows of at most `max_window`, applying each
// signal as it comes. Gives up at the deadline (leaving one elapsed marker
// per waiting tool in the session), when the channel closes, when `stop`
// fires, or when `events` (the streaming turn's consumer) is gone.
void wait_for_approval_resolutions(std::chrono::milliseconds wait, std::string_view radur_name,
                                   memory::Session& session, std::vector<types::Message>& working,
                                   TurnSignalReceiver* receiver, llm::StreamSender* events, const std::stop_token& stop,
                                   std::chrono::milliseconds max_window = kApprovalWaitWindow);

}  // namespace corvexa::runtime::turn
