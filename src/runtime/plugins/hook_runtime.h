#pragma once

// Runs one plug-in hook script as a short-lived child process: the request
// is written as one line of compact JSON to its standard input, and its
// reply is the last non-empty line of its standard output, read as JSON.
// Every exchange is bounded: the time limit kills the child's whole process
// group, output past 4 MiB is an error, the reply's JSON nesting is limited,
// and standard error is kept only up to a cap (and cut further in error
// texts and the log). The child starts from a cleared environment.
//
// Threading: calls are independent and may run at the same time.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"

namespace corvexa::runtime::plugins {

// Bounds of one exchange with a hook process.
inline constexpr std::size_t kMaxHookOutputBytes = 4 * 1024 * 1024;
inline constexpr std::size_t kMaxHookStderrBytes = 64 * 1024;
// How much of standard error an error text or a log line shows.
inline constexpr std::size_t kHookStderrShownChars = 2'000;
inline constexpr int kMaxHookReplyDepth = 64;
inline constexpr std::uint64_t kDefaultHookTimeoutSecs = 30;

// How a hook script is launched.
enum class PluginRuntime : std::uint8_t { Python, Node, Shell, Native };

// The runtime a hooks record's `runtime` text names; none or an unknown tag
// gives Python.
PluginRuntime plugin_runtime_from_tag(const std::optional<std::string>& tag);
std::string_view plugin_runtime_tag(PluginRuntime runtime);

// Settings of one hook invocation.
struct HookConfig {
  std::uint64_t timeout_secs = kDefaultHookTimeoutSecs;
  std::vector<std::pair<std::string, std::string>> env;  // added after the runtime's own
  std::optional<std::uint64_t> max_memory_mb;
  bool allow_network = false;
  bool allow_filesystem = false;
  std::optional<std::filesystem::path> state_file;  // created with "{}" when missing
  std::uint64_t retry_base_delay_ms = 500;
  double retry_growth = 2.0;
  std::uint64_t retry_cap_ms = 30'000;
};

// A failed hook run; display() gives its text.
struct PluginRuntimeError {
  enum class Kind : std::uint8_t {
    ScriptNotFound,
    PathTraversal,
    LauncherNotFound,
    SpawnFailed,
    Io,
    Timeout,
    Exit,
    NoOutput,
    Unparsable,
  };
  Kind kind = Kind::Io;
  std::string text;            // path, error or stderr, by kind
  std::string launcher;        // LauncherNotFound
  std::optional<int> code;     // Exit: none when killed by a signal
  std::uint64_t timeout_secs = 0;

  std::string display() const;
};

// Runs `script` once with `request`. Blocking, at most the time limit.
std::expected<Json, PluginRuntimeError> run_hook_json(const std::filesystem::path& script, PluginRuntime runtime,
                                                      const Json& request, const HookConfig& config);

}  // namespace corvexa::runtime::plugins
