#pragma once

// Runs one Python script as a short-lived child process: the script reads
// one JSON object on its standard input and answers on its standard output,
// with a JSON line {"type": "response", "text": ...} or plain text. The
// child starts from an emptied environment, is bounded by one time limit
// and is killed (with its process group) when the call returns. Nothing
// survives from one call to the next; calls may run at the same time.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace corvexa::runtime::tools::process {

// What one run is given.
struct PythonConfig {
  std::string interpreter = "python3";
  // Further variables copied from the daemon's environment when set.
  std::vector<std::string> allowed_env_vars;
  // The child's working directory; absent: the daemon's.
  std::optional<std::filesystem::path> working_dir;
  std::uint64_t timeout_secs = 30;
  // Ends the run early (the daemon's shutdown): the child is killed and the
  // run fails with Io kPythonStoppedText.
  std::stop_token stop;
};

// The failure of a run; display() is its text ("Script not found: …").
struct PythonError {
  enum class Kind : std::uint8_t {
    ScriptNotFound,
    PythonNotFound,
    SpawnFailed,
    Io,
    Timeout,
    ScriptError,
    InvalidResponse,
  };
  Kind kind = Kind::Io;
  std::string text;             // every kind but Timeout
  std::uint64_t timeout_secs = 0;  // Timeout

  std::string display() const;
};

// What is read of a script's output. Standard output past its byte or line
// limit fails the run with InvalidResponse (a cut reply would pass for the
// whole); standard error past its limit is read and dropped, since it is
// only logged and quoted. Either way the child never blocks on a full pipe
// and never fills the daemon's memory.
inline constexpr std::size_t kMaxPythonStdoutBytes = 4 * 1024 * 1024;
inline constexpr std::size_t kMaxPythonStdoutLines = 65'536;
inline constexpr std::size_t kMaxPythonStderrBytes = 64 * 1024;
inline constexpr std::string_view kPythonStoppedText = "stopped before the script finished";

// Blocking (starts up to three processes). The first of "python3", "python"
// and "py" that can be started with "--version", whatever its exit status;
// "python3" when none can.
std::string find_python_interpreter();

// The reply in the script's output lines (each without its trailing white
// space): the text of the last line that is a JSON object whose "type" is
// "response" and whose "text" is a string; else all lines joined by line
// feeds when that is not empty; else InvalidResponse "Script produced no
// output".
std::expected<std::string, PythonError> parse_python_output(const std::vector<std::string>& lines);

// Blocking, up to `config.timeout_secs`. Runs `script` (no ".." component,
// extension exactly ".py", present) with `input` and a line feed on its
// standard input, CORVEXA_RADUR_ID and CORVEXA_MESSAGE in its environment
// beside PATH, HOME, PYTHONPATH, VIRTUAL_ENV and `allowed_env_vars` when
// set. A non-zero exit is ScriptError with the exit code and the trimmed
// standard error; the time limit kills the child and gives Timeout. A
// message or id holding a NUL cannot be passed and gives SpawnFailed.
std::expected<std::string, PythonError> run_python_with_stdin(const std::filesystem::path& script,
                                                              std::string_view input, std::string_view radur_id,
                                                              std::string_view message, const PythonConfig& config);

// Blocking, as run_python_with_stdin, with the input object {"type":
// "message", "radur_id", "message", "context"} written compactly.
std::expected<std::string, PythonError> run_python_radur(const std::filesystem::path& script,
                                                         std::string_view radur_id, std::string_view message,
                                                         const Json& context, const PythonConfig& config);

}  // namespace corvexa::runtime::tools::process
