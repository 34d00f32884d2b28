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
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "types/tool/exec_policy.h"

namespace corvexa::runtime::tools::shell {

// Checks a shell command line (run through /bin/sh -c). The error is the text
// handed back to the model. In allowlist mode a command with substitution or
// redirection, or whose base in any segment of a chain or pipeline is neither
// a safe bin nor an allowed command, is refused; in every mode but deny a
// denied name in command position (also after a prefix runner such as `env`
// or `sudo`, or anywhere in the arguments of a shell wrapper) is refused.
std::expected<void, std::string> check_shell_command(const types::ExecPolicy& policy, std::string_view command);

// The operator's deny list against a shell command line: the refusal text
// when a denied name sits in command position in any segment (also after a
// prefix runner or inside a shell wrapper's arguments), else nothing.
std::optional<std::string> check_denied_commands(std::string_view command, const types::ExecPolicy& policy);

// The policy's mode and allow rules against a shell command line: deny
// refuses all, full passes all, allowlist refuses substitution and
// redirection and every segment whose base is neither a safe bin nor an
// allowed command (shell wrappers never pass).
std::expected<void, std::string> validate_command_allowlist(std::string_view command,
                                                            const types::ExecPolicy& policy);

// The base names in command position of every segment of a command line, in
// order (empty when it holds none).
std::vector<std::string> extract_all_commands(std::string_view command);

// The first shell construct outside single quotes that lets a command line
// do more than run one program: "${} variable expansion", "$() command
// substitution", "backtick command substitution" (these also inside double
// quotes), "semicolon command chaining" (a semicolon or a line feed), "pipe
// operator", "I/O redirection", "brace expansion", "ampersand operator".
std::optional<std::string> contains_shell_metacharacters(std::string_view command);

// The same for a program started directly with its arguments (no shell).
std::expected<void, std::string> check_program(const types::ExecPolicy& policy, std::string_view program,
                                               std::span<const std::string> args);

// A command word as denied names are matched: quotes and backslashes removed,
// leading folders dropped, ASCII lower case, a Windows .exe/.cmd/.bat/.com
// suffix removed.
std::string command_base_name(std::string_view word);

}  // namespace corvexa::runtime::tools::shell
