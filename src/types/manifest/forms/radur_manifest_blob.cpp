#include "types/manifest/forms/radur_manifest_blob.h"

#include <utility>

#include <fmt/format.h>

#include "core/serde/serde.h"

namespace corvexa::types {

std::expected<std::vector<std::uint8_t>, ManifestWriteError> encode_manifest_blob(const RadurManifest& manifest) {
  if (auto ok = check_manifest_writable(manifest); !ok) return std::unexpected(std::move(ok.error()));
  return serde::to_msgpack(manifest, serde::Shape::Named);
}

std::expected<RadurManifest, serde::Error> decode_manifest_blob(std::span<const std::uint8_t> blob) {
  auto tree = serde::parse_msgpack(blob, serde::MsgpackReadOptions{.ignore_trailing = true});
  if (!tree) return std::unexpected(std::move(tree.error()));
  // The tree is ours: its strings may move into the manifest.
  // An array is read by position: 61 elements first, then a leftover is refused.
  const bool surplus = tree->is_array() && tree->as_array().size() > kRadurManifestFieldCount;
  if (surplus) tree->as_array().resize(kRadurManifestFieldCount);
  serde::ReadContext ctx(serde::Source::MessagePack, /*may_consume=*/true);
  RadurManifest manifest;
  if (!serde::Codec<RadurManifest>::read(*tree, manifest, ctx)) return std::unexpected(ctx.take_error());
  if (surplus) {
    serde::Error error;
    error.message = fmt::format("array had incorrect length, expected {}", kRadurManifestFieldCount);
    return std::unexpected(std::move(error));
  }
  return manifest;
}

}  // namespace corvexa::types
