// What proactive memory does around a turn, seen in the store and in the
// requests the fake provider receives: after a turn the rule-based
// extractor's facts are stored, stamped with the session they were learned
// in (once, however often they are said) and recalled in that session only;
// a file the agent read comes back as a receipt when a later message names
// it (and, with an embedding driver, by meaning when none does); with
// both switches off a turn gets no proactive memory.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/json.h"
#include "kernel/kernel_fixture.h"
#include "kernel/send/turn_tools.h"
#include "kernel/sessions/session_ops.h"
#include "support/scoped_env.h"

namespace corvexa::kernel {
namespace {

using testing::FakeOpenAiServer;

constexpr std::string_view kReceiptsHead = "[File receipts — files you may have already read]\n";

class ProactiveTurnTest : public testing::KernelTest {
 protected:
  // The request of one blocking turn.
  Json turn(const types::RadurId& radur, const std::string& message, const std::optional<types::SessionId>& session) {
    SendOptions options;
    options.session_id = session;
    return blocking_turn_request(radur, message, options);
  }

  // The content and metadata of the agent's extracted memories.
  std::vector<std::pair<std::string, Json>> extracted(const types::RadurId& radur) {
    std::vector<std::pair<std::string, Json>> out;
    auto rows = kernel_->memory_substrate()->recall("", 50, types::MemoryFilter::radur(radur));
    EXPECT_TRUE(rows);
    if (!rows) return out;
    for (const auto& row : *rows) {
      if (row.scope != "episodic" && !types::is_file_receipt(row.metadata)) out.emplace_back(row.content, Json(row.metadata));
    }
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return out;
  }

  // The agent's extracted memories once at least `count` exist, waiting (up
  // to a generous bound): extraction runs beside the turn.
  std::vector<std::pair<std::string, Json>> await_extracted(const types::RadurId& radur, std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    auto found = extracted(radur);
    while (found.size() < count && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      found = extracted(radur);
    }
    return found;
  }

  // An agent allowed file_read that has read notes.md in one turn.
  types::RadurId reader_that_read_notes() {
    auto m = manifest("reader");
    m.capabilities.tools = {"file_read"};
    auto spawned = kernel_->spawn_radur(std::move(m));
    EXPECT_TRUE(spawned) << spawned.error().display();
    if (!spawned) return types::RadurId::random();
    const std::filesystem::path workspace(*kernel_->radur_registry().get(*spawned)->manifest.workspace);
    testing::write_file(workspace / "notes.md", "Plant the apple trees in March.\n");
    server_.enqueue_chat("", {{"c1", "file_read", R"({"path":"notes.md"})"}}, FakeOpenAiServer::Usage{10, 2});
    server_.enqueue_chat("Read it.", {}, FakeOpenAiServer::Usage{10, 2});
    auto sent = kernel_->send_message_full(*spawned, "Read my notes.", {});
    EXPECT_TRUE(sent) << sent.error().display();
    return *spawned;
  }

  // The text of the turn's file-receipts message, without its heading.
  static std::optional<std::string> receipts_section(const Json& body) {
    std::optional<std::string> section;
    for (const auto& message : body["messages"]) {
      if (message["role"] == "user" && message["content"].is_string() &&
          message["content"].get<std::string>().starts_with(kReceiptsHead)) {
        section = message["content"].get<std::string>().substr(kReceiptsHead.size());
      }
    }
    return section;
  }

