#pragma once

// The shell_exec tool: one command for an agent as a child of the daemon, in
// the agent's workspace, with the sandboxed environment, a time-out, the
// session's cancellation, capped output capture and the repeated-output
// notice of the shell execution tracker. Without an exec policy, or in
// allowlist mode, the command line is split into words and run without a
// shell; with a policy in any other mode it runs through "sh -c". The child
// leads its own process group, and the whole group is ended when the command
// finishes, times out or is cancelled, so nothing it started is left
// running. The dispatch makes every policy decision before this runs. Any
// thread may call it.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "runtime/tools/tool_error.h"
#include "runtime/turn/loop_types.h"
#include "types/tool/exec_policy.h"

namespace corvexa::runtime::tools::process {
class ProcessRegistry;
}

namespace corvexa::runtime::tools::shell {



inline constexpr std::uint64_t kShellDefaultTimeoutSecs = 30;
// Display limit of one stream without a policy.
inline constexpr std::size_t kShellDefaultDisplayBytes = 100'000;
// Bytes of one stream kept in memory; the rest is counted and dropped.
inline constexpr std::size_t kShellCaptureBytes = 67'108'864;
// The deadline used when the requested time-out does not fit the clock.
inline constexpr std::uint64_t kShellFallbackTimeoutSecs = 3600;

// What the dispatch hands the tool besides the model's arguments.
struct ShellExecRequest {
  std::vector<std::string> env_passthrough_names;  // untrusted
  std::optional<std::filesystem::path> workspace_root;
  std::optional<types::ExecPolicy> exec_policy;
  std::optional<turn::SessionInterrupt> interrupt;
  std::stop_token stop;  // the call's own stop (its time limit, the turn's end)
  std::optional<std::string> session_id;
  std::shared_ptr<process::ProcessRegistry> process_registry;
  std::filesystem::path artifact_dir;  // where long streams spill; empty: the default store
};

struct ShellExecOutput {
  std::string text;         // the result the model reads
  std::string stdout_text;  // the rendered standard output alone
};

// The time-out: "timeout_seconds" when it is a non-negative JSON integer,
// else the policy's timeout_secs, else 30. A policy's timeout_secs is the
// operator's maximum: a longer request gets the policy's value.
std::uint64_t resolve_timeout(const Json& input, const std::optional<types::ExecPolicy>& policy);

// POSIX shell word splitting without expansion: blanks and line feeds
// separate words, quotes and backslashes quote, a word starting with "#"
// comments out the rest of the line. None for an unterminated quote or a
// trailing backslash.
std::optional<std::vector<std::string>> split_shell_words(std::string_view text);

// One captured stream as the model reads it: decoded (invalid UTF-8 becomes
// U+FFFD), spilled into the artifact store when longer than `display_limit`
// (cut with a notice when storing fails), then the capture-limit notice when
// `total` bytes were read but fewer kept.
std::string render_stream(std::string_view captured, std::uint64_t total, std::size_t display_limit,
                          const std::filesystem::path& artifact_dir);

// Runs the "command" argument (see the file comment). A non-zero exit code
// is a result, not a failure; failures are the missing or unsplittable
// command, an interrupt before the start ("[interrupted before execution]")
// or during the run ("[interrupted]"), a start failure, the time-out
// ("Command timed out after {}s") and an output read failure.
std::expected<ShellExecOutput, ToolError> tool_shell_exec(const Json& input, const ShellExecRequest& request);

}  // namespace corvexa::runtime::tools::shell
