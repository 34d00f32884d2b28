// The auxiliary model chain in the built daemon: with `[llm.auxiliary]
// compression` configured, a session's compaction summary is written by the
// chain's models, in order, moving past an entry whose model is gone, and
// not by the agent's own model. Without the chain the agent's model writes it.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/json.h"
#include "e2e/agent_daemon.h"
#include "support/write_file.h"

namespace corvexa::testing {
namespace {

constexpr std::string_view kSummary = "The user listed four lighthouses.";

class DaemonAuxChain : public AgentDaemonTest {
 protected:
  void start(std::string_view auxiliary) {
    write_file(home_.path() / "config.toml",
               "[compaction]\nthreshold_messages = 4\nkeep_recent = 2\n\n[provider_urls]\nfake-local = \"" +
                   provider_.base_url() + "\"\n\n" + std::string(auxiliary));
    start_with(agent_manifest("keeper"));
    // The gone model answers 404; the summariser and the agent's own model
    // answer with the summary.
    for (int i = 0; i < 24; ++i) {
      provider_.enqueue_responder([](const RecordedRequest& request) {
        const std::string model = Json::parse(request.body).value("model", "");
        if (model == "aux-gone") {
          return FakeOpenAiServer::json_reply(
              404, FakeOpenAiServer::error_body("The model does not exist", "invalid_request_error", "model_not_found"));
        }
        return FakeOpenAiServer::json_reply(200, FakeOpenAiServer::chat_completion(std::string(kSummary)));
      });
    }
  }

  // The models asked for, in order, until the session holds a summary.
  std::vector<std::string> models_until_compacted() {
    for (int turn = 0; turn < 6 && !compacted(); ++turn) {
      const auto answers =
          http_exchange(port_, post_request("/api/agents/" + radur_ + "/message", "application/json",
                                            Json{{"message", "Lighthouse " + std::to_string(turn) + "?"}}.dump()));
      EXPECT_EQ(answers.size(), 1u);
      if (answers.empty() || answers[0].status != 200u) break;
    }
    EXPECT_TRUE(compacted()) << "no compaction ran";
    std::vector<std::string> out;
    for (const auto& request : provider_.requests()) out.push_back(Json::parse(request.body).value("model", ""));
    return out;
  }

  bool compacted() {
    const Json session = Json::parse(http_get(port_, "/api/agents/" + radur_ + "/session").body);
    const auto summary = session.find("compacted_summary");
    return summary != session.end() && summary->is_string() && summary->get<std::string>() == kSummary;
  }
};

TEST_F(DaemonAuxChain, CompactionSummaryComesFromTheChainInOrder) {
  start("[llm.auxiliary]\ncompression = [\"fake-local\", \"fake-local:aux-gone\", \" fake-local : aux-summariser \"]\n");
  const auto models = models_until_compacted();
  // Every turn asks the agent's model; the summary goes to the chain only
  // (the malformed first entry skipped, the gone model passed over).
  const auto position = [&](std::string_view model, bool last) {
    std::ptrdiff_t found = -1;
    for (std::size_t i = 0; i < models.size(); ++i) {
      if (models[i] == model && (last || found < 0)) found = static_cast<std::ptrdiff_t>(i);
    }
    return found;
  };
  const auto summariser = position("aux-summariser", false);
  const auto last_gone = position("aux-gone", true);
  ASSERT_GE(summariser, 0) << ::testing::PrintToString(models);
  ASSERT_GE(last_gone, 0) << "the gone model is tried first";
  EXPECT_LT(last_gone, summariser);
  EXPECT_EQ(std::count(models.begin(), models.end(), "aux-summariser"), 1);
}

TEST_F(DaemonAuxChain, WithoutAChainTheAgentsModelSummarises) {
  start("");
  const auto models = models_until_compacted();
  EXPECT_TRUE(std::all_of(models.begin(), models.end(), [](const std::string& m) { return m == "gpt-4o"; }))
      << ::testing::PrintToString(models);
}

}  // namespace
}  // namespace corvexa::testing
