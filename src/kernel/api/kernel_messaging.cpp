/*
 * Chooses the kernel's send path for a message by its ephemeral flag, which only the blocking send
 * can serve.
 */
#include "kernel/api/kernel_messaging.h"

#include "kernel/corvexa_kernel.h"

namespace corvexa::kernel {

// The text of the refusal of a streamed side question.
inline constexpr std::string_view kEphemeralNotStreamed = "An ephemeral message is answered by the blocking send only";

SendResult KernelMessaging::send(const types::RadurId& radur, std::string message, const SendOptions& options) {
  // Only the sender and the caller user go along here; the other options do not reach the
  // ephemeral path.
  if (options.ephemeral) {
    return kernel_->send_message_ephemeral(radur, std::move(message), options.sender, options.caller_user);
  }
  return kernel_->send_message_full(radur, std::move(message), options);
}

StreamingResult KernelMessaging::send_streaming(const types::RadurId& radur, std::string message,
                                                const SendOptions& options) {
  // Refused before the kernel is called, so no turn starts.
  if (options.ephemeral) {
    return std::unexpected(KernelError(types::CorvexaError::invalid_input(std::string(kEphemeralNotStreamed))));
  }
  return kernel_->send_message_streaming(radur, std::move(message), options);
}

}  // namespace corvexa::kernel
