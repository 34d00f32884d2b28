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

  // Another handle, blocks and side sends are not carried yet: refused, no turn.
  auto foreign = facade.send_message_with_handle(id, "x", kernel_->bound_handle(id, std::nullopt));
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error().corvexa()->kind(), types::CorvexaError::Kind::Unavailable);
  std::vector<types::ContentBlock> blocks(1);
  EXPECT_FALSE(facade.send_message_with_blocks(id, "x", std::move(blocks)));
  EXPECT_FALSE(facade.send_message_ephemeral(id, "x", std::nullopt, std::nullopt));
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
  EXPECT_FALSE(facade.one_shot_llm_call("gpt-4o", "hi"));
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
