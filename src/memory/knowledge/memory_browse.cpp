#include "memory/knowledge/memory_browse.h"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <unordered_map>
#include <utility>

#include "core/serde/serde.h"
#include "core/sqlite/transaction.h"
#include "core/time.h"
#include "memory/db/store_support.h"
#include "memory/knowledge/consolidation_engine.h"

namespace corvexa::memory {

namespace sqlite = core::sqlite;
using types::CorvexaError;
using types::MemoryItem;

namespace {

constexpr std::string_view kNamespace = "proactive";

std::expected<void, CorvexaError> gate(std::expected<void, NamespaceGate> allowed) {
  if (!allowed) return std::unexpected(CorvexaError::auth_denied(allowed.error().display()));
  return {};
}

std::int64_t bounded(std::uint64_t n) { return static_cast<std::int64_t>(std::min<std::uint64_t>(n, INT64_MAX)); }

// The ids the statement returns, in order.
std::expected<std::vector<std::string>, CorvexaError> read_ids(sqlite::Statement& stmt) {
  std::vector<std::string> ids;
  for (;;) {
    auto row = stmt.step();
    if (!row) return std::unexpected(memory_error(std::move(row.error())));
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
  if (radur) q.clause(" AND radur_id = ", radur->to_string());
  if (level) q.clause(" AND scope = ", std::string(scope_of_level(*level)));
  if (category) q.clause(" AND json_extract(metadata, '$.category') = ", std::string(*category));
}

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
    if (std::isspace(static_cast<unsigned char>(c))) {
      blank = !out.empty();
      continue;
    }
    if (blank) out.push_back(' ');
    blank = false;
    out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  return out;
}

std::expected<std::map<std::string, std::uint64_t>, CorvexaError> grouped_counts(const ProactiveMemoryStore& store,
                                                                                std::string_view sql) {
  auto c = borrow(*store.semantic().pool());
  if (!c) return std::unexpected(std::move(c.error()));
  auto stmt = (*c)->prepare(sql);
  if (!stmt) return std::unexpected(memory_error(std::move(stmt.error())));
  std::map<std::string, std::uint64_t> out;
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::unexpected(memory_error(std::move(row.error())));
    if (!*row) break;
    RowReader r(*stmt);
    auto key = r.get<std::string>(0);
    auto count = r.get<std::uint64_t>(1);
    if (r.error()) return std::unexpected(memory_error(*r.error()));
    out[std::move(key)] = count;
  }
  return out;
}

}  // namespace

std::string_view scope_of_level(types::MemoryLevel level) {
  switch (level) {
    case types::MemoryLevel::User: return "user_memory";
    case types::MemoryLevel::Session: return "session_memory";
    case types::MemoryLevel::Radur: return "radur_memory";
  }
  return "session_memory";
}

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
  if (auto allowed = gate(guard.check_read(kNamespace)); !allowed) return std::unexpected(std::move(allowed.error()));
  auto radur = optional_radur(radur_id);
  if (!radur) return std::unexpected(std::move(radur.error()));

  MemoryPage page;
  std::vector<std::string> ids;
  {
    auto c = borrow(*store.semantic().pool());
    if (!c) return std::unexpected(std::move(c.error()));
    StatementBuilder count("SELECT COUNT(*) FROM memories WHERE deleted = 0");
    add_list_filters(count, *radur, level, category);
    auto counted = count.prepare(**c);
    if (!counted) return std::unexpected(memory_error(std::move(counted.error())));
    auto row = counted->step();
    if (!row) return std::unexpected(memory_error(std::move(row.error())));
    auto total = counted->get<std::uint64_t>(0);
    if (!total) return std::unexpected(memory_error(std::move(total.error())));
    page.total = *total;

    StatementBuilder q("SELECT id FROM memories WHERE deleted = 0");
    add_list_filters(q, *radur, level, category);
    q.text(" ORDER BY created_at DESC, id DESC");
    q.clause(" LIMIT ", bounded(limit));
    q.clause(" OFFSET ", bounded(offset));
    auto stmt = q.prepare(**c);
    if (!stmt) return std::unexpected(memory_error(std::move(stmt.error())));
    auto read = read_ids(*stmt);
    if (!read) return std::unexpected(std::move(read.error()));
    ids = std::move(*read);
  }
  auto items = items_of(store, ids);
  if (!items) return std::unexpected(std::move(items.error()));
  page.items = std::move(*items);
  guard.redact_all(page.items);
  return page;
}

