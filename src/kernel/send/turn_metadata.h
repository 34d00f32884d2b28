#pragma once

// What a send's options change in the turn's working copy of the manifest:
// the sender recorded in its metadata, the thinking override applied to its
// thinking settings, and the session a channel conversation runs in. Pure
// functions; the stored manifest is never touched.

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/json.h"
#include "kernel/send/send_types.h"
#include "types/config/privacy.h"
#include "types/identity/ids.h"
#include "types/model/thinking.h"

namespace corvexa::types {
struct KernelConfig;
}

namespace corvexa::kernel {

// Budget of the thinking settings a turn gets when an override turns
// thinking on for a manifest that has none.
inline constexpr std::uint32_t kOverrideThinkingBudgetTokens = 10000;

// Removes the reserved sender keys whatever their values (so neither an
// agent's author nor a caller can forge the sender), then, with a sender,
// writes "sender_user_id", "sender_channel", "sender_chat_id",
// "sender_account_id", "sender_chat_scope", "sender_display_name", each only
// when its value is present and not empty, and "is_group" true when the
// sender's group flag is set.
void apply_sender_metadata(std::unordered_map<std::string, Json>& metadata, const std::optional<SenderContext>& sender);

// Writes the configuration's `[privacy]` section, in its JSON form, under
// "privacy" (replacing any entry of that name): the agent loop builds the
// turn's PII filter from it.
void apply_privacy_metadata(std::unordered_map<std::string, Json>& metadata, const types::PrivacyConfig& privacy);

// Writes the configuration's prompt caching switch and its `[prompt_cache]`
// strategy (as text) and lifetime hint, which the loop reads per request.
void apply_prompt_cache_metadata(std::unordered_map<std::string, Json>& metadata, const types::KernelConfig& config);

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
