#include "kernel/registry/radur_store.h"

#include <algorithm>
#include <optional>
#include <string>

#include "core/log.h"
#include "core/serde/serde.h"
#include "core/time.h"
#include "memory/db/store_support.h"
#include "types/manifest/forms/radur_manifest_blob.h"

namespace corvexa::kernel {

using types::CorvexaError;

std::expected<void, CorvexaError> RadurStore::save_radur(const types::RadurEntry& entry) const {
  const auto row = types::stored_radur_entry(entry, core::now_utc());
  auto blob = types::encode_manifest_blob(row.manifest);
  if (!blob) return std::unexpected(CorvexaError::serialization(blob.error().message, nullptr));
  auto c = memory::borrow(*pool_);
  if (!c) return std::unexpected(std::move(c.error()));
  std::optional<std::string> source;
  if (row.source_toml_path) source = row.source_toml_path->string();
  std::optional<std::string> parent;
  if (row.parent) parent = row.parent->to_string();
  auto done = (*c)->execute(
      "INSERT OR REPLACE INTO agents (id, name, manifest, state, created_at, updated_at, session_id, identity, "
      "source_toml_path, parent_id, parent_recorded) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, 1)",
      row.id.to_string(), row.name, core::sqlite::Blob{*blob}, std::string(serde::name_of(row.state)),
      core::format_rfc3339(row.created_at), core::format_rfc3339(row.updated_at), row.session_id.to_string(),
      serde::to_json(row.identity), source, parent);
  if (!done) return std::unexpected(memory::memory_error(std::move(done.error())));
  return {};
}

namespace {

std::optional<types::RadurEntry> read_row(core::sqlite::Statement& stmt) {
  memory::RowReader r(stmt);
  const auto id_text = r.get<std::string>(0);
  types::StoredRadurEntry row;
  row.name = r.get<std::string>(1);
  const auto blob = r.get<std::vector<std::uint8_t>>(2);
  const auto state = r.get<std::string>(3);
  const auto created = r.get<std::string>(4);
  const auto updated = r.get<std::string>(5);
  const auto session = r.get<std::optional<std::string>>(6);
  const auto identity = r.get<std::optional<std::string>>(7);
  const auto source = r.get<std::optional<std::string>>(8);
  const auto parent = r.get<std::optional<std::string>>(9);
  row.lineage_recorded = r.get<std::int64_t>(10) != 0;
  if (r.error()) return std::nullopt;
  auto id = types::RadurId::parse(id_text);
  auto manifest = types::decode_manifest_blob(blob);
  if (!id || !manifest) return std::nullopt;
  row.id = *id;
  row.manifest = std::move(*manifest);
  row.state = serde::from_name<types::RadurState>(state).value_or(types::RadurState::Created);
  if (auto t = core::parse_rfc3339(created)) row.created_at = *t;
  if (auto t = core::parse_rfc3339(updated)) row.updated_at = *t;
  if (session) {
    if (auto s = types::SessionId::parse(*session)) row.session_id = *s;
  }
  if (identity) {
    if (auto parsed = serde::from_json<types::RadurIdentity>(*identity)) row.identity = std::move(*parsed);
  }
  if (source && !source->empty()) row.source_toml_path = std::filesystem::path(*source);
  if (parent) {
    if (auto p = types::RadurId::parse(*parent)) row.parent = *p;
  }
  // A hand's agent is known by its "hand:" tag also when its manifest was
  // stored without the flag, so that the boot leaves it to the hand
  // restore. A ":" in the name alone marks nothing: ordinary agents may be
  // named so, and a row marked a hand's that no hand owns is deleted.
  if (!row.manifest.is_hand) {
    row.manifest.is_hand =
        std::ranges::any_of(row.manifest.tags, [](const std::string& t) { return t.starts_with("hand:"); });
  }
  auto entry = types::restore_radur_entry(std::move(row));
  entry.is_hand = entry.manifest.is_hand;
  return entry;
}

}  // namespace

std::expected<std::vector<types::RadurEntry>, CorvexaError> RadurStore::load_all_agents() const {
  auto c = memory::borrow(*pool_);
  if (!c) return std::unexpected(std::move(c.error()));
  auto stmt = (*c)->prepare(
      "SELECT id, name, manifest, state, created_at, updated_at, session_id, identity, source_toml_path, "
      "parent_id, parent_recorded FROM agents ORDER BY name");
  if (!stmt) return std::unexpected(memory::memory_error(std::move(stmt.error())));
  std::vector<types::RadurEntry> out;
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::unexpected(memory::memory_error(std::move(row.error())));
    if (!*row) break;
    if (auto entry = read_row(*stmt)) {
      out.push_back(std::move(*entry));
    } else {
      core::log::event(core::log::Level::Warn, "Skipping unreadable stored agent row");
    }
  }
  return out;
}

std::expected<void, CorvexaError> RadurStore::remove_radur(const types::RadurId& id) const {
  auto c = memory::borrow(*pool_);
  if (!c) return std::unexpected(std::move(c.error()));
  auto done = (*c)->execute("DELETE FROM agents WHERE id = ?1", id.to_string());
  if (!done) return std::unexpected(memory::memory_error(std::move(done.error())));
  return {};
}

}  // namespace corvexa::kernel