std::expected<std::vector<MemoryItem>, CorvexaError> search_dashboard_with_guard(
    const ProactiveMemoryStore& store, std::string_view query, std::optional<std::string_view> radur_id,
    std::optional<types::MemoryLevel> level, std::size_t limit, const MemoryNamespaceGuard& guard) {
  if (auto allowed = gate(guard.check_read(kNamespace)); !allowed) return std::unexpected(std::move(allowed.error()));
  auto radur = optional_radur(radur_id);
  if (!radur) return std::unexpected(std::move(radur.error()));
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
  auto owner = types::RadurId::parse(owner_id);
  if (!owner) return std::unexpected(CorvexaError::internal("Failed to parse user_id: " + owner.error().display()));
  auto page = list_page_with_guard(store, owner_id, std::nullopt, std::nullopt, 0, kDuplicateScanLimit,
                                   MemoryNamespaceGuard({{"*"}, {}, true, false, false}));
  if (!page) return std::unexpected(std::move(page.error()));
  return std::move(page->items);
}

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
  if (!*old || (*old)->radur_id != radur) return false;
  types::MemoryMetadata metadata = (*old)->metadata;
  const std::string now = core::format_rfc3339(core::now_utc());
  const Json entry{{"content", (*old)->content}, {"replaced_at", now}};
  auto history = metadata.find("version_history");
  if (history != metadata.end() && history->second.is_array()) {
    history->second.push_back(entry);
  } else {
    metadata.insert_or_assign("version_history", Json::array({entry}));
  }
  metadata.insert_or_assign("updated_at", Json(now));
  if (auto updated = store.semantic().update_content(memory_id, content, metadata); !updated) {
    return std::unexpected(std::move(updated.error()));
  }
  return true;
}

std::expected<bool, CorvexaError> delete_with_guard(const ProactiveMemoryStore& store, const types::MemoryId& memory_id,
                                                    const types::RadurId& radur, const MemoryNamespaceGuard& guard) {
  if (auto allowed = gate(guard.check_delete(kNamespace)); !allowed) return std::unexpected(std::move(allowed.error()));
  auto c = borrow(*store.semantic().pool());
  if (!c) return std::unexpected(std::move(c.error()));
  auto changed = (*c)->execute(
      "UPDATE memories SET deleted = 1, deleted_at = ?1 WHERE id = ?2 AND radur_id = ?3 AND deleted = 0",
      static_cast<std::int64_t>(std::time(nullptr)), memory_id.to_string(), radur.to_string());
  if (!changed) return std::unexpected(memory_error(std::move(changed.error())));
  return *changed > 0;
}

std::expected<void, CorvexaError> reset_radur_memory(const ProactiveMemoryStore& store, std::string_view radur_id) {
  auto radur = parse_radur_id(radur_id);
  if (!radur) return std::unexpected(std::move(radur.error()));
  const std::string id = radur->to_string();
  auto c = borrow(*store.semantic().pool());
  if (!c) return std::unexpected(std::move(c.error()));
  auto tx = sqlite::Transaction::begin(**c);
  if (!tx) return std::unexpected(memory_error(std::move(tx.error())));
  const auto now = static_cast<std::int64_t>(std::time(nullptr));
  auto run = (*c)->execute("UPDATE memories SET deleted = 1, deleted_at = ?1 WHERE radur_id = ?2 AND deleted = 0",
                           now, id);
  if (run) run = (*c)->execute("DELETE FROM relations WHERE radur_id = ?1", id);
  if (run) run = (*c)->execute("DELETE FROM entities WHERE radur_id = ?1", id);
  if (!run) return std::unexpected(memory_error(std::move(run.error())));
  if (auto committed = tx->commit(); !committed) return std::unexpected(memory_error(std::move(committed.error())));
  return {};
}

