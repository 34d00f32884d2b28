// What the kernel gathers for a turn's prompt, seen in the requests the fake
// provider receives: the user's name the agent remembered (for the sender
// who is talking), the cross-channel summary as a message of its own, and
// the user a channel sender's turn is billed to.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "kernel/kernel_fixture.h"
#include "kernel/handle/memory_keys.h"
#include "kernel/prompt/active_goals.h"
#include "kernel/prompt/turn_prompt.h"
#include "kernel/send/manifest_helpers.h"
#include "memory/knowledge/kv_store.h"

namespace corvexa::kernel {
namespace {

using testing::FakeOpenAiServer;
using testing::KernelTest;

// Answers the first system message whose content is plain text, or an empty string when the
// request has none.
std::string system_prompt_of(const testing::RecordedRequest& request) {
  const Json body = request.json();
  for (const auto& m : body["messages"]) {
    if (m["role"] == "system" && m["content"].is_string()) return m["content"].get<std::string>();
  }
  return {};
}

// Keeps the order of the request, which the tests rely on when they look at the first or last
// text. Messages whose content is not plain text are skipped and do not count as positions.
std::vector<std::string> user_texts_of(const testing::RecordedRequest& request) {
  std::vector<std::string> out;
  const Json body = request.json();
  for (const auto& m : body["messages"]) {
    if (m["role"] == "user" && m["content"].is_string()) out.push_back(m["content"].get<std::string>());
  }
  return out;
}

SenderContext sender_on(std::string channel, std::string user_id) {
  SenderContext sender;
  sender.channel = std::move(channel);
  sender.user_id = std::move(user_id);
  return sender;
}

class TurnPromptTest : public KernelTest {
 protected:
  // Writes straight to the store under the key the kernel reads: with a peer the key belongs to
  // that sender, without one to the agent as a whole. A failed ASSERT leaves this helper but not
  // the test that called it.
  void remember(const types::RadurId& radur, const std::optional<std::string>& peer, const Json& value) {
    auto key = peer_scoped_key(kUserNameKey, peer);
    ASSERT_TRUE(key);
    ASSERT_TRUE(memory::KvStore(kernel_->memory_substrate()->pool()).set(radur, *key, value));
  }

  // The provider request of one blocking turn.
  testing::RecordedRequest blocking_turn(const types::RadurId& radur, const SendOptions& options = {}) {
    // The reply must be queued before the send, because the turn blocks until the provider has
    // answered.
    server_.enqueue_chat("Noted.", {}, FakeOpenAiServer::Usage{10, 2});
    const std::size_t before = server_.requests().size();
    auto sent = kernel_->send_message_full(radur, "Hello", options);
    // This method returns a value, so the fatal ASSERT macros cannot be used here; a failed send
    // is reported and the test goes on.
    EXPECT_TRUE(sent) << sent.error().display();
    if (sent) last_session_ = sent->session_id;
    // Exactly one new request means that the last one recorded belongs to this turn.
    EXPECT_EQ(server_.requests().size(), before + 1);
    return server_.requests().back();
  }

