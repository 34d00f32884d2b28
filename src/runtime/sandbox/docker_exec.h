#pragma once

// One command line run inside a sandbox container with `docker exec ... sh
// -c`, bounded in time and in the output kept, after a check that refuses
// command lines which chain commands, substitute output, expand variables or
// redirect files outside quoted text (the line still goes through `sh -c`,
// so quoting keeps its shell meaning). Blocking; any thread; no shared state.

#include <chrono>
#include <cstdint>
#include <expected>
#include <stop_token>
#include <string>
#include <string_view>

#include "runtime/sandbox/docker_sandbox.h"

namespace corvexa::runtime::sandbox {

// Bytes of each output stream kept.
inline constexpr std::size_t kExecOutputCapBytes = 50'000;

struct ExecResult {
  std::string stdout_text;  // lossy UTF-8, then the truncation note when cut
  std::string stderr_text;
  std::int32_t exit_code = 0;  // -1 when a signal ended it
};

// Every quoted region ("..." with backslash escapes, '...' without) replaced
// by one space; a backslash outside quotes is kept with the character after
// it; an unterminated quote runs to the end.
std::string strip_quoted_regions(std::string_view command);

// Success, or "Command blocked: contains <label> — potential injection" for
// the first construct found: newlines, NUL, backticks, "$(" and "${"
// anywhere; then, outside quotes, ";", "|", ">" or "<", "{" or "}", "&".
// An empty command is "Command cannot be empty".
std::expected<void, std::string> validate_command(std::string_view command);

// Runs `command` in `container` within `timeout`; a non-zero exit is a
// result, not an error. The error texts: the check's refusal, "Docker exec
// failed: ...", "Docker exec timed out after <n>s", the read and wait
// failures.
std::expected<ExecResult, std::string> exec_in_sandbox(const SandboxContainer& container, std::string_view command,
                                                       std::chrono::seconds timeout, std::stop_token stop = {});

}  // namespace corvexa::runtime::sandbox
