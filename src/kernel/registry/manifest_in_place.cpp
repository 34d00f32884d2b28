/*
 * Changes one top-level value in a manifest's text and leaves the other bytes alone. The text is
 * parsed only to check it and to find the value's byte range; the edit itself is a string
 * replacement, never a rendering of the parsed document. with_enabled_flag and with_mcp_servers
 * supply the key, the new text and the expected type. persist_radur_enabled adds the file work: it
 * picks the file, then reads, edits and writes it under the manifest lock.
 */
#include "kernel/registry/manifest_in_place.h"

#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "core/fs.h"
#include "core/log.h"
#include "core/toml/format.h"
#include "core/toml/parser.h"
#include "kernel/registry/manifest_file.h"
#include "kernel/registry/workspaces.h"
#include "types/manifest/forms/radur_manifest_toml.h"

namespace corvexa::kernel {

namespace fs = std::filesystem;
using Level = core::log::Level;

namespace {

constexpr std::string_view kManifestFileName = "radur.toml";

std::string_view flag_word(bool enabled) { return enabled ? "true" : "false"; }

// The manifest file the flag goes into, or none when the agent has none.
std::optional<fs::path> enabled_flag_target(const types::RadurEntry& entry, const types::KernelConfig& config) {
  std::error_code code;
  // A hand's shared definition file is the hand subsystem's, never edited
  // for one of its agents.
  const fs::path own = manifest_file_path(entry, config);
  // is_regular_file answers false on an error as well, so a path that is missing or cannot be
  // examined falls through to the hands folder, as a hand's shared file does.
  if (own.filename() != kHandManifestFileName && fs::is_regular_file(own, code)) return own;
  const fs::path hand = config.effective_hands_workspaces_dir() /
                        safe_path_component(entry.name, entry.id.to_string()) / kManifestFileName;
  if (fs::is_regular_file(hand, code)) return hand;
  return std::nullopt;
}

// The version-history form of `text`: the canonical manifest text when it
// reads as a manifest, else `text` itself.
std::string snapshot_of(const std::string& text) {
  // Used for the history only; the file on disk keeps the user's layout.
  auto manifest = types::manifest_from_toml_text(text);
  if (!manifest) return text;
  auto canonical = types::manifest_to_toml_text(*manifest);
  return canonical ? std::move(*canonical) : text;
}

}  // namespace

std::expected<std::string, std::string> with_top_level_value(std::string_view text, std::string_view key,
                                                             std::string_view value_text, core::toml::Type type) {
  auto document = core::toml::parse(text);
  if (!document) return std::unexpected(document.error().display(text));
  const auto* entry = document->root.table().find(key);
  // With `enabled` and false, the text `name = "x"` becomes `enabled = false` on a first line of
  // its own, followed by the old text. Empty text works the same way.
  if (entry == nullptr) return fmt::format("{} = {}\n{}", key, value_text, text);
  // An array of tables is refused even when an array is expected: it is spread over [[key]]
  // blocks, so there is no single value after an equals sign to replace.
  if (entry->value.type != type || entry->value.is_array_of_tables()) {
    return std::unexpected(fmt::format("`{}` holds a value of another type", key));
  }
  // The span is a half-open byte range in text, and out is an exact copy, so the offsets fit both.
  // In `enabled = true # x` the value spans 10 to 14: four bytes give way to the new word and the
  // remark stays.
  const auto span = entry->value.span;
  std::string out(text);
  out.replace(span.begin, span.end - span.begin, value_text);
  return out;
}

std::expected<std::string, std::string> with_enabled_flag(std::string_view text, bool enabled) {
  return with_top_level_value(text, "enabled", flag_word(enabled), core::toml::Type::Boolean);
}

std::expected<std::string, std::string> with_mcp_servers(std::string_view text,
                                                         const std::vector<std::string>& servers) {
  // An empty list gives `[]`, which still writes the key instead of removing it. The old array is
  // replaced as one value, so remarks inside its brackets go with it.
  std::string list = "[";
  for (std::size_t i = 0; i < servers.size(); ++i) {
    if (i != 0) list += ", ";
    list += core::toml::format_string(servers[i]);
  }
  list += "]";
  return with_top_level_value(text, "mcp_servers", list, core::toml::Type::Array);
}

std::optional<EnabledFlagWrite> persist_radur_enabled(const types::RadurEntry& entry,
                                                      const types::KernelConfig& config, bool enabled) {
  // Chosen before the lock is taken. Should the file vanish in between, the read below fails and
  // the answer is none.
  const auto path = enabled_flag_target(entry, config);
  if (!path) return std::nullopt;
  // No other manifest write may land between this read and this write.
  std::lock_guard guard(manifest_write_lock());
  auto text = core::read_file(*path);
  if (!text) {
    core::log::event(Level::Warn, "Failed to read agent TOML for " + entry.name + ": " + text.error().display());
    return std::nullopt;
  }
  auto edited = with_enabled_flag(*text, enabled);
  if (!edited) {
    core::log::event(Level::Warn, fmt::format("Refusing to rewrite agent TOML for {} while persisting enabled={}: {}",
                                              entry.name, flag_word(enabled), edited.error()));
    return std::nullopt;
  }
  // Built before the write and returned even if that fails, so the caller still has the intended
  // text and tells the two outcomes apart by `written`.
  EnabledFlagWrite out{snapshot_of(*edited), true};
  if (auto written = core::atomic_write(*path, *edited); !written) {
    core::log::event(Level::Warn, fmt::format("Failed to persist enabled={} for {}: {}", flag_word(enabled),
                                              entry.name, written.error().display()));
    out.written = false;
  }
  return out;
}

}  // namespace corvexa::kernel
