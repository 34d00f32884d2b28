#pragma once

// The contracts through which the rest of the system reaches the proactive
// memory store (its memory operations and its turn hooks, file receipts
// among them) and the embedding driver.
//
// Threading: one store is shared by every agent turn and the API's blocking
// pool; implementations accept concurrent calls of every operation. Each call
// blocks until it has its value or the CorvexaError that stopped it.
//
// Owner ids are the text of an agent id (a UUID) and memory ids UUID text;
// text that does not parse as a UUID is an error of the implementation.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "types/error.h"
#include "types/memory/memory.h"
#include "types/memory/memory_extractor.h"
#include "types/memory/proactive_memory.h"

namespace corvexa::types {

class ProactiveMemory {
 public:
  virtual ~ProactiveMemory();

  // Up to `limit` of the owner's memories matching `query`.
  virtual std::expected<std::vector<MemoryItem>, CorvexaError> search(std::string_view owner_id,
                                                                      std::string_view query,
                                                                      std::size_t limit) = 0;
  // Extracts from `messages` (JSON objects as for extract_memories) and stores
  // what it finds; answers the memories stored or updated.
  virtual std::expected<std::vector<MemoryItem>, CorvexaError> add(std::span<const Json> messages,
                                                                   std::string_view owner_id) = 0;
  // The owner's memories.
  virtual std::expected<std::vector<MemoryItem>, CorvexaError> get(std::string_view owner_id) = 0;
  // Whether a memory was deleted. Named `remove` because `delete` is reserved
  // in C++.
  virtual std::expected<bool, CorvexaError> remove(std::string_view memory_id, std::string_view owner_id) = 0;
  // Whether a memory was updated to `content`.
  virtual std::expected<bool, CorvexaError> update(std::string_view memory_id, std::string_view owner_id,
                                                   std::string_view content) = 0;
};

// A file an agent read, as the proactive store remembers it.
struct FileReceipt {
  std::string path;
  std::string content_hash;  // hexadecimal SHA-256 of the content
  std::string summary;
  std::optional<core::Timestamp> read_at;  // when the receipt was last written
  std::int64_t mtime_secs = 0;  // whole seconds since the epoch; 0 unknown
  std::optional<float> score;   // similarity, for receipts found by meaning
  bool mentioned = false;  // found through a path the current message names
  bool stale = false;      // the file changed after the read
  std::optional<std::string> memory_id;  // the memory that holds it, once stored

  friend bool operator==(const FileReceipt&, const FileReceipt&) = default;
};

// Turns a text into its embedding vector.
class EmbeddingDriver {
 public:
  virtual ~EmbeddingDriver();
  virtual std::expected<std::vector<float>, CorvexaError> embed_one(std::string_view text) = 0;
};

class ProactiveMemoryHooks {
 public:
  virtual ~ProactiveMemoryHooks();

  // After a successful turn: extracts and stores memories and triples from
  // `messages`. `peer_id` is handed on with the extracted relations; the two
  // scopes are stamped on what is stored.
  virtual std::expected<ExtractionResult, CorvexaError> auto_memorize(
      std::span<const Json> messages, std::string_view owner_id, std::optional<std::string_view> peer_id,
      std::optional<std::string_view> chat_scope, std::optional<std::string_view> session_scope) = 0;

  // Before a turn: the memories to recall for `query`. `peer_id` is added to
  // the memory filter; a present, non-blank scope widens the candidate search.
  virtual std::expected<std::vector<MemoryItem>, CorvexaError> auto_retrieve(
      std::string_view owner_id, std::string_view query, std::optional<std::string_view> peer_id,
      std::optional<std::string_view> chat_scope, std::optional<std::string_view> session_scope) = 0;

  // A copy of the store's settings, read under its lock.
  virtual ProactiveMemoryConfig config() const = 0;

  // Up to `max` receipts of files the owner read that bear on `query` or on
  // one of `mentioned_paths`; those found through a mentioned path carry the
  // flag.
  virtual std::expected<std::vector<FileReceipt>, CorvexaError> recall_file_receipts(
      std::string_view owner_id, std::span<const std::string> mentioned_paths, std::string_view query,
      std::size_t max, std::optional<std::string_view> peer_id, std::optional<std::string_view> chat_scope,
      std::optional<std::string_view> session_scope) = 0;
};

}  // namespace corvexa::types
