// The silent marker of scheduled jobs: only the cron scheduler's sender may
// use it, the turn runs on the text after it, and the reply taken out of the
// history is the last assistant message only.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "kernel/send/silent_cron.h"

namespace corvexa::kernel {
namespace {

TEST(SilentCronText, OnlyACronMessageLosesALeadingMarker) {
  struct Case {
    std::string_view message;
    bool from_cron;
    CronTurnText expected;
  };
  const Case cases[] = {
      {"  [SILENT]  rotate the logs \n", true, {"rotate the logs", true}},
      {"[SILENT]rotate", true, {"rotate", true}},
      // Nothing after the marker: the model still gets the marker to answer.
      {"  [SILENT]   ", true, {"[SILENT]", true}},
      // From anyone else the marker is ordinary text.
      {"  [SILENT] rotate ", false, {"[SILENT] rotate", false}},
      // Only a leading marker counts, spelled exactly.
      {"rotate [SILENT]", true, {"rotate [SILENT]", false}},
      {"[silent] rotate", true, {"[silent] rotate", false}},
      {"[SILENT", true, {"[SILENT", false}},
      {"  plain  ", true, {"plain", false}},
      {"", true, {"", false}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cron_turn_text(c.message, c.from_cron), c.expected) << "message: '" << c.message << "'";
  }
}

TEST(SilentCronText, OnlyTheSchedulersOwnSenderIsACronSender) {
  SenderContext scheduler;
  scheduler.channel = "cron";
  scheduler.canonical_channel = true;
  SenderContext named_cron = scheduler;  // an outside sender naming the channel is renamed later
  named_cron.canonical_channel = false;
  SenderContext other_internal = scheduler;
  other_internal.channel = "autonomous";
  EXPECT_TRUE(is_cron_sender(&scheduler));
  EXPECT_FALSE(is_cron_sender(&named_cron));
  EXPECT_FALSE(is_cron_sender(&other_internal));
  EXPECT_FALSE(is_cron_sender(nullptr));
}

TEST(SilentCronText, OnlyTheLastAssistantMessageIsStripped) {
  auto session = memory::Session::create(types::RadurId::random());
  session.push_message(types::Message::user("first"));
  session.push_message(types::Message::assistant("first reply"));
  session.push_message(types::Message::user("second"));
  session.push_message(types::Message::assistant("second reply"));
  session.push_message(types::Message::user("after"));
  const auto generation = session.messages_generation;

  ASSERT_TRUE(strip_last_assistant_reply(session));
  ASSERT_EQ(session.messages.size(), 4u);
  EXPECT_EQ(session.messages[1].content.text_content(), "first reply");
  EXPECT_EQ(session.messages[3].content.text_content(), "after");
  EXPECT_EQ(session.messages_generation, generation + 1);

  auto no_reply = memory::Session::create(types::RadurId::random());
  no_reply.push_message(types::Message::user("only"));
  const auto unchanged = no_reply.messages_generation;
  EXPECT_FALSE(strip_last_assistant_reply(no_reply));
  EXPECT_EQ(no_reply.messages.size(), 1u);
  EXPECT_EQ(no_reply.messages_generation, unchanged);
}

}  // namespace
}  // namespace corvexa::kernel
