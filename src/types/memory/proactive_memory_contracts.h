#pragma once

// The two contracts through which the rest of the system reaches the
// proactive memory store: its memory operations and its turn hooks.
//
// Threading: one store is shared by every agent turn and the API's blocking
// pool; implementations accept concurrent calls of every operation. Each call
// blocks until it has its value or the CorvexaError that stopped it.
//
// Owner ids are the text of an agent id (a UUID) and memory ids UUID text;
// text that does not parse as a UUID is an error of the implementation.

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "types/error.h"
#include "types/memory/memory.h"
#include "types/memory/memory_extractor.h"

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
};

}  // namespace corvexa::types
