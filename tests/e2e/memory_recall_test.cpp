// The built daemon with `[proactive_memory] extraction_model` and an "http"
// vector backend: a turn's fact is found by the extraction model, kept in
// the outside index, and recalled from it into the next turn's prompt.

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
    start_with(agent_manifest("keeper"), {{"OPENAI_API_KEY", "sk-extract"}});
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

  FakeVectorStore index_;
};

TEST_F(DaemonMemoryRecall, TheExtractedFactIsKeptInTheIndexAndRecalledFromIt) {
  (void)prompt_of_turn("I moved last spring; Lisbon is where I live now.");
  const auto wanted = FakeOpenAiServer::fake_embedding(kFact);
  bool held = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!held && std::chrono::steady_clock::now() < deadline) {
    for (const auto& [id, vector] : index_.vectors()) held = held || vector == wanted;
    if (!held) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(held) << "the extracted fact never reached the index";

  const std::string prompt = prompt_of_turn("what is my home city");
  EXPECT_NE(prompt.find(kFact), std::string::npos) << prompt;
  bool searched = false;
  for (const auto& request : index_.requests()) searched = searched || request.path.ends_with("/vec/search");
  EXPECT_TRUE(searched);
}

}  // namespace
}  // namespace corvexa::testing
