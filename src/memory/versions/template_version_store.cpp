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
  auto tx = Transaction::begin(**c, TransactionBehavior::Immediate);
  if (!tx) return std::unexpected(memory_error(std::move(tx.error())));
  auto newest = (*tx)->query_optional<std::string>(
      "SELECT manifest_toml FROM template_versions WHERE template_name = ?1 ORDER BY timestamp DESC, id DESC LIMIT 1",
      std::string(name));
  if (!newest) return std::unexpected(memory_error(std::move(newest.error())));
  if (*newest && **newest == manifest_toml) return {};  // the open transaction rolls back

  auto inserted = (*tx)->execute(
      "INSERT INTO template_versions (template_name, manifest_toml, change_source) VALUES (?1, ?2, ?3)",
      std::string(name), std::string(manifest_toml), std::string(change_source));
  if (!inserted) {
    return std::unexpected(CorvexaError::memory_msg("template version insert failed: " + inserted.error().display()));
  }
  return trim_versions_and_commit(*tx, {"template_versions", "template_name", "template version", kTemplateVersionsKept},
                                  std::string(name));
}

std::expected<void, std::string> StoredTemplateVersions::record_template_version(std::string_view name,
                                                                                std::string_view toml_text,
                                                                                std::string_view source) {
  auto recorded = store_.record_version(name, toml_text, source);
  if (recorded) return {};
  core::log::event(core::log::Level::Warn, "Failed to record the template version snapshot",
                   {{"radur_type", std::string(name)}, {"error", recorded.error().display()}});
  return std::unexpected(recorded.error().display());
}

}  // namespace corvexa::memory
