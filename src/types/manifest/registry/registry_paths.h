#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

// Where a registry checkout keeps its agent templates. The folder is being
// renamed: "radur-types" is the canonical name, "agents" the legacy one, and
// checkouts of either age must keep working. Every function here may be called
// from any thread.
namespace corvexa::types {

inline constexpr std::string_view kRadurTypesDirName = "radur-types";
inline constexpr std::string_view kLegacyRadurTypesDirName = "agents";

// The checkout's agent-types folder: `registry_checkout`/radur-types when that
// is a folder (a link to one counts), else `registry_checkout`/agents when that
// is, else none. Never fails; looks at the disk on every call.
//
// Serving the legacy folder logs a warning, and finding neither folder logs an
// error, each once per episode and checkout: the report is not repeated while
// the condition lasts, and is forgotten when it ends (the legacy warning only
// once the canonical folder is found; the missing error once either is), so a
// return of the condition is reported again. Checkouts are told apart by their
// path as given, component by component: repeated or trailing separators and
// inner "." make no difference, but a relative and an absolute path to one
// folder are two checkouts.
std::optional<std::filesystem::path> resolve_radur_types_dir(const std::filesystem::path& registry_checkout);

// Forgets that a checkout was reported as having neither folder, so that the
// next time it has neither the error is logged again. Logs nothing.
void clear_missing_report(const std::filesystem::path& registry_checkout);

}  // namespace corvexa::types
