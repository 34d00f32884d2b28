#pragma once

// What a send's options change in a turn: the sender and the daemon's
// settings it is given, the thinking override applied to the working copy
// of the manifest, and the session a channel conversation runs in. Pure
// functions; the stored manifest is never touched.

#include <optional>
#include <string>
#include <string_view>

#include "kernel/send/send_types.h"
#include "runtime/turn/radur_loop.h"
#include "types/identity/ids.h"
#include "types/model/thinking.h"

namespace corvexa::types {
struct KernelConfig;
}

namespace corvexa::kernel {

// Budget of the thinking settings a turn gets when an override turns
// thinking on for a manifest that has none.
inline constexpr std::uint32_t kOverrideThinkingBudgetTokens = 10000;

// The sender as the turn sees it: the texts of `sender` that are present
// and not empty, the chat scope of its channel and chat, and its group flag;
// empty without a sender.
runtime::turn::TurnSender turn_sender_of(const std::optional<SenderContext>& sender);

// What the daemon decides for every turn it sets up, given to the turn as
// fields: the sender (turn_sender_of), the configuration's `[privacy]`
// section (the loop builds the turn's PII filter from it), and its prompt
// caching switch and `[prompt_cache]` section. The reserved sender keys are
// removed from the manifest copy's metadata whatever their values, so that
// neither an agent's author nor a caller can pass a sender off through it.
void apply_daemon_turn_settings(runtime::turn::TurnInputs& inputs, types::RadurManifest& manifest,
                                const types::KernelConfig& config, const std::optional<SenderContext>& sender);

// Thinking forced off removes the settings; forced on gives a manifest
// without settings the default ones and drops a reasoning mode of "none";
// a reasoning mode gives the default settings when there are none and sets
// the mode. No override changes nothing.
void apply_thinking_override(std::optional<types::ThinkingConfig>& thinking,
                             const std::optional<ThinkingOverride>& override_);

// A channel name as a session is derived from it: unchanged when it is
// canonical or not one of the kernel's own channels ("cron", "autonomous",
// "webui", compared trimmed and ASCII-lower-cased); else "ext-" and the
// trimmed, lower-cased name, so an outside channel of that name never shares
// the kernel's sessions (the rename is logged).
std::string resolve_scope_channel(std::string_view channel, bool canonical);

// The session of a sender's conversation: none without a sender, with an
// empty channel, or when the sender keeps the agent's own session; else the
// agent's session for the (scope channel, chat) pair.
std::optional<types::SessionId> channel_session_id(const types::RadurId& radur,
                                                   const std::optional<SenderContext>& sender);

}  // namespace corvexa::kernel
