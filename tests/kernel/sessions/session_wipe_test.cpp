// Wiping sessions in the kernel: a per-session reset empties that session
// only, denies its pending approvals, keeps a digest and seeds the session
// with the configured context in its fixed order; the digest made without a
// summary model; and the conditions of the context blocks.

#include <gtest/gtest.h>

#include <thread>

#include "core/fs.h"
#include "kernel/kernel_fixture.h"
#include "kernel/sessions/reset_prompt.h"
#include "kernel/sessions/seeding_config.h"
#include "kernel/sessions/session_summary.h"
#include "kernel/sessions/session_wipe.h"
#include "memory/knowledge/kv_store.h"
#include "support/log_capture.h"

namespace corvexa::kernel {
namespace {

using types::ContentBlock;
using types::Message;

// Sessions are written directly to the store and read back from it, so the tests see what a wipe
// leaves behind rather than what a model is sent.
class SessionWipeTest : public testing::KernelTest {
 protected:
  memory::Session stored(const types::RadurId& owner, std::vector<Message> messages) {
    memory::Session session = memory::Session::create(owner);
    for (auto& message : messages) session.push_message(std::move(message));
    EXPECT_TRUE(kernel_->memory_substrate()->save_session(session));
    return session;
  }
  // A session that is missing or fails to load gives an empty list, the same as one without
  // messages. The comparisons below expect texts, so either case fails them.
  std::vector<std::string> texts_of(const types::SessionId& id) {
    std::vector<std::string> out;
    auto loaded = kernel_->memory_substrate()->get_session(id);
    if (loaded && *loaded) {
      for (const auto& message : (*loaded)->messages) out.push_back(message.content.text_content());
    }
    return out;
  }
};

TEST_F(SessionWipeTest, PerSessionResetEmptiesOnlyThatSessionAndSeedsIt) {
  boot_kernel(std::string(kSeedingConfig));
  const auto radur = spawn();
  // The first user message doubles as the goal that the digest is searched for later, and the
  // sibling belongs to the same agent to show that the wipe goes by session and not by owner.
  const auto wiped = stored(radur, {Message::user("Plan the trip."), Message::assistant("Done."),
                                    Message::user("Book it.")});
  const auto sibling = stored(radur, {Message::user("Other talk."), Message::assistant("Sure.")});
  const std::string wiped_text = wiped.id.to_string();
  types::ApprovalRequest pending;
  pending.id = core::Uuid::new_v4();
  pending.radur_id = radur.to_string();
  pending.tool_name = "shell_exec";
  // Approvals know the session by its text form, so the same string is used for the pending
  // request and for the remembered approval.
  pending.session_id = wiped_text;
  ASSERT_TRUE(kernel_->approvals().insert_pending_request(pending, std::nullopt));
  // A remembered approval is separate from a waiting request: it lets later calls of that tool
  // through for the session, so the reset has to drop it as well.
  kernel_->approvals().remember_session_approval(wiped_text, "file_write");

  // Another agent's session is refused before anything changes.
  const auto stranger = spawn("stranger");
  // The session exists but has another owner. Refusal must come before approvals are touched,
  // which the pending request still being there confirms.
  auto refused = wipe_sessions(*kernel_, stranger, wiped.id, true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(),
            "Invalid input: session " + wiped_text + " does not belong to agent " + stranger.to_string());
  EXPECT_TRUE(kernel_->approvals().is_pending(pending.id));

  ASSERT_TRUE(wipe_sessions(*kernel_, radur, wiped.id, true));
  // The old messages are gone and the seeded ones stand in this order: system block, reset prompt,
  // after-reset block, then the block before the user. The list is compared whole, so a block
  // whose condition fails for this agent would show up as an extra entry.
  EXPECT_EQ(texts_of(wiped.id),
            (std::vector<std::string>{"SYSTEM BLOCK", "RESET PROMPT", "AFTER RESET", "BEFORE USER"}));
  EXPECT_EQ(texts_of(sibling.id), (std::vector<std::string>{"Other talk.", "Sure."}));
  EXPECT_FALSE(kernel_->approvals().is_pending(pending.id)) << "the waiting request was denied";
  EXPECT_FALSE(kernel_->approvals().session_approved(wiped_text, "file_write"));

  // The digest lands in the agent's key-value memory in the background.
  std::optional<std::string> digest;
  // Waits about 15 seconds at most, 300 tries 50 ms apart, and does not sleep once the digest is
  // found.
  for (int i = 0; i < 300 && !digest; ++i) {
    auto value = memory::KvStore(kernel_->memory_substrate()->pool()).get(radur, "session_" + wiped_text);
    // A failing store ends the test at once, while a key that is merely absent so far leads to
    // another try.
    ASSERT_TRUE(value);
    if (*value) digest = (*value)->get<std::string>();
    if (!digest) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(digest);
  EXPECT_NE(digest->find("First user goal: Plan the trip."), std::string::npos) << *digest;

  // A reboot of an id with no stored session still leaves a seeded session.
  const auto fresh = types::SessionId::random();
  ASSERT_TRUE(wipe_sessions(*kernel_, radur, fresh, false));
  // The same four messages as after the reset above: seeding does not depend on there having been
  // a conversation to wipe.
  EXPECT_EQ(texts_of(fresh).size(), 4u);
}

// The operator's hooks hear a per-session reset as the old conversation
// ending, the reset, and the new one starting, in that order, each naming
// the agent and the session.
TEST_F(SessionWipeTest, AResetFiresSessionEndResetAndStartInOrder) {
  const auto radur = spawn();
  const auto wiped = stored(radur, {Message::user("Plan the trip."), Message::assistant("Done.")});
  std::string text;
  {
    // The hook lines are read at Debug level. The capture covers only the wipe, so events from
    // spawning the agent cannot be mistaken for those of the reset.
    testing::LogCapture log(core::log::Level::Debug);
    ASSERT_TRUE(wipe_sessions(*kernel_, radur, wiped.id, false));
    text = log.text();
  }
  std::size_t at = 0;
  for (const std::string_view event : {"session:end", "session:reset", "session:start"}) {
    const std::string line = "External hook event event=" + std::string(event);
    // Each search starts where the previous event was found, so an event logged too early is not
    // found and fails the test. Restarting on the same spot is harmless because the three names
    // differ.
    at = text.find(line, at);
    ASSERT_NE(at, std::string::npos) << event << " missing or out of order in\n" << text;
    // Cuts out the single log line, so that ids on a neighbouring line cannot satisfy the checks.
    // If the line is the last and has no newline, substr stops at the end of the text.
    const std::string found = text.substr(at, text.find('\n', at) - at);
    EXPECT_NE(found.find(radur.to_string()), std::string::npos) << found;
    EXPECT_NE(found.find(wiped.id.to_string()), std::string::npos) << found;
  }
}

TEST(SessionSummary, TheDigestWithoutAModelCountsTurnsAndTools) {
  // An assistant message made only of tool calls. It still counts as one assistant turn, while its
  // two calls are counted as tool activity.
  Message calls;
  calls.role = types::Role::Assistant;
  calls.content = types::MessageContent::Blocks{ContentBlock::ToolUse{"a", "web_search", Json::object(), {}},
                                                ContentBlock::ToolUse{"b", "file_read", Json::object(), {}}};
  // Tool results travel under the user role but are not something the user said, so they must not
  // add to the user turns or serve as the first goal.
  Message results;
  results.role = types::Role::User;
  ContentBlock::ToolResult one;
  one.tool_use_id = "a";
  one.content = "found";
  ContentBlock::ToolResult two = one;
  two.tool_use_id = "b";
  results.content = types::MessageContent::Blocks{one, two};
  // The text is 241 bytes, 239 plus a two-byte character. A cut after 240 bytes would split that
  // character, so the expected goal drops it and keeps 239.
  const std::string long_goal = std::string(239, 'g') + "\xC3\xA9";  // the cut falls inside the last character

  struct Case {
    std::vector<Message> messages;
    std::vector<std::string> lines;  // after the heading and the blank line
  };
  // The first row has one spoken user turn, so there is a goal but no last-turn line. The second
  // has only results, hence zero turns and no goal. The third has two user turns, so the last one
  // is listed too, trimmed of its blanks.
  const Case cases[] = {
      {{Message::system("ignored"), Message::user("Find flights."), calls, results},
       {"- Turns: 1 user / 1 assistant", "- Tool activity: 2 tool calls, 2 tool results",
        "- First user goal: Find flights."}},
      {{results}, {"- Turns: 0 user / 0 assistant", "- Tool activity: 0 tool calls, 2 tool results"}},
      {{Message::user(long_goal), Message::assistant("ok"), Message::user("  last one  ")},
       {"- Turns: 2 user / 1 assistant", "- Tool activity: 0 tool calls, 0 tool results",
        "- First user goal: " + std::string(239, 'g'), "- Last user turn: last one"}},
  };
  for (const auto& c : cases) {
    const std::string digest = build_trivial_session_summary(c.messages);
    ASSERT_TRUE(digest.starts_with("Session on ")) << digest;
    EXPECT_NE(digest.find(" (auto-summary, aux LLM unavailable)\n\n"), std::string::npos);
    std::string expected;
    for (const auto& line : c.lines) expected += line + "\n";
    // Skips the heading and its blank line, then compares everything that remains, so an
    // unexpected extra line fails as well as a missing one.
    EXPECT_EQ(digest.substr(digest.find("\n\n") + 2), expected);
  }
}

TEST_F(SessionWipeTest, AStoredDigestIsCutAndCopiedIntoTheWorkspaceMemoryFolder) {
  const auto radur = spawn();
  const auto session = types::SessionId::random();
  testing::TempDir workspace;
  // The digest is to be copied into this folder, so it is made beforehand.
  std::filesystem::create_directories(workspace.path() / "memory");
  persist_session_summary(*kernel_->memory_substrate(), radur, session, workspace.path(),
                          std::string(kSessionSummaryMaxBytes + 100, 'd'));
  // The marker comes after the cut text, so a truncated digest is 16 bytes longer than the limit:
  // two newlines, three bytes of ellipsis and eleven of marker.
  const std::string expected = std::string(kSessionSummaryMaxBytes, 'd') + "\n\n\xE2\x80\xA6[truncated]";
  const memory::KvStore kv(kernel_->memory_substrate()->pool());
  auto stored = kv.get(radur, "session_" + session.to_string());
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ(**stored, expected);
  // The file name joins its prefix to the session id with a hyphen, whereas the key in the store
  // uses an underscore. Both hold the same truncated text.
  const auto file = core::read_file(workspace.path() / "memory" / ("session-" + session.to_string() + ".md"));
  ASSERT_TRUE(file);
  EXPECT_EQ(*file, expected);

  // A blank digest is skipped.
  const auto blank = types::SessionId::random();
  // No workspace is given, so the store is the only place where a digest could land.
  persist_session_summary(*kernel_->memory_substrate(), radur, blank, std::nullopt, " \n ");
  EXPECT_FALSE(*kv.get(radur, "session_" + blank.to_string()));
}

TEST(ResetPrompt, ContextConditionsMatchTagsExactly) {
  const std::vector<std::string> vip = {"vip"};
  // An agent whose one tag is the empty string, the only kind of tag that a condition with nothing
  // after its trailing blank can match.
  const std::vector<std::string> empty_tag = {""};
  struct Case {
    std::string condition;
    const std::vector<std::string>* tags;
    bool holds;
  };
  // An empty condition holds for everyone and an unknown form for no one. Quotes of either kind
  // and surrounding blanks are dropped before comparing, but case counts. Without the blank after
  // "contains" the text is not a valid condition.
  const Case cases[] = {
      {"", &vip, true},
      {"radur.tags contains 'vip'", &vip, true},
      {"radur.tags contains \"vip\"", &vip, true},
      {"radur.tags contains   vip  ", &vip, true},
      {"radur.tags contains VIP", &vip, false},
      {"radur.tags contains ", &empty_tag, true},
      {"radur.tags contains ", &vip, false},
      {"radur.tags contains", &vip, false},
      {"tags has vip", &vip, false},
  };
  for (const auto& c : cases) {
    // The brackets make leading and trailing blanks visible in a failure message, where several
    // conditions differ by little else.
    EXPECT_EQ(evaluate_injection_condition(c.condition, *c.tags), c.holds) << "[" << c.condition << "]";
  }
}

}  // namespace
}  // namespace corvexa::kernel