  std::size_t receipts_of(const types::RadurId& radur, std::size_t wanted) {
    std::size_t found = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    do {
      found = 0;
      auto rows = kernel_->memory_substrate()->recall("", 50, types::MemoryFilter::radur(radur));
      if (rows) {
        for (const auto& row : *rows) found += types::is_file_receipt(row.metadata) ? 1 : 0;
      }
      if (found >= wanted) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < deadline);
    return found;
  }
};

TEST_F(ProactiveTurnTest, FactsOfATurnAreStoredOnceAndRecalledInTheirSession) {
  const auto id = spawn();
  const auto session = kernel_->radur_registry().get(id)->session_id;
  (void)turn(id, "My name is Ada, and I work at Acme.", session);
  const auto facts = await_extracted(id, 2);
  ASSERT_EQ(facts.size(), 2u);
  EXPECT_EQ(facts[0].first, "User i work at acme");
  EXPECT_EQ(facts[1].first, "User my name is ada");
  for (const auto& [content, metadata] : facts) {
    SCOPED_TRACE(content);
    EXPECT_EQ(metadata["category"], "personal_detail");
    EXPECT_EQ(metadata["auto_memorize"], true);
    EXPECT_EQ(metadata["session_scope"], session.to_string());
  }

  // Said again, the fact is a duplicate and stays one memory; a new one
  // joins them.
  (void)turn(id, "My name is Ada.", session);
  (void)turn(id, "I prefer tea.", session);
  const auto later = await_extracted(id, 3);
  std::vector<std::string> contents;
  for (const auto& fact : later) contents.push_back(fact.first);
  EXPECT_EQ(contents, (std::vector<std::string>{"User i prefer tea", "User i work at acme", "User my name is ada"}));

  // Recalled in the session it was learned in, not in another one.
  EXPECT_NE(system_text_of(turn(id, "ada", session)).find("User my name is ada"), std::string::npos);
  auto other = create_radur_session(*kernel_, id, "other");
  ASSERT_TRUE(other) << other.error().display();
  EXPECT_EQ(system_text_of(turn(id, "ada", other->id)).find("User my name is ada"), std::string::npos);
}

TEST_F(ProactiveTurnTest, ATurnGetsProactiveMemoryUnlessBothSwitchesAreOff) {
  struct Case {
    std::string label;
    bool auto_memorize, auto_retrieve, substrate;
    bool given;
  };
  const std::vector<Case> cases{
      {"both on", true, true, true, true},
      {"only memorising", true, false, true, true},
      {"only retrieving", false, true, true, true},
      {"both off", false, false, true, false},
      {"no memory substrate", true, true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    types::KernelConfig config;
    config.proactive_memory.auto_memorize = c.auto_memorize;
    config.proactive_memory.auto_retrieve = c.auto_retrieve;
    const auto memory = c.substrate ? kernel_->memory_substrate() : nullptr;
    EXPECT_EQ(make_turn_proactive_memory(config, memory) != nullptr, c.given);
  }
}

TEST_F(ProactiveTurnTest, AFileTheAgentReadComesBackAsAReceiptWhenNamed) {
  const auto id = reader_that_read_notes();
  ASSERT_EQ(receipts_of(id, 1), 1u);
  const std::filesystem::path workspace(*kernel_->radur_registry().get(id)->manifest.workspace);

  struct Case {
    std::string label;
    std::string message;
    bool shown;
  };
  const std::vector<Case> cases{
      {"a message that names the file", "What did notes.md say?", true},
      {"a message that names another file", "What did plan.md say?", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const Json body = turn(id, c.message, std::nullopt);
    const auto section = receipts_section(body);
    ASSERT_EQ(section.has_value(), c.shown) << body.dump();
    if (section) {
      EXPECT_TRUE(section->starts_with("- " + (workspace / "notes.md").string() + " (read ")) << *section;
      EXPECT_TRUE(section->ends_with("; fresh): Plant the apple trees in March.\n")) << *section;
    }
  }
}

TEST_F(ProactiveTurnTest, WithEmbeddingsAFileReadEarlierComesBackWhenNoMessageNamesIt) {
  testing::ScopedEnv env{{"RECEIPT_EMBED_KEY", "sk-embed"}};
  server_.serve_embeddings();
  boot_kernel(fmt::format("[provider_urls]\nopenai = \"{}\"\n[memory]\nembedding_provider = \"openai\"\n"
                          "embedding_api_key_env = \"RECEIPT_EMBED_KEY\"\n",
                          server_.base_url()));
  ASSERT_NE(kernel_->embedding(), nullptr);
  const auto id = reader_that_read_notes();
  ASSERT_EQ(receipts_of(id, 1), 1u);
  auto rows = kernel_->memory_substrate()->recall("", 50, types::MemoryFilter::radur(id));
  ASSERT_TRUE(rows);
  for (const auto& row : *rows) {
    if (types::is_file_receipt(row.metadata)) EXPECT_TRUE(row.embedding.has_value()) << row.content;
  }
  // Embedding calls come and go beside the turn's one chat call.
  server_.enqueue_chat("Noted.", {}, FakeOpenAiServer::Usage{10, 2});
  ASSERT_TRUE(kernel_->send_message_full(id, "When do the trees go in?", {}));
  Json body;
  for (const auto& request : server_.requests()) {
    if (request.path.ends_with("/chat/completions")) body = request.json();
  }
  const auto section = receipts_section(body);
  ASSERT_TRUE(section) << body.dump();
  EXPECT_NE(section->find("notes.md"), std::string::npos) << *section;
  // The context engine, the store's recall, proactive recall and the receipt
  // recall all need the message's vector; the provider is asked for it once.
  const Json message = "When do the trees go in?";
  std::size_t asked = 0;
  for (const auto& request : server_.requests()) {
    if (!request.path.ends_with("/embeddings")) continue;
    const Json input = request.json()["input"];
    if (input == message || input == Json::array({message})) ++asked;
  }
  EXPECT_EQ(asked, 1u);
}

}  // namespace
}  // namespace corvexa::kernel
