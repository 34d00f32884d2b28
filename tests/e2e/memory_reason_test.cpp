// An agent of the built daemon asking "memory_reason": the reasoning model
// is asked once over the facts retrieved from the agent's own memory, the
// answer's cost is kept in the monthly ledger, and once the month's budget
// is spent under "block" the next call is refused with a clear tool error.
// The gate in front of the engine (level names, the ceiling, the call rate)
// answers the model in plain words too.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/json.h"
#include "e2e/agent_daemon.h"
#include "support/write_file.h"

namespace corvexa::testing {
namespace {

constexpr std::string_view kReasoningSystem = "You answer questions by reasoning over the provided memory facts.";
constexpr std::string_view kReasonedAnswer = "Your favourite colour is teal.";

bool is_reasoning_request(const RecordedRequest& request) {
  return request.body.find(kReasoningSystem) != std::string::npos;
}

// The content of the request's last message, and whether a tool wrote it.
std::pair<std::string, bool> last_message(const RecordedRequest& request) {
  const Json body = request.json();
  const Json& messages = body["messages"];
  for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
    const bool tool = (*it)["role"] == "tool";
    const std::string text = (*it)["content"].is_string() ? (*it)["content"].get<std::string>() : (*it)["content"].dump();
    if (!tool && text.starts_with("[Current date/time: ")) continue;
    return {text, tool};
  }
  return {"", false};
}

class DaemonMemoryReason : public AgentDaemonTest {
 protected:
  // `reasoning` holds the keys of the [reasoning] table. A user message
  // "call <json>" makes the model call memory_reason or memory_store with
  // that input; a tool's answer is echoed as "Heard: <answer>"; the
  // reasoning model answers kReasonedAnswer.
  void start(std::string_view reasoning) {
    write_file(home_.path() / "config.toml",
               "[default_model]\nprovider = \"fake-local\"\nmodel = \"gpt-4o\"\nbase_url = \"" + provider_.base_url() +
                   "\"\n\n[approval]\nrequire_approval = []\n\n[reasoning]\n" + std::string(reasoning) + "\n");
    provider_.serve_unscripted([](const RecordedRequest& request) {
      if (is_reasoning_request(request)) {
        return FakeOpenAiServer::json_reply(200, FakeOpenAiServer::chat_completion(std::string(kReasonedAnswer)));
      }
      const auto [last, from_tool] = last_message(request);
      if (from_tool) return FakeOpenAiServer::json_reply(200, FakeOpenAiServer::chat_completion("Heard: " + last));
      const auto at = last.find("call ");
      if (at != std::string::npos) {
        const Json call = Json::parse(last.substr(at + 5));
        return FakeOpenAiServer::json_reply(
            200, FakeOpenAiServer::chat_completion("", {{"call-1", call["tool"], call["input"].dump()}}));
      }
      return FakeOpenAiServer::json_reply(200, FakeOpenAiServer::chat_completion("A title"));
    });
    auto manifest = agent_manifest("thinker");
    manifest.capabilities.tools = {"memory_store", "memory_reason"};
    start_with(std::move(manifest));
  }

  // One turn in which the model calls `tool` with `input`; answers what the
  // tool told the model.
  std::string call(std::string_view tool, const Json& input) {
    const Json call = {{"tool", tool}, {"input", input}};
    const Json body = {{"message", "call " + call.dump()}};
    const auto answers =
        http_exchange(port_, post_request("/api/agents/" + radur_ + "/message", "application/json", body.dump()));
    EXPECT_EQ(answers.size(), 1u);
    if (answers.empty()) return {};
    EXPECT_EQ(answers[0].status, 200u) << answers[0].body;
    const std::string reply = Json::parse(answers[0].body).value("response", "");
    EXPECT_TRUE(reply.starts_with("Heard: ")) << reply;
    return reply.substr(std::min<std::size_t>(reply.size(), 7));
  }

