#pragma once

// The external vector index reached with JSON over HTTP: POST "insert",
// "search" and "get_embeddings" and DELETE "delete" under one base URL, the
// service's own storage and scoring being none of ours. Requests carry no
// credentials; only the content type is set.
//
// Threading: one store is shared by every caller; it has no mutable state
// after construction and each call blocks its thread on the shared client.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "core/http/http_client.h"
#include "types/memory/memory_contracts.h"

namespace corvexa::memory {

// The most bytes of a search or get_embeddings answer read.
inline constexpr std::size_t kVectorResponseMaxBytes = 64ull * 1024 * 1024;

class HttpVectorStore final : public types::VectorStore {
 public:
  // Never contacts the service; trailing "/" characters of `base_url` are
  // dropped.
  explicit HttpVectorStore(std::string_view base_url);

  std::expected<void, types::CorvexaError> insert(std::string_view id, std::span<const float> embedding,
                                                  std::string_view payload,
                                                  const types::MemoryMetadata& metadata) override;
  std::expected<std::vector<types::VectorSearchResult>, types::CorvexaError> search(
      std::span<const float> query, std::size_t limit, const std::optional<types::MemoryFilter>& filter) override;
  std::expected<void, types::CorvexaError> remove(std::string_view id) override;
  std::expected<std::map<std::string, std::vector<float>>, types::CorvexaError> get_embeddings(
      std::span<const std::string> ids) override;
  std::string_view backend_name() const override { return "http"; }

  // The base URL, one "/", and `path` without its leading "/" characters.
  std::string url(std::string_view path) const;

 private:
  std::string base_url_;
  std::shared_ptr<core::http::HttpClient> client_;
};

}  // namespace corvexa::memory
