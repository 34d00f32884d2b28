#include "types/event/hook_payloads.h"

#include <gtest/gtest.h>

#include "core/serde/serde.h"

namespace corvexa::types {
namespace {

TEST(HookPayloadsTest, WakeTextIsCheckedInBytesAndForControls) {
  struct Case {
    std::string text;
    std::string refusal;  // empty: passes
  };
  std::string six_thousand;
  for (int i = 0; i < 2000; ++i) six_thousand += "\xe2\x82\xac";  // three bytes each
  const Case cases[] = {
      {"", "text must not be empty"},
      {std::string(4096, 'a'), ""},
      {std::string(4097, 'a'), "text exceeds maximum length of 4096 chars (got 4097)"},
      {six_thousand, "text exceeds maximum length of 4096 chars (got 6000)"},
      {"line\nfeed", ""},
      {"abcde\tx", "text contains forbidden control character U+0009 at byte offset 5"},
      {"x\xc2\x85", "text contains forbidden control character U+0085 at byte offset 1"},
      {"nb\xc2\xa0sp", ""},
      {std::string(5000, 'a') + "\t", "text exceeds maximum length of 4096 chars (got 5001)"},
  };
  for (const Case& c : cases) {
    const auto valid = WakePayload{c.text, WakeMode::Now}.validate();
    EXPECT_EQ(valid ? std::string() : valid.error(), c.refusal) << c.text.substr(0, 20);
  }
}

TEST(HookPayloadsTest, AgentHookDefaultsAndBounds) {
  auto read = core::serde::from_json<RadurHookPayload>(R"({"message":"hi","extra":1})");
  ASSERT_TRUE(read) << read.error().display();
  EXPECT_FALSE(read->deliver);
  EXPECT_EQ(read->timeout_secs, 120u);
  EXPECT_FALSE(read->radur);
  EXPECT_TRUE(read->validate());
  EXPECT_TRUE(core::serde::from_json<RadurHookPayload>(R"({"radur":"x"})").error().display().starts_with("missing field `message`"));

  struct Case {
    RadurHookPayload payload;
    std::string refusal;
  };
  const Case cases[] = {
      {{"", {}, false, {}, {}, 0}, "message must not be empty"},
      {{"m", {}, false, {}, {}, 9}, "timeout_secs must be between 10 and 600 (got 9)"},
      {{"m", {}, false, {}, {}, 601}, "timeout_secs must be between 10 and 600 (got 601)"},
      {{"m", {}, false, {}, {}, 600}, ""},
      {{"m", {}, false, std::string(65, 'c'), {}, 10}, "channel name exceeds maximum length of 64 chars (got 65)"},
      {{"m", {}, false, std::string(64, 'c'), {}, 10}, ""},
      {{std::string(16385, 'm'), {}, false, {}, {}, 120}, "message exceeds maximum length of 16384 chars (got 16385)"},
  };
  for (const Case& c : cases) {
    const auto valid = c.payload.validate();
    EXPECT_EQ(valid ? std::string() : valid.error(), c.refusal);
  }
  EXPECT_FALSE(core::serde::from_json<WakePayload>(R"({"text":"a","mode":"later"})"));
  EXPECT_EQ(core::serde::from_json<WakePayload>(R"({"text":"a","mode":"next_heartbeat"})")->mode, WakeMode::NextHeartbeat);
}

}  // namespace
}  // namespace corvexa::types
