// The kernel's compaction of an agent's session in the built daemon: the
// chat socket's "/compact" summarises the older messages through the agent's
// model and the summary is kept for the session.

#include <gtest/gtest.h>

#include <string>

#include "core/json.h"
#include "e2e/agent_daemon.h"
#include "support/write_file.h"
#include "support/ws_client.h"

namespace corvexa::testing {
namespace {

constexpr std::string_view kSummary = "The user asked about three harbours.";

class DaemonSessionCompaction : public AgentDaemonTest {
 protected:
  void SetUp() override {
    write_file(home_.path() / "config.toml", "[compaction]\nthreshold_messages = 4\nkeep_recent = 2\n");
    start_with(agent_manifest("archivist"));
    // Every call, turn or summary, gets the same answer.
    for (int i = 0; i < 16; ++i) {
      provider_.enqueue_responder([](const RecordedRequest&) {
        return FakeOpenAiServer::json_reply(200, FakeOpenAiServer::chat_completion(std::string(kSummary)));
      });
    }
  }

  void send(std::string_view text) {
    const auto answers = http_exchange(
        port_, post_request("/api/agents/" + radur_ + "/message", "application/json",
                            Json{{"message", std::string(text)}}.dump()));
    ASSERT_EQ(answers.size(), 1u);
    ASSERT_EQ(answers[0].status, 200u) << answers[0].body;
  }
};

TEST_F(DaemonSessionCompaction, CompactCommandSummarisesOlderMessages) {
  send("Tell me about Bergen.");
  send("And Tromsø?");
  send("And Ålesund?");

  WsClient client(port_, "/api/agents/" + radur_ + "/ws");
  ASSERT_TRUE(client.open()) << client.status();
  ASSERT_TRUE(client.send_text(R"({"type":"command","command":"compact"})"));
  Json done;
  for (int i = 0; i < 20 && done.is_null(); ++i) {
    const auto text = client.read_text(std::chrono::seconds(60));
    ASSERT_TRUE(text) << "the socket ended before the compaction answered";
    const Json frame = Json::parse(*text);
    const std::string type = frame.value("type", "");
    ASSERT_NE(type, "compaction:error") << frame;
    if (type == "compaction:complete") done = frame;
  }
  ASSERT_FALSE(done.is_null());
  const std::string report = done["message"];
  EXPECT_TRUE(report.starts_with("Shadowed ")) << report;

  const Json session = Json::parse(http_get(port_, "/api/agents/" + radur_ + "/session").body);
  EXPECT_EQ(session["compacted_summary"], kSummary) << session;
  EXPECT_GT(session["compaction_cursor"].get<std::uint64_t>(), 0u) << session;
}

// Compaction before a turn counts only the messages after the cursor: the
// shadowed ones stay in the transcript but the summary stands for them, so
// the turn after a compaction (two messages kept, two added: within the
// threshold of four) leaves the cursor where it was instead of summarising
// again with another model call.
TEST_F(DaemonSessionCompaction, TurnAfterAnAutoCompactionDoesNotCompactAgain) {
  const auto cursor = [this] {
    const Json session = Json::parse(http_get(port_, "/api/agents/" + radur_ + "/session").body);
    return session.value("compaction_cursor", std::uint64_t{0});
  };
  int turns = 0;
  for (; turns < 6 && cursor() == 0; ++turns) send("Tell me about harbour " + std::to_string(turns) + ".");
  const std::uint64_t first = cursor();
  ASSERT_GT(first, 0u) << "no compaction ran in " << turns << " turns";
  const std::size_t calls = provider_.requests().size();
  send("And one more harbour?");
  EXPECT_EQ(cursor(), first);
  EXPECT_EQ(provider_.requests().size(), calls + 1) << "the turn made only its own model call";
}

}  // namespace
}  // namespace corvexa::testing
