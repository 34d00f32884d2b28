#pragma once

// The slash commands of the chat socket ("command" frames): each runs
// against the kernel and answers exactly one frame; "compact" also starts a
// detached task that sends one more frame when the compaction ends. A
// command that changes state needs the role its HTTP twin needs.

#include <optional>
#include <string_view>

#include "api/chat/chat_turn.h"
#include "core/json.h"

namespace corvexa::api::chat {

Json handle_command(const std::shared_ptr<ChatKernel>& kernel, const SharedSender& sender,
                    const types::RadurId& radur, std::string_view command, std::string_view args,
                    const VerboseCell& verbose, const std::optional<AuthenticatedApiUser>& caller);

}  // namespace corvexa::api::chat
