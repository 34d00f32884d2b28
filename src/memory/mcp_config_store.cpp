/*
 * Keeps MCP server entries in a database table and lays them over a configured list. The load,
 * upsert and remove calls each borrow a connection from the shared pool for one statement, and a
 * failure comes back as a memory error naming the step. Merging goes through the load, so the
 * database is read afresh on each merge and nothing is cached between calls.
 */
#include "memory/mcp_config_store.h"

#include <algorithm>

#include "core/serde/serde.h"
#include "core/sqlite/statement.h"
#include "memory/db/connection_pool.h"

namespace corvexa::memory {
namespace {

using types::CorvexaError;

constexpr std::string_view kLoadAll = "SELECT name, entry_json FROM mcp_server_configs ORDER BY name ASC";
// `excluded` is the row the insert tried to add. A conflict updates the existing row in place, and
// only then does this statement set `updated_at`.
constexpr std::string_view kUpsert =
    "INSERT INTO mcp_server_configs (name, entry_json) VALUES (?1, ?2)\n"
    "            ON CONFLICT(name) DO UPDATE SET\n"
    "                entry_json = excluded.entry_json,\n"
    "                updated_at = datetime('now')";
constexpr std::string_view kDelete = "DELETE FROM mcp_server_configs WHERE name = ?1";

}  // namespace

std::expected<std::vector<types::McpServerConfigEntry>, CorvexaError> McpConfigStore::load_all() const {
  auto c = pool_->get();
  if (!c) return std::unexpected(CorvexaError::memory_msg(c.error().display()));
  auto stmt = (*c)->prepare(kLoadAll);
  if (!stmt) return std::unexpected(CorvexaError::memory_msg("mcp config load_all prepare failed: " + stmt.error().display()));
  std::vector<types::McpServerConfigEntry> out;
  // `step` has three outcomes: an error, false once the rows are exhausted, and true with a row to
  // read. An empty table therefore gives an empty vector, not an error.
  while (true) {
    auto row = stmt->step();
    if (!row) return std::unexpected(CorvexaError::memory_msg("mcp config load_all row read failed: " + row.error().display()));
    if (!*row) return out;
    auto name = stmt->get<std::string>(0);
    auto text = stmt->get<std::string>(1);
    if (!name || !text) {
      const auto& error = !name ? name.error() : text.error();
      return std::unexpected(CorvexaError::memory_msg("mcp config load_all row read failed: " + error.display()));
    }
    // The entry is built from the JSON alone; the `name` column serves only the ordering and the
    // error text.
    auto entry = core::serde::from_json<types::McpServerConfigEntry>(*text);
    if (!entry) {
      return std::unexpected(
          CorvexaError::memory_msg("mcp config '" + *name + "' deserialize failed: " + entry.error().display()));
    }
    out.push_back(std::move(*entry));
  }
}

std::expected<McpMergeResult, CorvexaError> McpConfigStore::merge_over(
    std::vector<types::McpServerConfigEntry> base) const {
  auto stored = load_all();
  if (!stored) return std::unexpected(std::move(stored.error()));
  McpMergeResult out{std::move(base), 0, 0};
  for (auto& entry : *stored) {
    // Searched anew for each stored entry, since `push_back` may invalidate iterators. With base
    // [a, b] and stored [b, c] the result is [a, stored b, c], with `overridden` 1 and `added` 1.
    const auto same = std::ranges::find_if(out.entries, [&](const auto& e) { return e.name == entry.name; });
    if (same != out.entries.end()) {
      *same = std::move(entry);
      ++out.overridden;
    } else {
      out.entries.push_back(std::move(entry));
      ++out.added;
    }
  }
  return out;
}

std::expected<void, CorvexaError> McpConfigStore::upsert(const types::McpServerConfigEntry& entry) const {
  // Serialised before borrowing, so no connection is held during that work.
  const std::string text = types::mcp_entry_json(entry);
  auto c = pool_->get();
  if (!c) return std::unexpected(CorvexaError::memory_msg(c.error().display()));
  if (auto done = (*c)->execute(kUpsert, entry.name, text); !done) {
    return std::unexpected(CorvexaError::memory_msg("mcp config upsert failed: " + done.error().display()));
  }
  return {};
}

std::expected<void, CorvexaError> McpConfigStore::remove(std::string_view name) const {
  auto c = pool_->get();
  if (!c) return std::unexpected(CorvexaError::memory_msg(c.error().display()));
  if (auto done = (*c)->execute(kDelete, name); !done) {
    return std::unexpected(CorvexaError::memory_msg("mcp config delete failed: " + done.error().display()));
  }
  return {};
}

}  // namespace corvexa::memory
