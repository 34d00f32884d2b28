/*
 * Keeps snapshots of agent-type text in the template_versions table, each store method working on
 * a connection borrowed from the shared pool. Recording compares the text with the newest row,
 * inserts it if it differs, and leaves trimming and the commit to trim_versions_and_commit. Both
 * read methods go through collect_rows, which steps the statement and has read_row decode each
 * row. The recorder at the end wraps the store, turning a failure into a log event plus plain
 * error text.
 */
#include "memory/versions/template_version_store.h"

#include <string>

#include "core/log.h"
#include "core/sqlite/transaction.h"
#include "memory/db/store_support.h"
#include "memory/versions/version_trim.h"

namespace corvexa::memory {

using core::sqlite::Transaction;
using core::sqlite::TransactionBehavior;
using types::CorvexaError;

std::expected<void, CorvexaError> TemplateVersionStore::record_version(std::string_view name,
                                                                       std::string_view manifest_toml,
                                                                       std::string_view change_source) const {
  auto c = borrow(*pool_);
  if (!c) return std::unexpected(std::move(c.error()));
  // The write lock is taken here, before the newest row is read. If it came only with the insert,
  // two saves of one text could both read the old row and both insert.
  auto tx = Transaction::begin(**c, TransactionBehavior::Immediate);
  if (!tx) return std::unexpected(memory_error(std::move(tx.error())));
  // Timestamps hold whole seconds, so two versions saved within one second tie; the higher id then
  // counts as the newer.
  auto newest = (*tx)->query_optional<std::string>(
      "SELECT manifest_toml FROM template_versions WHERE template_name = ?1 ORDER BY timestamp DESC, id DESC LIMIT 1",
      std::string(name));
  if (!newest) return std::unexpected(memory_error(std::move(newest.error())));
  // Only the newest text is compared, so saving A, B, A leaves three rows, while A, A leaves one.
  // A name without rows yields an empty optional and goes on to the insert.
  if (*newest && **newest == manifest_toml) return {};  // the open transaction rolls back

  auto inserted = (*tx)->execute(
      "INSERT INTO template_versions (template_name, manifest_toml, change_source) VALUES (?1, ?2, ?3)",
      std::string(name), std::string(manifest_toml), std::string(change_source));
  if (!inserted) {
    return std::unexpected(CorvexaError::memory_msg("template version insert failed: " + inserted.error().display()));
  }
  // The insert is still uncommitted here: if the trim fails, it is undone too. With 50 rows
  // stored, the insert makes 51 and the trim removes the oldest.
  return trim_versions_and_commit(*tx, {"template_versions", "template_name", "template version", kTemplateVersionsKept},
                                  std::string(name));
}

namespace {

// read_row fetches by position, so this column order and its indexes 0 to 4 must change together.
constexpr std::string_view kRowColumns = "SELECT id, template_name, timestamp, manifest_toml, change_source FROM template_versions";

std::expected<TemplateVersionRow, core::sqlite::Error> read_row(core::sqlite::Statement& stmt) {
  TemplateVersionRow row;
  auto id = stmt.get<std::int64_t>(0);
  if (!id) return std::unexpected(std::move(id.error()));
  row.id = *id;
  std::string* texts[] = {&row.template_name, &row.timestamp, &row.manifest_toml, &row.change_source};
  for (int col = 1; col <= 4; ++col) {
    auto text = stmt.get<std::string>(col);
    if (!text) return std::unexpected(std::move(text.error()));
    *texts[col - 1] = std::move(*text);
  }
  return row;
}

// Every row the prepared and bound statement yields.
std::expected<std::vector<TemplateVersionRow>, CorvexaError> collect_rows(core::sqlite::Statement& stmt) {
  std::vector<TemplateVersionRow> rows;
  while (true) {
    auto more = stmt.step();
    if (!more) return std::unexpected(memory_error(std::move(more.error())));
    if (!*more) return rows;
    auto row = read_row(stmt);
    if (!row) return std::unexpected(memory_error(std::move(row.error())));
    rows.push_back(std::move(*row));
  }
}

}  // namespace

std::expected<std::vector<TemplateVersionRow>, CorvexaError> TemplateVersionStore::list_versions(
    std::string_view name, std::uint32_t limit) const {
  auto c = borrow(*pool_);
  if (!c) return std::unexpected(std::move(c.error()));
  auto stmt = (*c)->prepare(std::string(kRowColumns) +
                            " WHERE template_name = ?1 ORDER BY timestamp DESC, id DESC LIMIT ?2");
  if (!stmt) return std::unexpected(memory_error(std::move(stmt.error())));
  // Widening to 64 bits keeps large limits positive: 4294967295 as a signed 32-bit value would be
  // -1, which SQLite takes as no limit. A limit of 0 gives an empty list.
  if (auto bound = stmt->bind_all(std::string(name), static_cast<std::int64_t>(limit)); !bound) {
    return std::unexpected(memory_error(std::move(bound.error())));
  }
  return collect_rows(*stmt);
}

std::expected<std::optional<TemplateVersionRow>, CorvexaError> TemplateVersionStore::find_version(
    std::int64_t id) const {
  auto c = borrow(*pool_);
  if (!c) return std::unexpected(std::move(c.error()));
  auto stmt = (*c)->prepare(std::string(kRowColumns) + " WHERE id = ?1");
  if (!stmt) return std::unexpected(memory_error(std::move(stmt.error())));
  if (auto bound = stmt->bind_all(id); !bound) return std::unexpected(memory_error(std::move(bound.error())));
  auto rows = collect_rows(*stmt);
  if (!rows) return std::unexpected(std::move(rows.error()));
  if (rows->empty()) return std::optional<TemplateVersionRow>();
  return std::optional<TemplateVersionRow>(std::move(rows->front()));
}

std::expected<void, CorvexaError> TemplateVersionStore::delete_versions(std::string_view name) const {
  auto c = borrow(*pool_);
  if (!c) return std::unexpected(std::move(c.error()));
  // A single statement takes full effect or none, so no explicit transaction is opened. A name
  // with no rows also succeeds.
  auto deleted = (*c)->execute("DELETE FROM template_versions WHERE template_name = ?1", std::string(name));
  if (!deleted) {
    return std::unexpected(
        CorvexaError::memory_msg("template version cascade delete failed: " + deleted.error().display()));
  }
  return {};
}

std::expected<void, std::string> StoredTemplateVersions::record_template_version(std::string_view name,
                                                                                std::string_view toml_text,
                                                                                std::string_view source) {
  auto recorded = store_.record_version(name, toml_text, source);
  // Also reached when the text matched the newest version and no row was added.
  if (recorded) return {};
  core::log::event(core::log::Level::Warn, "Failed to record the template version snapshot",
                   {{"radur_type", std::string(name)}, {"error", recorded.error().display()}});
  return std::unexpected(recorded.error().display());
}

}  // namespace corvexa::memory
