#pragma once

// One text frame of the chat socket, from the incoming JSON to the closing
// frame: "ping" is answered, "command" runs a slash command, "message" runs
// one agent turn through the kernel's streamed send with a stream forwarder
// beside it. Called by the connection loop on a thread of its own; it only
// waits (the kernel runs the turn).

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "api/auth/api_user.h"
#include "api/chat/chat_kernel.h"
#include "api/chat/chat_sender.h"
#include "api/middleware/client_ip.h"
#include "kernel/api/kernel_api.h"

namespace corvexa::api::chat {

// What admission learned about the connection.
struct ConnectionContext {
  std::optional<AuthenticatedApiUser> user;
  IpAddress client_ip;
  std::optional<types::SessionId> pinned_session;
};

using VerboseCell = std::shared_ptr<std::atomic<std::uint8_t>>;

// Handles one frame; true as soon as a send failed (the connection must
// end), false otherwise, also after refusals and error frames.
bool handle_text_message(const std::shared_ptr<ChatKernel>& kernel, const types::RadurId& radur, std::string_view text,
                         const SharedSender& sender, const VerboseCell& verbose, const ConnectionContext& context);

// The "content" of a JSON object held in the text when there is one, else
// the text; cleaned with sanitize_text.
std::string sanitize_user_input(std::string_view text);

// The cleaned text of a frame that only carries a message for the agent
// (type "message", or not JSON; non-empty content; no attachments or
// mentions), which a running turn can take between its steps; none for any
// other frame.
std::optional<std::string> plain_message_text(std::string_view frame);

// The HTTP status a provider failure's text names ("API error (429)",
// "status: 503" ...), when it names one.
std::optional<std::uint16_t> provider_status_in(std::string_view text);

// (message, code) of a failed turn for the client.
std::pair<std::string, std::string> classify_streaming_error(std::string_view display);

// "low", "medium", "high" or "critical" from the turn's input tokens per
// iteration against a 200,000-token window.
std::string_view context_pressure(std::uint64_t input_tokens, std::uint32_t iterations);

// (sender id, display name) of a web-UI message: the caller when it is a
// registered user, else the client address and "Web UI".
std::pair<std::string, std::string> webui_sender_identity(const types::KernelConfig& config,
                                                          const std::optional<AuthenticatedApiUser>& caller,
                                                          const IpAddress& client_ip);

}  // namespace corvexa::api::chat
