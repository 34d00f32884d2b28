// Settings that shape an agent's turn in the built daemon, seen in what the
// fake provider is sent: the operator's per-model sampling overrides, the
// agent's own `compaction` table over the daemon-wide one, and the
// `[parallel_tools]` section that lets the read-only calls of one reply run
// together, the `[tool_results]` spill threshold, and the `[budget]`
// per-turn token ceiling, and the web search results handed before the
// first call to an agent whose `web_search_augmentation` asks for them.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "e2e/agent_daemon.h"
#include "support/write_file.h"

namespace corvexa::testing {
namespace {

class DaemonTurnSettings : public AgentDaemonTest {
 protected:
  void start(std::string_view config, types::RadurManifest manifest) {
    write_file(home_.path() / "config.toml", std::string(config));
    start_with(std::move(manifest));
  }

  WireResponse send(const std::string& text) {
    const auto answers = http_exchange(
        port_, post_request("/api/agents/" + radur_ + "/message", "application/json", Json{{"message", text}}.dump()));
    return answers.empty() ? WireResponse{} : answers.front();
  }

  Json request_body(std::size_t index) const { return Json::parse(provider_.requests().at(index).body); }
};

TEST_F(DaemonTurnSettings, OperatorOverridesSetTheSamplingTheAgentLeavesOpen) {
  auto manifest = agent_manifest("sampler");
  manifest.model.sampling.top_p = 0.75f;  // the agent's own value wins
  start("", std::move(manifest));
  const std::string body = R"({"temperature":0.25,"top_p":0.5,"max_tokens":1234,"reasoning_effort":"low"})";
  const auto put = http_exchange(
      port_, "PUT /api/models/overrides/fake-local:gpt-4o HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
             "application/json\r\nContent-Length: " +
                 std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
  ASSERT_EQ(put.size(), 1u);
  ASSERT_EQ(put[0].status, 200u) << put[0].body;

  provider_.enqueue_chat("Sampled.");
  ASSERT_EQ(send("hello").status, 200u);
  const Json sent = request_body(0);
  EXPECT_EQ(sent["temperature"], 0.25) << sent;
  EXPECT_EQ(sent["top_p"], 0.75);
  EXPECT_EQ(sent["max_tokens"], 1234);
  EXPECT_EQ(sent["reasoning_effort"], "low");
}

TEST_F(DaemonTurnSettings, TheAgentsCompactionTableReplacesTheDaemonsThreshold) {
  auto manifest = agent_manifest("brief");
  types::CompactionOverrides overrides;
  overrides.threshold_messages = 2;
  overrides.keep_recent = 1;
  manifest.compaction = overrides;
  // The daemon-wide threshold alone would not compact within these turns.
  start("[compaction]\nthreshold_messages = 40\nkeep_recent = 10\n", std::move(manifest));
  for (int i = 0; i < 8; ++i) provider_.enqueue_chat("Noted.");
  for (int turn = 0; turn < 3; ++turn) ASSERT_EQ(send("Point " + std::to_string(turn)).status, 200u);
  const Json session = Json::parse(http_get(port_, "/api/agents/" + radur_ + "/session").body);
  EXPECT_GT(session.value("compaction_cursor", std::uint64_t{0}), 0u) << session;
}

struct HarnessCase {
  std::string label;
  std::string config;
  std::size_t calls;  // provider calls of a turn whose first reply is empty
};

class DaemonHarness : public DaemonTurnSettings, public ::testing::WithParamInterface<HarnessCase> {};

// An empty reply gets one cheap "continue" call unless `[harness]` turns the
// nudge off; either way the turn ends with an answer.
TEST_P(DaemonHarness, SectionDecidesWhetherAnEmptyReplyIsNudged) {
  start(GetParam().config, agent_manifest("quiet"));
  provider_.enqueue_chat("");
  provider_.enqueue_chat("Finished after all.");
  ASSERT_EQ(send("Say something.").status, 200u);
  EXPECT_EQ(provider_.requests().size(), GetParam().calls);
}

INSTANTIATE_TEST_SUITE_P(Modes, DaemonHarness,
                         ::testing::Values(HarnessCase{"nudged", "", 2},
                                           HarnessCase{"honest_stop", "[harness]\nempty_content_nudge = false\n", 1}),
                         [](const auto& info) { return info.param.label; });

struct BatchCase {
  std::string label;
  std::string config;
  std::string second_result;  // what the model is told of the second read
};

class DaemonToolBatches : public DaemonTurnSettings, public ::testing::WithParamInterface<BatchCase> {};

// Two reads in one reply, the first failing hard: run together, the second
// still reads its file; one at a time, it is skipped after the failure.
TEST_P(DaemonToolBatches, ReadsOfOneReplyRunTogetherOnlyWhenEnabled) {
  auto manifest = agent_manifest("reader");
  manifest.capabilities.tools = {"file_read"};
  start(GetParam().config, std::move(manifest));
  ASSERT_FALSE(workspace_.empty());
  write_file(workspace_ / "present.txt", "harbour log");
  provider_.enqueue_chat("", {FakeOpenAiServer::ToolCall{"r1", "file_read", R"({"path":"missing.txt"})"},
                              FakeOpenAiServer::ToolCall{"r2", "file_read", R"({"path":"present.txt"})"}});
  provider_.enqueue_chat("Read.");
  ASSERT_EQ(send("Read both files.").status, 200u);
  std::vector<std::string> results;
  const Json second = request_body(1);
  for (const auto& message : second["messages"]) {
    if (message.value("role", "") == "tool") results.push_back(message.value("content", ""));
  }
  ASSERT_EQ(results.size(), 2u);
  EXPECT_NE(results[1].find(GetParam().second_result), std::string::npos) << results[1];
}

INSTANTIATE_TEST_SUITE_P(
    Modes, DaemonToolBatches,
    ::testing::Values(BatchCase{"parallel", "[parallel_tools]\nenabled = true\n", "harbour log"},
                      BatchCase{"sequential", "", "previous tool call in the same batch failed with a hard error"}),
    [](const auto& info) { return info.param.label; });


struct SpillCase {
  std::string label;
  std::string config;
  bool spilled;  // the model sees a stub with a handle instead of the text
};

class DaemonToolResults : public DaemonTurnSettings, public ::testing::WithParamInterface<SpillCase> {};

TEST_P(DaemonToolResults, TheSectionsThresholdDecidesWhatIsSpilled) {
  auto manifest = agent_manifest("spiller");
  manifest.capabilities.tools = {"file_read"};
  start(GetParam().config, std::move(manifest));
  ASSERT_FALSE(workspace_.empty());
  std::string log;
  for (int line = 0; line < 100; ++line) log += "harbour log line " + std::to_string(line) + ".\n";
  write_file(workspace_ / "log.txt", log);
  provider_.enqueue_chat("", {FakeOpenAiServer::ToolCall{"r1", "file_read", R"({"path":"log.txt"})"}});
  provider_.enqueue_chat("Read.");
  ASSERT_EQ(send("Read the log.").status, 200u);
  std::string result;
  const Json sent = request_body(1);
  for (const auto& message : sent["messages"]) {
    if (message.value("role", "") == "tool") result = message.value("content", "");
  }
  EXPECT_EQ(result.find("sha256:") != std::string::npos, GetParam().spilled) << result;
  EXPECT_EQ(result.find("harbour log line 99.") != std::string::npos, !GetParam().spilled) << result;
}

INSTANTIATE_TEST_SUITE_P(
    Modes, DaemonToolResults,
    ::testing::Values(SpillCase{"defaults_keep_it", "", false},
                      SpillCase{"low_threshold_spills", "[tool_results]\nspill_threshold_bytes = 256\n", true}),
    [](const auto& info) { return info.param.label; });

struct CeilingCase {
  std::string label;
  std::string config;
  bool stopped;  // the turn ends with the budget's stop reply
};

class DaemonTurnCeiling : public DaemonTurnSettings, public ::testing::WithParamInterface<CeilingCase> {};

// Each reply of the fake provider costs 15 tokens; the tool call's reply
// alone passes a ceiling of 10.
TEST_P(DaemonTurnCeiling, BudgetMaxTokensPerTurnStopsATurnThatPassesIt) {
  auto manifest = agent_manifest("spender");
  manifest.capabilities.tools = {"file_read"};
  start(GetParam().config, std::move(manifest));
  ASSERT_FALSE(workspace_.empty());
  write_file(workspace_ / "note.txt", "short");
  provider_.enqueue_chat("", {FakeOpenAiServer::ToolCall{"r1", "file_read", R"({"path":"note.txt"})"}});
  provider_.enqueue_chat("Done reading.");
  provider_.enqueue_chat("Spare.");
  provider_.enqueue_chat("Spare.");
  const WireResponse answer = send("Read the note.");
  ASSERT_EQ(answer.status, 200u) << answer.body;
  const std::string reply = Json::parse(answer.body).value("response", "");
  EXPECT_EQ(reply.find("per-turn token budget exceeded") != std::string::npos, GetParam().stopped) << reply;
}

INSTANTIATE_TEST_SUITE_P(
    Modes, DaemonTurnCeiling,
    ::testing::Values(CeilingCase{"unlimited", "", false},
                      CeilingCase{"ceiling", "[budget]\nmax_tokens_per_turn = 10\n", true}),
    [](const auto& info) { return info.param.label; });

struct AugmentCase {
  std::string label;
  types::WebSearchAugmentationMode mode;
  bool augmented;  // the turn's model call carries the search results
};

class DaemonWebAugment : public DaemonTurnSettings, public ::testing::WithParamInterface<AugmentCase> {
 protected:
  FakeOpenAiServer search_;  // plays the operator's SearXNG instance
};

// The fake model answers the query-generation call with one query and every
// other call with text; the search service knows one result. "auto" leaves a
// model that can call tools to search by itself.
TEST_P(DaemonWebAugment, TheAgentsModeDecidesWhetherTheTurnCarriesSearchResults) {
  auto manifest = agent_manifest("scout");
  manifest.web_search_augmentation = GetParam().mode;
  start("[web]\nsearch_provider = \"searxng\"\n\n[web.searxng]\nurl = \"http://127.0.0.1:" +
            std::to_string(search_.port()) + "\"\n",
        std::move(manifest));
  search_.enqueue_json(Json{{"results", Json::array({Json{{"title", "Brooms"}, {"url", "https://brooms.example/"},
                                                           {"content", "Porch brooms compared."}}})}});
  for (int i = 0; i < 4; ++i) {
    provider_.enqueue_responder([](const RecordedRequest& request) {
      if (request.body.find("search query generator") != std::string::npos) {
        return FakeOpenAiServer::json_reply(200, FakeOpenAiServer::chat_completion(R"({"queries": ["porch brooms"]})"));
      }
      return FakeOpenAiServer::json_reply(200, FakeOpenAiServer::chat_completion("Use a stiff broom."));
    });
  }
  const WireResponse answer = send("Which broom suits a porch?");
  ASSERT_EQ(answer.status, 200u) << answer.body;
  EXPECT_EQ(Json::parse(answer.body).value("response", ""), "Use a stiff broom.");

  // The call that answers the user, not the query generation beside it.
  std::optional<Json> turn_call;
  for (const auto& request : provider_.turn_requests()) {
    if (request.body.find("search query generator") == std::string::npos) {
      turn_call = Json::parse(request.body);
      break;
    }
  }
  ASSERT_TRUE(turn_call.has_value());
  std::string carried;
  for (const auto& message : (*turn_call)["messages"]) {
    if (message.value("role", "") != "user" || !message["content"].is_string()) continue;
    const std::string text = message["content"].get<std::string>();
    if (text.starts_with("[Web search results — use these to inform your response]\n")) carried = text;
  }
  EXPECT_EQ(carried.find("Porch brooms compared.") != std::string::npos, GetParam().augmented) << *turn_call;
  EXPECT_EQ(!search_.requests().empty(), GetParam().augmented);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, DaemonWebAugment,
    ::testing::Values(AugmentCase{"always", types::WebSearchAugmentationMode::Always, true},
                      AugmentCase{"off", types::WebSearchAugmentationMode::Off, false},
                      AugmentCase{"auto_with_tools", types::WebSearchAugmentationMode::Auto, false}),
    [](const auto& info) { return info.param.label; });

}  // namespace
}  // namespace corvexa::testing
