/*
 * Looks for runtimes shipped near the running executable and announces those found through
 * environment variables. Each step tries a fixed list of folders in order, takes the first that
 * fits, cleans its path into text, sets its variable and logs the outcome. The steps do not depend
 * on each other's results, so a missing runtime does not hold back the next one.
 */
#include "desktop/bundled_runtime.h"

#include <array>
#include <initializer_list>

#include "core/env.h"
#include "core/log.h"
#include "core/text.h"
#include "core/utf8.h"

namespace corvexa::desktop {

namespace {

namespace fs = std::filesystem;
using core::log::Level;

constexpr std::string_view kPythonVariable = "CORVEXA_PYTHON";
constexpr std::string_view kMcpServersVariable = "CORVEXA_MCP_SERVERS";
constexpr char kPathListSeparator = ':';

fs::path joined(const fs::path& base, std::initializer_list<std::string_view> parts) {
  fs::path path = base;
  for (auto part : parts) path /= part;
  return path;
}

// The error code overload keeps a failed lookup from throwing: a candidate that cannot be examined
// counts as absent. Symbolic links are followed, so a link to a real interpreter is accepted.
bool regular_file_at(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

bool directory_at(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

// The path as text, each invalid UTF-8 sequence replaced by U+FFFD.
std::string path_text(const fs::path& path) {
  std::string out;
  core::append_utf8_repaired(out, path.native());
  return out;
}

}  // namespace

std::optional<fs::path> executable_dir() {
  std::error_code ec;
  // The link gives the real file, so a program started through a symbolic link still searches
  // beside its actual binary.
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || !exe.has_parent_path()) return std::nullopt;
  return exe.parent_path();
}

std::string strip_verbatim(const fs::path& path) {
  constexpr std::string_view kUnc = R"(\\?\UNC\)";
  constexpr std::string_view kVerbatim = R"(\\?\)";
  const std::string text = path_text(path);
  // The longer prefix must be tested first, since it also begins with the shorter one.
  // \\?\UNC\srv\share becomes \\srv\share, while \\?\C:\app becomes C:\app.
  if (text.starts_with(kUnc)) return R"(\\)" + text.substr(kUnc.size());
  if (text.starts_with(kVerbatim)) return text.substr(kVerbatim.size());
  // Returns the original bytes, not the repaired text, so a path with invalid UTF-8 still names
  // the same file.
  return path.native();
}

void ensure_bundled_python_env(const fs::path& exe_dir) {
  // A value that is blank or not valid UTF-8 counts as no choice and may be replaced below.
  if (auto chosen = core::env_get(kPythonVariable); chosen && core::is_valid_utf8(*chosen) && !core::is_blank(*chosen)) {
    return;
  }
  for (const fs::path& candidate : {joined(exe_dir, {"python", "bin", "python3"}),
                                    joined(exe_dir, {"resources", "python", "bin", "python3"})}) {
    if (!regular_file_at(candidate)) continue;
    const std::string value = strip_verbatim(candidate);
    core::env_set(kPythonVariable, value);
    core::log::event(Level::Info, "using bundled Python interpreter for channel sidecars", {{"python", value}});
    return;
  }
  core::log::event(Level::Info,
                   "no bundled Python interpreter found next to the desktop binary; channel sidecars use the system "
                   "python3/python when present");
}

void ensure_bundled_node_env(const fs::path& exe_dir) {
  for (const fs::path& candidate : {joined(exe_dir, {"node", "node.exe"}), joined(exe_dir, {"resources", "node", "node.exe"}),
                                    joined(exe_dir, {"..", "resources", "node", "node.exe"})}) {
    if (!regular_file_at(candidate) || !candidate.has_parent_path()) continue;
    const fs::path folder = candidate.parent_path();
    const std::string front = strip_verbatim(folder);
    // A folder holding the separator cannot be one entry of the list.
    if (front.find(kPathListSeparator) != std::string::npos) continue;
    // With /opt/app/node found and PATH at /usr/bin, the result is /opt/app/node:/usr/bin. When
    // PATH is unset no separator is added, because an empty entry would stand for the current
    // folder.
    std::string path = front;
    if (auto old = core::env_get("PATH")) path += kPathListSeparator + *old;
    core::env_set("PATH", path);
    core::log::event(Level::Info, "using bundled Node.js for MCP servers", {{"node_dir", folder.string()}});
    return;
  }
  core::log::event(Level::Debug,
                   "no bundled Node.js found next to the desktop binary; npx-based MCP servers need the system node/npx");
}

void ensure_bundled_mcp_servers_env(const fs::path& exe_dir) {
  for (const fs::path& candidate : {joined(exe_dir, {"mcp-servers"}), joined(exe_dir, {"resources", "mcp-servers"}),
                                    joined(exe_dir, {"..", "resources", "mcp-servers"})}) {
    // The node_modules folder is only the test; the variable gets its parent. A value already set
    // is not consulted here, unlike in the Python step, and is replaced when a candidate fits.
    if (!directory_at(candidate / "node_modules")) continue;
    const std::string value = strip_verbatim(candidate);
    core::env_set(kMcpServersVariable, value);
    core::log::event(Level::Info, "using bundled MCP servers", {{"dir", value}});
    return;
  }
  core::log::event(Level::Debug, "no bundled MCP servers found; npx-based servers resolve from the registry");
}

void ensure_bundled_runtimes() {
  const auto dir = executable_dir();
  // Without a folder there is nothing to search, so this returns before any variable is set or
  // message logged.
  if (!dir) return;
  ensure_bundled_python_env(*dir);
  ensure_bundled_node_env(*dir);
  ensure_bundled_mcp_servers_env(*dir);
}

}  // namespace corvexa::desktop
