#include "kernel/send/turn_metadata.h"

#include "types/config/kernel_config.h"

#include "core/serde/serde.h"

#include "core/log.h"
#include "core/text.h"
#include "runtime/turn/prompt_setup.h"

namespace corvexa::kernel {

void apply_sender_metadata(std::unordered_map<std::string, Json>& metadata,
                           const std::optional<SenderContext>& sender) {
  types::strip_reserved_sender_metadata(metadata);
  if (!sender) return;
  auto put = [&metadata](const char* key, const std::optional<std::string>& value) {
    if (value && !value->empty()) metadata[key] = *value;
  };
  put("sender_user_id", sender->user_id);
  put("sender_channel", sender->channel);
  put("sender_chat_id", sender->chat_id);
  put("sender_account_id", sender->account_id);
  const auto chat = sender->chat_id && !sender->chat_id->empty() ? std::optional<std::string_view>(*sender->chat_id)
                                                                 : std::nullopt;
  put("sender_chat_scope", types::compose_sender_scope(sender->channel, chat));
  put("sender_display_name", sender->display_name);
  if (sender->is_group) metadata["is_group"] = true;
}

void apply_privacy_metadata(std::unordered_map<std::string, Json>& metadata, const types::PrivacyConfig& privacy) {
  metadata["privacy"] = serde::to_json_value(privacy);
}

void apply_prompt_cache_metadata(std::unordered_map<std::string, Json>& metadata, const types::KernelConfig& config) {
  metadata["prompt_caching"] = config.prompt_caching;
  metadata["prompt_cache_strategy"] = config.prompt_cache.strategy.to_string();
  metadata["prompt_cache_ttl_hint_secs"] = config.prompt_cache.cache_ttl_hint_secs;
}

void apply_thinking_override(std::optional<types::ThinkingConfig>& thinking,
                             const std::optional<ThinkingOverride>& override_) {
  if (!override_) return;
  auto with_defaults = [&thinking] {
    if (!thinking) thinking = types::ThinkingConfig{kOverrideThinkingBudgetTokens, false, std::nullopt};
  };
  switch (override_->kind) {
    case ThinkingOverride::Kind::ForcedOff:
      thinking.reset();
      return;
    case ThinkingOverride::Kind::ForcedOn:
      with_defaults();
      if (thinking->reasoning_mode == types::ReasoningMode::None) thinking->reasoning_mode.reset();
      return;
    case ThinkingOverride::Kind::Mode:
      with_defaults();
      thinking->reasoning_mode = override_->mode;
      return;
  }
}

std::string resolve_scope_channel(std::string_view channel, bool canonical) {
  if (canonical || !runtime::is_reserved_system_channel(channel)) return std::string(channel);
  std::string renamed = "ext-" + core::ascii_lower(core::trim_white_space(channel));
  core::log::event(core::log::Level::Warn,
                   "channel name collides with reserved kernel system channel; renaming to keep session history "
                   "disjoint (audit: cron-channel-name-not-reserved)",
                   {{"requested", std::string(channel)}, {"renamed_to", renamed}});
  return renamed;
}

std::optional<types::SessionId> channel_session_id(const types::RadurId& radur,
                                                   const std::optional<SenderContext>& sender) {
  if (!sender || sender->channel.empty() || sender->keep_radur_session) return std::nullopt;
  const auto chat = sender->chat_id ? std::optional<std::string_view>(*sender->chat_id) : std::nullopt;
  return types::SessionId::for_sender_scope(radur, resolve_scope_channel(sender->channel, sender->canonical_channel),
                                            chat);
}

}  // namespace corvexa::kernel
