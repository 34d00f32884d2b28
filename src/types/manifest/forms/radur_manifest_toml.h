#pragma once

// The manifest as TOML text: the `radur.toml` of an agent or agent type, the
// raw TOML bodies of the agent routes, and a manifest embedded as one table
// of a larger document (a hand's agent roles).
//
// Reading accepts the lenient shapes of the manifest's declaration (a text
// where a list belongs reads as an empty list, an `exec_policy` shorthand
// such as "deny", ...). Writing gives the canonical layout: root keys first
// without a header, then each table in declaration order, maps in ascending
// key order, unset optional keys left out. Comments, unknown keys and the key
// order of a file read do not survive a rewrite. All functions are pure and
// may run on any thread.

#include <expected>
#include <string>
#include <string_view>

#include "core/serde/toml_codec.h"
#include "types/manifest/radur_manifest.h"

namespace corvexa::types {

// Reads a whole TOML document as a manifest. Keys the manifest does not have
// are skipped; absent keys take the default manifest's values. On failure the
// error's display() is the report with line, column, source line and carets
// (or, without a position, the message and "in `key.path`").
std::expected<RadurManifest, serde::TomlReadError> manifest_from_toml_text(std::string_view text);

// The complete `radur.toml` text of `manifest`, or an error and no text: a
// path that is not UTF-8 ("path contains invalid UTF-8 characters"), or a
// null inside `metadata` or another free JSON value ("unsupported unit type").
std::expected<std::string, ManifestWriteError> manifest_to_toml_text(const RadurManifest& manifest);

// Appends the manifest's keys, with the same order, shapes and omissions, to
// `table`, a table an enclosing document has opened (its own keys come
// first). Write the document with core::toml::write_document, the table's
// path in WriteOptions::table_path. On failure `table` is left unchanged.
std::expected<void, ManifestWriteError> manifest_to_toml_table(const RadurManifest& manifest, serde::Map& table);

}  // namespace corvexa::types