std::expected<std::uint64_t, CorvexaError> count_live(const ProactiveMemoryStore& store,
                                                      std::optional<types::RadurId> radur,
                                                      std::optional<std::string_view> scope) {
  auto c = borrow(*store.semantic().pool());
  if (!c) return std::unexpected(std::move(c.error()));
  StatementBuilder q("SELECT COUNT(*) FROM memories WHERE deleted = 0");
  if (radur) q.clause(" AND radur_id = ", radur->to_string());
  if (scope) q.clause(" AND scope = ", std::string(*scope));
  auto stmt = q.prepare(**c);
  if (!stmt) return std::unexpected(memory_error(std::move(stmt.error())));
  auto row = stmt->step();
  if (!row) return std::unexpected(memory_error(std::move(row.error())));
  auto count = stmt->get<std::uint64_t>(0);
  if (!count) return std::unexpected(memory_error(std::move(count.error())));
  return *count;
}

std::expected<std::map<std::string, std::uint64_t>, CorvexaError> count_by_category(const ProactiveMemoryStore& store) {
  return grouped_counts(store,
                        "SELECT json_extract(metadata, '$.category') AS category, COUNT(*) FROM memories "
                        "WHERE deleted = 0 AND json_valid(metadata) AND json_type(metadata, '$.category') = 'text' "
                        "GROUP BY category");
}

std::expected<std::map<std::string, std::uint64_t>, CorvexaError> count_by_radur(const ProactiveMemoryStore& store) {
  return grouped_counts(store, "SELECT radur_id, COUNT(*) FROM memories WHERE deleted = 0 GROUP BY radur_id");
}

std::expected<std::vector<std::string>, CorvexaError> soft_delete_level(const ProactiveMemoryStore& store,
                                                                        const types::RadurId& radur,
                                                                        std::string_view scope) {
  auto c = borrow(*store.semantic().pool());
  if (!c) return std::unexpected(std::move(c.error()));
  auto stmt = (*c)->prepare(
      "UPDATE memories SET deleted = 1, deleted_at = ?1 WHERE radur_id = ?2 AND scope = ?3 AND deleted = 0 "
      "RETURNING id");
  if (!stmt) return std::unexpected(memory_error(std::move(stmt.error())));
  if (auto bound = stmt->bind_all(static_cast<std::int64_t>(std::time(nullptr)), radur.to_string(), std::string(scope)); !bound) {
    return std::unexpected(memory_error(std::move(bound.error())));
  }
  return read_ids(*stmt);
}

std::expected<std::vector<std::vector<MemoryItem>>, CorvexaError> find_duplicates(const ProactiveMemoryStore& store,
                                                                                  std::string_view radur_id) {
  auto items = memories_of_owner(store, radur_id);
  if (!items) return std::unexpected(std::move(items.error()));
  std::unordered_map<std::string, std::size_t> group_of;
  std::vector<std::vector<MemoryItem>> groups;
  for (MemoryItem& item : *items) {
    const auto [it, fresh] = group_of.try_emplace(normalised(item.content), groups.size());
    if (fresh) groups.emplace_back();
    groups[it->second].push_back(std::move(item));
  }
  std::erase_if(groups, [](const auto& group) { return group.size() < 2; });
  std::stable_sort(groups.begin(), groups.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
  return groups;
}

std::expected<std::uint64_t, CorvexaError> cleanup_expired(const ProactiveMemoryStore& store) {
  auto c = borrow(*store.semantic().pool());
  if (!c) return std::unexpected(std::move(c.error()));
  const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
  auto changed = (*c)->execute(
      "UPDATE memories SET deleted = 1, deleted_at = ?1 WHERE deleted = 0 AND scope = 'session_memory' "
      "AND julianday(created_at) < julianday(?1, 'unixepoch') - ?2 / 24.0",
      now, static_cast<double>(store.config().session_ttl_hours));
  if (!changed) return std::unexpected(memory_error(std::move(changed.error())));
  return static_cast<std::uint64_t>(*changed);
}

std::expected<std::uint64_t, CorvexaError> decay_confidence(const ProactiveMemoryStore& store) {
  const ConsolidationEngine engine(store.semantic().pool(), static_cast<float>(store.config().confidence_decay_rate));
  auto report = engine.consolidate();
  if (!report) return std::unexpected(std::move(report.error()));
  return report->decayed;
}

}  // namespace corvexa::memory