  // Session of the latest successful blocking turn; empty until one has run.
  std::optional<types::SessionId> last_session_;
};

TEST_F(TurnPromptTest, TheRememberedUserNameIsTheOneOfTheSenderTalking) {
  const auto id = spawn();
  remember(id, std::nullopt, Json("Maren"));
  remember(id, "tg-7", Json("Ola"));
  // A number where a name is expected counts as no name; it does not fall back to "Maren".
  remember(id, "tg-9", Json(42));

  struct Case {
    std::string label;
    std::optional<SenderContext> sender;
    std::optional<std::string> shown;
  };
  const std::vector<Case> cases{
      {"no sender: the agent-wide name", std::nullopt, "Maren"},
      {"a sender: the name kept for that sender", sender_on("telegram", "tg-7"), "Ola"},
      {"a sender with a value that is not text", sender_on("telegram", "tg-9"), std::nullopt},
      {"a sender the agent knows nothing of", sender_on("telegram", "tg-1"), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    SendOptions options;
    options.sender = c.sender;
    const std::string prompt = system_prompt_of(blocking_turn(id, options));
    for (const std::string name : {"Maren", "Ola"}) {
      const bool shown = prompt.find("The user's name is \"" + name + "\"") != std::string::npos;
      // An empty optional equals no string, so a case without a name requires both to be absent.
      // For tg-7 the check expects false for "Maren" and true for "Ola".
      EXPECT_EQ(shown, c.shown == name) << name << "\n" << prompt;
    }
    if (!c.shown) {
      EXPECT_NE(prompt.find("You don't know the user's name yet"), std::string::npos) << prompt;
    }
  }
}

TEST_F(TurnPromptTest, AStreamedTurnWithoutASenderLooksUpNoName) {
  const auto id = spawn();
  // The same memory makes a blocking turn without a sender show "Maren", so its absence below
  // comes from streaming.
  remember(id, std::nullopt, Json("Maren"));
  server_.enqueue_stream({FakeOpenAiServer::text_chunk("Hi"), FakeOpenAiServer::finish_chunk("stop"),
                          FakeOpenAiServer::usage_chunk(8, 2)});
  auto turn = kernel_->send_message_streaming(id, "Hello");
  ASSERT_TRUE(turn) << turn.error().display();
  // Events are drained until the stream closes, and then the result is read.
  while (turn->events.receive()) {
  }
  ASSERT_TRUE(turn->result.get());
  ASSERT_EQ(server_.requests().size(), 1u);
  EXPECT_EQ(system_prompt_of(server_.requests()[0]).find("Maren"), std::string::npos);
}

// Only the agent's own goals that are still open are listed, each as the
// goal list stores it.
TEST_F(TurnPromptTest, TheAgentsOpenGoalsAreListed) {
  const auto id = spawn();
  const auto other = types::RadurId::random().to_string();
  const std::string g1 = types::RadurId::random().to_string();
  const std::string g2 = types::RadurId::random().to_string();
  // The first goal's 250 is clamped to 100%. The second has spaces around the agent's id, no title
  // and a progress of -3: it still matches, shows 0% and leaves two spaces where the title would
  // be. The other four are left out for a foreign agent, a finished status, the malformed id
  // "goal-7", and not being an object.
  const Json goals = Json::array({
      Json{{"id", g1}, {"radur_id", id.to_string()}, {"title", "Plant the orchard"}, {"status", "pending"},
           {"progress", 250}},
      Json{{"id", g2}, {"radur_id", "  " + id.to_string() + " "}, {"status", "in_progress"}, {"progress", -3}},
      Json{{"id", types::RadurId::random().to_string()}, {"radur_id", other}, {"title", "Theirs"},
           {"status", "pending"}},
      Json{{"id", types::RadurId::random().to_string()}, {"radur_id", id.to_string()}, {"title", "Finished"},
           {"status", "completed"}},
      Json{{"id", "goal-7"}, {"radur_id", id.to_string()}, {"title", "Not an id"}, {"status", "pending"}},
      Json("not a goal"),
  });
  // The goals sit in the shared namespace and not under the agent's id, so the radur_id field
  // decides whose they are.
  ASSERT_TRUE(memory::KvStore(kernel_->memory_substrate()->pool()).set(shared_memory_namespace(), kGoalsKey, goals));
  const std::string prompt = system_prompt_of(blocking_turn(id));
  const std::string listed =
      "- [pending 100%] Plant the orchard (goal_id: " + g1 + ")\n- [in_progress 0%]  (goal_id: " + g2 + ")\n";
  const auto at = prompt.find("## Active Goals");
  ASSERT_NE(at, std::string::npos) << prompt;
  EXPECT_NE(prompt.find(listed, at), std::string::npos) << prompt;
  for (const std::string hidden : {"Theirs", "Finished", "Not an id"}) {
    EXPECT_EQ(prompt.find(hidden), std::string::npos) << hidden;
  }
}

// The summary of the agent's earlier conversations reaches the model as the
// first user message, not inside the system prompt; a stable prompt prefix
// leaves it out.
TEST_F(TurnPromptTest, TheCanonicalSummaryIsSentAsAMessageOfItsOwn) {
  const std::string summary = "The user planned the north orchard.";
  const std::string message = "[Previous conversation context]\n" + summary;
  // The first pass runs on the fixture's kernel; the second boots one with the stable prefix and
  // spawns its own agent there.
  for (const bool stable_prefix : {false, true}) {
    SCOPED_TRACE(stable_prefix ? "stable prefix" : "changing prefix");
    if (stable_prefix) boot_kernel("stable_prefix_mode = true\n");
    const auto id = spawn(stable_prefix ? "steady" : "helper");
    (void)blocking_turn(id);
    // The turn above supplies the session id that the summary is stored under.
    ASSERT_TRUE(last_session_);
    ASSERT_TRUE(kernel_->memory_substrate()->sessions().store_compaction_state(id, *last_session_, summary, 9, 0));

    const auto request = blocking_turn(id);
    const auto users = user_texts_of(request);
    ASSERT_FALSE(users.empty());
    EXPECT_EQ(system_prompt_of(request).find(summary), std::string::npos);
    if (stable_prefix) {
      // The whole body is searched, so the summary's heading may not turn up in any message.
      EXPECT_EQ(request.body.find("[Previous conversation context]"), std::string::npos) << request.body;
    } else {
      EXPECT_EQ(users.front(), message) << request.body;
    }
  }
}

// A blocking turn is told the clock time as the last message, after the
// user's; a streamed turn and a stable prompt prefix are not.
TEST_F(TurnPromptTest, ABlockingTurnIsToldTheClockTimeAfterTheMessage) {
  const std::string marker = "[Current date/time: ";
  const auto id = spawn();
  const auto users = user_texts_of(blocking_turn(id));
  // Guards the index below, since size() - 2 would wrap around for a shorter list.
  ASSERT_GE(users.size(), 2u);
  EXPECT_EQ(users[users.size() - 2], "Hello");
  EXPECT_TRUE(users.back().starts_with(marker) && users.back().ends_with("]")) << users.back();
  // "Sunday, December 20, 2026 08:30 UTC": weekday, date, hours and minutes.
  EXPECT_NE(users.back().find(':', marker.size()), std::string::npos) << users.back();

  ASSERT_TRUE(stream_turn(id, "Hello again", "Hi"));
  EXPECT_EQ(server_.requests().back().body.find(marker), std::string::npos) << server_.requests().back().body;

  boot_kernel("stable_prefix_mode = true\n");
  const auto steady = spawn("steady");
  const auto request = blocking_turn(steady);
  EXPECT_EQ(request.body.find(marker), std::string::npos) << request.body;
  // The date line stays in the prompt.
  EXPECT_NE(system_prompt_of(request).find("## Current Date"), std::string::npos);
}

// A file changed behind the kernel's back is read again once the
// configuration is reloaded, not only when the cached copy ages out.
TEST_F(TurnPromptTest, AReloadDropsTheCachedIdentityFiles) {
  const auto id = spawn();
  const auto entry = kernel_->radur_registry().get(id);
  ASSERT_TRUE(entry && entry->manifest.workspace);
  const std::filesystem::path soul = std::filesystem::path(*entry->manifest.workspace) / ".identity" / "SOUL.md";
  testing::write_file(soul, "Speak like a harbour master.");
  // This turn also fills the cache with the first text; without it the second turn would have
  // nothing stale to show.
  ASSERT_NE(system_prompt_of(blocking_turn(id)).find("harbour master"), std::string::npos);

  testing::write_file(soul, "Speak like a lighthouse keeper.");
  testing::write_file(home_ / "config.toml", "");  // a reload needs the file to read
  ASSERT_TRUE(kernel_->reload_config());
  const std::string prompt = system_prompt_of(blocking_turn(id));
  EXPECT_NE(prompt.find("lighthouse keeper"), std::string::npos) << prompt;
  EXPECT_EQ(prompt.find("harbour master"), std::string::npos) << prompt;
}

// An agent that reaches its turn without a recorded workspace gets its own
// folder back, with identity files of the flat layout moved into
// ".identity", and they reach the prompt.
TEST_F(TurnPromptTest, ATurnWithoutAWorkspaceBackfillsItAndMigratesItsFiles) {
  auto flat = manifest("drifter");
  // With no identity files generated, the flat SOUL.md written below is the sole copy, so the
  // prompt can get its text from nowhere else.
  flat.generate_identity_files = false;
  auto spawned = kernel_->spawn_radur(std::move(flat));
  ASSERT_TRUE(spawned) << spawned.error().display();
  const auto id = *spawned;
  const std::filesystem::path workspace(*kernel_->radur_registry().get(id)->manifest.workspace);
  testing::write_file(workspace / "SOUL.md", "Speak like a river ferryman.");
  // Clears the recorded path but leaves the folder and its file on disk, which is the state the
  // next turn has to repair.
  kernel_->radur_registry().update(id, [](types::RadurEntry& e) { e.manifest.workspace.reset(); });

  const std::string prompt = system_prompt_of(blocking_turn(id));
  EXPECT_NE(prompt.find("river ferryman"), std::string::npos) << prompt;
  const auto entry = kernel_->radur_registry().get(id);
  ASSERT_TRUE(entry && entry->manifest.workspace);
  EXPECT_EQ(std::filesystem::path(*entry->manifest.workspace), workspace);
  EXPECT_TRUE(std::filesystem::is_regular_file(workspace / ".identity" / "SOUL.md"));
  EXPECT_FALSE(std::filesystem::exists(workspace / "SOUL.md"));
}

TEST_F(TurnPromptTest, AChannelSendersTurnIsBilledToTheUserBehindIt) {
  boot_kernel(
      "[[users]]\nname = \"maren\"\nrole = \"user\"\n[users.channel_bindings]\ntelegram = \"4711\"\n");
  const auto id = spawn();
  // The id follows from the name alone, so the test can work it out without asking the kernel.
  const std::string maren = types::UserId::from_name("maren").to_string();
  struct Case {
    std::string label;
    SenderContext sender;
    std::optional<std::string> billed;
  };
  // The same user id is accepted from webui but not from telegram, where it counts as a chat id
  // and has no binding. A sender with no user behind it leaves the turn billed to nobody.
  const std::vector<Case> cases{
      {"a bound chat identity", sender_on("telegram", "4711"), maren},
      {"the web UI's sender id", sender_on("webui", maren), maren},
      {"a user id sent as another platform's id", sender_on("telegram", maren), std::nullopt},
      {"an unbound chat identity", sender_on("telegram", "1234"), std::nullopt},
  };
  auto pool = kernel_->memory_substrate()->pool();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    {
      auto conn = pool->get();
      ASSERT_TRUE(conn);
      // Emptying the table leaves the turn below as the source of the row that is read back; the
      // block gives up the connection before that turn starts.
      ASSERT_TRUE((*conn)->execute_batch("DELETE FROM usage_events;"));
    }
    SendOptions options;
    options.sender = c.sender;
    (void)blocking_turn(id, options);
    auto conn = pool->get();
    ASSERT_TRUE(conn);
    // Two layers: the outer result tells whether the query gave a row, the inner optional is empty
    // when user_id is NULL.
    const auto billed = (*conn)->query_row<std::optional<std::string>>("SELECT user_id FROM usage_events");
    ASSERT_TRUE(billed);
    EXPECT_EQ(*billed, c.billed);
  }
}

}  // namespace
}  // namespace corvexa::kernel
