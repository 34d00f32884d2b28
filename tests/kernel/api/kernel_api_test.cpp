#include <gtest/gtest.h>

#include "kernel/api/corvexa_kernel_api.h"
#include "kernel/kernel_fixture.h"

namespace corvexa::kernel {
namespace {

using testing::KernelTest;

class KernelApiTest : public KernelTest {
 protected:
  CorvexaKernelApi api() { return CorvexaKernelApi(kernel_); }
};

TEST_F(KernelApiTest, SpawnWithABadParentIdIsRefusedAndSpawnsNothing) {
  auto facade = api();
  auto refused = facade.spawn_radur(manifest("child"), "not-a-uuid");
  ASSERT_FALSE(refused);
  ASSERT_NE(refused.error().corvexa(), nullptr);
  EXPECT_EQ(refused.error().corvexa()->kind(), types::CorvexaError::Kind::InvalidInput);
  EXPECT_TRUE(refused.error().display().find("bad parent_radur_id: ") != std::string::npos)
      << refused.error().display();
  EXPECT_EQ(kernel_->radur_registry().count(), 0u);

  const auto parent = spawn("parent");
  auto child = facade.spawn_radur(manifest("child"), parent.to_string());
  ASSERT_TRUE(child) << child.error().display();
  EXPECT_EQ(kernel_->radur_registry().get(*child)->parent, parent);
}

TEST_F(KernelApiTest, MessagingRunsTheTurnAndRefusesWhatThePathCannotCarry) {
  auto facade = api();
  const auto id = spawn();
  server_.enqueue_chat("one");
  server_.enqueue_chat("two");
  auto plain = facade.send_message_with_handle(id, "hi", nullptr);
  ASSERT_TRUE(plain) << plain.error().display();
  EXPECT_EQ(plain->result.response, "one");
  auto own = facade.send_message_with_handle(id, "again", facade.kernel_handle());
  ASSERT_TRUE(own) << own.error().display();
  EXPECT_EQ(own->result.response, "two");

  // Another handle and content blocks are not carried yet: refused, no turn.
  auto foreign = facade.send_message_with_handle(id, "x", kernel_->bound_handle(id, std::nullopt));
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error().corvexa()->kind(), types::CorvexaError::Kind::Unavailable);
  std::vector<types::ContentBlock> blocks(1);
  EXPECT_FALSE(facade.send_message_with_blocks(id, "x", std::move(blocks)));
  EXPECT_EQ(server_.requests().size(), 2u);
}

TEST_F(KernelApiTest, LaterOperationsAnswerNotAvailableOrAnUnknownAgent) {
  auto facade = api();
  const auto id = spawn();
  const auto session = types::SessionId::random();
  auto missing = facade.reset_session(types::RadurId::random(), std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().corvexa()->kind(), types::CorvexaError::Kind::RadurNotFound);

  // Injection reaches only a running turn of that session: none runs, so
  // nothing is delivered or queued; an unknown agent is an error.
  auto idle = facade.inject_message_for_session(id, "x", session);
  ASSERT_TRUE(idle) << idle.error().display();
  EXPECT_FALSE(*idle);
  auto stranger = facade.inject_message_for_session(types::RadurId::random(), "x", session);
  ASSERT_FALSE(stranger);
  EXPECT_EQ(stranger.error().corvexa()->kind(), types::CorvexaError::Kind::RadurNotFound);
  EXPECT_TRUE(facade.pause_radur_background(id));
  EXPECT_TRUE(facade.start_background_for_radur(id, "helper", types::ScheduleMode{}));
}

TEST_F(KernelApiTest, SenderContextReachesTheTurnAndPicksTheChannelSession) {
  auto facade = api();
  const auto id = spawn();
  server_.enqueue_chat("hello Alice");
  SenderContext sender;
  sender.channel = "telegram";
  sender.chat_id = "42";
  sender.user_id = "u-1";
  sender.display_name = "Alice";
  auto sent = facade.send_message_with_sender_context(id, "hi there", sender, false);
  ASSERT_TRUE(sent) << sent.error().display();
  EXPECT_EQ(sent->session_id, types::SessionId::for_sender_scope(id, "telegram", "42"));
  EXPECT_NE(sent->session_id, kernel_->radur_registry().get(id)->session_id);
  // The turn read its sender from its metadata: the message is tagged with
  // the sender's name on a shared channel.
  ASSERT_EQ(server_.requests().size(), 1u);
  EXPECT_NE(server_.requests()[0].body.find("[Alice]: hi there"), std::string::npos) << server_.requests()[0].body;

  // A caller's own session wins over the channel's.
  server_.enqueue_chat("again");
  const auto chosen = types::SessionId::random();
  auto explicit_session = facade.send_message_with_incognito(id, "x", nullptr, sender, std::nullopt, chosen, false,
                                                             types::UserId::from_name("alice"), false);
  ASSERT_TRUE(explicit_session) << explicit_session.error().display();
  EXPECT_EQ(explicit_session->session_id, chosen);
}

TEST_F(KernelApiTest, SideQuestionSeesNoHistoryAndLeavesTheSessionAlone) {
  auto facade = api();
  const auto id = spawn();
  server_.enqueue_chat("first answer");
  ASSERT_TRUE(facade.send_message(id, "remember the word tangerine"));
  const auto own = kernel_->radur_registry().get(id)->session_id;
  const auto before = kernel_->memory_substrate()->get_session(own);
  ASSERT_TRUE(before && *before);

  server_.enqueue_chat("side answer");
  auto side = facade.send_message_ephemeral(id, "what is 2+2?", std::nullopt, types::UserId::from_name("alice"));
  ASSERT_TRUE(side) << side.error().display();
  EXPECT_EQ(side->status, TurnStatus::Completed);
  EXPECT_EQ(side->result.response, "side answer");
  EXPECT_FALSE(side->session_id);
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
  auto skipped = facade.send_message_ephemeral(id, "x", std::nullopt, std::nullopt);
  ASSERT_TRUE(skipped);
  EXPECT_EQ(skipped->status, TurnStatus::RadurSuspended);
  EXPECT_EQ(server_.requests().size(), calls);
  auto unknown = facade.send_message_ephemeral(types::RadurId::random(), "x", std::nullopt, std::nullopt);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().corvexa()->kind(), types::CorvexaError::Kind::RadurNotFound);
}

