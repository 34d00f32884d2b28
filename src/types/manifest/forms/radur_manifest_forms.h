#pragma once

// The manifest as a TOML value (a table inside a larger document, or an array
// read by position), in raw TOML request bodies, and as a JSON value.
//
// Every form comes from the manifest's one declaration; what is here adds
// only what each form does differently: the kinds of value a TOML tree may
// hand over, the report of body keys the manifest does not keep, and the
// UTF-8 check of paths before a JSON form is built. All functions are pure and
// may run on any thread.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/serde/error.h"
#include "core/serde/value.h"
#include "types/manifest/radur_manifest.h"

namespace corvexa::types {

// Reads a manifest from a TOML value another reader has parsed. A table is
// read by key (keys visited in ascending byte order, so the first bad key in
// that order is the one named; unknown keys skipped, absent keys defaulted);
// an array by position (more items than fields: "invalid length {n},
// expected fewer elements in array"); any other value is refused with
// "invalid type: {what}, expected struct RadurManifest". Errors carry the key
// path but no line or column.
std::expected<RadurManifest, serde::Error> manifest_from_toml_value(const serde::Value& value);

// The manifest as a TOML table, with the value forms and omissions of the
// text writer. Fails on a path that is not UTF-8.
std::expected<serde::Value, ManifestWriteError> manifest_to_toml_value(const RadurManifest& manifest);

// The manifest's JSON form: 53 to 61 keys in declaration order, unset
// optional values as null except the eight the manifest leaves out. Fails,
// giving no object, on a path that is not UTF-8 ("path contains invalid UTF-8
// characters").
std::expected<Json, ManifestWriteError> manifest_to_json_value(const RadurManifest& manifest);

// The error code of a refused TOML body.
inline constexpr std::string_view kTemplateInvalidTomlCode = "template_invalid_toml";

// A refused TOML request body: status 400 with the caller's message, the code
// kTemplateInvalidTomlCode and the details {"toml_error": <reader's text>}.
// The API turns it into its uniform error answer.
struct ManifestBodyRefusal {
  std::uint16_t status = 400;
  std::string message;
  std::string code{kTemplateInvalidTomlCode};
  std::string toml_error;

  // {"toml_error": toml_error}
  Json details() const;
};

// A body read as a manifest, with the top-level keys of the body the manifest
// does not keep (ascending byte order; keys whose value is an empty array or
// an empty table are not reported).
struct ManifestTomlBody {
  RadurManifest manifest;
  std::vector<std::string> unknown_keys;
};

// Reads a raw TOML request body as a manifest. A body that is not TOML, or
// does not fit the manifest, is refused with `refusal_message` and the
// reader's text ("TOML parse error at line ..." for a syntax error). When the
// manifest cannot be written back as a TOML value, `unknown_keys` is empty.
// The caller bounds the body's size before calling.
std::expected<ManifestTomlBody, ManifestBodyRefusal> parse_manifest_toml_body(std::string_view body,
                                                                             std::string_view refusal_message);

}  // namespace corvexa::types
