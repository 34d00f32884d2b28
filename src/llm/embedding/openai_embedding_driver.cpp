/*
 * Sends texts to an OpenAI-style embeddings endpoint and decodes the vectors from the answer.
 * embed builds the JSON body, post_embedding_request carries it and sorts out transport and status
 * failures, and parse_openai_embeddings reads the result through embedding_field. The last three
 * are free functions that keep no state, so other drivers can reuse them. The first failure ends
 * the call; nothing is retried here.
 */
#include "llm/embedding/openai_embedding_driver.h"

#include <fmt/format.h>

#include "core/http/proxied_client.h"
#include "core/json.h"
#include "core/log.h"
#include "core/serde/json_value.h"

namespace corvexa::llm::embedding {

// dims_ only feeds dimensions(): embed neither sends it nor compares it with the vectors received.
// A configured value wins over the table.
OpenAIEmbeddingDriver::OpenAIEmbeddingDriver(const EmbeddingConfig& config)
    : api_key_(config.api_key),
      base_url_(config.base_url),
      model_(config.model),
      client_(core::http::proxied_client()),
      dims_(config.dimensions.value_or(infer_dimensions(config.model))) {}

std::expected<std::vector<float>, EmbeddingError> embedding_field(const Json& item) {
  const auto found = item.find("embedding");
  if (found == item.end()) return std::unexpected(EmbeddingError::parse("missing field `embedding`"));
  if (!found->is_array()) return std::unexpected(EmbeddingError::parse("`embedding` is not an array"));
  std::vector<float> vector;
  vector.reserve(found->size());
  for (const Json& value : *found) {
    // One bad value rejects the vector, and with it the whole answer: [0.1, null] is a Parse
    // error, not a vector of length one.
    if (!value.is_number()) return std::unexpected(EmbeddingError::parse("`embedding` holds a value that is not a number"));
    vector.push_back(value.get<float>());
  }
  return vector;
}

namespace {

// Checks the kind first, so an item such as 7 is reported as no object instead of as one lacking
// the field.
std::expected<std::vector<float>, EmbeddingError> read_vector(const Json& item) {
  if (!item.is_object()) return std::unexpected(EmbeddingError::parse("an item of \"data\" is not an object"));
  return embedding_field(item);
}

}  // namespace

std::expected<Vectors, EmbeddingError> parse_openai_embeddings(std::string_view body) {
  auto parsed = serde::parse_json_value(body);
  if (!parsed) return std::unexpected(EmbeddingError::parse(parsed.error().display()));
  if (!parsed->is_object()) return std::unexpected(EmbeddingError::parse("the answer is not a JSON object"));
  const auto data = parsed->find("data");
  if (data == parsed->end()) return std::unexpected(EmbeddingError::parse("missing field `data`"));
  if (!data->is_array()) return std::unexpected(EmbeddingError::parse("`data` is not an array"));
  Vectors out;
  out.reserve(data->size());
  // The order of "data" is kept and no other field of an item is read, so position is all that
  // ties a vector to its text.
  for (const Json& item : *data) {
    auto vector = read_vector(item);
    if (!vector) return std::unexpected(std::move(vector.error()));
    out.push_back(std::move(*vector));
  }
  return out;
}

std::expected<std::string, EmbeddingError> post_embedding_request(const core::http::HttpClient& client,
                                                                  std::string url, std::string_view api_key,
                                                                  std::string body) {
  core::http::Request request;
  request.method = core::http::Method::Post;
  request.url = std::move(url);
  request.headers.emplace_back("Content-Type", "application/json");
  // Left out altogether for an empty key, instead of sending "Bearer " with nothing after it.
  if (!api_key.empty()) request.headers.emplace_back("Authorization", fmt::format("Bearer {}", api_key));
  request.body = std::move(body);
  auto response = client.send(request);
  if (!response) return std::unexpected(EmbeddingError::http(response.error().display()));
  // Only 200 counts as success; even a 201 or 204 becomes an Api error.
  if (response->status != 200) {
    return std::unexpected(EmbeddingError::api(static_cast<std::uint16_t>(response->status), response->body));
  }
  return std::move(response->body);
}

std::expected<Vectors, EmbeddingError> OpenAIEmbeddingDriver::embed(std::span<const std::string_view> texts) const {
  if (texts.empty()) return Vectors{};
  Json input = Json::array();
  for (const std::string_view text : texts) input.push_back(std::string(text));
  Json body = Json::object();
  body["model"] = model_;
  body["input"] = std::move(input);

  auto answer = post_embedding_request(*client_, fmt::format("{}/embeddings", base_url_), api_key_.view(), body.dump());
  if (!answer) return std::unexpected(std::move(answer.error()));
  auto vectors = parse_openai_embeddings(*answer);
  // Must come before the log line, which reads through the result. That line reports the length of
  // the first vector only, or 0 when there is none.
  if (!vectors) return vectors;
  core::log::event(core::log::Level::Debug,
                   fmt::format("Embedded {} texts (dims={})", vectors->size(),
                               vectors->empty() ? std::size_t{0} : vectors->front().size()));
  return vectors;
}

}  // namespace corvexa::llm::embedding
