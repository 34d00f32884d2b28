/*
 * Turns a path string written by the model into a real path held inside a known set of roots, and
 * then into an open descriptor. A tool argument passes through alias expansion, then a purely
 * textual check of absolute paths, then resolution against the disk, and at last an open that
 * starts again from the containing root. Resolving and opening each search the roots for
 * themselves, so a caller has to hand both the same workspace root and extra roots. Failures come
 * back as text meant for the model, and nothing is remembered between calls.
 */
#include "runtime/tools/workspace/workspace_paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/text.h"
#include "core/utf8.h"

namespace corvexa::runtime::tools::workspace {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTraversalDenied = "Path traversal denied";
constexpr std::string_view kSymlinkLeafDenied = "Symlink leaf denied";
constexpr std::string_view kOutsideWorkspace = "resolves outside workspace";
constexpr std::string_view kNamedWorkspaceHint =
    "The agent has named workspaces declared, but this path is not inside any of them. Check the [workspaces] "
    "entries in radur.toml and the @-prefixed roots listed in TOOLS.md. ";
constexpr std::string_view kDeclareWorkspaceHint =
    "If the path lives in a shared location, declare it under [workspaces] in radur.toml (e.g. `foo = { path = "
    "\"shared/foo\", mode = \"rw\" }`) so it becomes accessible as a named workspace. ";
constexpr std::string_view kManifestFileName = "radur.toml";

// The tools whose path argument takes "@alias" paths, searched in this order.
struct AliasArgument {
  std::string_view tool;
  std::string_view key;
};
// The size is written out by hand: one row too many fails to compile, while a size larger than the
// list leaves rows with empty names at the end, which an empty tool name would match.
constexpr std::array<AliasArgument, 9> kAliasArguments = {{
    {"file_read", "path"},
    {"file_write", "path"},
    {"file_list", "path"},
    {"code_search", "path"},
    {"image_analyze", "path"},
    {"media_describe", "path"},
    {"media_transcribe", "path"},
    {"channel_send", "file_path"},
    {"web_fetch_to_file", "dest_path"},
}};

// Compares whole components, so "a/../b" is caught while names such as "a..b" or "..." pass.
bool has_dot_dot_component(const fs::path& path) {
  return std::any_of(path.begin(), path.end(), [](const fs::path& part) { return part == ".."; });
}

// Whether `path` exists, following symbolic links; an error counts as absent.
bool exists_following(const fs::path& path) {
  std::error_code code;
  return fs::exists(fs::status(path, code));
}

// Looks at the link rather than its target. A dangling link therefore answers true here and false
// in exists_following, and that pair of answers is how the resolver recognises one.
bool is_symlink_itself(const fs::path& path) {
  std::error_code code;
  return fs::is_symlink(fs::symlink_status(path, code));
}

// The hint depends on whether the tool was given any extra roots: with some, the reader is sent to
// check the declared entries, and with none, to declare one.
std::string access_denied(std::string_view path, bool has_extra_roots) {
  return fmt::format(
      "Access denied: path '{}' {}. {}Alternatively, if you have an MCP filesystem server configured, use the "
      "mcp_filesystem_* tools (e.g. mcp_filesystem_read_file, mcp_filesystem_list_directory) to access files "
      "outside the workspace.",
      path, kOutsideWorkspace, has_extra_roots ? kNamedWorkspaceHint : kDeclareWorkspaceHint);
}

// The candidate without "." components, doubled separators and a trailing
// separator, so that its last component is the file name.
fs::path tidy(const fs::path& candidate) {
  // For "/ws/a/./b//" this gives "/ws/a/b/", whose file name is empty, and the loop then steps up
  // to "/ws/a/b". The has_relative_path test ends the loop at "/", which is its own parent.
  // Normalising also folds ".." away by text alone, so such components have to be refused before
  // this runs.
  fs::path tidied = candidate.lexically_normal();
  while (!tidied.has_filename() && tidied.has_relative_path()) tidied = tidied.parent_path();
  return tidied;
}

// The resolved form of a candidate that does not exist: its nearest existing
// ancestor canonicalised, joined with the rest.
std::expected<fs::path, std::string> resolve_missing(const fs::path& candidate, std::string_view shown) {
  const fs::path parent = candidate.parent_path();
  // "/" is its own parent, and a bare relative name has an empty one; neither leaves a folder to
  // resolve through.
  if (parent.empty() || parent == candidate) return std::unexpected(std::string("Invalid path: no parent directory"));
  const fs::path name = candidate.filename();
  if (name.empty()) return std::unexpected(std::string("Invalid path: no filename"));
  std::error_code code;
  // The usual case of a new file in an existing folder. Only the folder needs canonicalising,
  // because the last name does not exist and the caller has already ruled out a dangling link
  // there.
  if (exists_following(parent)) {
    fs::path canonical = fs::canonical(parent, code);
    if (code) return std::unexpected(fmt::format("Failed to resolve parent directory: {}", code.message()));
    return canonical / name;
  }
  // Starts at the grandparent, since the parent was just found missing. For "/ws/a/b/c.txt" with
  // only "/ws" present, "/ws/a" fails, "/ws" matches, and "a/b/c.txt" is joined to its canonical
  // form.
  for (fs::path ancestor = parent.parent_path();; ancestor = ancestor.parent_path()) {
    if (exists_following(ancestor)) {
      fs::path canonical = fs::canonical(ancestor, code);
      if (code) return std::unexpected(fmt::format("Failed to resolve ancestor directory: {}", code.message()));
      // A comparison of text only, which is enough because the ancestor was cut from this same
      // candidate and is a prefix of it.
      return canonical / candidate.lexically_relative(ancestor);
    }
    // The top has been reached: "/" repeats itself and a relative path runs out to empty. Without
    // this stop the loop would not end.
    if (ancestor.empty() || ancestor == ancestor.parent_path()) break;
  }
  return std::unexpected(fmt::format("Failed to resolve path: no existing ancestor for '{}'", shown));
}

// The root `target` lies under and the rest of it below that root.
struct Placement {
  fs::path root;
  fs::path relative;
};

// Expects a target that is already resolved, as the comparison does not follow links. The
// workspace root is canonicalised first and wins when roots overlap; if that fails, the extra
// roots are still tried, in order and exactly as spelled. A target equal to its root gets the
// relative path ".".
std::expected<Placement, std::string> place(const fs::path& target, const std::optional<fs::path>& workspace_root,
                                            std::span<const fs::path> extra_roots) {
  if (workspace_root) {
    std::error_code code;
    const fs::path canonical = fs::canonical(*workspace_root, code);
    if (!code && core::is_within(canonical, target)) return Placement{canonical, target.lexically_relative(canonical)};
  }
  for (const fs::path& root : extra_roots) {
    if (core::is_within(root, target)) return Placement{root, target.lexically_relative(root)};
  }
  return std::unexpected(fmt::format("'{}' lies outside every allowed root", target.string()));
}

}  // namespace

