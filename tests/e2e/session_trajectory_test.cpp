// A session's recorded trajectory through the built daemon: the steps its
// turns recorded, and the redacted download in both of its forms, with the
// per-session guards in front of both.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "core/json.h"
#include "e2e/agent_daemon.h"

namespace corvexa::testing {
namespace {

// Drives a daemon running one agent, "chronicler", over HTTP and checks what its session
// trajectory exposes. SetUp starts the daemon again for each test, so recorded steps don't carry
// over. The first test queues model replies, posts two messages, then reads the step list and the
// JSON and JSONL downloads, comparing the two forms with each other. The second sends ids that are
// malformed or unknown and compares status and error text.
class DaemonSessionTrajectory : public AgentDaemonTest {
 protected:
  void SetUp() override { start_with(agent_manifest("chronicler")); }

  std::string agent_path() const { return "/api/agents/" + radur_; }
  unsigned post_message(const std::string& text) {
    // No answer becomes status 0, so a caller's check against 200 fails instead of indexing an
    // empty list.
    const auto answers = http_exchange(port_, post_request(agent_path() + "/message", "application/json",
                                                           Json{{"message", text}}.dump()));
    return answers.empty() ? 0 : answers[0].status;
  }
};

TEST_F(DaemonSessionTrajectory, TurnsRecordTheirStepsAndTheSessionDownloadsRedacted) {
  const std::string session = Json::parse(http_get(port_, agent_path() + "/session").body)["session_id"];
  const std::string base = agent_path() + "/sessions/" + session;
  // Asked before the first message: a session without steps answers 200 with an empty array, not
  // 404.
  const WireResponse none = http_get(port_, base + "/trajectory/steps");
  ASSERT_EQ(none.status, 200u) << none.body;
  EXPECT_EQ(Json::parse(none.body)["steps"], Json::array());

  // Replies must be queued before the posts that use them. Each turn takes one, so two turns
  // should leave two "llm" steps.
  provider_.enqueue_chat("Filed.");
  provider_.enqueue_chat("Filed again.");
  ASSERT_EQ(post_message("Keep this: secret=abcdefghijklmnopqrstuv"), 200u);
  ASSERT_EQ(post_message("And this too."), 200u);

  const WireResponse listed = http_get(port_, base + "/trajectory/steps");
  ASSERT_EQ(listed.status, 200u) << listed.body;
  const Json steps = Json::parse(listed.body)["steps"];
  ASSERT_EQ(steps.size(), 2u) << listed.body;
  for (std::size_t turn = 0; turn < 2; ++turn) {
    EXPECT_EQ(steps[turn]["turn_index"], turn);
    EXPECT_EQ(steps[turn]["kind"], "llm");
    EXPECT_EQ(steps[turn]["session_id"], session);
    EXPECT_TRUE(steps[turn]["tokens"].contains("input")) << steps[turn].dump();
    EXPECT_TRUE(steps[turn].contains("started_at"));
    EXPECT_FALSE(steps[turn].contains("child_session_id"));
  }

  const WireResponse document = http_get(port_, base + "/trajectory");
  ASSERT_EQ(document.status, 200u) << document.body;
  EXPECT_EQ(document.header("content-type"), "application/json");
  EXPECT_EQ(document.header("content-disposition"), "attachment; filename=\"trajectory-" + session + ".json\"");
  const Json bundle = Json::parse(document.body);
  EXPECT_EQ(bundle["metadata"]["radur_name"], "chronicler");
  EXPECT_EQ(bundle["metadata"]["message_count"], bundle["messages"].size());
  // Both searches are needed: a missing secret alone would also pass if the message had been
  // dropped, while the marker shows it was replaced.
  EXPECT_EQ(bundle["messages"].dump().find("abcdefghijklmnopqrstuv"), std::string::npos) << document.body;
  EXPECT_NE(bundle["messages"].dump().find("<REDACTED:CREDENTIAL>"), std::string::npos) << document.body;

  // The format value is accepted in capitals, though the file name offered still ends in
  // lower-case ".jsonl".
  const WireResponse lines = http_get(port_, base + "/trajectory?format=JSONL");
  ASSERT_EQ(lines.status, 200u) << lines.body;
  EXPECT_EQ(lines.header("content-type"), "application/x-ndjson");
  EXPECT_EQ(lines.header("content-disposition"), "attachment; filename=\"trajectory-" + session + ".jsonl\"");
  std::istringstream in(lines.body);
  std::size_t count = 0;
  for (std::string line; std::getline(in, line); ++count) {
    EXPECT_EQ(Json::parse(line)["kind"], count == 0 ? "metadata" : "message");
  }
  EXPECT_EQ(count, bundle["messages"].size() + 1);
}

TEST_F(DaemonSessionTrajectory, GuardsAnswerBeforeTheKernelIsAsked) {
  // A well-formed UUID, so a refusal comes from the lookup (404) and not from parsing the id
  // (400).
  const std::string unknown_session = "/sessions/6f1c2a3e-0b7d-4d5e-9a8b-1c2d3e4f5a6b";
  // The first row puts the agent's own UUID in the session place, leaving only the agent id to be
  // malformed. In the second both ids are unknown, and the error must name the agent.
  const struct {
    std::string path;
    unsigned status;
    std::string error;
  } cases[] = {
      {"/api/agents/not-a-uuid/sessions/" + radur_ + "/trajectory", 400, "Invalid agent ID"},
      {"/api/agents/6f1c2a3e-0b7d-4d5e-9a8b-000000000000" + unknown_session + "/trajectory", 404, "Radur not found"},
      {agent_path() + "/sessions/nope/trajectory/steps", 400, "Invalid session ID"},
      {agent_path() + unknown_session + "/trajectory", 404, "Session not found"},
  };
  for (const auto& c : cases) {
    const WireResponse answer = http_get(port_, c.path);
    EXPECT_EQ(answer.status, c.status) << c.path << " " << answer.body;
    EXPECT_EQ(Json::parse(answer.body)["error"], c.error) << c.path << " " << answer.body;
  }
  // The steps of a session the agent does not have are not found either.
  EXPECT_EQ(http_get(port_, agent_path() + unknown_session + "/trajectory/steps").status, 404u);
}

}  // namespace
}  // namespace corvexa::testing
