/*
 * Checks the embedding model chosen when only a provider id is known: a few ids have a model of
 * their own, and an id that is not matched exactly gets the generic one.
 */
#include <gtest/gtest.h>

#include "kernel/drivers/embedding_defaults.h"

namespace corvexa::kernel {
namespace {

TEST(EmbeddingDefaults, ProvidersWithTheirOwnModelsGetThemAndOthersTheGenericOne) {
  const struct {
    std::string_view provider;
    std::string_view model;
  } cases[] = {
      {"mistral", "mistral-embed"}, {"ostrel", "bge-m3"},         {"lmstudio", "nomic-embed-text"},
      {"OpenAI", "text-embedding-3-small"},  // ids compare exactly
      {"Ollama", "text-embedding-3-small"},  {"groq", "text-embedding-3-small"},
  };
  for (const auto& c : cases) EXPECT_EQ(default_embedding_model_for_provider(c.provider), c.model) << c.provider;
}

}  // namespace
}  // namespace corvexa::kernel