// On POSIX systems a backslash is an ordinary character in a file name, so "a\b" would name one
// file instead of "b" inside "a"; the text is refused rather than taken that way.
std::optional<std::string> reject_backslash_on_unix(std::string_view path) {
  if (path.find('\\') == std::string_view::npos) return std::nullopt;
  return fmt::format("path '{}' contains backslash separators which are forbidden on this platform", path);
}

std::expected<fs::path, std::string> resolve_sandbox_path_ext(std::string_view path, const fs::path& workspace_root,
                                                              std::span<const fs::path> extra_roots) {
  if (path.size() > kMaxToolPathBytes) {
    return std::unexpected(fmt::format("Invalid path: longer than {} bytes", kMaxToolPathBytes));
  }
  const fs::path given(path);
  // Has to test the text as given, before tidy. Folding "link/../x" into "x" would hide the
  // component, and the two differ when "link" points to another folder.
  if (has_dot_dot_component(given)) return std::unexpected(fmt::format("{}: '..' components are forbidden", kTraversalDenied));
  const fs::path candidate = tidy(given.is_absolute() ? given : workspace_root / given);
  std::error_code code;
  // The resolved path below is canonical, so the root must be too. If "/home/ws" is a link to
  // "/data/ws", a file resolves to "/data/ws/a.txt", which would not be found under the root as it
  // was spelled.
  const fs::path root = fs::canonical(workspace_root, code);
  if (code) return std::unexpected(fmt::format("Failed to resolve workspace root: {}", code.message()));
  fs::path resolved;
  // fs::canonical needs every component to exist, hence the separate route for paths still to be
  // created.
  if (exists_following(candidate)) {
    resolved = fs::canonical(candidate, code);
    if (code) return std::unexpected(fmt::format("Failed to resolve path: {}", code.message()));
  } else {
    // Absent when followed yet present as a link means a dangling link. Handled as a plain missing
    // file it would pass by its own name, while creating through it would put the file wherever
    // the link points.
    if (is_symlink_itself(candidate)) {
      return std::unexpected(fmt::format(
          "{}: '{}' is a symlink; refusing to follow it (target may point outside the workspace)", kSymlinkLeafDenied,
          path));
    }
    auto missing = resolve_missing(candidate, path);
    if (!missing) return std::unexpected(std::move(missing.error()));
    resolved = std::move(*missing);
  }
  // Containment is judged on the resolved path, not the given one: a link inside the workspace
  // that leads outside is refused, and one that leads into an extra root is accepted.
  if (core::is_within(root, resolved)) return resolved;
  for (const fs::path& extra : extra_roots) {
    if (core::is_within(extra, resolved)) return resolved;
  }
  return std::unexpected(access_denied(path, !extra_roots.empty()));
}

