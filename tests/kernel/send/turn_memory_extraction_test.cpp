// With `[proactive_memory] extraction_model` set, a turn's facts are found by
// that model, stored with their vectors and, with `[memory] vector_backend =
// "http"`, mirrored to the external index, from which the next turn recalls
// them by meaning.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "core/json.h"
#include "kernel/kernel_fixture.h"
#include "support/fake_memory_model.h"
#include "support/fake_vector_store.h"
#include "support/scoped_env.h"

namespace corvexa::kernel {
namespace {

using testing::FakeOpenAiServer;
using testing::RecordedRequest;

constexpr std::string_view kExtractionModel = "extractor-mini";
constexpr std::string_view kFact = "User's home city is Lisbon";

class TurnMemoryExtractionTest : public testing::KernelTest {
 protected:
  void SetUp() override {
    server_.serve_embeddings();
    // The extraction and decision calls come after the turn's own reply,
    // beside the script.
    server_.serve_unscripted(testing::memory_model_responder(
        std::string(kExtractionModel),
        Json::array({{{"content", kFact}, {"category", "personal_detail"}, {"level", "user"}, {"confidence", 0.95}}})));
  }

  std::string config(bool external_index) const {
    std::string out = fmt::format(
        "[provider_urls]\nopenai = \"{}\"\n"
        "[memory]\nembedding_provider = \"openai\"\nembedding_api_key_env = \"TURN_EMBED_KEY\"\n",
        server_.base_url());
    if (external_index) out += fmt::format("vector_backend = \"http\"\nvector_store_url = \"{}\"\n", index_.base_url());
    out += fmt::format("[proactive_memory]\nextraction_model = \"openai:{}\"\n", kExtractionModel);
    return out;
  }

  Json chat_turn(const types::RadurId& radur, const std::string& message, const types::SessionId& session) {
    server_.enqueue_chat("Noted.", {}, FakeOpenAiServer::Usage{10, 2});
    SendOptions options;
    options.session_id = session;
    auto sent = kernel_->send_message_full(radur, message, options);
    EXPECT_TRUE(sent) << sent.error().display();
    const auto requests = server_.requests();
    for (auto it = requests.rbegin(); it != requests.rend(); ++it) {
      if (it->path.ends_with("/chat/completions") && it->json().value("model", "") != kExtractionModel) {
        return it->json();
      }
    }
    return Json();
  }

  // The stored fact, waiting a generous bound for the write after the turn.
  std::optional<types::MemoryFragment> stored_fact(const types::RadurId& radur) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    do {
      auto rows = kernel_->memory_substrate()->recall(kFact, 10, types::MemoryFilter::radur(radur));
      for (const auto& row : rows ? *rows : std::vector<types::MemoryFragment>{}) {
        if (row.content == kFact) return row;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < deadline);
    return std::nullopt;
  }

  std::string requests_seen() const {
    std::string out;
    for (const auto& request : server_.requests()) out += request.path + " " + request.body.substr(0, 300) + "\n";
    return out;
  }

  std::vector<RecordedRequest> extraction_requests() const {
    std::vector<RecordedRequest> out;
    for (const auto& request : server_.requests()) {
      if (request.path.ends_with("/chat/completions") && request.json().value("model", "") == kExtractionModel) {
        out.push_back(request);
      }
    }
    return out;
  }

  testing::FakeVectorStore index_;
};

TEST_F(TurnMemoryExtractionTest, TheModelsFactIsStoredAndRecalledByMeaningNextTurn) {
  testing::ScopedEnv env{{"TURN_EMBED_KEY", "sk-embed"}, {"OPENAI_API_KEY", "sk-extract"}};
  boot_kernel(config(false));
  const auto id = spawn();
  const auto session = kernel_->radur_registry().get(id)->session_id;
  (void)chat_turn(id, "I moved last spring; Lisbon is where I live now.", session);

  const auto fact = stored_fact(id);
  ASSERT_TRUE(fact.has_value()) << requests_seen();
  EXPECT_EQ(fact->content, kFact);
  EXPECT_EQ(fact->metadata.at("extracted_by"), "llm");
  EXPECT_TRUE(fact->embedding.has_value());
  const auto asked = extraction_requests();
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(asked.front().header("authorization"), "Bearer sk-extract");
  const std::string sent = asked.front().json()["messages"].dump();
  EXPECT_NE(sent.find("Extract memories from this conversation:\\n\\nuser: I moved last spring; Lisbon is where I "
                      "live now."),
            std::string::npos)
      << sent;

  // No literal match: the shared words of the vectors bring the fact back.
  const Json next = chat_turn(id, "what is my home city", session);
  EXPECT_NE(system_text_of(next).find(kFact), std::string::npos) << system_text_of(next);
}

TEST_F(TurnMemoryExtractionTest, WithAnExternalIndexFactsAreMirroredThereAndRecalledThroughIt) {
  testing::ScopedEnv env{{"TURN_EMBED_KEY", "sk-embed"}, {"OPENAI_API_KEY", "sk-extract"}};
  boot_kernel(config(true));
  const auto id = spawn();
  const auto session = kernel_->radur_registry().get(id)->session_id;
  (void)chat_turn(id, "I moved last spring; Lisbon is where I live now.", session);

  const auto fact = stored_fact(id);
  ASSERT_TRUE(fact.has_value());
  const auto held = index_.vectors();
  ASSERT_TRUE(held.contains(fact->id.to_string()));
  EXPECT_EQ(held.at(fact->id.to_string()), FakeOpenAiServer::fake_embedding(kFact));

  const Json next = chat_turn(id, "what is my home city", session);
  EXPECT_NE(system_text_of(next).find(kFact), std::string::npos) << system_text_of(next);
  bool searched_for_agent = false;
  for (const auto& request : index_.requests()) {
    if (!request.path.ends_with("/vec/search")) continue;
    const Json body = request.json();
    searched_for_agent = searched_for_agent || (body.contains("filter") && body["filter"]["radur_id"] == id.to_string());
  }
  EXPECT_TRUE(searched_for_agent);
}

}  // namespace
}  // namespace corvexa::kernel
