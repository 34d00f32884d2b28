#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/serde/describe.h"
#include "core/time.h"
#include "core/uuid.h"
#include "types/identity/ids.h"
#include "types/memory/tenant_key.h"

// The memory records the stores, the extractors, the agent runtime and the API
// exchange, and the pure functions they share. Every record is a plain value
// and every function is pure: both may be used from any thread.
//
// The JSON forms come from the declarations beside the records (serde_describe);
// read and write them with the record codec ("core/serde/serde.h"), for example
// serde::from_json<MemoryFragment>(text), serde::to_json_value(item) or
// serde::from_json_value<std::vector<RelationTriple>>(body).
namespace corvexa::types {

// A map of text to JSON value: the metadata of memories and filters, the
// properties of graph entities and relations. Written as a JSON object with its
// keys in sorted order.
using JsonMap = std::map<std::string, Json>;

// Free-form entries of a memory. Reserved keys: "category", "chat_scope",
// "session_scope", "receipt_kind" (a value of another JSON kind than the one
// they expect counts as absent).
using MemoryMetadata = JsonMap;

// Identifies one stored memory. Its text and JSON form is the hyphenated
// lower-case UUID text.
struct MemoryId {
  core::Uuid uuid;

  // A new random (version 4) id.
  static MemoryId random();
  std::string to_string() const;
  // Reads any text form a UUID accepts (the hyphenated one above all).
  static std::expected<MemoryId, core::UuidError> parse(std::string_view text);

  friend bool operator==(const MemoryId&, const MemoryId&) = default;
  friend auto operator<=>(const MemoryId&, const MemoryId&) = default;
};

// How far a memory reaches.
enum class MemoryLevel : std::uint8_t {
  User,     // about the person the agent talks to; outlives the session
  Session,  // tied to the current session
  Radur,    // the agent's own memory
};

// Where a memory came from.
enum class MemorySource : std::uint8_t { Conversation, Document, Observation, Inference, UserProvided, System };

// What a memory holds.
enum class MemoryModality : std::uint8_t { Text, Image, MultiModal };

constexpr auto serde_describe(serde::Tag<MemoryLevel>) {
  return serde::enumeration<MemoryLevel>(
      "MemoryLevel", {{MemoryLevel::User, "user"}, {MemoryLevel::Session, "session"}, {MemoryLevel::Radur, "radur"}});
}

constexpr auto serde_describe(serde::Tag<MemorySource>) {
  return serde::enumeration<MemorySource>("MemorySource", {{MemorySource::Conversation, "conversation"},
                                                           {MemorySource::Document, "document"},
                                                           {MemorySource::Observation, "observation"},
                                                           {MemorySource::Inference, "inference"},
                                                           {MemorySource::UserProvided, "user_provided"},
                                                           {MemorySource::System, "system"}});
}

constexpr auto serde_describe(serde::Tag<MemoryModality>) {
  return serde::enumeration<MemoryModality>("MemoryModality", {{MemoryModality::Text, "text"},
                                                               {MemoryModality::Image, "image"},
                                                               {MemoryModality::MultiModal, "multi_modal"}});
}

// The JSON names of the enumerations ("user", "user_provided", "multi_modal",
// ...) go through the codec's lookup: serde::name_of.

// The lenient conversion of free text (a stored scope, a tool argument) to a
// level. Lower-cases with full Unicode lower-casing and trims nothing: "user"
// and "user_memory" give User, "radur" and "radur_memory" give Radur, and every
// other text (" user" included) gives Session. Never fails.
MemoryLevel memory_level_from_text(std::string_view text);

// A memory extractor's answer for one candidate memory: store it as new
// (Add), let it replace the memory `existing_id` (Update), or drop it (Noop).
struct MemoryAction {
  enum class Kind : std::uint8_t { Add, Update, Noop };

  Kind kind = Kind::Add;
  std::string existing_id;  // the replaced memory's id text; empty unless Update

  static MemoryAction add() { return {Kind::Add, {}}; }
  static MemoryAction update(std::string existing_id) { return {Kind::Update, std::move(existing_id)}; }
  static MemoryAction noop() { return {Kind::Noop, {}}; }

