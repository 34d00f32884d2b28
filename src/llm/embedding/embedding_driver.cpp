/*
 * Supplies what the embedding drivers share: the printable form of an error, the wiping of held
 * keys, the table of vector lengths and fallback bodies for the single-text and image calls. The
 * default embed_one goes through the driver's own embed, so both take the same request path and
 * pass on the same errors.
 */
#include "llm/embedding/embedding_driver.h"

#include <array>
#include <utility>

#include <fmt/format.h>
#include <openssl/crypto.h>

namespace corvexa::llm::embedding {

std::string EmbeddingError::display() const {
  switch (kind) {
    case EmbeddingErrorKind::Http: return fmt::format("HTTP error: {}", text);
    case EmbeddingErrorKind::Api: return fmt::format("API error (status {}): {}", status, text);
    case EmbeddingErrorKind::Parse: return fmt::format("Parse error: {}", text);
    case EmbeddingErrorKind::MissingApiKey: return fmt::format("Missing API key: {}", text);
    case EmbeddingErrorKind::InvalidInput: return fmt::format("Invalid input: {}", text);
    case EmbeddingErrorKind::Unsupported: return fmt::format("Unsupported: {}", text);
  }
  // Reached only when kind holds a value outside the enumeration.
  return text;
}

// The old bytes are wiped first, since the assignment may free or shorten the buffer and leave
// them behind. Without the self check, the secret would be zeroed and then copied from itself.
WipedSecret& WipedSecret::operator=(const WipedSecret& other) {
  if (this != &other) {
    if (!value_.empty()) OPENSSL_cleanse(value_.data(), value_.size());
    value_ = other.value_;
  }
  return *this;
}

// A plain memset of memory about to be freed may be dropped by the compiler; OPENSSL_cleanse is
// not.
WipedSecret::~WipedSecret() {
  if (!value_.empty()) OPENSSL_cleanse(value_.data(), value_.size());
}

namespace {

struct KnownModel {
  std::string_view name;
  std::size_t dimensions;
};

constexpr std::array kKnownModels{
    KnownModel{"text-embedding-3-small", 1536},
    KnownModel{"text-embedding-3-large", 3072},
    KnownModel{"text-embedding-ada-002", 1536},
    KnownModel{"all-MiniLM-L6-v2", 384},
    KnownModel{"all-MiniLM-L12-v2", 384},
    KnownModel{"all-mpnet-base-v2", 768},
    KnownModel{"nomic-embed-text", 768},
    KnownModel{"mxbai-embed-large", 1024},
    KnownModel{"amazon.titan-embed-text-v2:0", 1024},
    KnownModel{"amazon.titan-embed-text-v1", 1536},
    KnownModel{"cohere.embed-english-v3", 1024},
    KnownModel{"cohere.embed-multilingual-v3", 1024},
    KnownModel{"bge-m3", 1024},
    KnownModel{"bge-large-zh-v1.5", 1024},
    KnownModel{"bge-small-zh-v1.5", 512},
    KnownModel{"bce-embedding-base_v1", 768},
    KnownModel{"Qwen3-Embedding-0.6B", 1024},
    KnownModel{"Qwen3-Embedding-4B", 2560},
    KnownModel{"Qwen3-Embedding-8B", 4096},
    KnownModel{"jina-embeddings-v4", 2048},
};

constexpr std::size_t kUnknownModelDimensions = 1536;

}  // namespace

// The comparison is case-sensitive: "bge-small-zh-v1.5" gives 512, "BGE-small-zh-v1.5" gives 1536.
std::size_t infer_dimensions(std::string_view model) {
  for (const auto& known : kKnownModels) {
    if (known.name == model) return known.dimensions;
  }
  return kUnknownModelDimensions;
}

EmbeddingDriver::~EmbeddingDriver() = default;

std::expected<std::vector<float>, EmbeddingError> EmbeddingDriver::embed_one(std::string_view text) const {
  const std::array<std::string_view, 1> one{text};
  auto vectors = embed(one);
  if (!vectors) return std::unexpected(std::move(vectors.error()));
  // A successful answer may still hold no vector, and front() of an empty vector is undefined.
  if (vectors->empty()) return std::unexpected(EmbeddingError::parse("Empty embedding response"));
  return std::move(vectors->front());
}

std::expected<std::vector<float>, EmbeddingError> EmbeddingDriver::embed_image(std::span<const std::uint8_t>) const {
  return std::unexpected(EmbeddingError::unsupported("Image embeddings not supported by this driver"));
}

}  // namespace corvexa::llm::embedding
