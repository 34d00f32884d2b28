/*
 * Carries a manifest between its TOML text and the declared record, with both writers going
 * through one checked value tree so that a failure returns before any output is handed over.
 */
#include "types/manifest/forms/radur_manifest_toml.h"

#include <utility>

namespace corvexa::types {
namespace {

// The manifest's value tree as TOML holds it: no nulls for unset optionals.
std::expected<serde::Value, ManifestWriteError> toml_tree(const RadurManifest& manifest) {
  // Runs ahead of the conversion, so a manifest that check_manifest_writable refuses never becomes
  // a tree.
  if (auto ok = check_manifest_writable(manifest); !ok) return std::unexpected(std::move(ok.error()));
  return serde::to_toml_value(manifest);
}

}  // namespace

std::expected<RadurManifest, serde::TomlReadError> manifest_from_toml_text(std::string_view text) {
  return serde::from_toml<RadurManifest>(text);
}

std::expected<std::string, ManifestWriteError> manifest_to_toml_text(const RadurManifest& manifest) {
  auto tree = toml_tree(manifest);
  if (!tree) return std::unexpected(std::move(tree.error()));
  auto text = core::toml::write_document(*tree);
  // Writing can still fail on a tree that passed the check; only the message is carried over.
  if (!text) return std::unexpected(ManifestWriteError{std::move(text.error().message)});
  return std::move(*text);
}

std::expected<void, ManifestWriteError> manifest_to_toml_table(const RadurManifest& manifest, serde::Map& table) {
  auto tree = toml_tree(manifest);
  if (!tree) return std::unexpected(std::move(tree.error()));
  serde::Map& entries = tree->as_map();
  // Entries are appended without comparing keys with those already in `table`.
  table.insert(table.end(), std::make_move_iterator(entries.begin()), std::make_move_iterator(entries.end()));
  return {};
}

}  // namespace corvexa::types
