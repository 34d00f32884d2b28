#pragma once

// The stored form of a manifest: the MessagePack blob in the `manifest`
// column of the agents table.
//
// The blob is one map keyed by the field names in declaration order (map 16:
// 0xDE and a count of 53 to 61 entries), every nested record a map keyed by
// its field names, hash maps in ascending key order, unset optional values
// written as nil except for the eight fields the manifest leaves out. Equal
// manifests give identical bytes, so a loader can tell a blob in an older
// shape by encoding what it decoded and comparing. Both functions are pure
// and may run on any thread.

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "core/serde/error.h"
#include "types/manifest/radur_manifest.h"

namespace corvexa::types {

// The blob of `manifest`; fails only on a path that is not UTF-8 ("path
// contains invalid UTF-8 characters"), giving no bytes.
std::expected<std::vector<std::uint8_t>, ManifestWriteError> encode_manifest_blob(const RadurManifest& manifest);

// Reads the value at the start of `blob`; bytes after it are not looked at.
// A map is read by key: a field name (string or binary bytes) or a field
// position (an unsigned integer up to 60); unknown keys are skipped, a field
// given twice fails ("duplicate field `name`"), absent fields take the
// default manifest's values. An array or binary data is read by position; an
// array of more than 61 elements fails, once they are read, with "array had
// incorrect length, expected 61".
// Nesting stops at 1,024 levels ("depth limit exceeded").
std::expected<RadurManifest, serde::Error> decode_manifest_blob(std::span<const std::uint8_t> blob);

}  // namespace corvexa::types
