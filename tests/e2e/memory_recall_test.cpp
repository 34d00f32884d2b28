// The built daemon with `[proactive_memory] extraction_model` and an "http"
// vector backend: a turn's fact is found by the extraction model, kept in
// the outside index, and recalled from it into the next turn's prompt; an
// edited fact is embedded again and a forgotten one leaves the index.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "core/json.h"
#include "e2e/agent_daemon.h"
#include "support/fake_memory_model.h"
#include "support/fake_vector_store.h"
#include "support/write_file.h"

namespace corvexa::testing {
namespace {

constexpr std::string_view kModel = "extractor-mini";
constexpr std::string_view kFact = "User's home city is Lisbon";

class DaemonMemoryRecall : public AgentDaemonTest {
 protected:
  void SetUp() override {
    provider_.serve_embeddings();
    provider_.serve_unscripted(memory_model_responder(
        std::string(kModel),
        Json::array({{{"content", kFact}, {"category", "personal_detail"}, {"level", "user"}, {"confidence", 0.9}}})));
    write_file(home_.path() / "config.toml",
               fmt::format("[provider_urls]\nopenai = \"{}\"\n"
                           "[memory]\nembedding_provider = \"openai\"\nembedding_api_key_env = \"{}\"\n"
                           "vector_backend = \"http\"\nvector_store_url = \"{}\"\n"
                           "[proactive_memory]\nextraction_model = \"openai:{}\"\n",
                           provider_.base_url(), kKeyEnv, index_.base_url(), kModel));
    auto keeper = agent_manifest("keeper");
    keeper.capabilities.tools = {"memory_semantic_forget"};
    start_with(std::move(keeper), {{"OPENAI_API_KEY", "sk-extract"}});
  }

  // The system prompt of the turn `text` caused.
  std::string prompt_of_turn(std::string_view text) {
    provider_.enqueue_chat("Noted.", {}, FakeOpenAiServer::Usage{10, 2});
    const std::string path = "/api/v1/agents/" + radur_ + "/message";
    const auto answers =
        http_exchange(port_, post_request(path, "application/json", Json{{"message", std::string(text)}}.dump()));
    if (answers.size() != 1u || answers[0].status != 200u) {
      ADD_FAILURE() << "the turn was not answered with 200";
      return {};
    }
    const auto requests = provider_.requests();
    for (auto it = requests.rbegin(); it != requests.rend(); ++it) {
      if (!it->path.ends_with("/chat/completions")) continue;
      const Json sent = it->json();
      if (sent.value("model", "") == kModel) continue;
      return sent["messages"][0]["content"].get<std::string>();
    }
    return {};
  }

  // The id of the memory whose vector in the index is the one of `text`,
  // once the detached extraction has put it there; empty if it never does.
  std::string indexed_id_of(std::string_view text) {
    const auto wanted = FakeOpenAiServer::fake_embedding(text);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      for (const auto& [id, vector] : index_.vectors()) {
        if (vector == wanted) return id;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return {};
  }

  FakeVectorStore index_;
};

TEST_F(DaemonMemoryRecall, TheExtractedFactIsKeptInTheIndexAndRecalledFromIt) {
  (void)prompt_of_turn("I moved last spring; Lisbon is where I live now.");
  ASSERT_FALSE(indexed_id_of(kFact).empty()) << "the extracted fact never reached the index";

  const std::string prompt = prompt_of_turn("what is my home city");
  EXPECT_NE(prompt.find(kFact), std::string::npos) << prompt;
  bool searched = false;
  for (const auto& request : index_.requests()) searched = searched || request.path.ends_with("/vec/search");
  EXPECT_TRUE(searched);
}

}  // namespace
}  // namespace corvexa::testing

namespace corvexa::testing {
namespace {

// A user's edit keeps the old text in the memory's history and gives the
// index the vector of the new text; the agent's own forget tool then takes
// the memory out of the index as well as out of recall.
TEST_F(DaemonMemoryRecall, AnEditIsReEmbeddedAndAForgottenMemoryLeavesTheIndex) {
  (void)prompt_of_turn("I moved last spring; Lisbon is where I live now.");
  const std::string id = indexed_id_of(kFact);
  ASSERT_FALSE(id.empty()) << "the extracted fact never reached the index";

  constexpr std::string_view kEdited = "User's home city is Porto";
  const auto put = http_exchange(port_, body_request("PUT", "/api/memory/items/" + id, "application/json",
                                                     Json{{"content", kEdited}}.dump()));
  ASSERT_EQ(put.size(), 1u);
  ASSERT_EQ(put[0].status, 200u) << put[0].body;
  EXPECT_EQ(index_.vectors().at(id), FakeOpenAiServer::fake_embedding(kEdited));
  const auto history = http_exchange(port_, "GET /api/memory/items/" + id +
                                                "/history HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  ASSERT_EQ(history.size(), 1u);
  ASSERT_EQ(history[0].status, 200u) << history[0].body;
  const Json versions = Json::parse(history[0].body);
  EXPECT_EQ(versions["version_count"], 1);
  EXPECT_EQ(versions["versions"][0]["content"], kFact);

  provider_.enqueue_chat("", {{"call_1", "memory_semantic_forget", Json{{"memory_id", id}}.dump()}});
  provider_.enqueue_chat("Forgotten.");
  const auto answers = http_exchange(port_, post_request("/api/v1/agents/" + radur_ + "/message", "application/json",
                                                         R"({"message":"Forget where I live."})"));
  ASSERT_EQ(answers.size(), 1u);
  ASSERT_EQ(answers[0].status, 200u) << answers[0].body;
  std::string tool_text;
  for (const auto& request : provider_.requests()) {
    if (!request.path.ends_with("/chat/completions")) continue;
    const Json body = request.json();
    for (const auto& message : body["messages"]) {
      if (message["role"] == "tool") tool_text = message["content"].get<std::string>();
    }
  }
  EXPECT_EQ(tool_text, "Forgot semantic memory '" + id + "'.");
  EXPECT_EQ(index_.vectors().count(id), 0u);
  bool deleted = false;
  for (const auto& request : index_.requests()) deleted = deleted || request.method == "DELETE";
  EXPECT_TRUE(deleted);
}

}  // namespace
}  // namespace corvexa::testing