std::expected<fs::path, std::string> resolve_file_path_ext(std::string_view path,
                                                           const std::optional<fs::path>& workspace_root,
                                                           std::span<const fs::path> extra_roots) {
  if (auto refused = reject_backslash_on_unix(path)) return std::unexpected(std::move(*refused));
  if (!workspace_root) return std::unexpected(std::string(kWorkspaceNotConfigured));
  return resolve_sandbox_path_ext(path, *workspace_root, extra_roots);
}

std::optional<std::string> check_absolute_path_inside_workspace(const std::optional<std::string>& raw,
                                                                const std::optional<fs::path>& workspace_root,
                                                                std::span<const fs::path> allowed_prefixes) {
  // An absent argument passes, leaving it to the tool to report the missing parameter in its own
  // words.
  if (!raw) return std::nullopt;
  if (auto refused = reject_backslash_on_unix(*raw)) return refused;
  const fs::path path(*raw);
  // Comes before the test for a leading slash so that relative paths with ".." are refused as
  // well.
  if (has_dot_dot_component(path)) {
    return fmt::format(
        "path '{}' contains '..' components which are forbidden; absolute paths must resolve inside the agent's "
        "workspace without traversal",
        *raw);
  }
  // A relative path needs no comparison here, because the resolver joins it to the workspace root
  // and checks the result.
  if (!raw->starts_with('/')) return std::nullopt;
  // Compares the texts without touching the disk, so links are not considered at this point; the
  // resolver deals with them afterwards.
  if (workspace_root && core::is_within(*workspace_root, path)) return std::nullopt;
  for (const fs::path& prefix : allowed_prefixes) {
    if (core::is_within(prefix, path)) return std::nullopt;
  }
  return fmt::format(
      "path '{}' is outside the agent's workspace and named-workspace allowlist; absolute paths must reside inside "
      "the agent's declared filesystem boundary",
      *raw);
}

std::vector<fs::path> named_ws_prefixes(std::span<const NamedWorkspace> workspaces) {
  std::vector<fs::path> roots;
  for (const NamedWorkspace& ws : workspaces) roots.push_back(ws.root);
  return roots;
}

