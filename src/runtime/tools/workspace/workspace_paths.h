#pragma once

// The one way a path the model wrote becomes a real path: "@alias" expansion
// into the agent's named workspaces, the pre-check of absolute paths, and the
// resolution that confines a path to the workspace root or one of the extra
// roots a tool allows (no ".." component, no dangling symbolic-link leaf,
// nothing whose canonical form lies outside). Resolution only names a path;
// the open_confined helpers then open it by descriptor beneath the root it
// lies in, so a link planted between the check and the open is refused
// rather than followed. Stateless; any thread may call these.

#include <sys/types.h>

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/fs.h"
#include "core/json.h"
#include "types/manifest/registry/workspace_decl.h"

namespace corvexa::runtime::tools::workspace {

// Bytes of a path argument at most; a longer one is refused before any
// file-system call.
inline constexpr std::size_t kMaxToolPathBytes = 4096;

inline constexpr std::string_view kWorkspaceNotConfigured =
    "Workspace sandbox not configured: file operations are disabled. Set a workspace_root in the agent manifest or "
    "kernel config to enable file tools.";

// One named workspace of an agent, as the kernel reports it: the alias (the
// key under the manifest's [workspaces]), its absolute root and its mode.
struct NamedWorkspace {
  std::string alias;
  std::filesystem::path root;
  types::WorkspaceMode mode = types::WorkspaceMode::ReadWrite;
};

// The refusal of a path holding a backslash anywhere, or nothing.
std::optional<std::string> reject_backslash_on_unix(std::string_view path);

// `path` made absolute against `workspace_root`, with the symbolic links of
// its existing part resolved; a path whose tail does not exist yet resolves
// through its nearest existing ancestor. Accepted only under the canonical
// workspace root or under one of `extra_roots` (used as given). Refuses ".."
// components, a dangling symbolic-link leaf and anything outside, with the
// texts the model is shown. Reads metadata only; changes nothing.
std::expected<std::filesystem::path, std::string> resolve_sandbox_path_ext(
    std::string_view path, const std::filesystem::path& workspace_root,
    std::span<const std::filesystem::path> extra_roots);

// The backslash check, then kWorkspaceNotConfigured without a root, then
// resolve_sandbox_path_ext.
std::expected<std::filesystem::path, std::string> resolve_file_path_ext(
    std::string_view path, const std::optional<std::filesystem::path>& workspace_root,
    std::span<const std::filesystem::path> extra_roots);

// The dispatch's check of a raw path argument before a tool runs: nothing
// when it is absent, relative without "..", or absolute under the workspace
// root or one of `allowed_prefixes` (whole components, texts as given);
// otherwise the refusal text.
std::optional<std::string> check_absolute_path_inside_workspace(
    const std::optional<std::string>& raw, const std::optional<std::filesystem::path>& workspace_root,
    std::span<const std::filesystem::path> allowed_prefixes);

// Every named workspace root, in the given order.
std::vector<std::filesystem::path> named_ws_prefixes(std::span<const NamedWorkspace> workspaces);
// Only the read-write roots, in the given order.
std::vector<std::filesystem::path> named_ws_prefixes_writable(std::span<const NamedWorkspace> workspaces);
// Only the read-only roots, in the given order.
std::vector<std::filesystem::path> readonly_workspace_prefixes(std::span<const NamedWorkspace> workspaces);

// The argument of `tool_name` that takes "@alias" paths ("path" for the file
// tools), or nothing for a tool without one.
std::optional<std::string_view> alias_argument_key(std::string_view tool_name);

// Rewrites an "@alias/sub" path argument of `input` into the named
// workspace's root joined with "sub". Answers nothing when there is nothing
// to rewrite (no such argument, no "@", no named workspaces), a copy of the
// input with that one member replaced, or the refusal text (unknown alias, an
// absolute or ".." sub-path).
std::expected<std::optional<Json>, std::string> expand_alias_in_tool_input(
    std::string_view tool_name, const Json& input, std::span<const NamedWorkspace> workspaces);

// The refusal of a write to the agent's own manifest ("radur.toml" directly
// in the workspace root, ignoring ASCII case, trailing dots and spaces and
// anything from a ":"), or nothing. Never refuses when the root cannot be
// canonicalised.
std::optional<std::string> deny_own_manifest_write(const std::filesystem::path& target,
                                                   const std::filesystem::path& workspace_root);

// Opens the resolved path `target` by descriptor beneath the root it lies in
// (the canonical workspace root, else the first extra root holding it), with
// no symbolic link followed below that root. `flags` and `mode` as for
// open(2).
std::expected<core::UniqueFd, std::string> open_confined(const std::filesystem::path& target,
                                                         const std::optional<std::filesystem::path>& workspace_root,
                                                         std::span<const std::filesystem::path> extra_roots,
                                                         int flags, mode_t mode = 0);

// Opens the folder that holds `target` the same way, creating each missing
// folder on the way (mode 0755 less the umask) one component at a time.
std::expected<core::UniqueFd, std::string> open_confined_parent(
    const std::filesystem::path& target, const std::optional<std::filesystem::path>& workspace_root,
    std::span<const std::filesystem::path> extra_roots);

// The name of the entry `name` inside the folder open on `dir`, usable with
// path-based calls (atomic_write) while `dir` stays open.
std::filesystem::path path_in_open_dir(const core::UniqueFd& dir, const std::filesystem::path& name);

}  // namespace corvexa::runtime::tools::workspace
