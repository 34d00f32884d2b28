#pragma once

// What a client needs to talk to an agent: a message, run as one turn of
// that agent, waited for or streamed. One options record says everything
// else about the call (session, sender, thinking, incognito, the API user,
// content blocks, a side question), so a new choice is a field, not another
// method. KernelMessaging (kernel/api/kernel_messaging.h) is the
// implementation over the kernel; tests use testing::FakeMessagingPort
// (tests/support/fake_messaging_port.h).
//
// Threading: both calls may be made from any number of threads at once; the
// port keeps no state of its own. Neither may run on an io_context thread:
// route handlers call them from the worker pool.

#include <expected>
#include <string>

#include "kernel/kernel_error.h"
#include "kernel/send/send_types.h"
#include "types/identity/ids.h"

namespace corvexa::kernel {

using StreamingResult = std::expected<StreamingTurn, KernelError>;

class MessagingPort {
 public:
  virtual ~MessagingPort() = default;

  // Blocking: runs one turn of `radur` on the calling thread and answers when
  // it has ended (or, with `options.ephemeral`, one side question on a
  // session that is never stored). RadurNotFound when the agent is not
  // registered; TurnStatus::RadurSuspended, without a model call, when it is
  // suspended; a refusal when the caller's chain holds the agent or session.
  virtual SendResult send(const types::RadurId& radur, std::string message, const SendOptions& options) = 0;

  // Non-blocking for the turn: plans it, starts it on a kernel thread and
  // answers at once with its events and the future of its result (it may
  // wait briefly for a configuration reload being applied). A newer streamed
  // message for the same agent and session aborts the turn still running
  // there. The errors of send, found before the turn starts; InvalidInput
  // for `options.ephemeral`, which only the blocking send answers.
  virtual StreamingResult send_streaming(const types::RadurId& radur, std::string message,
                                         const SendOptions& options) = 0;
};

}  // namespace corvexa::kernel
