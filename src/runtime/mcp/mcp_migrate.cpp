/*
 * Carries an older home layout over in two stages driven by migrate_if_needed. move_templates
 * renames or copies the template folder, then convert_installed turns the list's records into
 * config.toml entries through upsert_mcp_server_from_template. The stages share state through the
 * disk alone: an upsert reads, extends and rewrites the configuration, so a repeated run finds the
 * names already there and leaves them be. A failed folder copy or an unreadable list stops the
 * migration, whereas a record that fails is logged and skipped.
 */
#include "runtime/mcp/mcp_migrate.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "core/fs.h"
#include "core/fs_capped.h"
#include "core/fs_staged.h"
#include "core/log.h"
#include "core/serde/toml_codec.h"
#include "core/toml/to_value.h"
#include "core/toml/writer.h"
#include "types/mcp/mcp_catalog.h"
#include "types/mcp/mcp_server_entry.h"

namespace corvexa::runtime::mcp {
namespace {

namespace fs = std::filesystem;
using core::serde::Value;
using Level = core::log::Level;

constexpr std::string_view kLegacyDir = "integrations";
constexpr std::string_view kLegacyList = "integrations.toml";
constexpr std::string_view kBackupInfix = ".bak.";

Value text(std::string_view s) { return Value::string(std::string(s)); }

Value text_array(const std::vector<std::string>& items) {
  core::serde::Array out;
  for (const auto& item : items) out.push_back(text(item));
  return Value::array(std::move(out));
}

// Every table's keys in ascending order, the tables inside included.
void sort_keys(Value& value) {
  if (value.is_array()) {
    // Array items are descended into but keep their positions, so the order of the server entries
    // survives the rewrite.
    for (Value& item : value.as_array()) sort_keys(item);
    return;
  }
  if (!value.is_map()) return;
  auto& map = value.as_map();
  for (auto& [key, item] : map) sort_keys(item);
  // Strings compare by byte, so a key "Zeta" comes before "alpha".
  std::stable_sort(map.begin(), map.end(), [](const auto& a, const auto& b) {
    return a.first.is_string() && b.first.is_string() && a.first.as_string() < b.first.as_string();
  });
}

// Writes the transport in the form tagged by "type". The constexpr branches are needed because the
// alternatives have different fields: stdio has a command and arguments, the others a url.
Value transport_table(const types::McpCatalogTransport& transport) {
  core::serde::Map out;
  std::visit(
      [&](const auto& t) {
        using T = std::decay_t<decltype(t)>;
        if constexpr (std::is_same_v<T, types::McpCatalogTransport::Stdio>) {
          out.emplace_back(text("type"), text("stdio"));
          out.emplace_back(text("command"), text(t.command));
          out.emplace_back(text("args"), text_array(t.args));
        } else {
          // Whatever is neither Stdio nor Sse is tagged "http", so a new alternative with a url
          // would compile here and be written as "http" unless it gets its own branch.
          out.emplace_back(text("type"), text(std::is_same_v<T, types::McpCatalogTransport::Sse> ? "sse" : "http"));
          out.emplace_back(text("url"), text(t.url));
        }
      },
      transport.value);
  return Value::map(std::move(out));
}

// Builds the complete config.toml entry for one record. The name comes from the record, while
// transport, variables and OAuth settings come from its template.
Value entry_table(const LegacyInstalledIntegration& record, const LegacyTemplate& legacy) {
  core::serde::Map out;
  out.emplace_back(text("name"), text(record.id));
  // Without an id of its own, the template is known by the record's id, which is also the file
  // name it was found under.
  out.emplace_back(text("template_id"), text(legacy.id.value_or(record.id)));
  out.emplace_back(text("timeout_secs"), Value::uinteger(types::kDefaultMcpTimeoutSecs));
  std::vector<std::string> env;
  // Names are stored bare, without '='. In an entry's env list, that form means the value is read
  // from the daemon's environment.
  for (const auto& required : legacy.required_env) env.push_back(required.name);
  out.emplace_back(text("env"), text_array(env));
  // LegacyTemplate carries no header lines, so the list starts out empty.
  out.emplace_back(text("headers"), Value::array());
  out.emplace_back(text("taint_scanning"), Value::boolean(true));
  out.emplace_back(text("transport"), transport_table(legacy.transport));
  if (legacy.oauth) {
    core::serde::Map oauth;
    // An absent URL is left out of the table, whereas scopes is written even when empty.
    if (legacy.oauth->auth_url) oauth.emplace_back(text("auth_url"), text(*legacy.oauth->auth_url));
    if (legacy.oauth->token_url) oauth.emplace_back(text("token_url"), text(*legacy.oauth->token_url));
    oauth.emplace_back(text("scopes"), text_array(legacy.oauth->scopes));
    out.emplace_back(text("oauth"), Value::map(std::move(oauth)));
  }
  return Value::map(std::move(out));
}

// An item that is not a table, or whose name is missing or not a string, simply does not match, so
// unusual items in the array do not stop the search.
bool names(const Value& table, std::string_view id) {
  if (!table.is_map()) return false;
  const Value* name = core::serde::find(table.as_map(), "name");
  return name != nullptr && name->is_string() && name->as_string() == id;
}

// A template is found by the record's id as a file name; an id that is not
// a plain name (a path, "." or "..") names no template, so no record can
// lead the migration outside the two folders.
std::optional<std::string> template_file_name(std::string_view id) {
  // The explicit length 2 puts the NUL byte into the set; built from the literal alone, the view
  // would end after '/'. A NUL would cut the path short once it reaches the system. An id like
  // "../x" is caught by its slash.
  if (id.empty() || id == "." || id == ".." || id.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos) {
    return std::nullopt;
  }
  return std::string(id) + ".toml";
}

// Prefers the catalogue. The legacy folder still matters when a catalogue existed beforehand,
// since the directory stage is then skipped and the old templates stay where they were. The legacy
// path is returned unchecked, and the caller's read finds out whether the file exists. A failed
// status query counts as not being in the catalogue.
fs::path template_path(const fs::path& catalog_dir, const fs::path& legacy_dir, const std::string& file) {
  std::error_code ec;
  const fs::path in_catalog = catalog_dir / file;
  if (fs::is_regular_file(in_catalog, ec)) return in_catalog;
  return legacy_dir / file;
}

std::string join(const std::vector<std::string>& notes) {
  std::string out;
  for (const auto& note : notes) out += (out.empty() ? "" : "; ") + note;
  return out;
}

// Copies one folder level and calls itself for the folders inside. `depth` is 0 for the top
// folder, so level 32 is still copied and level 33 is an error. As links to folders are followed,
// this limit is also what ends a link that points back to a parent.
std::expected<void, std::string> copy_below(const fs::path& from, const fs::path& to, std::size_t depth) {
  if (depth > kMaxMigrationCopyDepth) {
    return std::unexpected(fmt::format("{}: folders nested deeper than {}", from.string(), kMaxMigrationCopyDepth));
  }
  std::error_code ec;
  fs::create_directories(to, ec);
  if (ec) return std::unexpected(fmt::format("{}: {}", to.string(), ec.message()));
  fs::directory_iterator it(from, ec);
  if (ec) return std::unexpected(fmt::format("{}: {}", from.string(), ec.message()));
  // When increment fails, the iterator becomes the end iterator and the loop stops as if it were
  // finished. The check of `ec` after the loop tells that failure from a complete copy.
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const fs::path source = it->path();
    const fs::path target = to / source.filename();
    if (fs::is_directory(source, ec)) {
      if (auto copied = copy_below(source, target, depth + 1); !copied) return copied;
      continue;
    }
    // is_directory also returns false when the status query fails, so the error is tested before
    // the source is taken for a file.
    if (ec) break;
    // Without options copy_file fails if the target exists, so a file already in the destination
    // is not overwritten.
    fs::copy_file(source, target, ec);
    if (ec) return std::unexpected(fmt::format("{}: {}", source.string(), ec.message()));
  }
  if (ec) return std::unexpected(fmt::format("{}: {}", from.string(), ec.message()));
  return {};
}

// The directory stage; the note, or the error that stops the migration.
std::expected<std::string, std::string> move_templates(const fs::path& legacy_dir, const fs::path& catalog_dir) {
  std::error_code ec;
  // The rename needs the catalogue's parent folder. A failure here is just logged, because the
  // rename and the copy after it will report whatever still stands in the way.
  fs::create_directories(catalog_dir.parent_path(), ec);
  if (ec) {
    core::log::event(Level::Warn,
                     fmt::format("Could not create {}: {}", catalog_dir.parent_path().string(), ec.message()));
  }
  // A rename moves the folder in one step but cannot cross file systems, hence the copy as
  // fallback.
  fs::rename(legacy_dir, catalog_dir, ec);
  if (!ec) return fmt::format("renamed {} \u2192 {}", legacy_dir.string(), catalog_dir.string());
  core::log::event(Level::Warn,
                   fmt::format("Could not rename {}: {}; falling back to copy", legacy_dir.string(), ec.message()));
  if (auto copied = copy_dir_recursive(legacy_dir, catalog_dir); !copied) {
    return std::unexpected(fmt::format("migration: failed to copy {}: {}", legacy_dir.string(), copied.error()));
  }
  // Reached after a complete copy, so a failed copy keeps the original. An error is ignored: the
  // catalogue now exists, and a leftover folder does not start this stage again.
  fs::remove_all(legacy_dir, ec);
  return fmt::format("copied {} \u2192 {}", legacy_dir.string(), catalog_dir.string());
}

// The list stage; the note, or the error that stops the migration.
std::expected<std::string, std::string> convert_installed(const fs::path& list, const fs::path& legacy_dir,
                                                          const fs::path& catalog_dir, const fs::path& config_path) {
  // Failure to read or parse the list returns before anything is changed, leaving it in place for
  // the next run.
  auto read = core::read_file_capped(list, kMaxMigrationFileBytes);
  if (!read) return std::unexpected(fmt::format("migration: failed to read {}: {}", list.string(), read.error().display()));
  auto parsed = core::serde::from_toml<LegacyInstalledList>(*read);
  if (!parsed) {
    return std::unexpected(fmt::format("migration: failed to parse {}: {}", list.string(), parsed.error().display()));
  }
  std::size_t synthesized = 0;
  std::size_t skipped = 0;
  for (const auto& record : parsed->installed) {
    const auto file = template_file_name(record.id);
    // For an id that is not a plain name, `path` is there for the warning's text; the read below
    // is guarded by `file`.
    const fs::path path = file ? template_path(catalog_dir, legacy_dir, *file) : legacy_dir / record.id;
    std::optional<std::string> template_text;
    if (file) {
      if (auto read_template = core::read_file_capped(path, kMaxMigrationFileBytes)) {
        template_text = std::move(*read_template);
      }
    }
    // A template that is missing, too large or unreadable ends up here alike, since the read's own
    // error is not kept.
    if (!template_text) {
      core::log::event(Level::Warn, fmt::format("migration: template file for '{}' not found at {}; skipping install record",
                                                record.id, path.string()));
      ++skipped;
      continue;
    }
    auto legacy = core::serde::from_toml<LegacyTemplate>(*template_text);
    if (!legacy) {
      core::log::event(Level::Warn, fmt::format("migration: could not parse template {}: {}; skipping install record",
                                                path.string(), legacy.error().display()));
      ++skipped;
      continue;
    }
    // Records are written one at a time, so entries stored earlier remain when a later record
    // fails.
    if (auto upserted = upsert_mcp_server_from_template(config_path, record, *legacy); !upserted) {
      core::log::event(Level::Warn, fmt::format("migration: could not upsert '{}': {}", record.id, upserted.error()));
      ++skipped;
      continue;
    }
    ++synthesized;
  }
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
  // Gives names such as integrations.toml.bak.1700000000. The max keeps a clock set before 1970
  // from putting a minus sign in the name.
  const fs::path backup = list.string() + std::string(kBackupInfix) + std::to_string(std::max<std::int64_t>(seconds, 0));
  std::error_code ec;
  // This rename is what marks the stage as done, and skipped records leave with the list. If it
  // fails, the next run converts the list again and finds the stored entries by name.
  fs::rename(list, backup, ec);
  if (ec) {
    core::log::event(Level::Warn, fmt::format("migration: could not rename {} \u2192 {}: {}; leaving old file in place",
                                              list.string(), backup.string(), ec.message()));
    return fmt::format("synthesized {} mcp_servers entries (skipped {})", synthesized, skipped);
  }
  return fmt::format("synthesized {} mcp_servers entries (skipped {}); backed up {} \u2192 {}", synthesized, skipped,
                     list.string(), backup.string());
}

}  // namespace

