/*
 * Embeds a whole batch of texts with a single POST to "{base_url}/embed". create() refuses an
 * empty key and settles the input type from the environment; embed() checks the batch size, posts
 * the texts through the shared post_embedding_request helper and reads the vectors out of the JSON
 * answer. The vector size comes from the configuration or, without one there, from a small table
 * of model names. A failure at any step gives an error and no partial result.
 */
#include "llm/embedding/cohere_embedding_driver.h"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/env.h"
#include "core/http/proxied_client.h"
#include "core/json.h"
#include "core/log.h"
#include "core/serde/json_value.h"
#include "core/text.h"
#include "llm/embedding/openai_embedding_driver.h"

namespace corvexa::llm::embedding {

namespace {

struct CohereModel {
  std::string_view name;
  std::size_t dimensions;
};

constexpr std::array kCohereModels{
    CohereModel{"embed-english-v3.0", 1024},       CohereModel{"embed-english-v2.0", 4096},
    CohereModel{"embed-multilingual-v3.0", 1024},  CohereModel{"embed-multilingual-v2.0", 768},
    CohereModel{"embed-english-light-v3.0", 384},  CohereModel{"embed-multilingual-light-v3.0", 384},
};

// Used when the name matches no table entry exactly; "embed-english-v3" without the ".0" ends up
// here too.
constexpr std::size_t kCohereUnknownDimensions = 1024;

// Expects {"embeddings": {"float": [[...], ...]}} and keeps the rows in their order. One malformed
// row or value rejects the whole answer, so a caller never gets a shortened list.
std::expected<Vectors, EmbeddingError> parse_cohere_embeddings(std::string_view body) {
  auto parsed = serde::parse_json_value(body);
  if (!parsed) return std::unexpected(EmbeddingError::parse(parsed.error().display()));
  if (!parsed->is_object()) return std::unexpected(EmbeddingError::parse("the answer is not a JSON object"));
  const auto by_type = parsed->find("embeddings");
  if (by_type == parsed->end() || !by_type->is_object()) {
    return std::unexpected(EmbeddingError::parse("missing object `embeddings`"));
  }
  const auto floats = by_type->find("float");
  if (floats == by_type->end() || !floats->is_array()) {
    return std::unexpected(EmbeddingError::parse("missing array `embeddings.float`"));
  }
  Vectors out;
  out.reserve(floats->size());
  for (const Json& row : *floats) {
    if (!row.is_array()) return std::unexpected(EmbeddingError::parse("a vector of `float` is not an array"));
    std::vector<float> vector;
    vector.reserve(row.size());
    for (const Json& value : row) {
      if (!value.is_number()) return std::unexpected(EmbeddingError::parse("a vector holds a value that is not a number"));
      vector.push_back(value.get<float>());
    }
    out.push_back(std::move(vector));
  }
  return out;
}

}  // namespace

std::size_t cohere_dimensions(std::string_view model) {
  for (const auto& known : kCohereModels) {
    if (known.name == model) return known.dimensions;
  }
  return kCohereUnknownDimensions;
}

std::string resolve_cohere_input_type() {
  // The first entry of kCohereInputTypes is the default, so reordering that list changes what is
  // sent when the variable is unset.
  const std::string fallback(kCohereInputTypes.front());
  const auto value = core::env_get(kCohereInputTypeVariable);
  if (!value) return fallback;
  // Compared untrimmed: a valid name with a space around it fails here and ends in the warning
  // below.
  if (std::ranges::find(kCohereInputTypes, std::string_view(*value)) != kCohereInputTypes.end()) return *value;
  // A blank value counts as unset and falls back without a warning.
  if (core::trim_white_space(*value).empty()) return fallback;
  core::log::event(core::log::Level::Warn,
                   "CORVEXA_COHERE_INPUT_TYPE is not one of the valid Cohere input_type values; ignoring",
                   {{"invalid", *value}, {"valid", fmt::format("{}", fmt::join(kCohereInputTypes, ", "))}});
  return fallback;
}

CohereEmbeddingDriver::CohereEmbeddingDriver(const EmbeddingConfig& config, std::string input_type)
    : api_key_(config.api_key),
      base_url_(config.base_url),
      model_(config.model),
      input_type_(std::move(input_type)),
      client_(core::http::proxied_client()),
      dims_(config.dimensions.value_or(cohere_dimensions(config.model))) {}

std::expected<std::shared_ptr<CohereEmbeddingDriver>, EmbeddingError> CohereEmbeddingDriver::create(
    const EmbeddingConfig& config) {
  if (config.api_key.empty()) {
    return std::unexpected(
        EmbeddingError::missing_key("Cohere embedding driver requires a non-empty API key (COHERE_API_KEY)"));
  }
  // The input type is resolved once per driver; a later change of the variable reaches only
  // drivers created after it.
  return std::make_shared<CohereEmbeddingDriver>(config, resolve_cohere_input_type());
}

std::expected<Vectors, EmbeddingError> CohereEmbeddingDriver::embed(std::span<const std::string_view> texts) const {
  if (texts.empty()) return Vectors{};
  // Too large a batch is refused before anything is sent, not split; splitting is up to the
  // caller.
  if (texts.size() > kCohereMaxBatch) {
    return std::unexpected(EmbeddingError::invalid_input(fmt::format(
        "Cohere embed API accepts at most {} texts per request (got {})", kCohereMaxBatch, texts.size())));
  }
  Json list = Json::array();
  for (const std::string_view text : texts) list.push_back(std::string(text));
  Json body = Json::object();
  body["texts"] = std::move(list);
  body["model"] = model_;
  body["input_type"] = input_type_;
  // parse_cohere_embeddings reads only `embeddings.float`, so this list and the parser have to
  // change together.
  body["embedding_types"] = Json::array({"float"});
  auto answer = post_embedding_request(*client_, fmt::format("{}/embed", base_url_), api_key_.view(), body.dump());
  if (!answer) return std::unexpected(std::move(answer.error()));
  auto vectors = parse_cohere_embeddings(*answer);
  if (!vectors) return vectors;
  core::log::event(core::log::Level::Debug,
                   fmt::format("Cohere embedded {} texts (dims={})", vectors->size(),
                               vectors->empty() ? std::size_t{0} : vectors->front().size()));
  return vectors;
}

}  // namespace corvexa::llm::embedding
