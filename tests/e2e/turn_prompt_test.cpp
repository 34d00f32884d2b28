// What a turn's system prompt carries from the agent's workspace, seen by
// the fake provider of the built daemon: the identity files written at spawn
// reach the first turn's prompt, files written over HTTP reach the next
// turn's prompt, and so does a rename; a configuration that seeds sessions
// opens every prompt with what it seeded, and context.md follows the edits.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/json.h"
#include "e2e/agent_daemon.h"
#include "support/write_file.h"

namespace corvexa::testing {
namespace {

class DaemonTurnPrompt : public AgentDaemonTest {
 protected:
  void SetUp() override { start_with(agent_manifest("keeper")); }

  // Sends one JSON request and expects 200.
  void send_json(std::string_view method, const std::string& path, const Json& body) {
    const std::string text = body.dump();
    const std::string wire = std::string(method) + " " + path +
                             " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: " +
                             std::to_string(text.size()) + "\r\nConnection: close\r\n\r\n" + text;
    const auto answers = http_exchange(port_, wire);
    ASSERT_EQ(answers.size(), 1u);
    ASSERT_EQ(answers[0].status, 200u) << answers[0].body;
  }

  void put_file(std::string_view name, std::string_view content) {
    send_json("PUT", "/api/agents/" + radur_ + "/files/" + std::string(name), Json{{"content", std::string(content)}});
  }

  // The system message of the provider request the message `text` caused.
  std::string prompt_of_turn(std::string_view text) {
    provider_.enqueue_chat("Noted.", {}, FakeOpenAiServer::Usage{10, 2});
    const std::size_t before = provider_.requests().size();
    const std::string body = R"({"message":")" + std::string(text) + R"("})";
    const auto answers =
        http_exchange(port_, post_request("/api/v1/agents/" + radur_ + "/message", "application/json", body));
    EXPECT_EQ(answers.size(), 1u);
    if (answers.empty()) return {};
    EXPECT_EQ(answers[0].status, 200u) << answers[0].body;
    const auto requests = provider_.requests();
    if (requests.size() != before + 1) {
      ADD_FAILURE() << "one provider call per turn";
      return {};
    }
    const Json sent = Json::parse(requests.back().body);
    for (const auto& message : sent["messages"]) {
      if (message["role"] == "system") return message["content"].get<std::string>();
    }
    ADD_FAILURE() << "no system message: " << requests.back().body;
    return {};
  }
};

TEST_F(DaemonTurnPrompt, TheIdentityFilesWrittenAtSpawnReachTheFirstPrompt) {
  const std::string prompt = prompt_of_turn("Hello");
  const std::vector<std::pair<std::string, std::string>> sections{
      {"SOUL.md", "You are keeper. "},
      {"USER.md", "## User Context\n# User\n"},
      {"MEMORY.md", "## Long-Term Memory\n# Long-Term Memory\n"},
      {"AGENTS.md", "# Radur Behavioral Guidelines\n"},
      {"BOOTSTRAP.md", "## First-Run Protocol\n# First-Run Bootstrap\n"},
      {"IDENTITY.md", "## Identity\n---\nname: keeper\narchetype: assistant\n"},
      {"TOOLS.md", "# Tools & Environment\n"},
  };
  for (const auto& [file, text] : sections) {
    EXPECT_NE(prompt.find(text), std::string::npos) << file << " is missing from:\n" << prompt;
  }
}

TEST_F(DaemonTurnPrompt, IdentityFilesWrittenOverHttpReachTheNextPrompt) {
  put_file("SOUL.md", "Answer like a lighthouse keeper of the northern isles.");
  put_file("USER.md", "The user is called Maren and likes short answers.");
  const std::string first = prompt_of_turn("Hello");
  EXPECT_NE(first.find("lighthouse keeper of the northern isles"), std::string::npos) << first;
  EXPECT_NE(first.find("The user is called Maren"), std::string::npos) << first;

  // A rewrite is seen by the very next turn, not after the cache ages out.
  put_file("SOUL.md", "Answer like a ferry pilot crossing the fjord.");
  const std::string second = prompt_of_turn("Again");
  EXPECT_NE(second.find("ferry pilot crossing the fjord"), std::string::npos) << second;
  EXPECT_EQ(second.find("northern isles"), std::string::npos) << second;
  EXPECT_NE(second.find("The user is called Maren"), std::string::npos) << second;
}

TEST_F(DaemonTurnPrompt, ARenameReachesTheNextPromptThroughTheIdentityFile) {
  put_file("IDENTITY.md", "---\nname: keeper\n---\nKeeper of the northern light.\n");
  const std::string first = prompt_of_turn("Hello");
  ASSERT_NE(first.find("name: keeper"), std::string::npos) << first;

  ASSERT_NO_FATAL_FAILURE(send_json("PATCH", "/api/agents/" + radur_, Json{{"name", "warden"}}));
  const std::string second = prompt_of_turn("Again");
  EXPECT_NE(second.find("name: warden"), std::string::npos) << second;
  EXPECT_EQ(second.find("name: keeper"), std::string::npos) << second;
}

// A daemon whose configuration seeds fresh sessions: the agent's first
// session starts with the configured block and reset prompt, which open the
// prompt of its turns, and the workspace's context.md follows as Live
// Context, re-read on every turn.
class DaemonSeededTurnPrompt : public DaemonTurnPrompt {
 protected:
  void SetUp() override {
    write_file(home_.path() / "config.toml",
                            "[session]\nreset_prompt = \"Keep the log in Norwegian.\"\n\n"
                            "[[session.context_injection]]\nname = \"harbour\"\ncontent = \"The harbour closes at dusk.\"\n");
    DaemonTurnPrompt::SetUp();
  }
};

TEST_F(DaemonSeededTurnPrompt, SeededContextAndContextMdReachEachTurn) {
  ASSERT_FALSE(workspace_.empty());
  write_file(workspace_ / "context.md", "Tide at noon.");
  const std::string first = prompt_of_turn("Hello");
  EXPECT_TRUE(first.starts_with("The harbour closes at dusk.\n\nKeep the log in Norwegian.\n\n")) << first;
  EXPECT_NE(first.find("## Live Context\n"), std::string::npos) << first;
  EXPECT_NE(first.find("Tide at noon."), std::string::npos) << first;

  write_file(workspace_ / "context.md", "Tide at dusk.");
  const std::string second = prompt_of_turn("Again");
  EXPECT_TRUE(second.starts_with("The harbour closes at dusk.\n\nKeep the log in Norwegian.\n\n")) << second;
  EXPECT_NE(second.find("Tide at dusk."), std::string::npos) << second;
  EXPECT_EQ(second.find("Tide at noon."), std::string::npos) << second;
}

}  // namespace
}  // namespace corvexa::testing