std::expected<void, std::string> copy_dir_recursive(const fs::path& from, const fs::path& to) {
  return copy_below(from, to, 0);
}

std::expected<void, std::string> upsert_mcp_server_from_template(const fs::path& config_path,
                                                                 const LegacyInstalledIntegration& record,
                                                                 const LegacyTemplate& legacy_template) {
  Value document = Value::map();
  std::error_code ec;
  // symlink_status looks at the link itself, so a config.toml that is a dangling link goes on to
  // the read instead of being taken for a missing file and an empty document.
  if (fs::exists(fs::symlink_status(config_path, ec))) {
    auto read = core::read_file_capped(config_path, kMaxMigrationFileBytes);
    if (!read) return std::unexpected(read.error().display());
    auto tree = core::toml::parse_to_value(*read);
    // Returning here keeps a configuration that does not parse from being replaced.
    if (!tree) return std::unexpected("config.toml is not valid TOML: " + tree.error().display(*read));
    document = std::move(*tree);
  }
  Value entry = entry_table(record, legacy_template);
  // Tested after the configuration was read, so a broken config.toml is reported even for a
  // disabled record. The skip counts as success and writes nothing.
  if (!record.enabled) {
    core::log::event(Level::Debug, fmt::format("migration: legacy integration '{}' was disabled; skipping", record.id));
    return {};
  }
  auto& root = document.as_map();
  auto servers = std::ranges::find_if(root, [](const auto& item) {
    return item.first.is_string() && item.first.as_string() == "mcp_servers";
  });
  if (servers == root.end()) {
    root.emplace_back(text("mcp_servers"), Value::array());
    // Appending invalidates the iterator held so far, so it is set again to the item just added.
    servers = std::prev(root.end());
  }
  if (servers->second.is_array()) {
    auto& list = servers->second.as_array();
    // An existing entry wins over the legacy record, which also makes it possible to repeat an
    // interrupted migration without duplicates.
    if (std::ranges::any_of(list, [&](const Value& table) { return names(table, record.id); })) {
      core::log::event(Level::Debug,
                       fmt::format("migration: '{}' already present in config.toml; leaving manual entry intact", record.id));
      return {};
    }
    list.push_back(std::move(entry));
  }
  // Sorting makes the written order independent of the order in which entry_table adds its keys.
  sort_keys(document);
  auto written = core::toml::write_document(document);
  if (!written) return std::unexpected(written.error().message);
  // Everything before this works on the copy in memory, so the errors returned above leave the
  // file as it was.
  if (auto stored = core::durable_atomic_write(config_path, *written); !stored) {
    return std::unexpected(stored.error().display());
  }
  return {};
}

