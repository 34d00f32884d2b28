/*
 * Builds a candidate configuration in a chain of stages, where the first one to fail ends the load
 * with a message. The text is checked, parsed to a value tree, completed from its includes and
 * migrated, and its unknown fields are reported, all before the live settings come in. Then `live`
 * is written out as a second tree, the file's tree is laid over it and the result is deserialized.
 * `live` is only read, so a failed load leaves it as it was.
 */
#include "kernel/config/reload_load.h"

#include <sys/stat.h>

#include <algorithm>
#include <optional>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/log.h"
#include "core/serde/serde.h"
#include "core/toml/to_value.h"
#include "core/utf8.h"
#include "kernel/config/config_includes.h"
#include "kernel/config/config_overlay.h"
#include "kernel/config/ignored_blocks.h"
#include "types/config/config_keys.h"
#include "types/config/config_migration.h"

namespace corvexa::kernel {

namespace {

using core::log::Level;
using serde::Value;

std::string key_of(const Value& key) { return key.is_string() ? key.as_string() : std::string(); }

// The other spelling of `key`, when it has one.
std::optional<std::string_view> other_spelling(std::string_view key) {
  // The view returned points into the pair table, not at `key`, so overlay_tree may grow the
  // vector that `key` was read from.
  for (const auto& [first, second] : kOverlayAliasPairs) {
    if (key == first) return second;
    if (key == second) return first;
  }
  return std::nullopt;
}

// Lays every top-level entry of `document` over `base`: the base's entry of
// that key (or of its other spelling) is replaced whole; entries only in the
// base stay. Linear in the two sizes.
void overlay_tree(Value& base, Value document) {
  if (!base.is_map() || !document.is_map()) {
    base = std::move(document);
    return;
  }
  // Holds the document's keys in both spellings, so a base entry under the other name goes too;
  // left in place, the merged tree would hold one setting twice.
  std::vector<std::string> replaced;
  for (const auto& [key, value] : document.as_map()) {
    replaced.push_back(key_of(key));
    if (auto other = other_spelling(replaced.back())) replaced.emplace_back(*other);
  }
  std::sort(replaced.begin(), replaced.end());
  std::erase_if(base.as_map(), [&replaced](const auto& entry) {
    return std::binary_search(replaced.begin(), replaced.end(), key_of(entry.first));
  });
  for (auto& entry : document.as_map()) base.as_map().push_back(std::move(entry));
}

}  // namespace

std::expected<types::KernelConfig, std::string> try_load_config_over(const std::filesystem::path& path,
                                                                     const types::KernelConfig& live) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::unexpected("Config file not found: " + path.string());
  auto text = read_config_file(path);
  if (!text) return std::unexpected("Failed to read config file: " + text.error().display());
  if (!core::utf8_valid(*text)) return std::unexpected("Failed to read config file: stream did not contain valid UTF-8");
  auto parsed = core::toml::parse_to_value(*text);
  if (!parsed) return std::unexpected("Config file has invalid TOML: " + parse_error_report(parsed.error(), *text));
  Value document = std::move(*parsed);

  IncludeVisits visits = include_visits_from(path);
  if (auto resolved = resolve_config_includes(document, include_base_dir(path), visits, 0); !resolved) {
    return std::unexpected("Config include resolution failed: " + resolved.error());
  }
  remove_table_key(document, kIncludeKey);

  // Migration comes before the unknown-field check and the overlay, so both see the document in
  // its migrated form.
  if (const std::optional<std::uint32_t> from = types::migration_start_version(document)) {
    if (auto migrated = types::run_migrations(document, *from); !migrated) {
      return std::unexpected(
          fmt::format("Config migration failed (from v{} to v{}): {}", *from, types::kConfigVersion, migrated.error()));
    }
  }

  const std::vector<std::string> unknown = types::detect_all_unknown_fields(document);
  if (!unknown.empty()) {
    // Strictness is read from the document just loaded, not from `live`.
    if (types::strict_config_requested(document)) {
      return std::unexpected(
          fmt::format("strict_config is enabled and config contains unknown fields: {}", fmt::join(unknown, ", ")));
    }
    for (const std::string& field : unknown) {
      core::log::event(Level::Warn, "Unknown config field (ignored on reload)", {{"field", field}});
    }
  }
  warn_ignored_blocks(document, " on reload");

  // Asked here because the overlay moves the document away, and the merged tree no longer tells a
  // key of the file from one kept from `live`.
  const bool writes_exec_policy =
      document.is_map() && serde::find(document.as_map(), "exec_policy") != nullptr;
  Value merged = serde::to_toml_value(live);
  overlay_tree(merged, std::move(document));
  auto config = types::kernel_config_from_tree(std::move(merged));
  if (!config) return std::unexpected("Failed to deserialize config: " + config.error().display());
  // A file without the section keeps the live one, so a flag already set stays set.
  config->exec_policy_written = live.exec_policy_written.value || writes_exec_policy;
  return std::move(*config);
}

}  // namespace corvexa::kernel
