#pragma once

// The agent's live context file, "context.md": found in the workspace's
// ".identity" folder or directly in the workspace, read through a capped
// reader that refuses symbolic links and anything but a regular file, and
// remembered per path in one process-wide cache, so that a failed re-read
// still yields the last good text and an agent with `cache_context` reads
// the file once.
//
// Threading: every function may be called from any thread. The cache is one
// map behind one mutex, held for a single lookup or insert, never across a
// file read. C++ mutexes are not poisoned: a holder that threw leaves the
// map as it was, which is what a recovery would keep.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace corvexa::runtime::context {

inline constexpr std::string_view kContextFileName = "context.md";
inline constexpr std::string_view kIdentityDirName = ".identity";
// The most of a context file kept, and the most read to find it.
inline constexpr std::size_t kContextFileCapBytes = 32'768;
inline constexpr std::size_t kContextFileReadBytes = kContextFileCapBytes + 4;

// Why a context file could not be read; display() is the text logged.
struct ContextReadError {
  std::string message;
  const std::string& display() const { return message; }
};

// The text of the file at `path`, cut to kContextFileCapBytes on a
// character boundary; nothing when it does not exist (at any step) or holds
// only white space. The workspace folder (the parent, or the parent's parent
// for a file inside ".identity") is opened without following a link at its
// last component, ".identity" and the file likewise, and the file must be a
// regular one (a FIFO is refused without blocking). At most
// kContextFileReadBytes are read; the longest valid UTF-8 prefix is kept.
std::expected<std::optional<std::string>, ContextReadError> read_capped(const std::filesystem::path& path);

// The process-wide cache: path (compared by components) to the last text
// read from it. lock_cache holds it for one operation.
using ContextCache = std::map<std::filesystem::path, std::string>;
struct LockedContextCache {
  std::unique_lock<std::mutex> lock;
  ContextCache& entries;
};
LockedContextCache lock_cache();
std::optional<std::string> get_cached(const std::filesystem::path& path);
void store_cached(const std::filesystem::path& path, std::string text);

// The context.md to read for `workspace`: inside a real ".identity" folder
// when it is a regular file there; the workspace's own otherwise, except that
// a file once cached from the ".identity" location keeps being served from
// the cache when that location turns into something else (a link, say).
std::filesystem::path resolve_context_path(const std::filesystem::path& workspace);

// The context text for this turn, or nothing. With `prefer_cache` a cached
// text is used without touching the file. A read error serves the cached
// text (with a warning) or nothing. Never fails.
std::optional<std::string> load_context_md(const std::filesystem::path& workspace, bool prefer_cache);

}  // namespace corvexa::runtime::context
