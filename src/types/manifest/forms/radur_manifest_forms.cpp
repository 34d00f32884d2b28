/*
 * Converts manifests between the record and its TOML and JSON trees, and parses a TOML request
 * body. Reading goes through read_tree with the source kind; writing first asks
 * check_manifest_writable and passes on its error. The body parser uses both directions: it writes
 * the manifest it has just read and compares the keys to find those that were not taken up.
 */
#include "types/manifest/forms/radur_manifest_forms.h"

#include <algorithm>
#include <set>
#include <utility>

#include "core/serde/serde.h"
#include "core/serde/toml_codec.h"
#include "core/toml/to_value.h"

namespace corvexa::types {
namespace {

bool is_empty_container(const serde::Value& v) {
  return (v.is_array() && v.as_array().empty()) || (v.is_map() && v.as_map().empty());
}

// The tree is const and stays intact, which lets parse_manifest_toml_body go through its keys
// afterwards.
std::expected<RadurManifest, serde::Error> read_tree(const serde::Value& tree, serde::Source source) {
  serde::ReadContext ctx(source);
  RadurManifest manifest;
  if (!serde::Codec<RadurManifest>::read(tree, manifest, ctx)) return std::unexpected(ctx.take_error());
  return manifest;
}

}  // namespace

std::expected<RadurManifest, serde::Error> manifest_from_toml_value(const serde::Value& value) {
  if (!value.is_map()) return read_tree(value, serde::Source::TomlValue);
  // A table keeps no order of its own: visit the keys in byte order, so that
  // of several bad values the same one is always reported.
  serde::Value sorted = value;
  std::stable_sort(sorted.as_map().begin(), sorted.as_map().end(), [](const auto& a, const auto& b) {
    return a.first.is_string() && b.first.is_string() && a.first.as_string() < b.first.as_string();
  });
  return read_tree(sorted, serde::Source::TomlValue);
}

std::expected<serde::Value, ManifestWriteError> manifest_to_toml_value(const RadurManifest& manifest) {
  if (auto ok = check_manifest_writable(manifest); !ok) return std::unexpected(std::move(ok.error()));
  return serde::to_toml_value(manifest);
}

std::expected<Json, ManifestWriteError> manifest_to_json_value(const RadurManifest& manifest) {
  if (auto ok = check_manifest_writable(manifest); !ok) return std::unexpected(std::move(ok.error()));
  return serde::to_json_value(manifest);
}

Json ManifestBodyRefusal::details() const { return Json{{"toml_error", toml_error}}; }

std::expected<ManifestTomlBody, ManifestBodyRefusal> parse_manifest_toml_body(std::string_view body,
                                                                             std::string_view refusal_message) {
  const auto refuse = [&](std::string reader_text) {
    return std::unexpected(ManifestBodyRefusal{.message = std::string(refusal_message), .toml_error = std::move(reader_text)});
  };
  auto raw = core::toml::parse_to_value(body);
  // Syntax errors and read errors both end in the same refusal message; only the toml_error text
  // tells them apart.
  if (!raw) return refuse(serde::detail::toml_parse_error(body, std::move(raw.error())).report);
  auto manifest = read_tree(*raw, serde::Source::Toml);
  if (!manifest) return refuse(serde::detail::toml_read_error(body, std::move(manifest.error())).report);

  ManifestTomlBody out{std::move(*manifest), {}};
  auto written = manifest_to_toml_value(out.manifest);
  // A manifest that reads but cannot be written is still accepted, with no unknown keys listed.
  if (!written) return out;
  // Holds views into the keys of written, which must outlive it.
  std::set<std::string_view> kept;
  for (const auto& [key, value] : written->as_map()) kept.insert(key.as_string());
  for (const auto& [key, value] : raw->as_map()) {
    // Only top-level keys are compared, so a stray key inside a nested table is not listed. Empty
    // lists and tables are passed over whether or not their key is known.
    if (!key.is_string() || kept.contains(key.as_string()) || is_empty_container(value)) continue;
    out.unknown_keys.push_back(key.as_string());
  }
  std::sort(out.unknown_keys.begin(), out.unknown_keys.end());
  return out;
}

}  // namespace corvexa::types
