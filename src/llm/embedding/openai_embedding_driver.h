#pragma once

// Embeddings through any endpoint that speaks the OpenAI embeddings wire
// format: hosted gateways and providers, and local Ollama, vLLM or LM Studio
// servers. POST "{base_url}/embeddings" with {"model", "input"}; the answer's
// "data"[i]."embedding" arrays, in the order listed.

#include <memory>

#include "core/http/http_client.h"
#include "core/json.h"
#include "llm/embedding/embedding_driver.h"

namespace corvexa::llm::embedding {

class OpenAIEmbeddingDriver final : public EmbeddingDriver {
 public:
  // No I/O; the dimension is the configured one, else inferred from the model.
  explicit OpenAIEmbeddingDriver(const EmbeddingConfig& config);

  // All texts go in one request: the caller sizes the batch. An empty key
  // sends no Authorization header. Transport failure: Http; any status but
  // 200: Api with the body as received; an undecodable answer: Parse.
  std::expected<Vectors, EmbeddingError> embed(std::span<const std::string_view> texts) const override;
  std::size_t dimensions() const override { return dims_; }

 private:
  WipedSecret api_key_;
  std::string base_url_;
  std::string model_;
  std::shared_ptr<const core::http::HttpClient> client_;
  std::size_t dims_;
};

// The vectors of an embeddings answer: "data", an array of objects each with
// "embedding", an array of numbers. Shared with drivers whose answers nest
// the same shape.
std::expected<Vectors, EmbeddingError> parse_openai_embeddings(std::string_view body);

// The "embedding" array of numbers of the JSON object `item`; Parse when it
// is missing, no array or holds something else.
std::expected<std::vector<float>, EmbeddingError> embedding_field(const Json& item);

// POSTs `body` as JSON to `url` with a bearer `api_key` (none when empty)
// and answers the body of a 200: Http for a transport failure, Api with the
// status and body for any other status.
std::expected<std::string, EmbeddingError> post_embedding_request(const core::http::HttpClient& client,
                                                                  std::string url, std::string_view api_key,
                                                                  std::string body);

}  // namespace corvexa::llm::embedding
