#pragma once

// The gate a shell command or a started program passes before it runs: the
// agent's command execution policy decides whether anything may run (deny),
// whether each command's base must be a listed one (allowlist), and which
// names are refused in every mode (denied_commands). Everything here reads
// the text alone: no file, no environment, no process. Pure functions; any
// thread may call them.
//
// This screens what an agent reaches for; it is not a sandbox. Commands that
// pass run as ordinary child processes on the daemon host.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "types/tool/exec_policy.h"

namespace corvexa::runtime::tools::shell {

// Inline shell scripts nested deeper than this are refused unread.
inline constexpr std::size_t kMaxShellWrapperDepth = 4;
// Bytes of a command line that the full-mode warning shows.
inline constexpr std::size_t kFullModeLogBytes = 100;

// What a line is as a shell wrapper ("bash -c '...'", "cmd /c ...").
struct ShellWrapperInspection {
  enum class Kind : std::uint8_t {
    NotWrapper,      // the line does not start one of the recognised shells
    NoInlineScript,  // a shell, but with no inline-script flag followed by text
    Inner,           // the base commands of the inline script, in `commands`
    Blocked,         // refused for `reason`
  };
  Kind kind = Kind::NotWrapper;
  std::vector<std::string> commands;
  std::string reason;
};

// The single gate before a line runs: the deny list (in every mode), then
// the mode (deny refuses, full passes with a warning), then in allowlist
// mode the wrapper inspection, the metacharacter check, the base-command
// extraction and the allow-list lookup of every base command (and of every
// command inside an inline script). The error is the text for the model.
std::expected<void, std::string> validate_command_allowlist(std::string_view command,
                                                            const types::ExecPolicy& policy);

// The same gate for a program started directly with its arguments: the
// program and its arguments joined with single spaces are judged as a line.
std::expected<void, std::string> check_program(const types::ExecPolicy& policy, std::string_view program,
                                               std::span<const std::string> args);

// A refusal reason of the gate as the middle of a sentence: without its
// closing full stops.
std::string refusal_clause(std::string reason);

// The operator's deny list: "Command '<name>' is denied by
// exec_policy.denied_commands" when a denied name is the command word of a
// piece of the line (or follows a wrapper such as sudo or env), else
// nothing. In deny mode nothing is looked at.
std::optional<std::string> check_denied_commands(std::string_view command, const types::ExecPolicy& policy);

// The name of the first shell metacharacter class in the line ("embedded
// newline", "null byte", "backtick command substitution", "$() command
// substitution", "${} variable expansion", then outside quotes "semicolon
// command chaining", "pipe operator", "I/O redirection", "brace
// expansion", "ampersand operator"), or nothing.
std::optional<std::string> contains_shell_metacharacters(std::string_view command);

// The base command of every segment of the line (split at "&&", "||", "|"
// and ";", quotes not considered), plus the command an `env` or `nohup`
// prefix runs, as slices of `command`; the error names a wrapper option
// that hides the command.
std::expected<std::vector<std::string_view>, std::string> extract_all_commands_checked(std::string_view command);

// The same list as owned texts, empty where the checked form fails.
std::vector<std::string> extract_all_commands(std::string_view command);

// The first white-space word of the trimmed segment, its path stripped.
std::string_view extract_base_command(std::string_view segment);

// The text after the last "/", and of that the text after the last "\".
std::string_view strip_executable_path(std::string_view word);

// The trimmed text without one pair of matching outer quotes.
std::string_view strip_outer_quotes(std::string_view text);

// Whether `word` reads NAME=value with NAME a shell identifier.
bool is_env_assignment(std::string_view word);

// Up to two normalised names of a command word, as the deny list compares
// them: quotes dropped, the path stripped (once with backslashes kept as
// separators, once with them removed), ASCII lower case, one Windows
// executable suffix cut.
std::vector<std::string> denylist_names(std::string_view word);

// The line as a shell wrapper at nesting `depth` (0 at the top).
ShellWrapperInspection inspect_shell_wrapper_inner(std::string_view command, std::size_t depth);

// An inline script's commands at nesting `depth`; a nested wrapper is blocked.
ShellWrapperInspection inspect_inner_script(std::string_view script, std::size_t depth);

}  // namespace corvexa::runtime::tools::shell
