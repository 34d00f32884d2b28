#pragma once

// How the daemon starts a stdio MCP server: which commands it refuses, how
// the arguments are expanded, and the child's environment, built from
// scratch: a fixed list of variables copied from the daemon, a PATH that also
// finds per-user runtimes, then the server's own entries. Pure functions of
// their inputs and the daemon's environment (core/env); any thread.

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvexa::runtime::mcp {

// Commands that would run anything they are handed, compared by their last
// path component without regard to ASCII case.
inline constexpr std::string_view kShellInterpreterNames[] = {
    "bash", "sh", "zsh", "fish", "csh", "tcsh", "ksh", "dash", "cmd", "cmd.exe", "powershell", "powershell.exe", "pwsh"};

// The daemon variables every stdio server receives when they are set.
inline constexpr std::string_view kChildEnvPassthrough[] = {
    "PATH",         "HOME",        "USER",           "LOGNAME",        "SHELL",           "TERM",
    "LANG",         "LC_ALL",      "LC_CTYPE",       "TMPDIR",         "TMP",             "TEMP",
    "XDG_RUNTIME_DIR", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "SystemRoot", "SYSTEMROOT",
    "APPDATA",      "LOCALAPPDATA", "HOMEDRIVE",     "HOMEPATH",       "USERPROFILE",     "COMSPEC",
    "PATHEXT",      "ProgramFiles", "ProgramFiles(x86)", "CommonProgramFiles", "NODE_PATH", "NPM_CONFIG_PREFIX",
    "NVM_DIR",      "FNM_DIR",     "PYTHONPATH",     "VIRTUAL_ENV",    "CONDA_PREFIX",    "CARGO_HOME",
    "RUSTUP_HOME",  "GEM_HOME",    "GEM_PATH",       "GOPATH",         "GOROOT"};

// Nothing when the command may start an MCP server, else the refusal text:
// a command holding ".." anywhere, or a shell interpreter.
std::optional<std::string> refuse_stdio_command(std::string_view command);

// The variable names an argument may expand: the passthrough list and the
// name of every environment entry (the text before its first '=').
std::set<std::string, std::less<>> allowed_variable_names(std::span<const std::string> env);

// Expands "$NAME" and "${NAME}" references to allowed variables from the
// daemon's own environment (never from the entries' values), then a leading
// "~" or "~/" to the daemon's home. Anything else is left as written.
std::string expand_child_arg(std::string_view arg, const std::set<std::string, std::less<>>& allowed);

// The per-user runtime directories that exist, then the entries of
// `daemon_path`, each once, joined with ':'.
std::string enriched_child_path(std::string_view daemon_path);

// The child's whole environment: the passthrough variables the daemon has,
// the enriched PATH, then each entry: NAME=value sets a value, a bare NAME
// copies the daemon's variable. The program's own variables (its secrets
// among them) are never copied from the daemon, even when an entry names one.
std::map<std::string, std::string> stdio_child_environment(std::span<const std::string> env);

// The error text of a start that failed with `error_number`.
std::string format_spawn_error(std::string_view command, int error_number);

// When `command` is npx and CORVEXA_MCP_SERVERS names a folder holding the
// package, "node" with the package's entry script; else unchanged.
void rewrite_npx_to_bundled(std::string& command, std::vector<std::string>& args);

// `program` as the child's PATH finds it (an executable regular file); a
// name with a '/' stands as it is. None when no directory holds it.
std::optional<std::filesystem::path> find_on_path(std::string_view program, std::string_view path);

// The "file://" URI of each root, in order, with its name (the last path
// component) when it has one.
struct McpRoot {
  std::string uri;
  std::optional<std::string> name;
};
std::vector<McpRoot> roots_of(std::span<const std::string> roots);

}  // namespace corvexa::runtime::mcp
