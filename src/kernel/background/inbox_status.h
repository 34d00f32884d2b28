#pragma once

// The file inbox as the API reports it: its settings from the live
// configuration and the text files waiting in it and already processed.
// Plain functions; callable from any thread.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/serde/describe.h"

namespace corvexa::types {
struct KernelConfig;
}

namespace corvexa::kernel {

struct InboxStatus {
  bool enabled = false;
  std::string directory;
  std::uint64_t poll_interval_secs = 5;
  std::optional<std::string> default_radur;
  std::uint64_t pending_count = 0;
  std::uint64_t processed_count = 0;
};

constexpr auto serde_describe(serde::Tag<InboxStatus>) {
  using serde::field;
  using R = InboxStatus;
  return serde::record<R>("InboxStatus", field("enabled", &R::enabled), field("directory", &R::directory),
                          field("poll_interval_secs", &R::poll_interval_secs),
                          field("default_radur", &R::default_radur), field("pending_count", &R::pending_count),
                          field("processed_count", &R::processed_count));
}

// The `[inbox]` settings; a key of the wrong type counts as absent.
struct InboxSettings {
  bool enabled = false;
  std::optional<std::string> directory;
  std::uint64_t poll_interval_secs = 5;
  std::optional<std::string> default_radur;
};
InboxSettings inbox_settings(const types::KernelConfig& config);

// The folder under the inbox that handled files move to.
inline constexpr std::string_view kInboxProcessedFolder = "processed";

// The inbox folder: `home`/"inbox" when none is configured; "~" and a leading
// "~/" name the user's home (unchanged when there is none); anything else is
// the configured path as written.
std::filesystem::path resolve_inbox_dir(const std::optional<std::string>& configured,
                                        const std::filesystem::path& home);

// True for a name without extension or whose extension (lower-cased) is one
// of the text kinds the inbox takes.
bool is_text_file(const std::filesystem::path& path);

// The regular files (links followed) directly in `dir` that are text files
// and not hidden; 0 when the folder cannot be listed.
std::uint64_t count_text_files(const std::filesystem::path& dir);

// The status under `config`, counting the folders now. Never fails.
InboxStatus inbox_status(const types::KernelConfig& config, const std::filesystem::path& home);

}  // namespace corvexa::kernel