  friend bool operator==(const MemoryAction&, const MemoryAction&) = default;
};

// One stored memory of the semantic store, as a recall returns it. Read from
// JSON by name or by position; of the keys, only "embedding", "image_url",
// "image_embedding", "modality" (Text) and "similarity" may be missing.
struct MemoryFragment {
  MemoryId id;
  RadurId radur_id;
  std::string content;
  std::optional<std::vector<float>> embedding;
  MemoryMetadata metadata;
  MemorySource source = MemorySource::Conversation;
  float confidence = 0.0f;
  core::Timestamp created_at;
  core::Timestamp accessed_at;
  std::uint64_t access_count = 0;
  std::string scope;  // such as "episodic", "user_memory", "radur_memory"
  std::optional<std::string> image_url;
  std::optional<std::vector<float>> image_embedding;
  MemoryModality modality = MemoryModality::Text;
  std::optional<float> similarity;  // the match score, filled in by a recall

  // True for conversation stored as it was after a turn rather than an
  // extracted fact: scope exactly "episodic", source Conversation, and a
  // "category" that is missing, null or the empty string.
  bool is_raw_dialogue() const;

  friend bool operator==(const MemoryFragment&, const MemoryFragment&) = default;
};

constexpr auto serde_describe(serde::Tag<MemoryFragment>) {
  using serde::field;
  using F = MemoryFragment;
  return serde::record<F>("MemoryFragment", field("id", &F::id), field("radur_id", &F::radur_id),
                          field("content", &F::content), field("embedding", &F::embedding),
                          field("metadata", &F::metadata), field("source", &F::source),
                          field("confidence", &F::confidence), field("created_at", &F::created_at),
                          field("accessed_at", &F::accessed_at), field("access_count", &F::access_count),
                          field("scope", &F::scope), field("image_url", &F::image_url),
                          field("image_embedding", &F::image_embedding),
                          field("modality", &F::modality).defaulted(), field("similarity", &F::similarity));
}

// A memory as the proactive memory store and the API hand it out. Its JSON
// form writes the fields in order: `category` always (null when absent), the
// seven optional fields after `created_at` only when present, non-finite
// floats as null. Items are written to JSON, never read back.
struct MemoryItem {
  std::string id;  // MemoryId text
  std::string content;
  MemoryLevel level = MemoryLevel::Session;
  std::optional<std::string> category;  // such as "preference" or "knowledge_graph"
  MemoryMetadata metadata;
  core::Timestamp created_at;
  std::optional<MemorySource> source;
  std::optional<float> confidence;
  std::optional<core::Timestamp> accessed_at;
  std::optional<std::uint64_t> access_count;
  std::optional<RadurId> radur_id;  // owning agent
  std::optional<float> similarity;
  std::optional<std::string> scope;  // stored scope of the fragment it came from

  // A new item: a random id, the current time, empty metadata and every
  // optional field (category included) absent. Named `create` because the
  // usual constructor-function name `new` is reserved in C++.
  static MemoryItem create(std::string content, MemoryLevel level);

  // The item built from a recalled fragment: level from the fragment's scope
  // (lenient), category from a string "category" metadata entry, source,
  // confidence, accessed_at, access_count, radur_id and scope always present,
  // similarity when the fragment has one. Embeddings, image URL and modality
  // are dropped.
  static MemoryItem from_fragment(MemoryFragment fragment);

  // This item with `category` replaced; every other field unchanged.
  MemoryItem with_category(std::string category) const&;
  MemoryItem with_category(std::string category) &&;

  friend bool operator==(const MemoryItem&, const MemoryItem&) = default;
};

constexpr auto serde_describe(serde::Tag<MemoryItem>) {
  using serde::field;
  using I = MemoryItem;
  return serde::record<I>("MemoryItem", field("id", &I::id), field("content", &I::content),
                          field("level", &I::level), field("category", &I::category),
                          field("metadata", &I::metadata), field("created_at", &I::created_at),
                          field("source", &I::source).omit_if_none(),
                          field("confidence", &I::confidence).omit_if_none(),
                          field("accessed_at", &I::accessed_at).omit_if_none(),
                          field("access_count", &I::access_count).omit_if_none(),
                          field("radur_id", &I::radur_id).omit_if_none(),
                          field("similarity", &I::similarity).omit_if_none(),
                          field("scope", &I::scope).omit_if_none());
}

// The conditions of a recall or a vector search. An absent condition and an
// empty `metadata` restrict nothing; the stores decide how each applies. Its
// JSON form writes all nine keys in order, an absent value as null.
struct MemoryFilter {
  std::optional<RadurId> radur_id;
  std::optional<MemorySource> source;
  std::optional<std::string> scope;
  std::optional<float> min_confidence;
  std::optional<core::Timestamp> after;
  std::optional<core::Timestamp> before;
  MemoryMetadata metadata;
  std::optional<std::string> peer_id;  // the per-user isolation key
  std::optional<float> min_similarity;

