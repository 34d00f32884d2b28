#pragma once

// File and text helpers shared by the API's route handlers and stores.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/fs.h"

namespace corvexa::api {

// How far a replacement of a file got.
enum class AtomicWriteOutcome {
  NotReplaced,       // the target still holds its previous content (or is still absent)
  ReplacedUnsynced,  // the new content is in place; its directory entry may not be on disk yet
  Durable,           // the new content is in place and flushed, and so is the folder
};

struct AtomicWriteResult {
  AtomicWriteOutcome outcome = AtomicWriteOutcome::NotReplaced;
  std::optional<core::FsError> error;  // set unless Durable
};

// Replaces `path` with `bytes` so that readers see the old or the new
// content, and tells how durable the replacement is (core::atomic_write
// underneath). Blocking.
AtomicWriteResult atomic_write_detailed(const std::filesystem::path& path, std::string_view bytes,
                                        core::FileMode mode = core::FileMode::Normal);

// Decodes "%XX" escapes of a URL path piece. A malformed escape stays as it
// is; "+" stays "+"; a result that is not valid UTF-8 gives the input back
// unchanged.
std::string percent_decode(std::string_view text);

}  // namespace corvexa::api
