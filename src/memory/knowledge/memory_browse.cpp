/*
 * Browses and maintains stored memories: paged listing, recall search, counts, edits, soft deletes
 * and the folding of duplicates. Guarded entry points ask the namespace guard first, then parse
 * ids, run their query and redact the items last. Listings read only ids on a borrowed connection
 * and load the full items through the semantic store afterwards. Soft deletes mark rows first and
 * pass exactly the marked ids to the vector store. Duplicate folding builds on the listing:
 * memories_of_owner feeds find_duplicates, whose groups fold_duplicates thins out to one kept
 * member, plus longer ones that contain it.
 */
#include "memory/knowledge/memory_browse.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <compare>
#include <ctime>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "core/log.h"
#include "core/serde/serde.h"
#include "core/sqlite/transaction.h"
#include "core/text.h"
#include "core/time.h"
#include "memory/db/store_support.h"

namespace corvexa::memory {

namespace sqlite = core::sqlite;
using types::CorvexaError;
using types::MemoryItem;

namespace {

// The one namespace the guard checks here ask about, for reads and deletes alike.
constexpr std::string_view kNamespace = "proactive";

// Turns a guard refusal into an auth_denied error, so that callers can return it through the same
// error type as their database failures.
std::expected<void, CorvexaError> gate(std::expected<void, NamespaceGate> allowed) {
  if (!allowed) return std::unexpected(CorvexaError::auth_denied(allowed.error().display()));
  return {};
}

// SQLite binds signed 64-bit integers, and a negative LIMIT means no limit at all. Clamping keeps
// a huge request huge: 2^63 becomes INT64_MAX, where a bare cast would give a negative number.
std::int64_t bounded(std::uint64_t n) { return static_cast<std::int64_t>(std::min<std::uint64_t>(n, INT64_MAX)); }

// The ids the statement returns, in order.
std::expected<std::vector<std::string>, CorvexaError> read_ids(sqlite::Statement& stmt) {
  std::vector<std::string> ids;
  for (;;) {
    auto row = stmt.step();
    if (!row) return std::unexpected(memory_error(std::move(row.error())));
    // A step has three outcomes: an error, a row, or false once the statement is done. Callers
    // with an UPDATE ... RETURNING rely on the loop running up to that end.
    if (!*row) break;
    auto id = stmt.get<std::string>(0);
    if (!id) return std::unexpected(memory_error(std::move(id.error())));
    ids.push_back(std::move(*id));
  }
  return ids;
}

// The live items of `ids`, in that order; a row gone meanwhile (or whose
// metadata the semantic store cannot read) is left out.
std::expected<std::vector<MemoryItem>, CorvexaError> items_of(const ProactiveMemoryStore& store,
                                                              const std::vector<std::string>& ids) {
  std::vector<MemoryItem> items;
  items.reserve(ids.size());
  for (const std::string& text : ids) {
    auto id = types::MemoryId::parse(text);
    // An id that does not parse is passed over rather than failing the whole page, so the result
    // can be shorter than `ids`. A failed lookup, in contrast, ends the call with its error.
    if (!id) continue;
    auto fragment = store.semantic().get_by_id(*id);
    if (!fragment) return std::unexpected(std::move(fragment.error()));
    if (*fragment) items.push_back(MemoryItem::from_fragment(std::move(**fragment)));
  }
  return items;
}

// The WHERE conditions shared by the listing and its count.
void add_list_filters(StatementBuilder& q, const std::optional<types::RadurId>& radur,
                      std::optional<types::MemoryLevel> level, std::optional<std::string_view> category) {
  // Each piece starts with " AND", so the statement handed in must already have a WHERE condition;
  // the callers supply "deleted = 0". A filter that is not given adds nothing and matches every
  // row.
  if (radur) q.clause(" AND radur_id = ", radur->to_string());
  if (level) q.clause(" AND scope = ", std::string(scope_of_level(*level)));
  if (category) q.clause(" AND json_extract(metadata, '$.category') = ", std::string(*category));
}

// The one number a COUNT(*) statement answers.
std::expected<std::uint64_t, CorvexaError> count_of(sqlite::Connection& conn, const StatementBuilder& query) {
  auto counted = query.prepare(conn);
  if (!counted) return std::unexpected(memory_error(std::move(counted.error())));
  // COUNT(*) without GROUP BY yields exactly one row even when nothing matches, so the step is
  // checked for an error but not for a missing row. A query passed here must keep that shape.
  auto row = counted->step();
  if (!row) return std::unexpected(memory_error(std::move(row.error())));
  auto total = counted->get<std::uint64_t>(0);
  if (!total) return std::unexpected(memory_error(std::move(total.error())));
  return *total;
}

// The number of live memories the listing's filters pass.
std::expected<std::uint64_t, CorvexaError> count_listed(sqlite::Connection& conn,
                                                        const std::optional<types::RadurId>& radur,
                                                        std::optional<types::MemoryLevel> level,
                                                        std::optional<std::string_view> category) {
  // Uses the same filters as the page query. A condition added to only one of the two would make
  // the total disagree with the pages.
  StatementBuilder count("SELECT COUNT(*) FROM memories WHERE deleted = 0");
  add_list_filters(count, radur, level, category);
  return count_of(conn, count);
}

// The ids of one page of the listing, newest first (creation time, then id,
// descending).
std::expected<std::vector<std::string>, CorvexaError> page_ids(sqlite::Connection& conn,
                                                               const std::optional<types::RadurId>& radur,
                                                               std::optional<types::MemoryLevel> level,
                                                               std::optional<std::string_view> category,
                                                               std::uint64_t offset, std::uint64_t limit) {
  StatementBuilder q("SELECT id FROM memories WHERE deleted = 0");
  add_list_filters(q, radur, level, category);
  // The id settles ties between equal creation times. Without it their order could differ from one
  // query to the next, and a row could show up on two pages or on none.
  q.text(" ORDER BY created_at DESC, id DESC");
  q.clause(" LIMIT ", bounded(limit));
  q.clause(" OFFSET ", bounded(offset));
  auto stmt = q.prepare(conn);
  if (!stmt) return std::unexpected(memory_error(std::move(stmt.error())));
  return read_ids(*stmt);
}

// The ids of a page of the listing without a level or category filter,
// from position `offset`, in the listing's order. Ties of creation time are
// ordered by id, which the (deleted, radur_id, created_at) and (deleted,
// created_at) indexes do not hold, so a plain OFFSET reads every row before
// the page from the table: paging through n memories read about n*n/2 rows.
// Here the creation time T at position `offset` and the number of rows newer
// than T come from the index alone. Those newer rows are exactly the first of
// the listing, so the page is the listing of the rows at T or older from
// `offset` less their number, which reads from the table only T's run of
// equal times and the page itself. No row at `offset`: an empty page.
std::expected<std::vector<std::string>, CorvexaError> deep_page_ids(sqlite::Connection& conn,
                                                                    const std::optional<types::RadurId>& radur,
                                                                    std::uint64_t offset, std::uint64_t limit) {
  // Worked example: creation times 9, 8, 8, 8, 5 and offset 2. The row at position 2 gives T = 8,
  // one row is newer, and the last query reads 8, 8, 8, 5 from offset 2 - 1 = 1, which is position
  // 2 of the full listing.
  StatementBuilder at("SELECT created_at FROM memories WHERE deleted = 0");
  add_list_filters(at, radur, std::nullopt, std::nullopt);
  // Only the time is read, and tied rows share it, so it does not matter which of them lands on
  // the offset. Adding id to this order would bring back the table reads the index avoids.
  at.text(" ORDER BY created_at DESC");
  at.clause(" LIMIT 1 OFFSET ", bounded(offset));
  auto found = at.prepare(conn);
  if (!found) return std::unexpected(memory_error(std::move(found.error())));
  auto row = found->step();
  if (!row) return std::unexpected(memory_error(std::move(row.error())));
  if (!*row) return std::vector<std::string>{};
  auto boundary = found->get<std::string>(0);
  if (!boundary) return std::unexpected(memory_error(std::move(boundary.error())));

  StatementBuilder newer("SELECT COUNT(*) FROM memories WHERE deleted = 0");
  add_list_filters(newer, radur, std::nullopt, std::nullopt);
  // The strict comparison pairs with the "<=" of the page query: together they split the live rows
  // into two parts with no overlap and no gap. Changing one alone would shift the page by the
  // length of T's run.
  newer.clause(" AND created_at > ", *boundary);
  auto before = count_of(conn, newer);
  if (!before) return std::unexpected(std::move(before.error()));

  // Must sort exactly as page_ids does, since the first page comes from there and later unfiltered
  // pages come from here. The offset that remains counts only into the rows at T or older.
  StatementBuilder q("SELECT id FROM memories WHERE deleted = 0");
  add_list_filters(q, radur, std::nullopt, std::nullopt);
  q.clause(" AND created_at <= ", *boundary);
  q.text(" ORDER BY created_at DESC, id DESC");
  q.clause(" LIMIT ", bounded(limit));
  // Within one read transaction the newer rows lie before `offset`.
  q.clause(" OFFSET ", bounded(offset - std::min(offset, *before)));
  auto stmt = q.prepare(conn);
  if (!stmt) return std::unexpected(memory_error(std::move(stmt.error())));
  return read_ids(*stmt);
}

// Text that is absent means no agent filter; text that is present but does not parse is an error.
// The two stay apart so that a mistyped id cannot widen a query to every agent.
std::expected<std::optional<types::RadurId>, CorvexaError> optional_radur(std::optional<std::string_view> text) {
  if (!text) return std::optional<types::RadurId>();
  auto id = parse_radur_id(*text);
  if (!id) return std::unexpected(std::move(id.error()));
  return std::optional<types::RadurId>(*id);
}

// Lower-cased, runs of white space as one blank, none at the ends.
std::string normalised(std::string_view content) {
  std::string out;
  bool blank = false;
  for (const char c : content) {
    // The cast matters: passing a negative char to the cctype functions is undefined, and bytes of
    // non-ASCII text can be negative where char is signed.
    if (std::isspace(static_cast<unsigned char>(c))) {
      // A blank is only remembered here and written when the next visible character arrives.
      // Leading blanks are dropped because `out` is still empty, trailing ones because nothing
      // follows: "  Likes \n Tea " becomes "likes tea".
      blank = !out.empty();
      continue;
    }
    if (blank) out.push_back(' ');
    blank = false;
    out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  return out;
}

// Expects a query whose column 0 is the group's key as text and whose column 1 is its count. No
// groups gives an empty map.
std::expected<std::map<std::string, std::uint64_t>, CorvexaError> grouped_counts(const ProactiveMemoryStore& store,
                                                                                const StatementBuilder& query) {
  auto c = borrow(*store.semantic().pool());
  if (!c) return std::unexpected(std::move(c.error()));
  auto stmt = query.prepare(**c);
  if (!stmt) return std::unexpected(memory_error(std::move(stmt.error())));
  std::map<std::string, std::uint64_t> out;
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::unexpected(memory_error(std::move(row.error())));
    if (!*row) break;
    RowReader r(*stmt);
    auto key = r.get<std::string>(0);
    auto count = r.get<std::uint64_t>(1);
    // The reader keeps a failure until it is asked, so one check after both columns covers them;
    // it has to come before the values are used.
    if (r.error()) return std::unexpected(memory_error(*r.error()));
    // Grouping yields each key once, so the assignment does not overwrite an earlier count.
    out[std::move(key)] = count;
  }
  return out;
}

}  // namespace

// These strings are compared with the `scope` column in the list filters and the recall filter.
// Changing one without changing the stored rows would make those memories disappear from filtered
// results.
std::string_view scope_of_level(types::MemoryLevel level) {
  switch (level) {
    case types::MemoryLevel::User: return "user_memory";
    case types::MemoryLevel::Session: return "session_memory";
    case types::MemoryLevel::Radur: return "radur_memory";
  }
  // Reached only by a value outside the enumerators, such as a cast integer, which is then treated
  // as a session level.
  return "session_memory";
}

// A malformed id is reported as an internal error that carries the parser's own message.
// reset_radur_memory and optional_radur both rely on this wording.
std::expected<types::RadurId, CorvexaError> parse_radur_id(std::string_view text) {
  auto id = types::RadurId::parse(text);
  if (!id) return std::unexpected(CorvexaError::internal("Invalid agent id: " + id.error().display()));
  return *id;
}

std::expected<MemoryPage, CorvexaError> list_page_with_guard(const ProactiveMemoryStore& store,
                                                             std::optional<std::string_view> radur_id,
                                                             std::optional<types::MemoryLevel> level,
                                                             std::optional<std::string_view> category,
                                                             std::uint64_t offset, std::uint64_t limit,
                                                             const MemoryNamespaceGuard& guard) {
  // The guard is asked before the id is parsed, so a refused caller gets the denial whatever id
  // was passed.
  if (auto allowed = gate(guard.check_read(kNamespace)); !allowed) return std::unexpected(std::move(allowed.error()));
  auto radur = optional_radur(radur_id);
  if (!radur) return std::unexpected(std::move(radur.error()));

  MemoryPage page;
  std::vector<std::string> ids;
  {
    auto c = borrow(*store.semantic().pool());
    if (!c) return std::unexpected(std::move(c.error()));
    // The count and the page from one snapshot of the table.
    auto tx = sqlite::Transaction::begin(**c);
    // Returning early from this block leaves the transaction uncommitted, which costs nothing here
    // because it only reads.
    if (!tx) return std::unexpected(memory_error(std::move(tx.error())));
    auto total = count_listed(**c, *radur, level, category);
    if (!total) return std::unexpected(std::move(total.error()));
    page.total = *total;
    // The deep path is for pages past the first without a level or category, since its index
    // shortcut covers only the agent and the creation time. Both paths must give the same order,
    // as one walk through the listing uses both.
    auto read = offset > 0 && !level && !category ? deep_page_ids(**c, *radur, offset, limit)
                                                  : page_ids(**c, *radur, level, category, offset, limit);
    if (!read) return std::unexpected(std::move(read.error()));
    ids = std::move(*read);
    if (auto done = tx->commit(); !done) return std::unexpected(memory_error(std::move(done.error())));
  }
  // Runs after the block has given the connection back, so loading the items does not hold it. It
  // also runs after the snapshot: a memory deleted in between is missing from the items but still
  // counted in `total`.
  auto items = items_of(store, ids);
  if (!items) return std::unexpected(std::move(items.error()));
  page.items = std::move(*items);
  // Redaction is the last step, applied to the very items that are returned, so anything added to
  // the page later belongs before it.
  guard.redact_all(page.items);
  return page;
}

std::expected<std::vector<MemoryItem>, CorvexaError> search_dashboard_with_guard(
    const ProactiveMemoryStore& store, std::string_view query, std::optional<std::string_view> radur_id,
    std::optional<types::MemoryLevel> level, std::size_t limit, const MemoryNamespaceGuard& guard) {
  store.maybe_run_maintenance();
  if (auto allowed = gate(guard.check_read(kNamespace)); !allowed) return std::unexpected(std::move(allowed.error()));
  auto radur = optional_radur(radur_id);
  if (!radur) return std::unexpected(std::move(radur.error()));
  // Without a radur or a level the matching field stays unset. Unlike the listing there is no
  // total and no offset, only the `limit` handed to the recall.
  types::MemoryFilter filter;
  filter.radur_id = *radur;
  if (level) filter.scope = std::string(scope_of_level(*level));
  auto found = store.semantic().recall(query, limit, filter, std::nullopt, false);
  if (!found) return std::unexpected(std::move(found.error()));
  std::vector<MemoryItem> items;
  items.reserve(found->size());
  for (auto& fragment : *found) items.push_back(MemoryItem::from_fragment(std::move(fragment)));
  guard.redact_all(items);
  return items;
}

std::expected<std::vector<MemoryItem>, CorvexaError> memories_of_owner(const ProactiveMemoryStore& store,
                                                                       std::string_view owner_id) {
  // The listing parses the same text again; parsing it here first gives a failure that names
  // user_id.
  auto owner = types::RadurId::parse(owner_id);
  if (!owner) return std::unexpected(CorvexaError::internal("Failed to parse user_id: " + owner.error().display()));
  // The listing requires a guard, so one is built on the spot and no caller's guard is consulted.
  // Only the newest kDuplicateScanLimit memories come back; for an agent with more, the older ones
  // are not seen by the duplicate search.
  auto page = list_page_with_guard(store, owner_id, std::nullopt, std::nullopt, 0, kDuplicateScanLimit,
                                   MemoryNamespaceGuard({{"*"}, {}, true, false, false}));
  if (!page) return std::unexpected(std::move(page.error()));
  return std::move(page->items);
}

// No such memory gives an empty optional, while an id that does not parse is an error. The owner
// found can serve as the `radur` that update_memory and delete_with_guard take.
std::expected<std::optional<types::RadurId>, CorvexaError> find_radur_id_for_memory(const ProactiveMemoryStore& store,
                                                                                   std::string_view memory_id) {
  auto id = types::MemoryId::parse(memory_id);
  if (!id) return std::unexpected(CorvexaError::internal("Invalid memory_id: " + id.error().display()));
  auto fragment = store.semantic().get_by_id(*id);
  if (!fragment) return std::unexpected(std::move(fragment.error()));
  if (!*fragment) return std::optional<types::RadurId>();
  return std::optional<types::RadurId>((*fragment)->radur_id);
}

std::expected<bool, CorvexaError> update_memory(const ProactiveMemoryStore& store, const types::MemoryId& memory_id,
                                                const types::RadurId& radur, std::string_view content) {
  auto old = store.semantic().get_by_id(memory_id);
  if (!old) return std::unexpected(std::move(old.error()));
  // A missing memory and one owned by another agent give the same false, so the answer does not
  // reveal that the id exists elsewhere.
  if (!*old || (*old)->radur_id != radur) return false;
  types::MemoryMetadata metadata = (*old)->metadata;
  // Taken once, so `updated_at` and the `replaced_at` of the new history entry carry the same
  // time.
  const std::string now = core::format_rfc3339(core::now_utc());
  // Holds only the text just replaced, while `version_history` gathers all of them. After edits
  // from A to B to C, this is B and the history lists A, then B. The history grows by one entry
  // with each edit and nothing here trims it.
  metadata.insert_or_assign("previous_content", Json((*old)->content));
  metadata.insert_or_assign("updated_at", Json(now));
  const Json entry{{"content", (*old)->content}, {"replaced_at", now}};
  auto history = metadata.find("version_history");
  if (history != metadata.end() && history->second.is_array()) {
    history->second.push_back(entry);
  } else {
    // A history of another kind cannot be extended; a fresh one starts.
    metadata.insert_or_assign("version_history", Json::array({entry}));
  }
  // The text goes in before the embedding is computed, so an error from the later steps does not
  // mean the edit was lost: the new content and history are already stored by then.
  if (auto updated = store.semantic().update_content(memory_id, content, metadata); !updated) {
    return std::unexpected(std::move(updated.error()));
  }
  // With no embedder configured there is no vector to refresh, and the edit counts as complete.
  if (!store.embedding()) return true;
  // The text is written; a vector that cannot follow leaves recall by
  // meaning on the old text, which the error says.
  auto vector = store.embedding()->embed_one(content);
  if (!vector) {
    return std::unexpected(CorvexaError::internal(
        fmt::format("memory {} content updated but re-embedding failed (stored vector is stale): {}",
                    memory_id.to_string(), vector.error().display())));
  }
  if (auto written = store.semantic().update_embedding(memory_id, *vector); !written) {
    return std::unexpected(CorvexaError::internal(
        fmt::format("memory {} content updated but embedding write failed (stored vector is stale): {}",
                    memory_id.to_string(), written.error().display())));
  }
  return true;
}

std::expected<bool, CorvexaError> delete_with_guard(const ProactiveMemoryStore& store, const types::MemoryId& memory_id,
                                                    const types::RadurId& radur, const MemoryNamespaceGuard& guard) {
  // A refusal returns before the store is touched. Otherwise the result is whatever the store's
  // remove answers for this memory and agent.
  if (auto allowed = gate(guard.check_delete(kNamespace)); !allowed) return std::unexpected(std::move(allowed.error()));
  return store.remove(memory_id.to_string(), radur.to_string());
}

std::expected<void, CorvexaError> reset_radur_memory(const ProactiveMemoryStore& store, std::string_view radur_id) {
  auto radur = parse_radur_id(radur_id);
  if (!radur) return std::unexpected(std::move(radur.error()));
  const std::string id = radur->to_string();
  const auto now = static_cast<std::int64_t>(std::time(nullptr));
  // Declared outside the block because the ids are needed after the commit, once the transaction
  // and the connection are gone.
  std::vector<std::string> marked;
  {
    // The memories and the graph go in one transaction, so the soft delete
    // runs on this connection rather than one of its own.
    auto c = borrow(*store.semantic().pool());
    if (!c) return std::unexpected(std::move(c.error()));
    auto tx = sqlite::Transaction::begin(**c);
    if (!tx) return std::unexpected(memory_error(std::move(tx.error())));
    {
      // RETURNING reports the rows this statement changed, so no separate read is needed to learn
      // them. The "deleted = 0" condition leaves rows deleted earlier alone, along with their
      // original `deleted_at`.
      auto stmt = (*c)->prepare(
          "UPDATE memories SET deleted = 1, deleted_at = ?1 WHERE radur_id = ?2 AND deleted = 0 RETURNING id");
      if (!stmt) return std::unexpected(memory_error(std::move(stmt.error())));
      if (auto bound = stmt->bind_all(now, id); !bound) return std::unexpected(memory_error(std::move(bound.error())));
      auto read = read_ids(*stmt);
      if (!read) return std::unexpected(std::move(read.error()));
      marked = std::move(*read);
    }
    // Entities are deleted only if deleting the relations worked, so `run` holds the first failure
    // and one check serves both statements.
    auto run = (*c)->execute("DELETE FROM relations WHERE radur_id = ?1", id);
    if (run) run = (*c)->execute("DELETE FROM entities WHERE radur_id = ?1", id);
    if (!run) return std::unexpected(memory_error(std::move(run.error())));
    // Every failure above returns before this point, so the marks on the memories and the removal
    // of the graph take effect together. The vector store is outside the transaction and is asked
    // only once the commit has succeeded.
    if (auto committed = tx->commit(); !committed) return std::unexpected(memory_error(std::move(committed.error())));
  }
  // The connection is back in the pool before the external index is asked.
  store.semantic().delete_from_vector_store(marked);
  return {};
}

// Takes the scope as its stored string, not as a level, so a caller holding a level has to convert
// it with scope_of_level. A filter left out widens the count.
std::expected<std::uint64_t, CorvexaError> count_live(const ProactiveMemoryStore& store,
                                                      std::optional<types::RadurId> radur,
                                                      std::optional<std::string_view> scope) {
  auto c = borrow(*store.semantic().pool());
  if (!c) return std::unexpected(std::move(c.error()));
  StatementBuilder q("SELECT COUNT(*) FROM memories WHERE deleted = 0");
  if (radur) q.clause(" AND radur_id = ", radur->to_string());
  if (scope) q.clause(" AND scope = ", std::string(*scope));
  return count_of(**c, q);
}

std::expected<std::map<std::string, std::uint64_t>, CorvexaError> count_by_category(
    const ProactiveMemoryStore& store, std::optional<types::RadurId> radur) {
  // SQLite's JSON functions raise an error on malformed text, hence the validity test. Memories
  // with no category, or one that is not a string, fall into no group, so the counts can add up to
  // less than count_live reports.
  StatementBuilder q(
      "SELECT json_extract(metadata, '$.category') AS category, COUNT(*) FROM memories "
      "WHERE deleted = 0 AND json_valid(metadata) AND json_type(metadata, '$.category') = 'text'");
  if (radur) q.clause(" AND radur_id = ", radur->to_string());
  q.text(" GROUP BY category");
  return grouped_counts(store, q);
}

std::expected<std::map<std::string, std::uint64_t>, CorvexaError> count_by_radur(const ProactiveMemoryStore& store) {
  return grouped_counts(store,
                        StatementBuilder("SELECT radur_id, COUNT(*) FROM memories WHERE deleted = 0 GROUP BY radur_id"));
}

std::expected<std::vector<std::string>, CorvexaError> soft_delete_level(const ProactiveMemoryStore& store,
                                                                        const types::RadurId& radur,
                                                                        std::string_view scope) {
  // The order must match ?1, ?2 and ?3 in the statement: deletion time in seconds, agent, scope.
  const std::array<Param, 3> params{Param(static_cast<std::int64_t>(std::time(nullptr))), Param(radur.to_string()),
                                    Param(std::string(scope))};
  auto marked = store.semantic().soft_delete_returning_ids(
      "UPDATE memories SET deleted = 1, deleted_at = ?1 WHERE radur_id = ?2 AND scope = ?3 AND deleted = 0 "
      "RETURNING id",
      params);
  if (!marked) return std::unexpected(std::move(marked.error()));
  // Only ids marked by this call are passed on. Calling again with no new memories marks nothing
  // and returns an empty list.
  store.semantic().delete_from_vector_store(*marked);
  return marked;
}

std::expected<std::vector<std::vector<MemoryItem>>, CorvexaError> find_duplicates(const ProactiveMemoryStore& store,
                                                                                  std::string_view radur_id) {
  auto items = memories_of_owner(store, radur_id);
  if (!items) return std::unexpected(std::move(items.error()));
  std::unordered_map<std::string, std::size_t> group_of;
  std::vector<std::vector<MemoryItem>> groups;
  for (MemoryItem& item : *items) {
    // The map stores the position of a text's group in `groups`. The current size is offered as
    // the position for a new text, which is right only because the group is appended straight
    // away. For "Tea", "milk", "tea " the positions are 0, 1, 0.
    const auto [it, fresh] = group_of.try_emplace(normalised(item.content), groups.size());
    if (fresh) groups.emplace_back();
    groups[it->second].push_back(std::move(item));
  }
  // Erasing shifts the groups, so the positions in `group_of` are no longer valid from here on.
  std::erase_if(groups, [](const auto& group) { return group.size() < 2; });
  // Largest groups come first. The sort is stable, so groups of equal size keep the order in which
  // the newest-first listing met them.
  std::stable_sort(groups.begin(), groups.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
  return groups;
}

namespace {

// consolidate_duplicates once the agent's slot is held (or there is no
// upkeep to hold one).
std::expected<std::uint64_t, CorvexaError> fold_duplicates(const ProactiveMemoryStore& store,
                                                           std::string_view radur_id) {
  auto groups = find_duplicates(store, radur_id);
  if (!groups) return std::unexpected(std::move(groups.error()));
  std::uint64_t merged = 0;
  for (const std::vector<MemoryItem>& group : *groups) {
    std::size_t kept = 0;
    for (std::size_t i = 1; i < group.size(); ++i) {
      // A missing confidence counts as 0. strong_order gives floats a total order, NaN included,
      // so the choice is always well defined.
      const auto order = std::strong_order(group[i].confidence.value_or(0.0F), group[kept].confidence.value_or(0.0F));
      // Higher confidence wins, and a tie goes to the later creation time. With confidences 0.8,
      // 0.9, 0.9 created at times 3, 2, 1, the second member takes over from the first and the
      // third does not replace it, because it is older.
      if (order > 0 || (order == 0 && group[i].created_at >= group[kept].created_at)) kept = i;
    }
    const std::string kept_text = core::to_lower(group[kept].content);
    for (std::size_t i = 0; i < group.size(); ++i) {
      if (i == kept) continue;
      // A member that says all the kept one says and more carries facts the
      // kept one lacks.
      const std::string text = core::to_lower(group[i].content);
      // The size test comes first so that a member with the same text as the kept one does not
      // count as saying more; containment alone would spare it.
      if (text.size() > kept_text.size() && text.find(kept_text) != std::string::npos) continue;
      auto id = types::MemoryId::parse(group[i].id);
      if (!id) continue;
      auto forgotten = store.semantic().forget(*id);
      // A failed forget neither stops the pass nor reaches the caller. It is just not counted, and
      // that memory can turn up again in a later run.
      if (forgotten && *forgotten) ++merged;
    }
  }
  core::log::event(core::log::Level::Info,
                   fmt::format("Memory consolidation for {}: merged {} duplicates", radur_id, merged));
  return merged;
}

}  // namespace

std::expected<std::uint64_t, CorvexaError> consolidate_duplicates(const ProactiveMemoryStore& store,
                                                                  std::string_view radur_id) {
  store.maybe_run_maintenance();
  // Declared at function level so that a claimed slot is held until the fold has returned; inside
  // the `if` it would be released before the work began. This variant runs the fold whatever the
  // claim gave.
  std::optional<ProactiveUpkeep::ConsolidationSlot> slot;
  if (store.upkeep()) slot = store.upkeep()->claim_consolidation(radur_id, true);
  return fold_duplicates(store, radur_id);
}

std::optional<std::expected<std::uint64_t, CorvexaError>> consolidate_duplicates_unless_running(
    const ProactiveMemoryStore& store, std::string_view radur_id) {
  store.maybe_run_maintenance();
  std::optional<ProactiveUpkeep::ConsolidationSlot> slot;
  if (store.upkeep()) {
    slot = store.upkeep()->claim_consolidation(radur_id, false);
    // An empty outer optional says that nothing was run, which differs from a result of 0, meaning
    // the fold ran and merged nothing. Without an upkeep object there is no slot to claim, and the
    // fold runs directly.
    if (!slot) return std::nullopt;
  }
  return fold_duplicates(store, radur_id);
}

}  // namespace corvexa::memory
