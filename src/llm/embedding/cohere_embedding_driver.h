#pragma once

// Embeddings through Cohere's embed endpoint: POST "{base_url}/embed" with
// {"texts", "model", "input_type", "embedding_types": ["float"]}, at most
// kCohereMaxBatch texts a request; the answer's "embeddings"."float" arrays.

#include <array>
#include <memory>

#include "core/http/http_client.h"
#include "llm/embedding/embedding_driver.h"

namespace corvexa::llm::embedding {

inline constexpr std::size_t kCohereMaxBatch = 96;
// The input types Cohere accepts; the first is the default.
inline constexpr std::array<std::string_view, 4> kCohereInputTypes{"search_document", "search_query",
                                                                   "classification", "clustering"};
// The variable that picks the input type sent with every call.
inline constexpr std::string_view kCohereInputTypeVariable = "CORVEXA_COHERE_INPUT_TYPE";

// The vector length of a Cohere model; 1024 for a name not listed.
std::size_t cohere_dimensions(std::string_view model);
// The input type kCohereInputTypeVariable names when it is one of the four
// exactly; else the default (with a warning for a non-blank other value).
std::string resolve_cohere_input_type();

class CohereEmbeddingDriver final : public EmbeddingDriver {
 public:
  // MissingApiKey for an empty key; no I/O.
  static std::expected<std::shared_ptr<CohereEmbeddingDriver>, EmbeddingError> create(const EmbeddingConfig& config);

  // More than kCohereMaxBatch texts: InvalidInput, nothing sent. Otherwise
  // one request; failures as for the OpenAI-compatible driver.
  std::expected<Vectors, EmbeddingError> embed(std::span<const std::string_view> texts) const override;
  std::size_t dimensions() const override { return dims_; }
  const std::string& input_type() const { return input_type_; }

  CohereEmbeddingDriver(const EmbeddingConfig& config, std::string input_type);

 private:
  WipedSecret api_key_;
  std::string base_url_;
  std::string model_;
  std::string input_type_;
  std::shared_ptr<const core::http::HttpClient> client_;
  std::size_t dims_;
};

}  // namespace corvexa::llm::embedding
