#pragma once

// Where the dashboard's files come from: the tree compiled into the program
// first, then the operator's copy in "<home>/dashboard" for files the
// compiled tree lacks. Stateless: every call reads the environment switch
// and the disk afresh, so a file placed on disk is served from the next
// request on. Safe to call from any thread.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "api/dashboard/embedded_tree.h"

namespace corvexa::api::dashboard {

// The environment variable that restricts serving to the compiled tree (also
// read under the RADUR_OSTREL_ prefix).
inline constexpr std::string_view kEmbeddedOnlyEnv = "CORVEXA_DASHBOARD_EMBEDDED_ONLY";
// The on-disk copy's folder under the home directory.
inline constexpr std::string_view kDiskFolder = "dashboard";
// The name an on-disk shell must mention to count as this program's own.
inline constexpr std::string_view kDisplayName = "Radur Ostrel";
// The largest on-disk file served; a larger one counts as absent.
inline constexpr std::size_t kMaxDiskFileBytes = 64u << 20;

// True when the switch, trimmed and lower-cased, is "1", "on", "yes" or
// "true"; read on every call.
bool embedded_only_mode();

// "<home>/dashboard/.sync-error": its existence says the last attempt to
// supply the dashboard failed.
std::filesystem::path dashboard_sync_error_path(const std::filesystem::path& home);

// The bytes of `relative` (validated by the caller: no "." or ".." segment,
// no leading separator): from `tree` when it has the file; else, unless
// embedded-only mode is on, from "<home>/dashboard" when that folder's
// index.html is unreadable or mentions the display name. Nothing when no
// source has it; an unreadable file, a symbolic link below the folder or a
// file over kMaxDiskFileBytes counts as absent, never as an error.
std::optional<std::string> resolve_dashboard_file(const EmbeddedTree& tree, const std::filesystem::path& home,
                                                  std::string_view relative);

// True when `path` (the percent-decoded rest after "/dashboard/") may be
// looked up: no NUL byte, no leading "/" or "\", no segment (split on both
// separators) that is "." or "..", and at least one non-empty segment.
bool is_valid_asset_path(std::string_view path);

// The Content-Type of a served file by the suffix of its path (case-
// sensitive); "application/octet-stream" for anything unlisted.
std::string_view content_type_for(std::string_view path);

// The start-up task of the embedded server: logs which files are served.
// Downloads and writes nothing.
void sync_dashboard(const std::filesystem::path& home);

}  // namespace corvexa::api::dashboard
