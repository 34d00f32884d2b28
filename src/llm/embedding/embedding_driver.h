#pragma once

// The one contract through which text becomes vectors: the drivers of the
// hosted and local embedding services, the error they all report, the
// settings their constructors take and the dimension table of known models.
// The kernel builds at most one driver at boot; the proactive memory store
// reaches it through EmbeddingBridge (embedding_bridge.h).
//
// Threading: drivers never change after construction; every operation may be
// called from several threads at once and blocks until the provider answers.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvexa::llm::embedding {

enum class EmbeddingErrorKind { Http, Api, Parse, MissingApiKey, InvalidInput, Unsupported };

// Why an embedding call failed. `status` is set for Api only; `text` is the
// transport failure, the provider's body, the decoding failure or the
// explanation.
struct EmbeddingError {
  EmbeddingErrorKind kind = EmbeddingErrorKind::Http;
  std::uint16_t status = 0;
  std::string text;

  // "HTTP error: {}", "API error (status {}): {}", "Parse error: {}",
  // "Missing API key: {}", "Invalid input: {}" or "Unsupported: {}".
  std::string display() const;

  static EmbeddingError http(std::string text) { return {EmbeddingErrorKind::Http, 0, std::move(text)}; }
  static EmbeddingError api(std::uint16_t status, std::string body) {
    return {EmbeddingErrorKind::Api, status, std::move(body)};
  }
  static EmbeddingError parse(std::string text) { return {EmbeddingErrorKind::Parse, 0, std::move(text)}; }
  static EmbeddingError missing_key(std::string text) {
    return {EmbeddingErrorKind::MissingApiKey, 0, std::move(text)};
  }
  static EmbeddingError invalid_input(std::string text) {
    return {EmbeddingErrorKind::InvalidInput, 0, std::move(text)};
  }
  static EmbeddingError unsupported(std::string text) {
    return {EmbeddingErrorKind::Unsupported, 0, std::move(text)};
  }
  friend bool operator==(const EmbeddingError&, const EmbeddingError&) = default;
};

// A credential held for a driver's lifetime and overwritten with zeros when
// it is released, so a freed key does not linger in the heap.
class WipedSecret {
 public:
  WipedSecret() = default;
  explicit WipedSecret(std::string value) : value_(std::move(value)) {}
  WipedSecret(const WipedSecret& other) : value_(other.value_) {}
  WipedSecret& operator=(const WipedSecret& other);
  ~WipedSecret();
  std::string_view view() const { return value_; }
  bool empty() const { return value_.empty(); }

 private:
  std::string value_;
};

// What a driver constructor receives.
struct EmbeddingConfig {
  std::string provider;
  std::string model;
  WipedSecret api_key;  // may be empty
  std::string base_url;  // without a trailing slash
  std::optional<std::size_t> dimensions;  // none: inferred from the model
};

// The vector length of a known model, by its whole name compared exactly;
// 1536 for any other name.
std::size_t infer_dimensions(std::string_view model);

using Vectors = std::vector<std::vector<float>>;

class EmbeddingDriver {
 public:
  virtual ~EmbeddingDriver();

  // One vector per item the provider returned, in its order. An empty list
  // answers an empty list without a request.
  virtual std::expected<Vectors, EmbeddingError> embed(std::span<const std::string_view> texts) const = 0;
  // embed of one text, its first vector; Parse "Empty embedding response"
  // when the answer holds none.
  virtual std::expected<std::vector<float>, EmbeddingError> embed_one(std::string_view text) const;
  // The vector length fixed at construction (configured, never measured).
  virtual std::size_t dimensions() const = 0;
  // No driver here embeds images: Unsupported at once, nothing sent.
  virtual std::expected<std::vector<float>, EmbeddingError> embed_image(std::span<const std::uint8_t> image) const;
};

}  // namespace corvexa::llm::embedding
