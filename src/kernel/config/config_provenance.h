#pragma once

// Read-only views of config.toml beside the loader: where the effective
// configuration comes from (the file and its include files, a checksum over
// their bytes, their latest change, whether the daemon may write the file),
// and the file's top-level table exactly as written, from which skills read
// their own sections. Neither ever fails: files that cannot be read make the
// report smaller, never an error.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/serde/describe.h"
#include "core/serde/value.h"
#include "kernel/config/config_includes.h"

namespace corvexa::kernel {

// The deepest file whose includes are followed: a file at kMaxIncludeDepth
// is listed, but its includes would be refused by the resolution.
inline constexpr std::size_t kMaxSourceDepth = kMaxIncludeDepth - 1;
// The most files collect_config_sources lists: the configuration file and
// as many includes as one resolution may read.
inline constexpr std::size_t kMaxConfigSources = kMaxIncludeFiles + 1;

// The provenance of the effective configuration, as the configuration status
// route answers it. Reveals paths and a checksum, never a value from inside
// the files. A plain value.
struct ConfigProvenance {
  std::string mode;                        // "managed" or "mutable"
  std::string source;                      // the configuration path (bad UTF-8 replaced)
  bool writable = true;                    // exactly when the mode is mutable
  std::optional<std::string> checksum;     // "sha256:" and 64 lower-case hex digits
  std::vector<std::string> includes;       // relative to the file's folder, in resolution order
  std::optional<std::string> modified_at;  // RFC 3339, UTC, "+00:00"
};

constexpr auto serde_describe(serde::Tag<ConfigProvenance>) {
  using serde::field;
  using R = ConfigProvenance;
  return serde::record<R>("ConfigProvenance", field("mode", &R::mode), field("source", &R::source),
                          field("writable", &R::writable), field("checksum", &R::checksum),
                          field("includes", &R::includes), field("modified_at", &R::modified_at));
}

// Appends to `sources` the canonical path of `path` (the path as given when
// it cannot be canonicalised) when it is a regular file not in `seen`, then,
// below kMaxSourceDepth, the files its plainly relative `include` entries
// name, depth first in declaration order. Every path tried goes into `seen`,
// so each file is listed once. Unreadable or invalid files end their branch
// silently; no escape check is made (it lists what is there); at most
// kMaxConfigSources files are listed.
void collect_config_sources(const std::filesystem::path& path, std::size_t depth,
                            std::set<std::filesystem::path>& seen, std::vector<std::filesystem::path>& sources);

// Where the configuration at `path` (default_config_path() when none) comes
// from. The checksum covers the bytes of every listed file when there are
// includes (the SHA-256 of sha256sum's manifest lines "<hex>  <relative
// path>\n", in list order, unreadable files skipped), else the file's own
// bytes; null when nothing could be read. The modification time is the latest
// among the listed files (else the path's own; null when unknown).
ConfigProvenance config_provenance(const std::optional<std::filesystem::path>& path = std::nullopt);

// The top-level table of the file at `path` exactly as written: includes not
// resolved, no upgrade, unknown keys and `include` kept. An empty table when
// the file does not exist (silently), or cannot be read or parsed (warning
// "failed to read raw config.toml for skill config injection; falling back
// to empty table" or "failed to parse raw config.toml for skill config
// injection; falling back to empty table").
serde::Value load_raw_config_toml(const std::filesystem::path& path);

}  // namespace corvexa::kernel