  std::vector<RecordedRequest> reasoning_requests() const {
    std::vector<RecordedRequest> out;
    for (const auto& request : provider_.requests()) {
      if (is_reasoning_request(request)) out.push_back(request);
    }
    return out;
  }
};

TEST_F(DaemonMemoryReason, AnswersFromTheAgentsFactsUntilTheMonthlyBudgetIsSpent) {
  start("enabled = true\nmax_calls_per_minute = 0\nmonthly_budget_usd = 0.000001\nbudget_exceeded_action = \"block\"");
  const std::string stored = call("memory_store", {{"key", "favorite_color"}, {"value", "teal"}});
  EXPECT_NE(stored.find("favorite_color"), std::string::npos) << stored;

  const std::string answered =
      call("memory_reason", {{"query", "what is my favorite_color"}, {"level", "medium"}});
  const Json result = Json::parse(answered, nullptr, false);
  ASSERT_TRUE(result.is_object()) << answered;
  EXPECT_EQ(result["answer"], kReasonedAnswer);
  EXPECT_EQ(result["level"], "medium");
  EXPECT_GT(result["estimated_cost_usd"].get<double>(), 0.0);
  // The stored key is among the facts (recalled memories and session hits
  // of this conversation may stand before it).
  const Json kv_source = {{"type", "StructuredKv"}, {"key", "favorite_color"}};
  const Json& facts = result["supporting_facts"];
  const auto kv = std::find_if(facts.begin(), facts.end(), [&](const Json& f) { return f["source"] == kv_source; });
  ASSERT_NE(kv, facts.end()) << answered;
  EXPECT_EQ((*kv)["content"], "favorite_color = \"teal\"");
  EXPECT_EQ((*kv)["relevance"], 1.0);

  // The model saw the fact under its tag, then the question.
  const auto asked = reasoning_requests();
  ASSERT_EQ(asked.size(), 1u);
  // One plain completion on the default model: no tools, the focused
  // temperature of Medium, the configured output cap.
  const Json sent = asked[0].json();
  EXPECT_EQ(sent["model"], "gpt-4o");
  EXPECT_FALSE(sent.contains("tools")) << sent.dump();
  EXPECT_EQ(sent["temperature"], 0.0);
  EXPECT_EQ(sent.value("max_tokens", sent.value("max_completion_tokens", Json())), 8000) << sent.dump();
  const std::string prompt = last_message(asked[0]).first;
  EXPECT_TRUE(prompt.starts_with("Synthesize an answer using the facts below.")) << prompt;
  EXPECT_NE(prompt.find("Facts:\n- ["), std::string::npos) << prompt;
  EXPECT_NE(prompt.find("\n- [kv:favorite_color] favorite_color = \"teal\"\n"), std::string::npos) << prompt;
  EXPECT_TRUE(prompt.ends_with("Question: what is my favorite_color\nAnswer:")) << prompt;

  // That answer's cost used up the month: the next call is refused before
  // the model is asked, even at the level that needs no model.
  const std::string refused = call("memory_reason", {{"query", "what is my favorite_color"}, {"level", "minimal"}});
  EXPECT_TRUE(refused.starts_with("Resource quota exceeded: Monthly reasoning budget exceeded: spent $0.00 of $0.00"))
      << refused;
  EXPECT_EQ(reasoning_requests().size(), 1u);
}

TEST_F(DaemonMemoryReason, TheGateRefusesBadLevelsAndRepeatedCallsInPlainWords) {
  start("enabled = true\nmax_calls_per_minute = 3\nmax_level = \"high\"");
  struct Case {
    Json input;
    std::string expected_start;
  };
  const std::vector<Case> cases = {
      {{{"query", "anything"}, {"level", "deep"}},
       "Invalid input: unknown reasoning level 'deep' (expected minimal|low|medium|high|max)"},
      {{{"query", "anything"}, {"level", "max"}}, "Invalid input: reasoning level 'max' exceeds configured max_level 'high'"},
      {{{"query", "anything"}, {"level", "MINIMAL"}}, "{"},
      // Refused calls above still used up their slots of the minute.
      {{{"query", "anything"}, {"level", "minimal"}},
       "Resource quota exceeded: memory_reason rate limit: called 3 times in the last minute (max 3)."},
      {{{"level", "low"}}, "Missing 'query' parameter"},
  };
  for (const Case& c : cases) {
    const std::string answer = call("memory_reason", c.input);
    EXPECT_TRUE(answer.starts_with(c.expected_start)) << c.input.dump() << " answered " << answer;
  }
  // Minimal lists facts without a model; no reasoning request was sent.
  EXPECT_TRUE(reasoning_requests().empty());
}

}  // namespace
}  // namespace corvexa::testing
