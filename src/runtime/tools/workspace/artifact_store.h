#pragma once

// The content-addressed store that oversized tool results spill into: each
// artifact is a file named by the SHA-256 of its content, read back in pieces
// by the read_artifact tool. Writes go through a temporary sibling and a
// rename, so concurrent writers of the same content are harmless.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// What one eviction pass of the store did: candidate files looked at, files
// removed, the bytes they held, and one text per failed file operation.
struct GcReport {
  std::uint64_t scanned = 0;
  std::uint64_t evicted = 0;
  std::uint64_t bytes_freed = 0;
  std::vector<std::string> errors;
};

// One pass over `dir` (not recursive) at the wall-clock time `now`: every
// file named "<something>.bin" or "<something>.tmp" (at least 4 bytes, UTF-8)
// counts as scanned and is removed when it was last changed strictly more
// than `max_age` before `now` (a change time in the future never is). A
// missing folder is an empty report. Blocking; any thread.
GcReport run_gc_pass(const std::filesystem::path& dir, std::chrono::seconds max_age,
                     std::chrono::system_clock::time_point now);

// Starts a pass of `dir` for `max_age` through `spawn` (which runs the body
// it is given in the background) the first time it is called in this process,
// and logs the outcome there; later calls start nothing. Answers whether this
// call started the pass. Non-blocking; any thread.
bool run_startup_gc_once(const std::filesystem::path& dir, std::chrono::seconds max_age,
                         const std::function<void(std::function<void()>)>& spawn);

}  // namespace corvexa::runtime::tools::workspace