std::vector<fs::path> named_ws_prefixes_writable(std::span<const NamedWorkspace> workspaces) {
  std::vector<fs::path> roots;
  for (const NamedWorkspace& ws : workspaces) {
    if (ws.mode == types::WorkspaceMode::ReadWrite) roots.push_back(ws.root);
  }
  return roots;
}

std::vector<fs::path> readonly_workspace_prefixes(std::span<const NamedWorkspace> workspaces) {
  std::vector<fs::path> roots;
  for (const NamedWorkspace& ws : workspaces) {
    if (ws.mode == types::WorkspaceMode::ReadOnly) roots.push_back(ws.root);
  }
  return roots;
}

// Matches the tool name exactly. The returned view points at a string literal in the table, so it
// stays valid after the call.
std::optional<std::string_view> alias_argument_key(std::string_view tool_name) {
  for (const AliasArgument& entry : kAliasArguments) {
    if (entry.tool == tool_name) return entry.key;
  }
  return std::nullopt;
}

// The result has three outcomes: an error is a refusal, an empty optional tells the caller to go
// on with its own input, and a value replaces that input.
std::expected<std::optional<Json>, std::string> expand_alias_in_tool_input(std::string_view tool_name,
                                                                           const Json& input,
                                                                           std::span<const NamedWorkspace> workspaces) {
  const auto key = alias_argument_key(tool_name);
  if (!key || !input.is_object()) return std::nullopt;
  const auto member = input.find(*key);
  if (member == input.end() || !member->is_string()) return std::nullopt;
  const std::string& text = member->get_ref<const std::string&>();
  if (!text.starts_with('@') || workspaces.empty()) return std::nullopt;
  const std::string_view rest = std::string_view(text).substr(1);
  // "@docs/a/b.txt" gives the name "docs" and the sub-path "a/b.txt". For plain "@docs" no slash
  // is found, substr takes the whole rest as the name, and the empty sub-path makes the result the
  // workspace root itself.
  const std::size_t slash = rest.find('/');
  const std::string_view name = rest.substr(0, slash);
  const std::string_view sub = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
  const auto found = std::find_if(workspaces.begin(), workspaces.end(),
                                  [&](const NamedWorkspace& ws) { return ws.alias == name; });
  if (found == workspaces.end()) {
    std::vector<std::string> names;
    for (const NamedWorkspace& ws : workspaces) names.push_back(ws.alias);
    // Sorted so that the message reads the same whatever order the workspaces are declared in.
    std::sort(names.begin(), names.end());
    return std::unexpected(
        fmt::format("unknown named workspace '@{}'. Declared for this agent: {}", name, fmt::join(names, ", ")));
  }
  fs::path expanded = found->root;
  if (!sub.empty()) {
    // "@docs//etc" leaves the sub-path "/etc", and appending an absolute path with /= replaces the
    // root instead of extending it.
    if (sub.starts_with('/')) {
      return std::unexpected(
          fmt::format("path '{}' is not valid: the part after '@{}/' must be relative", text, name));
    }
    if (has_dot_dot_component(fs::path(sub))) {
      return std::unexpected(
          fmt::format("path '{}' is not valid: '..' components are forbidden inside a named workspace", text));
    }
    expanded /= sub;
  }
  Json replaced = input;
  // A file name is a run of bytes that need not be UTF-8, whereas a JSON string has to be.
  replaced[std::string(*key)] = core::utf8_repaired(expanded.string());
  return replaced;
}

