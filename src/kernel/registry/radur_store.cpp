/*
 * Saves, loads and deletes agents as rows of the `agents` table, with the manifest as an encoded
 * blob. Loading accepts older table shapes, skips rows it cannot use with a log line, and restores
 * the rest. Manifests whose encoding has changed are collected during the scan and written back
 * after it. Child lists are not stored by a save; a load rebuilds them from each row's parent.
 */
#include "kernel/registry/radur_store.h"

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "core/log.h"
#include "core/serde/serde.h"
#include "core/text.h"
#include "core/time.h"
#include "core/utf8.h"
#include "memory/db/store_support.h"
#include "types/manifest/forms/radur_manifest_blob.h"

namespace corvexa::kernel {

using types::CorvexaError;

// The manifest is encoded before a connection is borrowed, so an encoding failure returns without
// touching the pool or the table. An agent without a source path or parent passes an empty
// optional for that column. Every save sets parent_recorded to 1, which a later load reads as
// lineage that is known, even when there is no parent.
std::expected<void, CorvexaError> RadurStore::save_radur(const types::RadurEntry& entry) const {
  const auto row = types::stored_radur_entry(entry, core::now_utc());
  auto blob = types::encode_manifest_blob(row.manifest);
  if (!blob) return std::unexpected(CorvexaError::serialization(blob.error().message, nullptr));
  auto c = memory::borrow(*pool_);
  if (!c) return std::unexpected(std::move(c.error()));
  std::optional<std::string> source;
  if (row.source_toml_path) source = core::utf8_repaired(row.source_toml_path->string());
  std::optional<std::string> parent;
  if (row.parent) parent = row.parent->to_string();
  // An upsert rather than a replace: the row keeps its first created_at and
  // its place in the table, which decides the winner between two rows whose
  // names differ only by case.
  auto done = (*c)->execute(
      "INSERT INTO agents (id, name, manifest, state, created_at, updated_at, session_id, identity, "
      "source_toml_path, parent_id, parent_recorded) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, 1) "
      "ON CONFLICT(id) DO UPDATE SET name = ?2, manifest = ?3, state = ?4, updated_at = ?6, session_id = ?7, "
      "identity = ?8, source_toml_path = ?9, parent_id = ?10, parent_recorded = 1",
      row.id.to_string(), row.name, core::sqlite::Blob{*blob}, serde::to_json(row.state),
      core::format_rfc3339_offset(row.created_at), core::format_rfc3339_offset(row.updated_at),
      row.session_id.to_string(), serde::to_json(row.identity), source, parent);
  if (!done) return std::unexpected(memory::memory_error(std::move(done.error())));
  return {};
}

namespace {

using core::log::Level;

constexpr std::string_view kTarget = "corvexa_memory::structured";

// The columns of the newest table shape, and how many of them each older
// shape has: tried in this order until one prepares.
constexpr std::array<std::string_view, 11> kColumns = {
    "id",       "name",     "manifest",         "state",     "created_at",     "updated_at",
    "session_id", "identity", "source_toml_path", "parent_id", "parent_recorded"};
// Each number takes that many names from the front of kColumns, so the order there matters:
// load_all_agents() reads columns by position, and a new column belongs at the end. A count of 10
// is not tried, so parent_id is read only together with parent_recorded.
constexpr std::array<std::size_t, 5> kColumnTries = {11, 9, 8, 7, 6};

// For 6 columns this gives "SELECT id, name, manifest, state, created_at, updated_at FROM agents".
std::string select_of(std::size_t columns) {
  std::string sql = "SELECT ";
  for (std::size_t i = 0; i < columns; ++i) {
    if (i > 0) sql += ", ";
    sql += kColumns[i];
  }
  return sql + " FROM agents";
}

// A stored state: its JSON text, or the bare name earlier builds wrote.
std::optional<types::RadurState> read_state(const std::string& text) {
  if (auto state = serde::from_json<types::RadurState>(text)) return *state;
  if (auto state = serde::from_name<types::RadurState>(text)) return *state;
  return std::nullopt;
}

// A hand's agent is known by its "hand:" tag also when its row was written
// before the flag existed, so that the boot leaves it to the hand restore.
// A ":" in the name alone marks nothing: ordinary agents may be named so,
// and a row marked a hand's that no hand owns is deleted at start.
bool repair_hand_flag(types::RadurManifest& manifest) {
  // A flag already set is kept without looking at the tags; this function only ever turns the flag
  // on.
  if (manifest.is_hand) return false;
  const bool tagged = std::any_of(manifest.tags.begin(), manifest.tags.end(),
                                  [](const std::string& tag) { return tag.starts_with("hand:"); });
  if (!tagged) return false;
  manifest.is_hand = true;
  return true;
}

// A manifest waiting to be written back: `blob` is the new encoding, and `name` serves only the
// log line if the write fails.
struct Repair {
  std::string id_text;
  std::vector<std::uint8_t> blob;
  std::string name;
};

}  // namespace

// A row passes through these steps in order: required columns, name, id, manifest, state. Failing
// one skips that row, while a failed borrow, prepare or manifest encoding fails the whole load.
std::expected<std::vector<types::RadurEntry>, CorvexaError> RadurStore::load_all_agents() const {
  auto c = memory::borrow(*pool_);
  if (!c) return std::unexpected(std::move(c.error()));
  std::optional<core::sqlite::Statement> stmt;
  for (const std::size_t columns : kColumnTries) {
    auto prepared = (*c)->prepare(select_of(columns));
    if (prepared) {
      stmt.emplace(std::move(*prepared));
      break;
    }
    // A failed prepare is taken as an older table shape and the next shorter list is tried; only
    // the error of the last try is returned. A table lacking just the two parent columns fails
    // with 11 and prepares with 9.
    if (columns == kColumnTries.back()) return std::unexpected(memory::memory_error(std::move(prepared.error())));
  }
  const int columns = stmt->column_count();
  const core::Timestamp now = core::now_utc();
  std::set<std::string> seen;
  std::vector<types::RadurEntry> out;
  std::vector<Repair> repairs;
  for (;;) {
    auto step = stmt->step();
    if (!step) {
      core::log::event(Level::Warn, "Skipping agent row with read error: " + step.error().display(),
                       {{"target", kTarget}});
      break;
    }
    if (!*step) break;
    memory::RowReader r(*stmt);
    const auto id_text = r.get<std::string>(0);
    std::string name = r.get<std::string>(1);
    const auto blob = r.get<std::vector<std::uint8_t>>(2);
    const auto state_text = r.get<std::string>(3);
    const auto created = r.get<std::string>(4);
    // One check covers the five reads above, so their values must not be used before it.
    if (r.error()) {
      core::log::event(Level::Warn, "Skipping agent row with read error: " + r.error()->display(),
                       {{"target", kTarget}});
      continue;
    }
    // An optional column that does not read counts as absent.
    const auto text_at = [&](int col) -> std::optional<std::string> {
      // A column the table shape lacks is not asked for. With 8 columns, position 8 is absent and
      // the source path stays empty.
      if (columns <= col) return std::nullopt;
      auto value = stmt->get<std::optional<std::string>>(col);
      return value ? std::move(*value) : std::nullopt;
    };
    const auto session = text_at(6);
    const auto identity = text_at(7);
    const auto source = text_at(8);
    const auto parent = text_at(9);
    // Stays 0 for a table without the column, so such an agent is restored with its lineage marked
    // as not recorded.
    std::int64_t recorded = 0;
    if (columns > 10) {
      if (auto value = stmt->get<std::int64_t>(10)) recorded = *value;
    }

    // Names are compared in lower case: after "Scout" is read, a row named "scout" is skipped, so
    // the row read first wins.
    if (!seen.insert(core::to_lower(name)).second) {
      core::log::event(Level::Info, "Skipping duplicate agent name",
                       {{"target", kTarget}, {"radur", name}, {"id", id_text}});
      continue;
    }
    auto id = types::RadurId::parse(id_text);
    if (!id) {
      core::log::event(Level::Warn, "Skipping agent with bad UUID '" + id_text + "': " + id.error().display(),
                       {{"target", kTarget}, {"radur", name}});
      continue;
    }
    auto manifest = types::decode_manifest_blob(blob);
    if (!manifest) {
      core::log::event(Level::Warn,
                       "Skipping agent with incompatible manifest (schema may have changed): " +
                           manifest.error().display(),
                       {{"target", kTarget}, {"radur", name}, {"id", id_text}});
      continue;
    }
    // Must run before the manifest is encoded again, so that a corrected flag shows up as a
    // difference in the blob and gets written back.
    repair_hand_flag(*manifest);
    auto encoded = types::encode_manifest_blob(*manifest);
    if (!encoded) return std::unexpected(CorvexaError::serialization(encoded.error().message, nullptr));
    // Comparing the bytes finds any manifest that would be stored differently today, without
    // tracking what changed. An unchanged one causes no write.
    if (*encoded != blob) {
      core::log::event(Level::Debug, "Auto-repaired agent manifest (schema upgraded)",
                       {{"target", kTarget}, {"radur", name}, {"id", id_text}});
      repairs.push_back({id_text, std::move(*encoded), name});
    }
    const auto state = read_state(state_text);
    if (!state) {
      core::log::event(Level::Warn, "Skipping agent with bad state: " + state_text,
                       {{"target", kTarget}, {"radur", name}});
      continue;
    }

    types::StoredRadurEntry row;
    row.id = *id;
    row.name = std::move(name);
    row.manifest = std::move(*manifest);
    row.state = *state;
    const auto created_at = core::parse_rfc3339(created);
    // An unreadable creation time becomes the time of this load and does not cost the agent its
    // row.
    row.created_at = created_at ? *created_at : now;
    row.updated_at = now;
    // A fresh session id is the fallback; it stays only when the stored one is absent or does not
    // parse.
    row.session_id = types::SessionId::random();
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
    row.lineage_recorded = recorded != 0;
    types::RadurEntry entry = types::restore_radur_entry(std::move(row));
    // Copied from the manifest so that a flag repaired above reaches the entry as well.
    entry.is_hand = entry.manifest.is_hand;
    out.push_back(std::move(entry));
  }

  // Lineage: each loaded agent lists the loaded agents it spawned, by id.
  std::map<types::RadurId, std::vector<types::RadurId>> children;
  // Only loaded agents add themselves here, so a child whose row was skipped does not appear in
  // its parent's list.
  for (const types::RadurEntry& entry : out) {
    if (entry.parent) children[*entry.parent].push_back(entry.id);
  }
  for (types::RadurEntry& entry : out) {
    const auto found = children.find(entry.id);
    // An agent that no loaded agent names as its parent is left as it was restored.
    if (found == children.end()) continue;
    std::stable_sort(found->second.begin(), found->second.end(),
                     [](const types::RadurId& a, const types::RadurId& b) { return a.uuid().bytes() < b.uuid().bytes(); });
    entry.children = found->second;
  }

  // Written only after the scan, so the table is not changed while it is being read. A failed
  // write is just logged: the agent is already loaded with the repaired manifest, and the next
  // load finds the same difference and tries again.
  for (const Repair& repair : repairs) {
    auto done = (*c)->execute("UPDATE agents SET manifest = ?1 WHERE id = ?2", core::sqlite::Blob{repair.blob},
                              repair.id_text);
    if (!done) {
      core::log::event(Level::Warn, "Failed to auto-repair agent blob: " + done.error().display(),
                       {{"target", kTarget}, {"radur", repair.name}});
    }
  }
  return out;
}

// Deleting an id that has no row also succeeds, because SQLite does not treat a DELETE that
// matches nothing as an error.
std::expected<void, CorvexaError> RadurStore::remove_radur(const types::RadurId& id) const {
  auto c = memory::borrow(*pool_);
  if (!c) return std::unexpected(std::move(c.error()));
  auto done = (*c)->execute("DELETE FROM agents WHERE id = ?1", id.to_string());
  if (!done) return std::unexpected(memory::memory_error(std::move(done.error())));
  return {};
}

}  // namespace corvexa::kernel
