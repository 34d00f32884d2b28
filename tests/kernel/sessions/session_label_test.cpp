// Generated session titles: the exchange they are made from, the prompt,
// the cleaning of the model's reply, and the task a finished turn starts,
// which stores a title once and never over a label already set.

#include "kernel/sessions/session_label.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/json.h"
#include "kernel/kernel_fixture.h"
#include "support/message_builders.h"

namespace corvexa::kernel {
namespace {

using namespace std::chrono_literals;
using types::ContentBlock;
using types::Message;
using types::Role;

// The first line is taken before any trimming, so a blank first line gives an empty title even if
// text follows. The prefix is removed as "Title:" or "title:" but not in capitals. Quote marks are
// peeled in a fixed order, double quotes before backquotes: backquotes inside double quotes both
// go, while double quotes inside backquotes stay, because their step has already passed.
TEST(SessionLabel, RepliesAreCleanedToOneShortTitle) {
  // The whole string is 62 bytes. A plain cut at 60 would keep one byte of the last character, so
  // the title falls back to 59.
  const std::string euro_run = std::string(59, 'a') + "\xE2\x82\xAC";  // the 60th byte starts a 3-byte character
  struct Case {
    std::string reply;
    std::string title;
  } cases[] = {
      {"Title: \"Planning a spring garden\"\nMore words\nand more", "Planning a spring garden"},
      {"title:   Trip to Lisbon  \r\nsecond", "Trip to Lisbon"},
      {"\"`Backquotes inside quotes`\"", "Backquotes inside quotes"},
      {"`\"Quotes inside backquotes\"`", "\"Quotes inside backquotes\""},
      {"'single'", "single"},
      {"TITLE: kept prefix", "TITLE: kept prefix"},
      {std::string(100, 'x'), std::string(60, 'x')},
      {euro_run, std::string(59, 'a')},
      {"\"\"''``", ""},
      {"   \n title on the second line", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(clean_generated_title(c.reply), c.title) << c.reply;
}

Message with_blocks(types::Role role, types::MessageContent::Blocks blocks) {
  Message m;
  m.role = role;
  m.content = std::move(blocks);
  return m;
}

TEST(SessionLabel, OnlyTheFirstUserAndAssistantMessagesCount) {
  using testing::plain_message;
  // The first assistant message is a tool call without text. The later reply is not used in its
  // place, so there is no exchange yet.
  const std::vector<Message> first_has_no_text = {plain_message(Role::User, "Hello"), testing::tool_call_message("c1"),
                                                  plain_message(Role::Assistant, "Later")};
  EXPECT_FALSE(first_exchange(first_has_no_text));

  // Text blocks are joined as they stand and trimmed only at the outer ends: "  one " and "two  "
  // become "one two", with the inner space kept.
  const std::vector<Message> blocks = {
      with_blocks(Role::User, {ContentBlock::Text{"  one ", std::nullopt}, ContentBlock::Text{"two  ", std::nullopt}}),
      plain_message(Role::Assistant, " Reply "), plain_message(Role::User, "ignored"),
      plain_message(Role::Assistant, "ignored too")};
  const auto exchange = first_exchange(blocks);
  ASSERT_TRUE(exchange);
  EXPECT_EQ(exchange->user, "one two");
  EXPECT_EQ(exchange->assistant, "Reply");

  EXPECT_FALSE(first_exchange(std::vector<Message>{plain_message(Role::Assistant, "no user yet")}));
  // A message of spaces counts as having no text, so this gives no exchange either.
  EXPECT_FALSE(first_exchange(std::vector<Message>{plain_message(Role::User, "  "), plain_message(Role::Assistant, "x")}));
}

// The user text is 5001 bytes and its excerpt stops at 799, since the character at the 800-byte
// cut is dropped whole. The short reply goes in uncut.
TEST(SessionLabel, ThePromptCarriesCutExcerptsOfBothSides) {
  // 799 ASCII bytes then a two-byte character: byte 800 falls inside it.
  const std::string long_user = std::string(799, 'u') + "\xC3\xA9" + std::string(4200, 'u');
  const std::string prompt = build_label_prompt({long_user, "Sure."});
  EXPECT_EQ(prompt, "Conversation so far:\nUser: " + std::string(799, 'u') +
                        "\nAssistant: Sure.\n\nWrite a 3 to 6 word title for this conversation. Reply with the title "
                        "text only \xE2\x80\x94 no quotes, no punctuation, no prefix.");
}

class SessionLabelTask : public testing::KernelTest {
 protected:
  void SetUp() override {
    // The default chain (what the title task falls back to) is the fake
    // provider too.
    boot_kernel("[default_model]\nprovider = \"fake-local\"\nmodel = \"gpt-4o\"\nbase_url = \"" +
                server_.base_url() + "\"\n");
  }

  // There are two layers to open: a failed read records a test failure, while a session that does
  // not exist simply has no label.
  std::optional<std::string> label_of(const types::SessionId& id) {
    auto session = kernel_->memory_substrate()->get_session(id);
    EXPECT_TRUE(session) << session.error().display();
    return session && *session ? (*session)->label : std::nullopt;
  }

  // The title is stored by a task that may still be running after the send returns, so the label
  // is polled: 1000 tries 10ms apart, about ten seconds, then nothing is returned.
  std::optional<std::string> wait_label(const types::SessionId& id) {
    for (int i = 0; i < 1000; ++i) {
      if (auto label = label_of(id)) return label;
      std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
  }
};

// The fake server hands out replies in the order they were queued, so the turn gets the first and
// the title request the second. Both must be queued before the send, because the title task starts
// without any further call from the test.
TEST_F(SessionLabelTask, AFinishedTurnNamesItsSessionOnce) {
  const auto radur = spawn("gardener");
  server_.enqueue_chat("Start with tomatoes.");
  server_.enqueue_chat("Title: \"Spring garden planning\"");
  auto sent = kernel_->send_message(radur, "What should I plant first?");
  ASSERT_TRUE(sent) << sent.error().display();
  ASSERT_TRUE(sent->session_id);
  const auto session = *sent->session_id;
  EXPECT_EQ(wait_label(session), "Spring garden planning");

  ASSERT_GE(server_.requests().size(), 2u);
  // Request 0 is the turn itself, and request 1 is the title call.
  const Json title = server_.requests()[1].json();
  EXPECT_EQ(title["max_tokens"], kLabelMaxTokens);
  EXPECT_EQ(title["messages"][0]["content"], std::string(kLabelSystemPrompt));
  const std::string prompt = title["messages"][1]["content"];
  EXPECT_NE(prompt.find("User: What should I plant first?\nAssistant: Start with tomatoes."), std::string::npos)
      << prompt;

  // Labelled: the next turn asks for no title.
  server_.enqueue_chat("Then basil.");
  ASSERT_TRUE(kernel_->send_message(radur, "And then?"));
  // The pause gives an unwanted title request time to arrive. Three requests in all means two
  // turns and one title.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(server_.requests().size(), 3u);
  EXPECT_EQ(label_of(session), "Spring garden planning");
}

TEST_F(SessionLabelTask, ALabelAPersonGaveIsNeverReplaced) {
  const auto radur = spawn("gardener");
  memory::Session named;
  named.id = types::SessionId::random();
  named.radur_id = radur;
  named.label = "Mine";
  // The named session must be saved before the turn, which then runs in it by its id and finds the
  // label already set.
  ASSERT_TRUE(kernel_->memory_substrate()->save_session(named));
  server_.enqueue_chat("Start with tomatoes.");
  SendOptions options;
  options.session_id = named.id;
  ASSERT_TRUE(kernel_->send_message_full(radur, "What should I plant first?", options));
  std::this_thread::sleep_for(200ms);
  // The single request is the turn's own, so the label is checked before the model is asked, not
  // just before a title is stored.
  EXPECT_EQ(server_.requests().size(), 1u) << "a title was asked for a named session";
  EXPECT_EQ(label_of(named.id), "Mine");
}

}  // namespace
}  // namespace corvexa::kernel
