#pragma once

// What the memory pages of the dashboard and API clients do with the
// proactive memories: page through them, search them, read one owner's,
// edit, delete and reset them, count them, find near-copies and clear one
// level (the upkeep passes, expiry of session memories and confidence
// decay, are in proactive_upkeep.h). Every function works on the store's
// semantic memories ("proactive" namespace); those that take a guard check
// it before they read or change a row and fail with AuthDenied carrying the
// guard's refusal text.
//
// Threading: plain functions over the store's pool; each call borrows one
// pooled connection (a page of items a few more, one per item) and blocks on
// SQLite. Callable from any thread.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "memory/knowledge/namespace_acl.h"
#include "memory/knowledge/proactive_memory_store.h"
#include "memory/knowledge/proactive_upkeep.h"
#include "types/error.h"
#include "types/memory/memory.h"

namespace corvexa::memory {

// The stored scope of a level: "user_memory", "session_memory", "radur_memory".
std::string_view scope_of_level(types::MemoryLevel level);

// The most rows the duplicate finder compares for one agent (its newest).
inline constexpr std::size_t kDuplicateScanLimit = 5'000;

struct MemoryPage {
  std::vector<types::MemoryItem> items;
  std::uint64_t total = 0;  // every match, before paging
};

// One page of live memories, newest first (creation time, then id,
// descending), of one agent when `radur_id` is given (a text that is no UUID
// is Internal), else of all; filtered by level and metadata category. Read
// access to "proactive" is checked first; the page is redacted by the guard.
std::expected<MemoryPage, types::CorvexaError> list_page_with_guard(
    const ProactiveMemoryStore& store, std::optional<std::string_view> radur_id,
    std::optional<types::MemoryLevel> level, std::optional<std::string_view> category, std::uint64_t offset,
    std::uint64_t limit, const MemoryNamespaceGuard& guard);

// Up to `limit` live memories whose content holds `query`, of one agent or
// all, at the level given; ranked by the semantic store's text order and
// redacted by the guard after its read check.
std::expected<std::vector<types::MemoryItem>, types::CorvexaError> search_dashboard_with_guard(
    const ProactiveMemoryStore& store, std::string_view query, std::optional<std::string_view> radur_id,
    std::optional<types::MemoryLevel> level, std::size_t limit, const MemoryNamespaceGuard& guard);

// Every live memory filed under `owner_id` (a user's or an agent's id),
// newest first, at most kDuplicateScanLimit. A text that is no UUID is
// Internal "Failed to parse user_id: ...". Not redacted.
std::expected<std::vector<types::MemoryItem>, types::CorvexaError> memories_of_owner(
    const ProactiveMemoryStore& store, std::string_view owner_id);

// The agent a live memory belongs to; none when there is no live memory of
// that id. A text that is no UUID is Internal "Invalid memory_id: ...".
std::expected<std::optional<types::RadurId>, types::CorvexaError> find_radur_id_for_memory(
    const ProactiveMemoryStore& store, std::string_view memory_id);

// Replaces the content of the live memory `memory_id` of `radur`, keeping
// the old content as "previous_content" and as the newest entry of its
// metadata's "version_history" ({"content", "replaced_at"}; a history that
// is no array starts afresh), stamping "updated_at", and, when the store has
// an embedding driver, storing the vector of the new text. False when the
// agent has no such live memory. A failure to embed or to write the vector
// comes after the text was written, and its Internal error says the stored
// vector is stale.
std::expected<bool, types::CorvexaError> update_memory(const ProactiveMemoryStore& store,
                                                       const types::MemoryId& memory_id,
                                                       const types::RadurId& radur, std::string_view content);

// Forgets the live memory `memory_id` of `radur` after the guard's delete
// check (ProactiveMemoryStore::remove); false when the agent had none.
std::expected<bool, types::CorvexaError> delete_with_guard(const ProactiveMemoryStore& store,
                                                           const types::MemoryId& memory_id,
                                                           const types::RadurId& radur,
                                                           const MemoryNamespaceGuard& guard);

// Soft-deletes every live memory of the agent and removes its knowledge
// graph (relations, then entities) in one transaction; once it committed,
// the memories go from an attached external index too. A text that is no
// UUID is Internal.
std::expected<void, types::CorvexaError> reset_radur_memory(const ProactiveMemoryStore& store,
                                                            std::string_view radur_id);

// The agent id text as a RadurId, or Internal "Invalid agent id: ...".
std::expected<types::RadurId, types::CorvexaError> parse_radur_id(std::string_view text);

// Live memories of the agent (all agents when none), of the stored scope
// given (every scope when none).
std::expected<std::uint64_t, types::CorvexaError> count_live(const ProactiveMemoryStore& store,
                                                             std::optional<types::RadurId> radur,
                                                             std::optional<std::string_view> scope);

// Live memories per metadata "category" (memories without one not counted),
// of the agent when given, else of all; and per agent id as stored.
std::expected<std::map<std::string, std::uint64_t>, types::CorvexaError> count_by_category(
    const ProactiveMemoryStore& store, std::optional<types::RadurId> radur = std::nullopt);
std::expected<std::map<std::string, std::uint64_t>, types::CorvexaError> count_by_radur(
    const ProactiveMemoryStore& store);

// Soft-deletes, in one statement, the agent's live memories of `scope`,
// stamping `deleted_at` (Unix seconds), and removes them from an attached
// external index; the ids of the rows it changed.
std::expected<std::vector<std::string>, types::CorvexaError> soft_delete_level(const ProactiveMemoryStore& store,
                                                                               const types::RadurId& radur,
                                                                               std::string_view scope);

// Groups of two or more of the agent's live memories whose content is the
// same once lower-cased and its white space collapsed, largest group first;
// of the newest kDuplicateScanLimit memories. A text that is no UUID is
// Internal.
std::expected<std::vector<std::vector<types::MemoryItem>>, types::CorvexaError> find_duplicates(
    const ProactiveMemoryStore& store, std::string_view radur_id);

// Folds each group of the agent's duplicates (find_duplicates) into one
// memory: the most confident (none counts as 0), the newest among equals,
// the later of the group among equal times. Every other member is
// forgotten, unless its text holds the kept one's and more (ignoring case).
// How many were forgotten; a member whose forget fails (or whose id is no
// UUID) stays and is not counted. Logs the count at info level. An agent id
// that is not a UUID is Internal. Runs the hourly maintenance first, and
// waits while another consolidation of the agent runs, so that two never
// fold one agent's memories at once.
std::expected<std::uint64_t, types::CorvexaError> consolidate_duplicates(const ProactiveMemoryStore& store,
                                                                         std::string_view radur_id);

// consolidate_duplicates, or none at once (nothing done) while another
// consolidation of the agent runs.
std::optional<std::expected<std::uint64_t, types::CorvexaError>> consolidate_duplicates_unless_running(
    const ProactiveMemoryStore& store, std::string_view radur_id);

}  // namespace corvexa::memory