std::optional<std::string> deny_own_manifest_write(const fs::path& target, const fs::path& workspace_root) {
  std::error_code code;
  const fs::path root = fs::canonical(workspace_root, code);
  // The target must already be resolved, as its parent is compared with the canonical root. A file
  // of the same name in a subfolder does not match and is not refused.
  if (code || target.parent_path() != root) return std::nullopt;
  const std::string file_name = target.filename().native();
  std::string_view name = file_name;
  // Windows-style file systems treat such spellings as the same file. "Radur.toml. :x" is cut at
  // the colon to "Radur.toml. ", loses the trailing space and then the dot, and matches without
  // regard to case. With no colon, the whole name is kept.
  name = name.substr(0, name.find(':'));
  while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.remove_suffix(1);
  if (!core::ascii_iequals(name, kManifestFileName)) return std::nullopt;
  return fmt::format(
      "Write denied: '{}' is this agent's own manifest and is read-only to agent tools; ask an operator to change "
      "the agent's configuration instead",
      target.string());
}

std::expected<core::UniqueFd, std::string> open_confined(const fs::path& target,
                                                         const std::optional<fs::path>& workspace_root,
                                                         std::span<const fs::path> extra_roots, int flags,
                                                         mode_t mode) {
  auto placed = place(target, workspace_root, extra_roots);
  if (!placed) return std::unexpected(std::move(placed.error()));
  // The open starts from the root and the relative part instead of reusing the absolute path, so
  // each component below the root is examined again at this moment.
  auto fd = core::open_beneath(placed->root, placed->relative, flags, mode);
  if (!fd) {
    // The system's own error text for plain failures ("No such file or
    // directory"); a refusal (a link met on the way) keeps its reason.
    if (fd.error().action() == "cannot open") return std::unexpected(fd.error().code().message());
    return std::unexpected(fd.error().display());
  }
  return std::move(*fd);
}

std::expected<core::UniqueFd, std::string> open_confined_parent(const fs::path& target,
                                                                const std::optional<fs::path>& workspace_root,
                                                                std::span<const fs::path> extra_roots) {
  auto placed = place(target, workspace_root, extra_roots);
  if (!placed) return std::unexpected(std::move(placed.error()));
  // The target is the root itself, and the folder holding it lies outside what may be opened.
  if (placed->relative.empty() || placed->relative == ".") return std::unexpected(std::string("no parent directory"));
  const fs::path parent = placed->relative.parent_path();
  // For a file directly in the root the loop below has nothing to walk, and this descriptor is the
  // answer.
  auto dir = core::open_beneath(placed->root, "", O_RDONLY | O_DIRECTORY);
  if (!dir) return std::unexpected(dir.error().display());
  fs::path walked;
  for (const fs::path& part : parent) {
    if (part.empty() || part == ".") continue;
    // For "a/b/c.txt" the walk opens "a" and then "a/b", each time from the root, while `dir`
    // holds the folder before the current part.
    walked /= part;
    auto next = core::open_beneath(placed->root, walked, O_RDONLY | O_DIRECTORY);
    // Only a missing folder is created. Other failures, such as a component that is a regular
    // file, are reported below.
    if (!next && next.error().code() == std::errc::no_such_file_or_directory) {
      // Created relative to the held descriptor, so it lands in the folder that was opened even if
      // that has since been renamed. EEXIST is accepted because another process may create it
      // first; the second open then decides whether it is usable. Folders made before a later
      // failure stay in place.
      if (::mkdirat(dir->get(), part.c_str(), 0755) != 0 && errno != EEXIST) {
        return std::unexpected(fmt::format("cannot create folder '{}': {}", walked.string(), std::strerror(errno)));
      }
      next = core::open_beneath(placed->root, walked, O_RDONLY | O_DIRECTORY);
    }
    if (!next) return std::unexpected(next.error().display());
    // Keeps the rule that `dir` is the parent of the next part; the mkdirat above depends on it.
    dir = std::move(next);
  }
  return std::move(*dir);
}

// On Linux this entry leads to the open folder itself rather than to its old path, so a rename
// does not redirect later calls. The number means something only within this process.
fs::path path_in_open_dir(const core::UniqueFd& dir, const fs::path& name) {
  return fs::path(fmt::format("/proc/self/fd/{}", dir.get())) / name;
}

}  // namespace corvexa::runtime::tools::workspace