std::expected<std::optional<std::string>, std::string> migrate_if_needed(const fs::path& home_dir,
                                                                         const fs::path& config_path) {
  const fs::path legacy_dir = home_dir / kLegacyDir;
  const fs::path catalog_dir = home_dir / types::kMcpCatalogDir;
  const fs::path list = home_dir / kLegacyList;
  std::error_code ec;
  // Both flags are taken before any work starts. An existing catalogue rules out the directory
  // stage, so templates are not merged into it.
  const bool directory_stage = fs::is_directory(legacy_dir, ec) && !fs::exists(fs::status(catalog_dir, ec));
  const bool list_stage = fs::is_regular_file(list, ec);
  if (!directory_stage && !list_stage) return std::nullopt;

  std::vector<std::string> notes;
  if (directory_stage) {
    auto moved = move_templates(legacy_dir, catalog_dir);
    // Stops before the list is touched, so its records are still there for a later run.
    if (!moved) return std::unexpected(std::move(moved.error()));
    notes.push_back(std::move(*moved));
  }
  // Runs second so that templates just moved are found in the catalogue. It also runs alone when
  // the list is all that remains.
  if (list_stage) {
    auto converted = convert_installed(list, legacy_dir, catalog_dir, config_path);
    if (!converted) return std::unexpected(std::move(converted.error()));
    notes.push_back(std::move(*converted));
  }
  std::string summary = join(notes);
  core::log::event(Level::Info, "MCP migration completed: " + summary);
  return summary;
}

}  // namespace corvexa::runtime::mcp
