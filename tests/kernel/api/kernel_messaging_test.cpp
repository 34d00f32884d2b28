// The messaging port over the kernel: one options record carries every
// choice of a send into the kernel's send path.

#include "kernel/api/kernel_messaging.h"

#include <gtest/gtest.h>

#include "kernel/api/kernel_api.h"
#include "kernel/kernel_fixture.h"

namespace corvexa::kernel {
namespace {

using testing::KernelTest;

class KernelMessagingTest : public KernelTest {
 protected:
  KernelMessaging port() { return KernelMessaging(kernel_); }
};

TEST_F(KernelMessagingTest, SendRunsTheTurnAndBlocksReplaceTheText) {
  auto messaging = port();
  const auto id = spawn();
  server_.enqueue_chat("one");
  auto plain = messaging.send(id, "hi", SendOptions{});
  ASSERT_TRUE(plain) << plain.error().display();
  EXPECT_EQ(plain->result.response, "one");
  EXPECT_EQ(plain->session_id, kernel_->radur_registry().get(id)->session_id);

  // Content blocks are the user message itself, in place of the text.
  server_.enqueue_chat("three");
  SendOptions with_blocks;
  with_blocks.content_blocks = {types::ContentBlock::Text{"from the blocks", std::nullopt}};
  auto sent_blocks = messaging.send(id, "the plain text", with_blocks);
  ASSERT_TRUE(sent_blocks) << sent_blocks.error().display();
  EXPECT_EQ(sent_blocks->result.response, "three");
  ASSERT_EQ(server_.requests().size(), 2u);
  const std::string sent = server_.requests().back().body;
  EXPECT_NE(sent.find("from the blocks"), std::string::npos);
  EXPECT_EQ(sent.find("the plain text"), std::string::npos);

  // A side question is answered by the blocking send only: the streamed one
  // refuses it before any model call.
  SendOptions side;
  side.ephemeral = true;
  auto streamed = messaging.send_streaming(id, "x", side);
  ASSERT_FALSE(streamed);
  EXPECT_EQ(streamed.error().corvexa()->kind(), types::CorvexaError::Kind::InvalidInput);
  EXPECT_EQ(server_.requests().size(), 2u);
}

TEST_F(KernelMessagingTest, SenderContextReachesTheTurnAndPicksTheChannelSession) {
  auto messaging = port();
  const auto id = spawn();
  server_.enqueue_chat("hello Alice");
  SenderContext sender;
  sender.channel = "telegram";
  sender.chat_id = "42";
  sender.user_id = "u-1";
  sender.display_name = "Alice";
  SendOptions options;
  options.sender = sender;
  options.thinking = thinking_override_from_flag(false);
  auto sent = messaging.send(id, "hi there", options);
  ASSERT_TRUE(sent) << sent.error().display();
  EXPECT_EQ(sent->session_id, types::SessionId::for_sender_scope(id, "telegram", "42"));
  EXPECT_NE(sent->session_id, kernel_->radur_registry().get(id)->session_id);
  // The turn was given its sender: the message is tagged with the sender's
  // name on a shared channel.
  ASSERT_EQ(server_.requests().size(), 1u);
  EXPECT_NE(server_.requests()[0].body.find("[Alice]: hi there"), std::string::npos) << server_.requests()[0].body;

  // A caller's own session wins over the channel's.
  server_.enqueue_chat("again");
  const auto chosen = types::SessionId::random();
  SendOptions explicit_options;
  explicit_options.sender = sender;
  explicit_options.session_id = chosen;
  explicit_options.caller_user = types::UserId::from_name("alice");
  auto explicit_session = messaging.send(id, "x", explicit_options);
  ASSERT_TRUE(explicit_session) << explicit_session.error().display();
  EXPECT_EQ(explicit_session->session_id, chosen);
}

TEST_F(KernelMessagingTest, SideQuestionSeesNoHistoryAndLeavesTheSessionAlone) {
  auto messaging = port();
  const auto id = spawn();
  server_.enqueue_chat("first answer");
  ASSERT_TRUE(messaging.send(id, "remember the word tangerine", SendOptions{}));
  const auto own = kernel_->radur_registry().get(id)->session_id;
  const auto before = kernel_->memory_substrate()->get_session(own);
  ASSERT_TRUE(before && *before);

  server_.enqueue_chat("side answer");
  SendOptions side;
  side.ephemeral = true;
  side.caller_user = types::UserId::from_name("alice");
  auto answered = messaging.send(id, "what is 2+2?", side);
  ASSERT_TRUE(answered) << answered.error().display();
  EXPECT_EQ(answered->status, TurnStatus::Completed);
  EXPECT_EQ(answered->result.response, "side answer");
  EXPECT_FALSE(answered->session_id);
  const auto request = server_.requests().back().json();
  EXPECT_EQ(request["messages"].dump().find("tangerine"), std::string::npos);
  EXPECT_FALSE(request.contains("tools") && !request["tools"].empty());
  const auto after = kernel_->memory_substrate()->get_session(own);
  ASSERT_TRUE(after && *after);
  EXPECT_EQ((*after)->messages.size(), (*before)->messages.size());

  // A suspended agent answers empty without a model call; an unknown one
  // is not found.
  ASSERT_TRUE(kernel_->radur_registry().set_state(id, types::RadurState::Suspended));
  const auto calls = server_.requests().size();
  SendOptions bare_side;
  bare_side.ephemeral = true;
  auto skipped = messaging.send(id, "x", bare_side);
  ASSERT_TRUE(skipped);
  EXPECT_EQ(skipped->status, TurnStatus::RadurSuspended);
  EXPECT_EQ(server_.requests().size(), calls);
  auto unknown = messaging.send(types::RadurId::random(), "x", bare_side);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().corvexa()->kind(), types::CorvexaError::Kind::RadurNotFound);
}

}  // namespace
}  // namespace corvexa::kernel
