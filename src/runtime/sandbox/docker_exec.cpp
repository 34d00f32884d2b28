/*
 * Screens a command line, runs it through run_docker as a single `sh -c` argument, and turns the
 * outcome into an ExecResult or an error text. Screening has two passes: some constructs are
 * refused wherever they stand, others only in what strip_quoted_regions leaves. Nothing is started
 * when the screening refuses.
 */
#include "runtime/sandbox/docker_exec.h"

#include <fmt/format.h>

#include <array>
#include <utility>

#include "core/log.h"
#include "runtime/sandbox/docker_cli.h"

namespace corvexa::runtime::sandbox {
namespace {

// A construct and the label its refusal names, in test order.
struct Refusal {
  // A whole substring to find in kAnywhere, but a set of single characters in kUnquoted.
  std::string_view needle;
  std::string_view label;
};

// validate_command reads the first two entries by index, for their labels only, so their positions
// must not change.
constexpr std::array<Refusal, 5> kAnywhere{{
    {"\n", "embedded newline"},
    {"\0", "null byte"},
    {"`", "backtick command substitution"},
    {"$(", "$() command substitution"},
    {"${", "${} variable expansion"},
}};

// The order decides which label is reported: `a | b; c` is refused for the semicolon, though the
// pipe comes first in the text.
constexpr std::array<Refusal, 5> kUnquoted{{
    {";", "semicolon command chaining"},
    {"|", "pipe operator"},
    {"<>", "I/O redirection"},
    {"{}", "brace expansion"},
    {"&", "ampersand operator"},
}};

std::unexpected<std::string> blocked(std::string_view label) {
  return std::unexpected(fmt::format("Command blocked: contains {} \u2014 potential injection", label));
}

// The cap may cut a character in half; lossy_text repairs that. The note counts raw bytes, so
// 50,000 kept of 70,000 ends in "[truncated, 70000 total bytes]".
std::string with_note(const CappedOutput& output) {
  std::string text = lossy_text(output.kept);
  if (output.truncated) text += fmt::format("... [truncated, {} total bytes]", output.total);
  return text;
}

}  // namespace

std::string strip_quoted_regions(std::string_view command) {
  std::string out;
  out.reserve(command.size());
  for (std::size_t i = 0; i < command.size(); ++i) {
    const char c = command[i];
    if (c == '"' || c == '\'') {
      // Inside double quotes a backslash skips the next character too, so `\"` does not close the
      // region. That step can carry j beyond the end, which the bounds check and the outer loop
      // both tolerate.
      std::size_t j = i + 1;
      while (j < command.size() && command[j] != c) j += (c == '"' && command[j] == '\\') ? 2 : 1;
      out.push_back(' ');
      i = j;  // on the closing quote, or past the end
    } else if (c == '\\') {
      // The escaped character is copied without being examined, so `\"` opens no region; `\;`
      // still leaves its semicolon in the result and is refused later.
      out.push_back(c);
      if (i + 1 < command.size()) out.push_back(command[++i]);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::expected<void, std::string> validate_command(std::string_view command) {
  if (command.empty()) return std::unexpected(std::string("Command cannot be empty"));
  if (command.find_first_of("\n\r") != std::string_view::npos) return blocked(kAnywhere[0].label);
  if (command.find('\0') != std::string_view::npos) return blocked(kAnywhere[1].label);
  // Starts at 2 because the "\0" needle becomes an empty string_view, which find would match in
  // every command. These run on the raw text since double quotes do not stop the shell from
  // substituting.
  for (std::size_t i = 2; i < kAnywhere.size(); ++i) {
    if (command.find(kAnywhere[i].needle) != std::string_view::npos) return blocked(kAnywhere[i].label);
  }
  const std::string bare = strip_quoted_regions(command);
  for (const Refusal& refusal : kUnquoted) {
    if (bare.find_first_of(refusal.needle) != std::string::npos) return blocked(refusal.label);
  }
  return {};
}

std::expected<ExecResult, std::string> exec_in_sandbox(const SandboxContainer& container, std::string_view command,
                                                       std::chrono::seconds timeout, std::stop_token stop) {
  if (auto valid = validate_command(command); !valid) return std::unexpected(std::move(valid.error()));
  core::log::event(core::log::Level::Debug, "Executing in Docker sandbox", {{"container", container.container_id}});
  DockerRunLimits limits;
  const auto now = std::chrono::steady_clock::now();
  // Adding a very large timeout to now would overflow the clock, so one that does not fit becomes
  // no deadline at all.
  limits.deadline = timeout < std::chrono::duration_cast<std::chrono::seconds>(
                                  std::chrono::steady_clock::time_point::max() - now)
                        ? now + timeout
                        : std::chrono::steady_clock::time_point::max();
  limits.output_cap = kExecOutputCapBytes;
  limits.stop = std::move(stop);
  auto run = run_docker({"exec", container.container_id, "sh", "-c", std::string(command)}, limits);
  if (!run) {
    using Kind = DockerRunError::Kind;
    // Each kind returns, so the code below the switch can rely on run holding a value; a new kind
    // needs its own case here.
    switch (run.error().kind) {
      case Kind::StartFailed: return std::unexpected(fmt::format("Docker exec failed: {}", run.error().text));
      case Kind::StdoutRead: return std::unexpected(fmt::format("Docker exec stdout read: {}", run.error().text));
      case Kind::StderrRead: return std::unexpected(fmt::format("Docker exec stderr read: {}", run.error().text));
      case Kind::Wait: return std::unexpected(fmt::format("Docker exec wait: {}", run.error().text));
      case Kind::TimedOut: return std::unexpected(fmt::format("Docker exec timed out after {}s", timeout.count()));
      case Kind::Stopped: return std::unexpected(std::string("Docker exec stopped: the call was cancelled"));
    }
  }
  return ExecResult{with_note(run->out), with_note(run->err), run->exit_code};
}

}  // namespace corvexa::runtime::sandbox