TEST_F(KernelApiTest, KillThroughTheFacadeRemovesTheAgent) {
  auto facade = api();
  const auto id = spawn("doomed");
  ASSERT_TRUE(facade.kill_radur("doomed"));
  EXPECT_FALSE(kernel_->radur_registry().get(id));
  EXPECT_FALSE(facade.kill_radur(id.to_string()));
}

TEST_F(KernelApiTest, BindingsListMostSpecificFirstAndKeepInsertionOrderOnTies) {
  auto facade = api();
  RadurBinding broad{"a", {}};
  broad.match_rule.channel = "telegram";
  broad.match_rule.account_id = "acc";
  broad.match_rule.roles = {"admin"};
  RadurBinding peer{"b", {}};
  peer.match_rule.peer_id = "p1";
  RadurBinding first_tie{"c", {}};
  first_tie.match_rule.channel = "slack";
  RadurBinding second_tie{"d", {}};
  second_tie.match_rule.channel = "discord";
  for (auto* b : {&broad, &peer, &first_tie, &second_tie}) ASSERT_TRUE(facade.add_binding(*b));
  auto listed = facade.list_bindings();
  ASSERT_EQ(listed.size(), 4u);
  EXPECT_EQ(listed[0], peer);
  EXPECT_EQ(listed[1], broad);
  EXPECT_EQ(listed[2], first_tie);
  EXPECT_EQ(listed[3], second_tie);

  EXPECT_FALSE(facade.remove_binding(4));
  EXPECT_EQ(facade.remove_binding(0), peer);
  EXPECT_EQ(facade.list_bindings().size(), 3u);
}

TEST(KernelApiThinking, FlagBecomesAnOverride) {
  EXPECT_FALSE(thinking_override_from_flag(std::nullopt));
  EXPECT_EQ(thinking_override_from_flag(true)->kind, ThinkingOverride::Kind::ForcedOn);
  EXPECT_EQ(thinking_override_from_flag(false)->kind, ThinkingOverride::Kind::ForcedOff);
}

}  // namespace
}  // namespace corvexa::kernel
