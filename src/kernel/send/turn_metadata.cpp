/*
 * Translates a send's sender, the configuration and the thinking override into the inputs and
 * manifest copy of one turn, and derives the session of a channel conversation. The functions keep
 * no state between calls and change only what they are handed by reference. Session derivation
 * stands apart from the rest: plan_turn needs it before the locks are taken.
 */
#include "kernel/send/turn_metadata.h"

#include "types/config/kernel_config.h"

#include "core/log.h"
#include "core/text.h"
#include "runtime/turn/prompt_setup.h"

namespace corvexa::kernel {

runtime::turn::TurnSender turn_sender_of(const std::optional<SenderContext>& sender) {
  runtime::turn::TurnSender out;
  if (!sender) return out;
  // Turns an empty text into an absent one, so that readers of the turn's sender need to test just
  // for presence.
  const auto given = [](const std::optional<std::string>& value) {
    return value && !value->empty() ? value : std::nullopt;
  };
  out.user_id = given(sender->user_id);
  out.channel = given(sender->channel);
  out.chat_id = given(sender->chat_id);
  out.account_id = given(sender->account_id);
  // Built from the filtered out.chat_id, so an empty chat id counts as no chat in the scope too.
  out.chat_scope = given(types::compose_sender_scope(
      sender->channel, out.chat_id ? std::optional<std::string_view>(*out.chat_id) : std::nullopt));
  out.display_name = given(sender->display_name);
  out.is_group = sender->is_group;
  return out;
}

void apply_daemon_turn_settings(runtime::turn::TurnInputs& inputs, types::RadurManifest& manifest,
                                const types::KernelConfig& config, const std::optional<SenderContext>& sender) {
  types::strip_reserved_sender_metadata(manifest.metadata);
  inputs.sender = turn_sender_of(sender);
  inputs.privacy = config.privacy;
  inputs.prompt_cache = runtime::turn::TurnPromptCache{config.prompt_caching, config.prompt_cache};
}

void apply_thinking_override(std::optional<types::ThinkingConfig>& thinking,
                             const std::optional<ThinkingOverride>& override_) {
  if (!override_) return;
  // Existing settings are kept: a manifest with a budget of 4000 stays at 4000, and one without
  // settings gets 10000.
  auto with_defaults = [&thinking] {
    if (!thinking) thinking = types::ThinkingConfig{kOverrideThinkingBudgetTokens, false, std::nullopt};
  };
  switch (override_->kind) {
    case ThinkingOverride::Kind::ForcedOff:
      thinking.reset();
      return;
    case ThinkingOverride::Kind::ForcedOn:
      with_defaults();
      // A mode of None would contradict the forced-on override, so it is cleared; other modes stay
      // as the manifest set them.
      if (thinking->reasoning_mode == types::ReasoningMode::None) thinking->reasoning_mode.reset();
      return;
    case ThinkingOverride::Kind::Mode:
      with_defaults();
      thinking->reasoning_mode = override_->mode;
      return;
  }
}

std::string resolve_scope_channel(std::string_view channel, bool canonical) {
  // A non-canonical " Cron " becomes "ext-cron", while a canonical "cron" passes through and keeps
  // the kernel's own session scope.
  if (canonical || !runtime::turn::is_reserved_system_channel(channel)) return std::string(channel);
  std::string renamed = "ext-" + core::ascii_lower(core::trim_white_space(channel));
  core::log::event(core::log::Level::Warn,
                   "channel name collides with reserved kernel system channel; renaming to keep session history "
                   "disjoint (audit: cron-channel-name-not-reserved)",
                   {{"requested", std::string(channel)}, {"renamed_to", renamed}});
  return renamed;
}

std::optional<types::SessionId> channel_session_id(const types::RadurId& radur,
                                                   const std::optional<SenderContext>& sender) {
  // Answering none lets plan_turn go on to its next choices: a fresh session in New mode,
  // otherwise the agent's own.
  if (!sender || sender->channel.empty() || sender->keep_radur_session) return std::nullopt;
  const auto chat = sender->chat_id ? std::optional<std::string_view>(*sender->chat_id) : std::nullopt;
  return types::SessionId::for_sender_scope(radur, resolve_scope_channel(sender->channel, sender->canonical_channel),
                                            chat);
}

}  // namespace corvexa::kernel
