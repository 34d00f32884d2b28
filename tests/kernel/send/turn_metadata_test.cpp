#include "kernel/send/turn_metadata.h"

#include "types/config/kernel_config.h"

#include <gtest/gtest.h>

namespace corvexa::kernel {
namespace {

using types::ReasoningMode;
using types::ThinkingConfig;

TEST(TurnSender, TheTurnSeesOnlyTheRealSenderAndReservedKeysAreRemoved) {
  types::RadurManifest manifest;
  manifest.metadata = {{"sender_user_id", "forged"}, {"sender_channel", "webui"}, {"keep", 1}};
  types::KernelConfig config;
  config.prompt_caching = false;
  config.privacy.redact_patterns = {"EMP-[0-9]+"};
  runtime::turn::TurnInputs without;
  apply_daemon_turn_settings(without, manifest, config, std::nullopt);
  EXPECT_EQ(manifest.metadata, (std::unordered_map<std::string, Json>{{"keep", 1}}));
  EXPECT_EQ(without.sender, runtime::turn::TurnSender{});
  EXPECT_EQ(without.privacy, config.privacy);
  ASSERT_TRUE(without.prompt_cache);
  EXPECT_FALSE(without.prompt_cache->enabled);
  EXPECT_EQ(without.prompt_cache->config, config.prompt_cache);

  SenderContext sender;
  sender.channel = "telegram";
  sender.user_id = "u-7";
  sender.chat_id = "";  // empty: neither the chat id nor a chat scope of it
  sender.account_id = "acc";
  sender.display_name = "Alice";
  sender.is_group = true;
  runtime::turn::TurnSender expected;
  expected.user_id = "u-7";
  expected.channel = "telegram";
  expected.account_id = "acc";
  expected.chat_scope = "telegram";
  expected.display_name = "Alice";
  expected.is_group = true;
  EXPECT_EQ(turn_sender_of(sender), expected);

  sender.chat_id = "42";
  sender.is_group = false;
  const runtime::turn::TurnSender chat = turn_sender_of(sender);
  EXPECT_EQ(chat.chat_id, "42");
  EXPECT_EQ(chat.chat_scope, "telegram:42");
  EXPECT_FALSE(chat.is_group);
  // A message on no channel names no channel and no scope.
  sender.channel = "";
  EXPECT_EQ(turn_sender_of(sender).channel, std::nullopt);
  EXPECT_EQ(turn_sender_of(sender).chat_scope, std::nullopt);
}

TEST(ThinkingOverrideTable, EachOverrideShapesTheManifestsThinking) {
  const ThinkingConfig defaults{kOverrideThinkingBudgetTokens, false, std::nullopt};
  const ThinkingConfig with_none{2048, true, ReasoningMode::None};
  const ThinkingOverride on{ThinkingOverride::Kind::ForcedOn, ReasoningMode::None};
  const ThinkingOverride off{ThinkingOverride::Kind::ForcedOff, ReasoningMode::None};
  const ThinkingOverride high{ThinkingOverride::Kind::Mode, ReasoningMode::High};
  struct Case {
    std::optional<ThinkingConfig> before;
    std::optional<ThinkingOverride> override_;
    std::optional<ThinkingConfig> after;
  };
  const Case cases[] = {
      {with_none, std::nullopt, with_none},
      {std::nullopt, on, defaults},
      {with_none, on, ThinkingConfig{2048, true, std::nullopt}},
      {with_none, off, std::nullopt},
      {std::nullopt, high, ThinkingConfig{kOverrideThinkingBudgetTokens, false, ReasoningMode::High}},
      {with_none, high, ThinkingConfig{2048, true, ReasoningMode::High}},
  };
  for (const auto& c : cases) {
    auto thinking = c.before;
    apply_thinking_override(thinking, c.override_);
    EXPECT_EQ(thinking, c.after);
  }
}

TEST(ChannelSession, SenderChannelAndChatPickAStableSessionApartFromKernelChannels) {
  const auto radur = types::RadurId::random();
  EXPECT_FALSE(channel_session_id(radur, std::nullopt));
  SenderContext sender;
  EXPECT_FALSE(channel_session_id(radur, sender));  // no channel
  sender.channel = "Telegram";
  sender.chat_id = "42";
  EXPECT_EQ(channel_session_id(radur, sender), types::SessionId::for_sender_scope(radur, "telegram", "42"));
  sender.keep_radur_session = true;
  EXPECT_FALSE(channel_session_id(radur, sender));

  // An outside channel named like one of the kernel's own is renamed unless
  // its name is canonical.
  EXPECT_EQ(resolve_scope_channel(" Cron ", false), "ext-cron");
  EXPECT_EQ(resolve_scope_channel(" Cron ", true), " Cron ");
  EXPECT_EQ(resolve_scope_channel("slack", false), "slack");
  SenderContext cron;
  cron.channel = "cron";
  EXPECT_EQ(channel_session_id(radur, cron), types::SessionId::for_sender_scope(radur, "ext-cron", std::nullopt));
  cron.canonical_channel = true;
  EXPECT_EQ(channel_session_id(radur, cron), types::SessionId::for_channel(radur, "cron"));
}

}  // namespace
}  // namespace corvexa::kernel
