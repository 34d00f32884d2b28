// The operations on one session's lineage: deleting one session or a session
// with its children, cutting a history back, and branching a history.

#include <fmt/format.h>

#include "core/sqlite/transaction.h"
#include "core/text_cut.h"
#include "memory/db/store_support.h"
#include "memory/session/session_store.h"

namespace corvexa::memory {

namespace sqlite = core::sqlite;
using types::CorvexaError;

namespace {

// The ids of the session and of every session whose parent link leads back
// to it. UNION (not UNION ALL) stops the walk at an id seen before, so a
// cycle of parent links cannot make it loop.
constexpr std::string_view kDoomed =
    "WITH RECURSIVE doomed(id) AS (\n"
    "                SELECT ?1 AS id\n"
    "                UNION\n"
    "                SELECT s.id FROM sessions s JOIN doomed d ON s.parent_session_id = d.id\n"
    "            )";

// The two escaped bytes are the UTF-8 form of the middle dot (U+00B7). They are spelled out so the
// label does not depend on the encoding the source is read in.
constexpr std::string_view kBranchSuffix = " \xC2\xB7 branch";
constexpr std::size_t kBranchIdPrefixChars = 8;

CorvexaError session_not_found(const types::SessionId& id) {
  return CorvexaError::memory_msg("session not found: " + id.to_string());
}

// Turns get_session's "no such row" answer, a success holding an empty optional, into an error, so
// that truncate_session_at and create_branch_session go on only with a session that is stored.
std::expected<Session, CorvexaError> load_existing(const SessionStore& store, const types::SessionId& id) {
  auto loaded = store.get_session(id);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  if (!*loaded) return std::unexpected(session_not_found(id));
  return std::move(**loaded);
}

}  // namespace

// Removes the full-text rows and the session row in one transaction, and the commit is reached
// only when both statements succeeded. An id that has no row is not an error: both statements then
// match nothing and the call succeeds.
std::expected<void, CorvexaError> SessionStore::delete_session(types::SessionId id) const {
  auto c = borrow(*pool_);
  if (!c) return std::unexpected(std::move(c.error()));
  auto tx = sqlite::Transaction::begin(**c, sqlite::TransactionBehavior::Immediate);
  if (!tx) return std::unexpected(memory_error(std::move(tx.error())));
  const std::string text = id.to_string();
  if (auto fts = (*c)->execute("DELETE FROM sessions_fts WHERE session_id = ?1", text); !fts) {
    return std::unexpected(CorvexaError::memory_msg("FTS delete failed: " + fts.error().display()));
  }
  if (auto rows = (*c)->execute("DELETE FROM sessions WHERE id = ?1", text); !rows) {
    return std::unexpected(memory_error(std::move(rows.error())));
  }
  if (auto committed = tx->commit(); !committed) return std::unexpected(memory_error(std::move(committed.error())));
  return {};
}

// Runs the same recursive walk three times in one transaction: to collect the ids, to clear the
// full-text rows and to delete the sessions. For a session A with child B, whose child is C, the
// answer starts with A, followed by B and C.
std::expected<std::vector<types::SessionId>, CorvexaError> SessionStore::delete_session_tree(
    types::SessionId id) const {
  auto c = borrow(*pool_);
  if (!c) return std::unexpected(std::move(c.error()));
  auto tx = sqlite::Transaction::begin(**c, sqlite::TransactionBehavior::Immediate);
  if (!tx) return std::unexpected(memory_error(std::move(tx.error())));
  const Param param(id.to_string());
  // The ids have to be read first, because the walk follows the parent links of stored rows and
  // would find no descendants once those rows are deleted.
  auto ids = select_session_ids_in_tx(**c, fmt::format("{} SELECT id FROM doomed", kDoomed), param);
  if (!ids) return std::unexpected(std::move(ids.error()));
  const std::string text = id.to_string();
  // This runs before the `sessions` delete for the same reason: its own walk still needs the rows
  // that hold the parent links.
  if (auto fts = (*c)->execute(fmt::format("{} DELETE FROM sessions_fts WHERE session_id IN (SELECT id FROM doomed)",
                                           kDoomed),
                               text);
      !fts) {
    return std::unexpected(CorvexaError::memory_msg("FTS delete failed: " + fts.error().display()));
  }
  if (auto rows = (*c)->execute(fmt::format("{} DELETE FROM sessions WHERE id IN (SELECT id FROM doomed)", kDoomed),
                                text);
      !rows) {
    return std::unexpected(memory_error(std::move(rows.error())));
  }
  if (auto committed = tx->commit(); !committed) return std::unexpected(memory_error(std::move(committed.error())));
  // Only stored sessions were selected: the walk's seed is there even when
  // no row has it.
  std::erase_if(*ids, [&](const types::SessionId& selected) { return selected == id; });
  auto stored = std::move(*ids);
  std::vector<types::SessionId> out;
  out.reserve(stored.size() + 1);
  // The requested id goes first and is in the answer even when no row had it, so the result is
  // never empty.
  out.push_back(id);
  out.insert(out.end(), stored.begin(), stored.end());
  return out;
}

// Loads the session, cuts it in memory and saves the result. A `keep_len` of 0 empties the
// history, one equal to the message count keeps it whole, and a larger one is refused before
// anything changes.
std::expected<Session, CorvexaError> SessionStore::truncate_session_at(types::SessionId id,
                                                                       std::size_t keep_len) const {
  auto session = load_existing(*this, id);
  if (!session) return std::unexpected(std::move(session.error()));
  const std::size_t count = session->messages.size();
  if (keep_len > count) {
    return std::unexpected(
        CorvexaError::memory_msg(fmt::format("truncate_session_at: keep_len {} exceeds {} messages", keep_len, count)));
  }
  session->messages.resize(keep_len);
  // Routing records are keyed by message index, so with `keep_len` 4 the keys 0 to 3 stay and key
  // 4 goes.
  std::erase_if(session->routing_records, [&](const auto& record) { return record.first >= keep_len; });
  // The cursor may not point past the shortened history: with `keep_len` 4, a cursor of 6 becomes
  // 4 and one of 2 stays.
  session->compaction_cursor = std::min(session->compaction_cursor, keep_len);
  // The generation has to move with the history, since save_session works out from it which
  // messages are new to the stored rows.
  session->mark_messages_changed();
  if (auto saved = save_session(*session); !saved) return std::unexpected(std::move(saved.error()));
  return std::move(*session);
}

// Copies the source's history up to and including `turn_index` into a new session and saves only
// that one. An empty source is refused for any index. Fields not assigned below, such as the
// compaction cursor, stay as Session::create gives them.
std::expected<Session, CorvexaError> SessionStore::create_branch_session(types::SessionId source,
                                                                         std::size_t turn_index) const {
  auto origin = load_existing(*this, source);
  if (!origin) return std::unexpected(std::move(origin.error()));
  const std::size_t count = origin->messages.size();
  if (turn_index >= count) {
    return std::unexpected(CorvexaError::memory_msg(
        fmt::format("create_branch_session: turn_index {} out of range for {} messages", turn_index, count)));
  }
  Session branch = Session::create(origin->radur_id);
  // The end is one past the chosen message: `turn_index` 2 copies messages 0, 1 and 2.
  branch.messages.assign(origin->messages.begin(), origin->messages.begin() + static_cast<std::ptrdiff_t>(turn_index) + 1);
  // The copy starts at message 0, so the record keys name the same messages in the branch and need
  // no shift.
  for (const auto& [index, record] : origin->routing_records) {
    if (index <= turn_index) branch.routing_records.emplace(index, record);
  }
  // A source labelled "Plan" gives "Plan · branch", and branching that one adds the suffix again.
  // A source with no label lends the first 8 characters of its id.
  const std::string base =
      origin->label ? *origin->label : std::string(core::prefix_chars(source.to_string(), kBranchIdPrefixChars));
  branch.label = base + std::string(kBranchSuffix);
  branch.branched_from = source;
  branch.branched_from_turn = static_cast<std::uint32_t>(turn_index);
  if (auto saved = save_session(branch); !saved) return std::unexpected(std::move(saved.error()));
  return branch;
}

}  // namespace corvexa::memory
