#pragma once

// How many live stored vectors each embedding model made: vectors of two
// models live in different spaces, so start-up compares this with the active
// model and warns about the others (recall leaves them unscored).

#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "memory/db/connection_pool.h"
#include "types/error.h"
#include "types/memory/memory.h"

namespace corvexa::memory {

// The key under which vectors without a model stamp (NULL or empty) count.
inline constexpr std::string_view kUnstampedEmbeddings = "(unstamped, pre-v51)";

// Live rows holding a vector, counted by their `embedding_model` stamp (keys
// in ascending byte order). A pool or SQL failure, or a stamp that is not
// text, fails the whole census.
std::expected<std::map<std::string, std::uint64_t>, types::CorvexaError> embedding_model_census(ConnectionPool& pool);

// The census entries of models other than `active` (the unstamped bucket
// included) as "model=count" joined by ", "; empty when every vector is the
// active model's.
std::string stale_embedding_summary(const std::map<std::string, std::uint64_t>& census, std::string_view active);

// One live memory whose vector another model made.
struct StaleEmbedding {
  types::MemoryId id;
  std::string content;
};

// Up to `limit` live memories holding a vector stamped by a model other
// than `active` (unstamped vectors are never listed), oldest first. A pool
// or SQL failure, or an id that is not a UUID, fails the whole listing.
std::expected<std::vector<StaleEmbedding>, types::CorvexaError> list_stale_embeddings(ConnectionPool& pool,
                                                                                      std::string_view active,
                                                                                      std::size_t limit);

}  // namespace corvexa::memory