  // The default filter with `radur_id` set: everything of one agent.
  static MemoryFilter radur(RadurId id);

  friend bool operator==(const MemoryFilter&, const MemoryFilter&) = default;
};

constexpr auto serde_describe(serde::Tag<MemoryFilter>) {
  using serde::field;
  using F = MemoryFilter;
  return serde::record<F>("MemoryFilter", field("radur_id", &F::radur_id), field("source", &F::source),
                          field("scope", &F::scope), field("min_confidence", &F::min_confidence),
                          field("after", &F::after), field("before", &F::before),
                          field("metadata", &F::metadata), field("peer_id", &F::peer_id),
                          field("min_similarity", &F::min_similarity));
}

// A knowledge-graph relation as five free texts, the form in which extractors
// and the API hand relations over. Nothing is checked here. Read from a JSON
// object with the five keys (others ignored) or an array of exactly five
// strings; a list of triples is a JSON array and fails as a whole when one
// element does.
struct RelationTriple {
  std::string subject;       // such as "User"
  std::string subject_type;  // such as "person"
  std::string relation;      // such as "works_at"
  std::string object;
  std::string object_type;

  friend bool operator==(const RelationTriple&, const RelationTriple&) = default;
};

constexpr auto serde_describe(serde::Tag<RelationTriple>) {
  using serde::field;
  using R = RelationTriple;
  return serde::record<R>("RelationTriple", field("subject", &R::subject),
                          field("subject_type", &R::subject_type), field("relation", &R::relation),
                          field("object", &R::object), field("object_type", &R::object_type));
}

// One memory whose content an update replaced. A list of conflicts is written
// to JSON as an array of {"old_content", "new_content", "memory_id"} objects.
struct MemoryConflict {
  std::string old_content;
  std::string new_content;
  std::string memory_id;

  friend bool operator==(const MemoryConflict&, const MemoryConflict&) = default;
};

constexpr auto serde_describe(serde::Tag<MemoryConflict>) {
  using serde::field;
  using C = MemoryConflict;
  return serde::record<C>("MemoryConflict", field("old_content", &C::old_content),
                          field("new_content", &C::new_content), field("memory_id", &C::memory_id));
}

// True when "receipt_kind" holds the JSON string "file_receipt" exactly.
bool is_file_receipt(const MemoryMetadata& metadata);

// Whether a memory may be recalled in the chat `chat_scope`: user memories
// ("user_memory") follow the person everywhere; otherwise a string
// "chat_scope" entry must equal the current chat scope byte for byte, and a
// missing entry (or one of another JSON kind) allows the recall.
bool memory_scope_allows_recall(std::string_view scope, const MemoryMetadata& metadata,
                                std::string_view chat_scope);

// The same test on "session_scope", with no exception for user memories.
bool memory_session_scope_allows_recall(const MemoryMetadata& metadata, std::string_view session_scope);

// Word-overlap (Jaccard) similarity from 0 to 1 of the sets of tokens between
// runs of Unicode white space, compared exactly (no case folding). Two texts
// without tokens give 0.
float text_similarity(std::string_view a, std::string_view b);

// Cosine of the angle between `a` and `b`, accumulated in 32-bit floats. No
// answer when the lengths differ, either is empty, or the product of the
// norms is below the single-precision epsilon (so a zero vector never
// matches).
std::optional<float> cosine_similarity(std::span<const float> a, std::span<const float> b);

// One tenant key per item, in item order: the peer id from `peer_ids` (by item
// id), the scope (or the level's JSON name when the item has none), and the
// string "chat_scope" and "session_scope" metadata entries.
std::vector<TenantKey> tenant_keys_of_items(std::span<const MemoryItem> items,
                                            const std::map<std::string, std::string>& peer_ids);

}  // namespace corvexa::types
