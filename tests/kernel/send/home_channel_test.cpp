// The home channel of an agent and its default conversation, looked up in
// the `[[sidecar_channels]]` entries of the live configuration.

#include <gtest/gtest.h>

#include "kernel/kernel_fixture.h"

namespace corvexa::kernel {
namespace {

class HomeChannel : public testing::KernelTest {
 protected:
  void SetUp() override {
    boot_kernel(R"([[sidecar_channels]]
name = "tg-main"
command = "python3"
channel_type = "telegram"
radur = "keeper"
default_conversation = "chat-1"

[[sidecar_channels]]
name = "second-home"
command = "python3"
radur = "keeper"
default_conversation = "chat-2"

[[sidecar_channels]]
name = "slack-ops"
command = "python3"
default_radur = "nameless"
default_conversation = ""

[[sidecar_channels]]
name = "cased"
command = "python3"
radur = "Cased"
default_conversation = "chat-3"

[[sidecar_channels]]
name = "no-agent"
command = "python3"
)");
  }
};

TEST_F(HomeChannel, TheFirstEntryNamingTheAgentIsItsHome) {
  struct Case {
    std::string agent;
    std::optional<std::string> channel;
    std::optional<std::string> conversation;
  } cases[] = {
      // Two entries: the first wins for both look-ups.
      {"keeper", "telegram", "chat-1"},
      // No channel type: the entry's name; an empty conversation is none.
      {"nameless", "slack-ops", std::nullopt},
      // Names compare case-sensitively.
      {"cased", std::nullopt, std::nullopt},
      {"stranger", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto id = spawn(c.agent);
    const auto home = kernel_->resolve_radur_home_channel(id);
    ASSERT_EQ(home.has_value(), c.channel.has_value()) << c.agent;
    if (home) {
      EXPECT_EQ(home->channel, *c.channel) << c.agent;
      EXPECT_TRUE(home->keep_radur_session) << c.agent;
      EXPECT_FALSE(home->user_id || home->chat_id || home->account_id || home->thread_id) << c.agent;
      EXPECT_FALSE(home->is_group || home->was_mentioned || home->canonical_channel) << c.agent;
    }
    EXPECT_EQ(kernel_->resolve_radur_default_conversation(id), c.conversation) << c.agent;
  }
  const auto unregistered = types::RadurId::random();
  EXPECT_FALSE(kernel_->resolve_radur_home_channel(unregistered));
  EXPECT_FALSE(kernel_->resolve_radur_default_conversation(unregistered));
}

}  // namespace
}  // namespace corvexa::kernel
