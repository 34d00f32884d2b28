// The re-embed pass over a booted kernel's memory: which memories count as
// stale, in what order and in what chunks they are embedded again, and what
// an embedding failure or a short batch leaves behind.

#include "kernel/background/stale_reembed.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel/kernel_fixture.h"
#include "memory/knowledge/embedding_census.h"
#include "memory/memory_substrate.h"
#include "support/log_capture.h"

namespace corvexa::testing {
namespace {

constexpr std::string_view kOld = "openai/text-embedding-3-small";
constexpr std::string_view kActive = "ollama/nomic-embed-text";

class StaleReembedTest : public KernelTest {
 protected:
  memory::MemorySubstrate& substrate() { return *kernel_->memory_substrate(); }

  // A memory stored with a vector while `model` was the active one.
  void remember(std::string_view model, const std::string& content, bool with_vector = true) {
    substrate().set_embedding_model(model);
    const std::vector<float> vector{0.1f, 0.2f, 0.3f};
    auto id = substrate().semantic().remember(radur_, content, types::MemorySource::Conversation, "episodic", {},
                                              with_vector ? std::optional<std::span<const float>>(vector)
                                                          : std::nullopt,
                                              std::nullopt);
    ASSERT_TRUE(id) << id.error().display();
  }

  std::vector<std::string> stale_contents() {
    auto stale = memory::list_stale_embeddings(*substrate().pool(), kActive, 10'000);
    EXPECT_TRUE(stale) << stale.error().display();
    std::vector<std::string> out;
    if (stale) {
      for (auto& s : *stale) out.push_back(s.content);
    }
    return out;
  }

  // An embedding call that records the texts of each chunk and answers
  // `short_by` fewer vectors for the chunk numbered `short_chunk`.
  kernel::EmbedTexts recording(std::vector<std::vector<std::string>>& chunks, int short_chunk = -1,
                               std::size_t short_by = 0) {
    return [&chunks, short_chunk, short_by](const std::vector<std::string_view>& texts)
               -> std::expected<std::vector<std::vector<float>>, std::string> {
      chunks.emplace_back(texts.begin(), texts.end());
      std::size_t n = texts.size();
      if (static_cast<int>(chunks.size()) - 1 == short_chunk) n -= short_by;
      return std::vector<std::vector<float>>(n, std::vector<float>{0.5f, 0.5f, 0.5f});
    };
  }

  types::RadurId radur_ = types::RadurId::random();
};

TEST_F(StaleReembedTest, OnlyVectorsOfAnotherStampedModelAreRedoneOldestFirst) {
  remember(kOld, "first");
  remember(kOld, "second");
  remember(kActive, "current");
  remember(kOld, "no vector", false);
  remember("", "unstamped");
  substrate().set_embedding_model(kActive);
  EXPECT_EQ(stale_contents(), (std::vector<std::string>{"first", "second"}));

  std::vector<std::vector<std::string>> chunks;
  LogCapture log;
  EXPECT_EQ(kernel::reembed_stale_embeddings_with(substrate(), kActive, 1, recording(chunks)), 1u);
  EXPECT_EQ(chunks, (std::vector<std::vector<std::string>>{{"first"}}));
  EXPECT_EQ(log.count("Re-embedding vectors left in a previous embedding model's space (#172)"), 1u);
  EXPECT_EQ(stale_contents(), (std::vector<std::string>{"second"}));
  // The next pass picks up where this one stopped; then nothing is left and
  // a pass is silent.
  EXPECT_EQ(kernel::reembed_stale_embeddings_with(substrate(), kActive, 1000, recording(chunks)), 1u);
  EXPECT_TRUE(stale_contents().empty());
  EXPECT_EQ(kernel::reembed_stale_embeddings_with(substrate(), kActive, 1000, recording(chunks)), 0u);
  EXPECT_EQ(chunks.size(), 2u);
  EXPECT_EQ(log.count("Re-embedding vectors"), 2u);
}

TEST_F(StaleReembedTest, AShortBatchIsSkippedAndAnEmbeddingErrorEndsThePass) {
  for (int i = 0; i < 35; ++i) remember(kOld, "m" + std::to_string(i));
  substrate().set_embedding_model(kActive);

  std::vector<std::vector<std::string>> chunks;
  LogCapture log;
  // The first chunk of 32 comes back one vector short: it stays stale, the
  // last three are stored.
  EXPECT_EQ(kernel::reembed_stale_embeddings_with(substrate(), kActive, 1000, recording(chunks, 0, 1)), 3u);
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[0].size(), kernel::kReembedBatch);
  EXPECT_EQ(chunks[1].size(), 3u);
  EXPECT_EQ(log.count("re-embed: embedding driver returned a mismatched batch — skipping it"), 1u);
  EXPECT_EQ(stale_contents().size(), 32u);

  // A failing driver stores nothing and ends at its first call.
  std::size_t calls = 0;
  const kernel::EmbedTexts failing = [&calls](const std::vector<std::string_view>&)
      -> std::expected<std::vector<std::vector<float>>, std::string> {
    ++calls;
    return std::unexpected(std::string("connection refused"));
  };
  EXPECT_EQ(kernel::reembed_stale_embeddings_with(substrate(), kActive, 1000, failing), 0u);
  EXPECT_EQ(calls, 1u);
  EXPECT_EQ(log.count("re-embed: embedding call failed — stopping this pass"), 1u);
  EXPECT_EQ(stale_contents().size(), 32u);
}

TEST_F(StaleReembedTest, TheKernelPassNeedsAnActiveModelAndADriver) {
  // With embeddings off there is no driver, so no pass runs.
  boot_kernel("[memory]\nfts_only = true\n");
  remember(kOld, "kept");
  substrate().set_embedding_model(kActive);
  ASSERT_FALSE(kernel_->embedding());
  LogCapture log;
  EXPECT_EQ(kernel::reembed_stale_embeddings(*kernel_, kernel::kReembedPassLimit), 0u);
  EXPECT_EQ(log.count("Re-embedding"), 0u);
  EXPECT_EQ(stale_contents(), (std::vector<std::string>{"kept"}));
}

}  // namespace
}  // namespace corvexa::testing
