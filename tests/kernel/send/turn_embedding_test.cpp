// The embedding driver boot builds from [memory] reaches turns: the message
// is embedded for recall and the turn's episodic row is stored with its
// vector; with full-text search only (or nothing to embed with) the kernel
// has no driver and rows carry none.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <optional>
#include <ranges>
#include <thread>

#include <fmt/format.h>

#include "core/json.h"
#include "kernel/kernel_fixture.h"
#include "kernel/sessions/session_ops.h"
#include "support/scoped_env.h"

namespace corvexa::kernel {
namespace {

using testing::FakeOpenAiServer;

class TurnEmbeddingTest : public testing::KernelTest {
 protected:
  std::string memory_config(std::string_view extra) {
    return fmt::format(
        "[provider_urls]\nopenai = \"{}\"\n"
        "[memory]\nembedding_provider = \"openai\"\nembedding_api_key_env = \"TURN_EMBED_KEY\"\n{}",
        server_.base_url(), extra);
  }

  // The body of the chat request of one turn of `radur` in `session`
  // (embedding requests come and go beside it).
  Json chat_turn(const types::RadurId& radur, const std::string& message,
                 const std::optional<types::SessionId>& session) {
    server_.enqueue_chat("Noted.", {}, FakeOpenAiServer::Usage{10, 2});
    SendOptions options;
    options.session_id = session;
    auto sent = kernel_->send_message_full(radur, message, options);
    EXPECT_TRUE(sent) << sent.error().display();
    for (const auto& request : server_.requests() | std::views::reverse) {
      if (request.path.ends_with("/chat/completions")) return request.json();
    }
    return Json();
  }

  // The episodic rows of the agent, waiting a generous bound for the write
  // that follows the turn.
  std::vector<types::MemoryFragment> episodic_of(const types::RadurId& radur) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::vector<types::MemoryFragment> out;
    do {
      out.clear();
      auto rows = kernel_->memory_substrate()->recall("", 50, types::MemoryFilter::radur(radur));
      if (rows) {
        for (auto& row : *rows) {
          if (row.scope == "episodic") out.push_back(std::move(row));
        }
      }
      if (!out.empty()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < deadline);
    return out;
  }
};

TEST_F(TurnEmbeddingTest, TheConfiguredDriverEmbedsTheMessageAndTheStoredTurn) {
  testing::ScopedEnv env{{"TURN_EMBED_KEY", "sk-embed"}};
  server_.serve_embeddings();
  boot_kernel(memory_config(""));
  ASSERT_NE(kernel_->embedding(), nullptr);

  const auto id = spawn();
  (void)chat_turn(id, "Remember the zebra called Quill", std::nullopt);
  const auto rows = episodic_of(id);
  ASSERT_FALSE(rows.empty());
  ASSERT_TRUE(rows.front().embedding.has_value());
  EXPECT_EQ(rows.front().embedding->size(), FakeOpenAiServer::kFakeEmbeddingDims);
  // The vector is stamped with the model that made it, the one recall scores by.
  const std::string identity = "openai/text-embedding-3-small";
  EXPECT_EQ(kernel_->memory_substrate()->semantic().active_embedding_model(), identity);
  {
    auto c = kernel_->memory_substrate()->pool()->get();
    ASSERT_TRUE(c);
    auto stamp = (*c)->query_row<std::string>("SELECT IFNULL(embedding_model, '') FROM memories WHERE id = ?1",
                                              rows.front().id.to_string());
    ASSERT_TRUE(stamp);
    EXPECT_EQ(*stamp, identity);
  }

  bool message_embedded = false;
  for (const auto& request : server_.requests()) {
    if (!request.path.ends_with("/embeddings")) continue;
    EXPECT_EQ(request.header("authorization"), "Bearer sk-embed");
    EXPECT_EQ(request.json()["model"], "text-embedding-3-small");
    message_embedded = message_embedded || request.body.find("zebra called Quill") != std::string::npos;
  }
  EXPECT_TRUE(message_embedded);
}

TEST_F(TurnEmbeddingTest, ExtractedFactsCarryVectorsAndAreRecalledByMeaning) {
  testing::ScopedEnv env{{"TURN_EMBED_KEY", "sk-embed"}};
  server_.serve_embeddings();
  boot_kernel(memory_config(""));
  const auto id = spawn();
  const auto session = kernel_->radur_registry().get(id)->session_id;
  (void)chat_turn(id, "My name is Ada.", session);

  std::optional<types::MemoryFragment> fact;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!fact && std::chrono::steady_clock::now() < deadline) {
    // The turn's own episodic row shares the words; the fact is the row
    // that says exactly this.
    auto rows = kernel_->memory_substrate()->recall("User my name is ada", 10, types::MemoryFilter::radur(id));
    for (const auto& row : rows.value_or(std::vector<types::MemoryFragment>{})) {
      if (row.content == "User my name is ada") fact = row;
    }
    if (!fact) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(fact.has_value());
  ASSERT_TRUE(fact->embedding.has_value());
  EXPECT_EQ(*fact->embedding, FakeOpenAiServer::fake_embedding("User my name is ada"));

  // No literal match: only the vectors bring the fact back.
  const Json asked = chat_turn(id, "What was my name again", session);
  EXPECT_NE(system_text_of(asked).find("User my name is ada"), std::string::npos) << system_text_of(asked);
}

TEST_F(TurnEmbeddingTest, NoDriverWhenSearchIsTextOnlyOrNothingIsFound) {
  struct Case {
    std::string label;
    std::string config;
  };
  const std::vector<Case> cases = {
      {"fts only", memory_config("fts_only = true\n")},
      {"auto with no provider in the environment",
       "[memory]\nembedding_provider = \"auto\"\n"},
      {"a provider that cannot be built", "[memory]\nembedding_provider = \"no-such-provider\"\n"},
  };
  testing::ScopedEnv env;
  for (const auto name : {"OSTREL_API_KEY", "OPENAI_API_KEY", "OPENROUTER_API_KEY", "MISTRAL_API_KEY",
                          "TOGETHER_API_KEY", "FIREWORKS_API_KEY", "COHERE_API_KEY", "OLLAMA_HOST", "VLLM_BASE_URL",
                          "LMSTUDIO_BASE_URL"}) {
    env.set(name, std::nullopt);
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    boot_kernel(c.config);
    EXPECT_EQ(kernel_->embedding(), nullptr);
    EXPECT_EQ(kernel_->memory_substrate()->semantic().active_embedding_model(), std::nullopt);
  }
}

}  // namespace
}  // namespace corvexa::kernel
