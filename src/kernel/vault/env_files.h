#pragma once

// The home's `.env` and `secrets.env`, and the credential vault's secrets,
// laid under the environment at start so every later reader (configuration,
// drivers, channels, MCP servers) finds them as ordinary variables. A value
// the environment already holds always wins: first the process's own, then
// the vault's, then `.env`, then `secrets.env`. The vault key itself may be
// written in either file, so it is lifted out of them first.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvexa::kernel {

// The largest environment file read; a larger one counts as absent.
inline constexpr std::size_t kMaxEnvFileBytes = 1024 * 1024;

// One trimmed, non-comment line as a name and value: split at the first
// "=", both sides trimmed; a value inside single quotes is verbatim, inside
// double quotes its \n, \r, \" and \\ are unescaped. None for a line without
// "=", with an empty name, or holding a NUL byte.
std::optional<std::pair<std::string, std::string>> parse_env_line(std::string_view line);

// The lines of a file that yield a name and value, in file order; empty when
// the file is missing, unreadable, too large or not UTF-8.
std::vector<std::pair<std::string, std::string>> read_env_file(const std::filesystem::path& file);

// Loads the vault key from the files when none is set, then the vault's
// secrets, then `.env`, then `secrets.env`, each under what is already set.
// Runs once per home in a process; a vault that cannot be opened is
// reported on standard error and skipped.
void load_environment_files(const std::filesystem::path& home);

}  // namespace corvexa::kernel
