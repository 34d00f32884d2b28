/*
 * Builds fresh agent entries and converts them to and from the row that is stored.
 * `stored_radur_entry` and `restore_radur_entry` mirror each other, so a field to be kept must be
 * added to both. `read_stored_radur_mode` turns column text into the optional mode a row carries.
 */
#include "types/identity/radur_entry.h"

#include <utility>

#include "core/log.h"
#include "core/serde/codec.h"

namespace corvexa::types {

RadurEntry::RadurEntry() : id(RadurId::random()), session_id(SessionId::random()) {
  created_at = core::now_utc();
  last_active = created_at;
}

StoredRadurEntry stored_radur_entry(const RadurEntry& entry, core::Timestamp saved_at) {
  StoredRadurEntry row;
  row.id = entry.id;
  row.name = entry.name;
  row.manifest = entry.manifest;
  row.state = entry.state;
  row.mode = entry.mode;
  row.created_at = entry.created_at;
  row.updated_at = saved_at;
  row.session_id = entry.session_id;
  row.identity = entry.identity;
  row.source_toml_path = entry.source_toml_path;
  row.parent = entry.parent;
  row.lineage_recorded = true;
  return row;
}

RadurEntry restore_radur_entry(StoredRadurEntry row) {
  // Starts from a default entry, so what the row lacks, `children` included, keeps its default;
  // the random ids drawn here are overwritten below.
  RadurEntry entry;
  entry.id = row.id;
  entry.name = std::move(row.name);
  entry.manifest = std::move(row.manifest);
  entry.state = row.state;
  entry.mode = row.mode.value_or(RadurMode::Full);
  entry.created_at = row.created_at;
  entry.last_active = row.updated_at;
  entry.parent = row.parent;
  entry.parent_unknown = !row.lineage_recorded;
  entry.session_id = row.session_id;
  entry.source_toml_path = std::move(row.source_toml_path);
  entry.identity = std::move(row.identity);
  return entry;
}

std::optional<RadurMode> read_stored_radur_mode(std::optional<std::string_view> column) {
  if (!column.has_value()) return std::nullopt;
  const auto& desc = serde::description<RadurMode>;
  for (std::size_t i = 0; i < desc.names.size(); ++i) {
    // Matches the written names exactly: `full` is found, `Full` is not and ends in Observe.
    if (desc.names[i] == *column) return desc.values[i];
  }
  core::log::event(core::log::Level::Warn, "unreadable stored agent mode; restoring the agent in observe mode",
                   {{"mode", std::string(*column)}});
  // Returning nothing here would be taken for an old row and become Full in `restore_radur_entry`.
  return RadurMode::Observe;
}

}  // namespace corvexa::types
