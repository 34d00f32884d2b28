#pragma once

// The gate a shell command or a started program passes before it runs: the
// agent's command execution policy decides whether anything may run (deny),
// whether each command's base must be a listed one (allowlist), and which
// names are refused in every mode (denied_commands). Pure functions; any
// thread may call them.
//
// This screens what an agent reaches for; it is not a sandbox. Commands that
// pass run as ordinary child processes on the daemon host.

#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "types/tool/exec_policy.h"

namespace corvexa::runtime {

// Checks a shell command line (run through /bin/sh -c). The error is the text
// handed back to the model. In allowlist mode a command with substitution or
// redirection, or whose base in any segment of a chain or pipeline is neither
// a safe bin nor an allowed command, is refused; in every mode but deny a
// denied name in command position (also after a prefix runner such as `env`
// or `sudo`, or anywhere in the arguments of a shell wrapper) is refused.
std::expected<void, std::string> check_shell_command(const types::ExecPolicy& policy, std::string_view command);

// The same for a program started directly with its arguments (no shell).
std::expected<void, std::string> check_program(const types::ExecPolicy& policy, std::string_view program,
                                               std::span<const std::string> args);

// A command word as denied names are matched: quotes and backslashes removed,
// leading folders dropped, ASCII lower case, a Windows .exe/.cmd/.bat/.com
// suffix removed.
std::string command_base_name(std::string_view word);

}  // namespace corvexa::runtime
