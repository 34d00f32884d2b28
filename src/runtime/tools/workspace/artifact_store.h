#pragma once

// The content-addressed store that oversized tool results spill into: each
// artifact is a file named by the SHA-256 of its content, read back in pieces
// by the read_artifact tool. Writes go through a temporary sibling and a
// rename, so concurrent writers of the same content are harmless.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace corvexa::runtime::tools::workspace {

// Bytes of a spilled result shown inline in its stub.
inline constexpr std::size_t kSpillPreviewBytes = 1024;

// "<CORVEXA_HOME>/data/artifacts", else "<home or temp>/.corvexa/data/artifacts".
std::filesystem::path default_artifact_storage_dir();

// Stores `content` under `dir` and answers its handle "sha256:<64 hex>".
// Refuses content above `max_bytes` with a text naming both sizes; an
// existing artifact of the same content is kept.
std::expected<std::string, std::string> write_artifact(std::string_view content, const std::filesystem::path& dir,
                                                       std::uint64_t max_bytes);

// When `content` is longer than `threshold`, stores it and answers the stub
// that replaces it for the model; nothing when it is not longer or the write
// failed (logged).
std::optional<std::string> maybe_spill(std::string_view tool_use_id, std::string_view content,
                                       std::uint64_t threshold, std::uint64_t max_bytes,
                                       const std::filesystem::path& dir);

}  // namespace corvexa::runtime::tools::workspace
