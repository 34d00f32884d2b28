#pragma once

// What the proactive push route needs of the kernel: one text sent to a
// recipient of a chat channel, outside any turn, through the kernel's channel
// sender (the running adapters). Tests use a booted kernel, whose sender
// without adapters refuses every channel.
//
// Threading: may be called from several threads at once; blocking (the
// adapter's send), so call it from a handler-pool thread.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace corvexa::kernel {

class ChannelPushPort {
 public:
  virtual ~ChannelPushPort() = default;

  // Blocking. Sends `message` to `recipient` on the adapter of `channel`,
  // inside `thread_id` when given. Answers the confirmation "Message sent to
  // <recipient> via <channel>", or the failure's text (no adapter for the
  // channel, the adapter's send error).
  virtual std::expected<std::string, std::string> send_channel_message(std::string_view channel,
                                                                       std::string_view recipient,
                                                                       std::string_view message,
                                                                       const std::optional<std::string>& thread_id) = 0;
};

}  // namespace corvexa::kernel
