#include "runtime/turn/user_message.h"

#include <gtest/gtest.h>

namespace corvexa::runtime {
using namespace corvexa::runtime::inputs;
using namespace corvexa::runtime::turn;
namespace {

using types::ContentBlock;
using types::PrivacyMode;

ContentBlock text(std::string t) { return ContentBlock::Text{std::move(t), std::nullopt}; }
ContentBlock image() { return ContentBlock::Image{"image/png", "aGk="}; }

struct Pushed {
  memory::Session session = memory::Session::create(types::RadurId{});
  PiiFilter filter{{}};

  const types::Message& push(std::string_view message, std::optional<std::vector<ContentBlock>> blocks,
                             PrivacyMode mode, std::optional<std::string_view> prefix) {
    types::PrivacyConfig privacy;
    privacy.mode = mode;
    push_filtered_user_message(session, message, std::move(blocks), filter, privacy, prefix);
    return session.messages.back();
  }
};

TEST(PushFilteredUserMessage, PlainTextIsFilteredThenPrefixed) {
  Pushed p;
  const auto before = p.session.messages_generation;
  const auto& m = p.push("mail a@b.io", std::nullopt, PrivacyMode::Redact, "[Scheduled trigger]\n");
  EXPECT_EQ(m.role, types::Role::User);
  EXPECT_EQ(*m.content.text(), "[Scheduled trigger]\nmail [REDACTED]");
  EXPECT_TRUE(m.timestamp.has_value());
  EXPECT_EQ(p.session.messages_generation, before + 1);
  EXPECT_EQ(*p.push("mail a@b.io", std::nullopt, PrivacyMode::Off, std::nullopt).content.text(), "mail a@b.io");
}

TEST(PushFilteredUserMessage, BlocksAreFilteredAndTheFirstTextBlockPrefixed) {
  Pushed p;
  const auto& m = p.push("ignored", std::vector{image(), text("a@b.io"), text("c@d.io")}, PrivacyMode::Pseudonymize,
                         "[from bob] ");
  const auto& blocks = *m.content.blocks();
  ASSERT_EQ(blocks.size(), 3U);
  EXPECT_EQ(blocks[0], image());
  EXPECT_EQ(blocks[1], text("[from bob] [Email-A]"));
  EXPECT_EQ(blocks[2], text("[Email-B]"));
}

TEST(PushFilteredUserMessage, ImageOnlyGetsATrimmedPrefixBlock) {
  Pushed p;
  const auto& m = p.push("", std::vector{image()}, PrivacyMode::Off, "[Autonomous trigger]\n");
  const auto& blocks = *m.content.blocks();
  ASSERT_EQ(blocks.size(), 2U);
  EXPECT_EQ(blocks[0], text("[Autonomous trigger]"));
  EXPECT_EQ(blocks[1], image());
}

TEST(PrivacyConfigFromMetadata, ReadsTheObjectAndFallsBackToDefaults) {
  types::RadurManifest manifest;
  EXPECT_EQ(privacy_config(manifest), types::PrivacyConfig{});
  manifest.metadata["privacy"] = Json{{"mode", "pseudonymize"}, {"redact_patterns", {"EMP-[0-9]+"}}, {"x", 1}};
  const auto read = privacy_config(manifest);
  EXPECT_EQ(read.mode, PrivacyMode::Pseudonymize);
  EXPECT_EQ(read.redact_patterns, std::vector<std::string>{"EMP-[0-9]+"});
  manifest.metadata["privacy"] = Json{{"mode", "Redact"}};  // case matters
  EXPECT_EQ(privacy_config(manifest), types::PrivacyConfig{});
  manifest.metadata["privacy"] = "redact";
  EXPECT_EQ(privacy_config(manifest), types::PrivacyConfig{});
}

}  // namespace
}  // namespace corvexa::runtime
