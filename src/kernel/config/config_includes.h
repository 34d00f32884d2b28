#pragma once

// Splitting config.toml over several files: the top-level `include` array
// names files, relative to the file that declares it, whose tables are merged
// beneath the declaring file's own keys. Include files are outside input, so
// their nesting, their number and their size are bounded, loops are refused
// and every file must lie inside the declaring file's folder. Works on parsed
// documents only; nothing here knows the configuration record.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/fs.h"
#include "core/serde/value.h"
#include "core/toml/error.h"

namespace corvexa::kernel {

// The key of the include list in a configuration document.
inline constexpr std::string_view kIncludeKey = "include";
// The deepest include level: the configuration file is depth 0, its includes
// depth 1, and a file at a greater depth is refused.
inline constexpr std::uint32_t kMaxIncludeDepth = 10;
// The most include files one resolution reads (a file included from two
// places counts twice), so a lattice of includes cannot multiply the work.
inline constexpr std::size_t kMaxIncludeFiles = 64;
// The largest configuration or include file read, in bytes.
inline constexpr std::size_t kMaxConfigFileBytes = 4 * 1024 * 1024;
// The most bytes of include files one resolution reads, all files together.
inline constexpr std::size_t kMaxIncludeBytes = 16 * 1024 * 1024;

// The state of one include resolution, shared by its recursive steps.
struct IncludeVisits {
  // Canonical paths of the files being resolved: the configuration file and
  // the includes above the current one (not every file ever read), so a
  // diamond is accepted and only a real cycle is refused.
  std::set<std::filesystem::path> chain;
  std::size_t files_read = 0;  // include files read so far
  std::size_t bytes_read = 0;  // their bytes together
};

// The string elements of the document's `include` array, in order; empty
// when the document is not a table or `include` is absent or not an array.
std::vector<std::string> include_entries(const serde::Value& document);

// The bytes of the configuration or include file at `path`: a regular file
// (a folder, FIFO or device is refused, and never waited on) of at most
// kMaxConfigFileBytes bytes, symbolic links followed.
std::expected<std::string, core::FsError> read_config_file(const std::filesystem::path& path);

// The parser's report of a syntax error in a configuration text without the
// quoted source line: "TOML parse error at line L, column C" and the message.
// The line may hold a secret (an unterminated `api_key` string), and these
// reports reach the log and the boot's refusal.
std::string parse_error_report(const core::toml::Error& error, std::string_view text);

// The visits of a resolution that starts at the configuration file `config`:
// the chain holds the file's canonical path (the path as given when it cannot
// be canonicalised).
IncludeVisits include_visits_from(const std::filesystem::path& config);

// The folder a configuration file's includes are relative to: its parent, or
// "." when it has none (a root, an empty path or a bare file name, which is
// read from the working directory and so has its includes there too).
std::filesystem::path include_base_dir(const std::filesystem::path& config);

// True when `path` is absolute or any component of it is "..": such an
// include entry is refused before any file is touched. "./x.toml", "a/b.toml"
// and "a/./b.toml" are plainly relative; "/etc/x.toml", "../x.toml" and
// "a/../b.toml" are not.
bool include_is_not_plainly_relative(std::string_view path);

// Replaces `document` with the merge of its include files and itself: the
// string elements of its `include` array, in order, each read relative to
// `base_dir` and resolved recursively at `depth` + 1 (relative to its own
// folder); a later include wins over an earlier one, the document's own keys
// over every include, and the result holds no `include` key. A document that
// is not a table, or has no `include` array or no string in it, is left as it
// is (`include` included: the caller removes it).
//
// Fails with a text naming the offending entry as written, and leaves the
// document exactly as it was, when: `depth` exceeds kMaxIncludeDepth; an
// entry is not plainly relative, cannot be resolved (a missing file),
// leaves `base_dir` once symbolic links are followed, or closes a cycle with
// a file of `visits.chain`; a file cannot be read (not a regular file, larger
// than kMaxConfigFileBytes) or is not valid TOML; or the resolution would
// read more than kMaxIncludeFiles files or kMaxIncludeBytes bytes. Logs
// "Loading config include" at info level for each file read.
std::expected<void, std::string> resolve_config_includes(serde::Value& document,
                                                         const std::filesystem::path& base_dir,
                                                         IncludeVisits& visits, std::uint32_t depth);

// Merges `overlay` into `base`: two tables merge key by key, recursively;
// anything else (a table against a scalar, two arrays, two scalars) makes the
// base the overlay's value, so arrays are replaced, never concatenated. Work
// is linear in the size of both values.
void deep_merge_toml(serde::Value& base, serde::Value overlay);

// Removes every `key` entry of a table; anything else is left alone.
void remove_table_key(serde::Value& table, std::string_view key);

}  // namespace corvexa::kernel
