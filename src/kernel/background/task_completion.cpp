/*
 * Turns the end of an asynchronous task into one line of text and gets it to the agent that owns
 * the task. The text is first offered to the injection channel of the owner's session; if no turn
 * takes it, a new turn is started on a kernel thread with the text as its message. That thread
 * waits for a trigger lane slot and then for the agent's own slot before it sends, so a wake turn
 * obeys both limits. Process tasks are recognised by the key built here, which the formatter
 * parses again to show the pid.
 */
#include "kernel/background/task_completion.h"

#include <charconv>
#include <utility>

#include "core/json.h"
#include "core/log.h"
#include "core/text_cut.h"
#include "kernel/corvexa_kernel.h"
#include "runtime/handle/process_tasks.h"

namespace corvexa::kernel::background {

namespace {

namespace log = core::log;
using log::Level;

std::string quoted_prefix(std::string_view text) {
  return std::string(core::prefix_bytes(text, kCompletionQuoteBytes));
}

// What a process task's key begins with; a delegation's key is hex digits.
constexpr std::string_view kProcessKeyPrefix = "process:";

// Cancelled and failed are tested first; whatever is left is reported as completed, so a new
// status kind would need its own branch here.
std::string status_text(const runtime::handle::AsyncTaskStatus& status) {
  if (runtime::handle::is_cancelled(status)) return "cancelled";
  if (status.kind == runtime::handle::AsyncTaskStatus::Kind::Failed) return "failed: " + quoted_prefix(status.error);
  const Json& result = status.result;
  const std::string compact = result.dump();
  if (result.is_object()) {
    const auto handle = result.find("artifact_handle");
    // A handle that is not a string counts as no handle, and the result is then quoted in full.
    if (handle != result.end() && handle->is_string()) {
      return "completed (full result spilled). Preview: " + quoted_prefix(compact) + "\nUse read_artifact(\"" +
             handle->get<std::string>() + "\") to read the complete response.";
    }
  }
  // Only spilled results and errors are cut to the quote limit; a result without a handle goes
  // into the agent's input whole.
  return "completed. Output: " + compact;
}

// The fields every line of this file carries.
struct Names {
  // Owned strings, because the wake thread logs with its own copy after the delivering call has
  // returned.
  std::string task_id;
  std::string radur_id;
  std::string session_id;
};

// The idle path: a turn of the owner in the owner's session, on a turn
// thread of the kernel's. False (logged) when no turn can start.
bool spawn_wake_idle_turn(CorvexaKernel& kernel, const AsyncTaskCompletion& completion, std::string text,
                          const Names& names) {
  // The strong pointer proves the kernel is still owned and is the source of the weak one handed
  // to the thread. True from this function means only that a thread was started: a turn that later
  // fails, or gets no permit, is just logged.
  const auto self = kernel.weak_from_this().lock();
  if (!self || kernel.is_shutting_down()) {
    log::event(Level::Warn, "Async task wake-idle: kernel self-handle not yet initialised; dropping completion",
               {{"radur_id", names.radur_id}, {"session_id", names.session_id}});
    return false;
  }
  // The lane's handle is taken now: a resize after this point applies to
  // later wake turns.
  kernel.start_turn_thread([weak = std::weak_ptr<CorvexaKernel>(self), radur = completion.owner.radur,
                            session = completion.owner.session, chat_id = completion.owner.chat_id,
                            lane = kernel.command_queue().semaphore_for_lane(runtime::tools::process::Lane::Trigger),
                            invocations = kernel.radur_concurrency_for(completion.owner.radur),
                            text = std::move(text), names] {
    // Locked once the thread runs and then held to the end of the turn, since everything below
    // uses the kernel.
    const auto kernel = weak.lock();
    if (!kernel) return;
    // The trigger lane first, then the agent's own cap; both are held for
    // the whole turn and given back in the reverse order.
    auto lane_permit =
        runtime::tools::process::acquire_lane_permit(runtime::tools::process::Lane::Trigger, *lane,
                                                     kernel->shutdown_token());
    // The wait takes the shutdown token, so a thread queued for a slot ends at shutdown instead of
    // blocking it.
    if (!lane_permit) {
      log::event(Level::Debug, "Async task wake-idle: Lane::Trigger semaphore closed (shutdown)",
                 {{"radur_id", names.radur_id}, {"session_id", names.session_id}});
      return;
    }
    // Waiting here already occupies a trigger slot. Both permits are locals, so each early return
    // below releases them, and they must stay declared in this order to be released in reverse.
    auto radur_permit = invocations->acquire(kernel->shutdown_token());
    if (!radur_permit) {
      log::event(Level::Debug, "Async task wake-idle: per-agent semaphore closed (shutdown)",
                 {{"radur_id", names.radur_id}, {"session_id", names.session_id}});
      return;
    }
    const bool has_chat_id = chat_id.has_value();
    SendOptions options;
    options.session_id = session;
    // The turn carries the agent's home channel, aimed at the task's chat.
    options.sender = kernel->resolve_radur_home_channel(radur);
    // The chat id only redirects an existing home channel; an agent without one runs the turn with
    // no sender, even if the task recorded a chat.
    if (options.sender && chat_id) options.sender->chat_id = *chat_id;
    const SendResult sent = kernel->send_message_full(radur, text, options);
    if (!sent) {
      log::event(Level::Warn, "Async task wake-idle turn failed: " + sent.error().display(),
                 {{"radur_id", names.radur_id}, {"session_id", names.session_id}});
      return;
    }
    log::event(Level::Warn, "Async task wake-idle turn completed",
               {{"radur_id", names.radur_id},
                {"session_id", names.session_id},
                {"has_chat_id", has_chat_id},
                {"response_len", sent->result.response.size()}});
  });
  return true;
}

}  // namespace

AsyncTaskKind process_task_kind(std::uint32_t pid, std::string_view process_id) {
  AsyncTaskKind kind;
  // Pid 4312 with manager id "p1" gives "process:4312:p1". process_task_pid() depends on this
  // layout, so the two must change together.
  kind.key = std::string(kProcessKeyPrefix) + std::to_string(pid) + ":" + std::string(process_id);
  return kind;
}

// Reads the digits between the prefix and the next colon: "process:4312:p1" gives 4312. The
// manager id is not examined, so it may contain colons itself.
std::optional<std::uint32_t> process_task_pid(const AsyncTaskKind& kind) {
  if (kind.workflow_run || !kind.key.starts_with(kProcessKeyPrefix)) return std::nullopt;
  const char* first = kind.key.data() + kProcessKeyPrefix.size();
  const char* last = kind.key.data() + kind.key.size();
  std::uint32_t pid = 0;
  const auto [end, error] = std::from_chars(first, last, pid);
  // Rejects a key with no digits, a number beyond 32 bits such as "process:4294967296:p1", and a
  // key that stops after the digits, such as "process:4312".
  if (error != std::errc() || end == first || end == last || *end != ':') return std::nullopt;
  return pid;
}

std::string format_task_completion_text(const AsyncTaskCompletion& completion) {
  std::string kind;
  if (completion.kind.workflow_run) {
    kind = "workflow (run " + completion.kind.workflow_run->to_string() + ")";
  } else if (const auto pid = process_task_pid(completion.kind)) {
    kind = "process (pid " + std::to_string(*pid) + ")";
  } else {
    // Delegation is the fallback, so a process key that does not parse would also be described as
    // a delegation to the kind's target.
    kind = "delegation to agent " + completion.kind.target.to_string();
  }
  return "[System] [ASYNC_RESULT] task " + completion.task_id + " (" + kind + ") " + status_text(completion.status);
}

bool deliver_task_completion(CorvexaKernel& kernel, const AsyncTaskCompletion& completion) {
  const Names names{completion.task_id, completion.owner.radur.to_string(), completion.owner.session.to_string()};
  std::string text = format_task_completion_text(completion);
  // The signal gets its own copy of the text, because the original is still needed for the wake
  // turn when the channel does not take it.
  const auto delivery = kernel.injection_channels().offer(
      completion.owner.radur, completion.owner.session,
      runtime::turn::RadurLoopSignal{runtime::turn::RadurLoopSignal::TaskCompletion{text}});
  switch (delivery) {
    case sessions::SignalDelivery::Delivered:
      log::event(Level::Info, "Async task completion injected (mid-turn path)",
                 {{"task_id", names.task_id}, {"radur_id", names.radur_id}, {"session_id", names.session_id}});
      return true;
    // A full channel means a turn is running, but the completion is not lost: it leaves the switch
    // and takes the same path as NoTurn.
    case sessions::SignalDelivery::Full:
      log::event(Level::Warn, "TaskCompleted mid-turn channel full — falling back to wake-idle",
                 {{"task_id", names.task_id},
                  {"radur_id", names.radur_id},
                  {"session_id", names.session_id},
                  {"reason", "TaskCompleted injection channel for (RadurId(" + names.radur_id + "), SessionId(" +
                                 names.session_id + ")) is full"}});
      break;
    case sessions::SignalDelivery::NoTurn:
      log::event(Level::Debug, "TaskCompleted: no live injection receiver — caller will fall back to wake-idle",
                 {{"radur_id", names.radur_id}, {"session_id", names.session_id}});
      break;
  }
  // Reached only when nothing was injected, which keeps delivery to a single path. This is the
  // last use of the text, so it is moved.
  const bool spawned = spawn_wake_idle_turn(kernel, completion, std::move(text), names);
  log::event(Level::Info, "Async task completion delivered (idle path)",
             {{"task_id", names.task_id},
              {"radur_id", names.radur_id},
              {"session_id", names.session_id},
              {"mid_turn", false},
              {"wake_idle_spawned", spawned}});
  // False means that no thread could be started; the completion is not queued again here.
  return spawned;
}

}  // namespace corvexa::kernel::background
