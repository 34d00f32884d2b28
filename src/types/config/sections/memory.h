/*
 * Holds the settings of the memory store as plain value structs, with decay and chunking nested by
 * value in the main one. Each struct is paired with a constexpr serde_describe overload, selected
 * by its Tag type, that ties configuration keys to member pointers. Defaults come from the member
 * initialisers through defaults_from_record, so changing an initialiser changes what an absent key
 * means. Nothing here checks ranges or relations between fields, so code that uses the values has
 * to cope with zeros and odd combinations.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/serde/describe.h"

namespace corvexa::types {

// `[memory.decay]`: how memories of each scope expire when not accessed.
// Expired rows are soft-deleted; the hard delete follows after
// `soft_delete_retention_days`.
struct MemoryDecayConfig {
  // While this is false the TTLs below have no effect, whatever their values.
  bool enabled = false;
  // Each scope has its own lifetime, counted from the last access and not from creation. With 7, a
  // session row last read 8 days ago has expired, while one read yesterday has 6 days left. Zero
  // switches off expiry for that scope alone and does not mean immediate expiry.
  std::uint32_t session_ttl_days = 7;
  std::uint32_t radur_ttl_days = 30;
  std::uint32_t episodic_ttl_days = 90;
  // Sets how soon an expired row is noticed, not when it expires: with 1, a row may outlive its
  // TTL by about an hour.
  std::uint32_t decay_interval_hours = 1;

  // Compares member by member, so a field added later takes part without a change here.
  friend bool operator==(const MemoryDecayConfig&, const MemoryDecayConfig&) = default;
};

// The quoted names are the keys users write. A member can be renamed by changing its pointer
// alone, but changing a quoted name breaks existing configuration files.
constexpr auto serde_describe(serde::Tag<MemoryDecayConfig>) {
  using serde::field;
  using R = MemoryDecayConfig;
  return serde::record<R>(
             "MemoryDecayConfig",
             field("enabled", &R::enabled).describe("Whether time-based decay is enabled."),
             field("session_ttl_days", &R::session_ttl_days)
                 .describe("SESSION-scope memories expire after this many days of no access. Zero disables expiry."),
             field("radur_ttl_days", &R::radur_ttl_days)
                 .describe("RADUR-scope memories expire after this many days of no access. Zero disables expiry."),
             field("episodic_ttl_days", &R::episodic_ttl_days)
                 .describe("EPISODIC-scope memories expire after this many days of no access. Zero disables "
                           "expiry.\n\n`episodic` is the default scope of the `memories` table and the scope the "
                           "agent loop writes one row into on every non-fork, non-incognito turn, so before #7911 it "
                           "was the only scope with no exit at all: never decayed, never distilled, never deleted. "
                           "The TTL is deliberately longer than the RADUR default because an episodic row is the "
                           "only record that a conversation happened, and `accessed_at` is refreshed by recall — a "
                           "row that keeps being retrieved keeps living."),
             field("decay_interval_hours", &R::decay_interval_hours).describe("How often to run the decay sweep (hours)."))
      .defaults_from_record()
      .surplus_fewer_in_array()
      .describe("Time-based memory decay configuration.\n\nWhen enabled, memories that have not been accessed within "
                "their scope's TTL are automatically deleted during periodic decay runs.");
}

// `[memory.chunking]`: how long documents are cut into overlapping chunks.
// Nothing is range-checked (an overlap above the chunk size reads as given).
struct ChunkConfig {
  bool enabled = false;
  // The size minus the overlap is the new text each chunk adds: 1500 - 200 = 1300 by default, so a
  // text of 4000 characters needs about three chunks. Both values are unsigned, so the subtraction
  // wraps to a huge number when the overlap is larger; compare them before subtracting.
  std::size_t max_chunk_size = 1500;  // characters
  std::size_t overlap = 200;          // characters

  friend bool operator==(const ChunkConfig&, const ChunkConfig&) = default;
};

constexpr auto serde_describe(serde::Tag<ChunkConfig>) {
  using serde::field;
  using R = ChunkConfig;
  // The std::size_t fields carry expect_as("usize"), here and in the main section; give a new
  // field of that type the same call.
  return serde::record<R>(
             "ChunkConfig",
             field("enabled", &R::enabled)
                 .describe("Whether chunking is enabled. When false, text is stored as a single blob."),
             field("max_chunk_size", &R::max_chunk_size).expect_as("usize").describe("Maximum chunk size in characters."),
             field("overlap", &R::overlap)
                 .expect_as("usize")
                 .describe("Overlap between consecutive chunks in characters."))
      .defaults_from_record()
      .surplus_fewer_in_array()
      .describe("Configuration for splitting long documents into overlapping chunks.");
}

// The `[memory]` section: the memory substrate's database, embeddings,
// consolidation, decay, chunking, vector backend, retention and pool. The
// kernel reads it at boot; a change takes effect at the next start.
struct MemoryConfig {
  std::optional<std::filesystem::path> sqlite_path;  // none: "corvexa.db" in the data directory
  std::string embedding_model = "text-embedding-3-small";
  std::uint64_t consolidation_threshold = 10000;
  // Not clamped to the range 0.0 to 1.0 that its description gives.
  double decay_rate = 0.1;
  std::optional<std::string> embedding_provider;
  // Holds the name of an environment variable, not the key, so the secret itself does not belong
  // in this struct.
  std::optional<std::string> embedding_api_key_env;
  // An override stays in force when embedding_model changes, so the two have to be changed
  // together.
  std::optional<std::size_t> embedding_dimensions;
  std::uint64_t consolidation_interval_hours = 24;
  // Has three states: unset, false and true. Testing the optional itself only tells whether the
  // key was given, so an explicit false would pass such a test; read the contained value.
  std::optional<bool> fts_only;
  // Nested by value, so it is present even when the file has no such table, and then holds its own
  // defaults with decay off.
  MemoryDecayConfig decay;
  ChunkConfig chunking;
  // Kept as free text, so an unknown backend name is not refused by this type. Nor is
  // vector_store_url checked against it: "http" can be set with no URL.
  std::optional<std::string> vector_backend;
  std::optional<std::string> vector_store_url;
  // Counts from the soft delete, so it adds to the scope's TTL: by default an untouched session
  // row goes after about 7 + 30 = 37 days, an episodic one after about 90 + 30 = 120. Zero means
  // keep forever, not delete at once.
  std::uint64_t soft_delete_retention_days = 30;
  // The description below repeats this default and compares it with the trigger lane's, so change
  // the text along with the number. At about 2 MiB of page cache per connection, 8 connections
  // hold up to about 16 MiB.
  std::uint32_t pool_size = 8;
  // Counts characters, not bytes: 8000 characters can take up to 32000 bytes in UTF-8. Zero means
  // no cap, so test for it before using the value as a length.
  std::size_t max_episodic_chars = 8000;

  // Includes the nested structs through their own operators. decay_rate is compared exactly, so a
  // NaN there makes a configuration unequal even to its own copy.
  friend bool operator==(const MemoryConfig&, const MemoryConfig&) = default;
};

// The overloads for the nested structs return auto and so must be defined before code that calls
// them; keep those structs and their overloads above this one.
constexpr auto serde_describe(serde::Tag<MemoryConfig>) {
  using serde::field;
  using R = MemoryConfig;
  return serde::record<R>(
             "MemoryConfig",
             field("sqlite_path", &R::sqlite_path).describe("Path to SQLite database file."),
             field("embedding_model", &R::embedding_model).describe("Embedding model for semantic search."),
             field("consolidation_threshold", &R::consolidation_threshold)
                 .describe("Maximum memories before consolidation is triggered."),
             field("decay_rate", &R::decay_rate).describe("Memory decay rate (0.0 = no decay, 1.0 = aggressive decay)."),
             field("embedding_provider", &R::embedding_provider)
                 .describe("Embedding provider. Valid values: `\"openai\"`, `\"groq\"`, `\"mistral\"`, "
                           "`\"together\"`, `\"fireworks\"`, `\"cohere\"`, `\"ollama\"`, `\"bedrock\"`, `\"vllm\"`, "
                           "`\"lmstudio\"`, or `\"auto\"`. When absent or `\"auto\"`, the API-key environment "
                           "variables of all cloud providers are probed, then a local Ollama is used."),
             field("embedding_api_key_env", &R::embedding_api_key_env)
                 .describe("Environment variable name for the embedding API key."),
             field("embedding_dimensions", &R::embedding_dimensions)
                 .expect_as("usize")
                 .describe("Override embedding dimensions instead of auto-inferring from model name."),
             field("consolidation_interval_hours", &R::consolidation_interval_hours)
                 .describe("How often to run memory consolidation (hours). 0 = disabled."),
             field("fts_only", &R::fts_only)
                 .describe("When true, use SQLite FTS5 full-text search instead of embedding-based vector "
                           "similarity. Eliminates the need for an external embedding provider."),
             field("decay", &R::decay).describe("Time-based memory decay configuration."),
             field("chunking", &R::chunking).describe("Chunking configuration for long documents."),
             field("vector_backend", &R::vector_backend)
                 .describe("Vector store backend: `\"sqlite\"` (the default) or `\"http\"`."),
             field("vector_store_url", &R::vector_store_url)
                 .describe("Base URL of the HTTP vector store; used when `vector_backend` is `\"http\"`."),
             field("soft_delete_retention_days", &R::soft_delete_retention_days)
                 .describe("How many days to keep soft-deleted memories (`deleted = 1`) before the periodic "
                           "retention sweep hard-deletes them and reclaims their embedding BLOB. Default: 30. Set to "
                           "0 to disable hard-delete (rows stay forever, leaking embedding storage — see #3467)."),
             field("pool_size", &R::pool_size)
                 .describe("Maximum number of pooled SQLite connections served by the memory substrate. The pool "
                           "replaced a single connection behind a lock, removing that bottleneck but bringing a new "
                           "ceiling: too low a value makes the trigger lane, channel bridges, cron, audit and "
                           "idempotency callers wait for a connection; too high a value adds up page caches, each "
                           "connection holding at most about 2 MiB under `cache_size=-2000`. The default 8 matches "
                           "`queue.concurrency.trigger_lane`, so the lane's semaphore rather than the pool is the "
                           "limit under typical load; raise it in step with `trigger_lane`, or lower it where memory "
                           "is scarce. Pool exhaustion shows in `corvexa_memory_pool_get_failed_total{store}`."),
             field("max_episodic_chars", &R::max_episodic_chars)
                 .expect_as("usize")
                 .describe("Upper bound, in characters, on the text of a single episodic memory row written by the "
                           "agent loop's per-turn writer (#7911). Zero disables the cap.\n\nThe per-turn writer "
                           "composes `[Past exchange]\\nThem: …\\nYou: …` from the raw turn, so an inbound attachment "
                           "that the channel adapter rendered into the user message — a transcribed PDF, a pasted "
                           "log — was previously stored verbatim and embedded verbatim. The cap is applied before "
                           "the embedding call, so it bounds embedding cost as well as row size, and it is split "
                           "across the two halves of the exchange so a large user message can never truncate the "
                           "agent's reply away entirely."))
      .defaults_from_record()
      .surplus_fewer_in_array()
      .describe("Memory substrate configuration.");
}

}  // namespace corvexa::types
