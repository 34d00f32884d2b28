// The chat completion after its agent is found, on a stand-in messaging
// port: what the turn is sent with, and how each outcome answers.

#include <gtest/gtest.h>

#include "api/openai_compat/openai_routes.h"
#include "support/fake_messaging_port.h"

namespace corvexa::api::openai_compat {
namespace {

types::Message user_with_image(std::string text) {
  std::vector<types::ContentBlock> blocks = {
      types::ContentBlock::Text{std::move(text), std::nullopt},
      types::ContentBlock::Image{"image/png", "iVBORw0KGgo="},
  };
  return types::Message::user_with_blocks(std::move(blocks));
}

class CompletionOnFakeTest : public ::testing::Test {
 protected:
  CompletionOnFakeTest() {
    entry_.id = types::RadurId::random();
    entry_.name = "helper";
  }
  testing::FakeMessagingPort messaging_;
  types::RadurEntry entry_;
};

TEST_F(CompletionOnFakeTest, TheBlockingFormSendsTheLastUserMessageWithItsBlocks) {
  messaging_.reply = "<think>plan</think>Hello";
  const std::vector<types::Message> messages = {types::Message::user("earlier"), user_with_image("What is this?")};
  const HttpResponse answer = complete_with_radur(messaging_, entry_, messages, false);
  ASSERT_EQ(answer.status, 200u) << answer.body;
  EXPECT_EQ(Json::parse(answer.body)["choices"][0]["message"]["content"], "Hello");
  const auto sent = messaging_.sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].radur, entry_.id);
  EXPECT_EQ(sent[0].message, "What is this?");
  EXPECT_FALSE(sent[0].streamed);
  EXPECT_EQ(sent[0].options.content_blocks.size(), 2u);
  EXPECT_FALSE(sent[0].options.sender);
  EXPECT_FALSE(sent[0].options.session_id);
}

TEST_F(CompletionOnFakeTest, EachOutcomeHasItsAnswer) {
  struct Case {
    const char* name;
    std::vector<types::Message> messages;
    bool stream;
    std::function<void(testing::FakeMessagingPort&)> script;
    unsigned status;
    std::size_t sends;
  };
  const Case cases[] = {
      {"images are not streamed", {user_with_image("look")}, true, {}, 400, 0},
      {"no user message", {types::Message::assistant("hi")}, false, {}, 400, 0},
      {"a suspended agent", {types::Message::user("hi")}, false,
       [](testing::FakeMessagingPort& m) { m.status = kernel::TurnStatus::RadurSuspended; }, 500, 1},
      {"a failed turn", {types::Message::user("hi")}, false,
       [](testing::FakeMessagingPort& m) {
         m.failure = [] { return kernel::KernelError(types::CorvexaError::internal("secret detail")); };
       },
       500, 1},
      {"a stream that cannot start", {types::Message::user("hi")}, true,
       [](testing::FakeMessagingPort& m) {
         m.failure = [] { return kernel::KernelError(types::CorvexaError::shutting_down()); };
       },
       500, 1},
      {"a stream", {types::Message::user("hi")}, true, {}, 200, 1},
  };
  for (const Case& c : cases) {
    testing::FakeMessagingPort messaging;
    if (c.script) c.script(messaging);
    const HttpResponse answer = complete_with_radur(messaging, entry_, c.messages, c.stream);
    EXPECT_EQ(answer.status, c.status) << c.name << ": " << answer.body;
    EXPECT_EQ(answer.body.find("secret detail"), std::string::npos) << c.name;
    const auto sent = messaging.sent();
    ASSERT_EQ(sent.size(), c.sends) << c.name;
    // The streamed form sends the text alone.
    if (!sent.empty()) EXPECT_EQ(sent[0].streamed, c.stream) << c.name;
    if (!sent.empty()) EXPECT_TRUE(sent[0].options.content_blocks.empty()) << c.name;
  }
}

}  // namespace
}  // namespace corvexa::api::openai_compat
