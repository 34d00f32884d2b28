#pragma once

// The runtimes a desktop package may carry beside its executable: a Python
// interpreter for the channel sidecars, Node.js for npx-based MCP servers,
// and a folder of MCP server packages. Before the embedded kernel boots,
// each one found is announced through the environment overlay (core/env)
// so that everything the daemon starts later finds it: CORVEXA_PYTHON, the
// front of PATH, CORVEXA_MCP_SERVERS. Nothing is downloaded or run here:
// when nothing is shipped the routines only log, and the system's own
// interpreters are used.
//
// Run on the thread that starts the embedded server, before the kernel
// exists; nothing else changes these variables at that time.

#include <filesystem>
#include <optional>
#include <string>

namespace corvexa::desktop {

// The folder that holds the running executable; none when it cannot be told.
std::optional<std::filesystem::path> executable_dir();

// Sets CORVEXA_PYTHON to the first of python/bin/python3 and
// resources/python/bin/python3 under `exe_dir` that is a regular file,
// unless CORVEXA_PYTHON already holds a non-blank value.
void ensure_bundled_python_env(const std::filesystem::path& exe_dir);

// Puts the folder of the first of node/node.exe, resources/node/node.exe and
// ../resources/node/node.exe under `exe_dir` that is a regular file in front
// of PATH (the path as joined, not normalised).
void ensure_bundled_node_env(const std::filesystem::path& exe_dir);

// Sets CORVEXA_MCP_SERVERS to the first of mcp-servers, resources/mcp-servers
// and ../resources/mcp-servers under `exe_dir` that holds a node_modules
// folder.
void ensure_bundled_mcp_servers_env(const std::filesystem::path& exe_dir);

// The three above, in that order, for the running executable's folder; does
// nothing when that folder cannot be told.
void ensure_bundled_runtimes();

// Removes a Windows verbatim prefix ("\\?\UNC\" gives "\\" and the rest,
// "\\?\" the rest); any other path comes back unchanged.
std::string strip_verbatim(const std::filesystem::path& path);

}  // namespace corvexa::desktop
