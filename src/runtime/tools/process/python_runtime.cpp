#include "runtime/tools/process/python_runtime.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <thread>

#include <fmt/format.h>

#include "core/env.h"
#include "core/log.h"
#include "core/serde/json_text.h"
#include "core/text.h"
#include "runtime/tools/process/child_process.h"

namespace corvexa::runtime::tools::process {

using Level = core::log::Level;

namespace {

constexpr std::array<std::string_view, 3> kInterpreterNames = {"python3", "python", "py"};
// How long the interpreter probe may take before it counts as started anyway.
constexpr std::chrono::seconds kProbeLimit{10};
// The variables a script sees from the daemon's environment, when set.
constexpr std::array<std::string_view, 4> kPassedVariables = {"PATH", "HOME", "PYTHONPATH", "VIRTUAL_ENV"};

PythonError error_of(PythonError::Kind kind, std::string text) { return PythonError{kind, std::move(text), 0}; }

std::map<std::string, std::string> script_environment(std::string_view radur_id, std::string_view message,
                                                      const PythonConfig& config) {
  std::map<std::string, std::string> env;
  env.emplace("CORVEXA_RADUR_ID", std::string(radur_id));
  env.emplace("CORVEXA_MESSAGE", std::string(message));
  const auto copy = [&env](std::string_view name) {
    auto value = core::env_get(name);
    if (value && core::is_valid_utf8(*value)) env.insert_or_assign(std::string(name), std::move(*value));
  };
  for (const auto name : kPassedVariables) copy(name);
  for (const auto& name : config.allowed_env_vars) copy(name);
  return env;
}

// Refuses a script path with a ".." component, one that is not a ".py" file
// (compared exactly) or one that does not exist.
std::optional<PythonError> check_script(const std::filesystem::path& script) {
  for (const auto& part : script) {
    if (part == "..") return error_of(PythonError::Kind::ScriptNotFound, "Path traversal denied: " + script.string());
  }
  if (script.extension() != ".py") {
    return error_of(PythonError::Kind::ScriptNotFound, "Script must be a .py file: " + script.string());
  }
  std::error_code ec;
  (void)std::filesystem::status(script, ec);
  if (ec || !std::filesystem::exists(script, ec)) return error_of(PythonError::Kind::ScriptNotFound, script.string());
  return std::nullopt;
}

// Removes trailing white space (spaces, tabs, carriage returns).
std::string_view trim_end(std::string_view line) {
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r' || line.back() == '\n' ||
                           line.back() == '\v' || line.back() == '\f')) {
    line.remove_suffix(1);
  }
  return line;
}

// The output lines without their trailing white space, up to the first one
// that is not UTF-8 (a read error, logged; what came before stays); none
// when there are more than kMaxPythonStdoutLines.
std::optional<std::vector<std::string>> output_lines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    if (lines.size() == kMaxPythonStdoutLines) return std::nullopt;
    const auto end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    if (!core::is_valid_utf8(line)) {
      core::log::event(Level::Warn, "Python stdout read error: stream did not contain valid UTF-8");
      break;
    }
    lines.emplace_back(trim_end(line));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// Logs each non-empty line the script wrote on its standard error.
void log_stderr_lines(std::string_view text, std::string_view radur_id, const std::filesystem::path& script) {
  while (!text.empty()) {
    const auto end = text.find('\n');
    const std::string_view line = trim_end(text.substr(0, end));
    if (!line.empty()) {
      core::log::event(Level::Info, std::string(line),
                       {{"target", "python_stderr"}, {"radur_id", std::string(radur_id)}, {"script", script.string()}});
    }
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
}

}  // namespace

std::string PythonError::display() const {
  switch (kind) {
    case Kind::ScriptNotFound:
      return "Script not found: " + text;
    case Kind::PythonNotFound:
      return "Python not found: " + text;
    case Kind::SpawnFailed:
      return "Spawn failed: " + text;
    case Kind::Io:
      return "IO error: " + text;
    case Kind::Timeout:
      return fmt::format("Timeout after {}s", timeout_secs);
    case Kind::ScriptError:
      return "Script error: " + text;
    case Kind::InvalidResponse:
      return "Invalid response: " + text;
  }
  return text;
}

std::string find_python_interpreter() {
  for (const auto name : kInterpreterNames) {
    ChildLaunch probe;
    probe.program = std::string(name);
    probe.args = {"--version"};
    probe.env = core::child_environment();
    RunLimits limits;
    limits.deadline = std::chrono::steady_clock::now() + kProbeLimit;
    if (run_child_to_end(probe, limits)) return std::string(name);
  }
  return std::string(kInterpreterNames.front());
}

std::expected<std::string, PythonError> parse_python_output(const std::vector<std::string>& lines) {
  for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
    auto value = core::serde::parse_json(*line);
    if (!value || !value->is_map()) continue;
    const auto* type = core::serde::find(value->as_map(), "type");
    const auto* text = core::serde::find(value->as_map(), "text");
    if (type != nullptr && type->is_string() && type->as_string() == "response" && text != nullptr &&
        text->is_string()) {
      return text->as_string();
    }
  }
  std::string joined;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) joined.push_back('\n');
    joined += lines[i];
  }
  if (!joined.empty()) return joined;
  return std::unexpected(error_of(PythonError::Kind::InvalidResponse, "Script produced no output"));
}

std::expected<std::string, PythonError> run_python_with_stdin(const std::filesystem::path& script,
                                                              std::string_view input, std::string_view radur_id,
                                                              std::string_view message, const PythonConfig& config) {
  if (auto refused = check_script(script)) return std::unexpected(std::move(*refused));
  core::log::event(Level::Debug, "Running Python agent: " + script.string());

  ChildLaunch launch;
  launch.program = config.interpreter;
  launch.args = {script.string()};
  if (config.working_dir) launch.cwd = *config.working_dir;
  launch.env = script_environment(radur_id, message, config);
  launch.with_stdin = true;
  launch.separate_stderr = true;
  auto spawned = ChildProcess::spawn(launch);
  if (!spawned) {
    if (is_program_not_found(spawned.error())) {
      return std::unexpected(error_of(PythonError::Kind::PythonNotFound,
                                      fmt::format("Python interpreter '{}' not found. Install Python 3 or set the "
                                                  "interpreter path.",
                                                  config.interpreter)));
    }
    return std::unexpected(error_of(PythonError::Kind::SpawnFailed, spawned.error()));
  }
  ChildProcess child = std::move(*spawned);
  if (!child.output().valid()) return std::unexpected(error_of(PythonError::Kind::Io, "Failed to capture stdout"));
  if (!child.error_output().valid()) {
    return std::unexpected(error_of(PythonError::Kind::Io, "Failed to capture stderr"));
  }

  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::seconds(std::min(config.timeout_secs, kLongestChildWaitSecs));
  std::string framed(input);
  framed.push_back('\n');
  ChildExchange exchanged =
      exchange_with_child(child, framed, deadline, kMaxPythonStdoutBytes, kMaxPythonStderrBytes, config.stop);
  std::optional<int> code;
  if (!exchanged.timed_out && !exchanged.stopped) code = wait_child_exit(child, deadline, config.stop);
  if (!code && config.stop.stop_requested()) {
    child.kill_and_reap();
    return std::unexpected(error_of(PythonError::Kind::Io, std::string(kPythonStoppedText)));
  }
  if (!code) {
    child.kill_and_reap();
    core::log::event(Level::Error, fmt::format("Python script timed out after {}s", config.timeout_secs));
    return std::unexpected(PythonError{PythonError::Kind::Timeout, {}, config.timeout_secs});
  }
  log_stderr_lines(exchanged.stderr_text, radur_id, script);
  if (exchanged.write_error) return std::unexpected(error_of(PythonError::Kind::Io, std::move(*exchanged.write_error)));
  if (!exchanged.stderr_text.empty()) {
    core::log::event(Level::Debug, "Python stderr: " + exchanged.stderr_text);
  }
  if (*code == 0 && !child.term_signal()) {
    if (exchanged.stdout_truncated) {
      return std::unexpected(error_of(PythonError::Kind::InvalidResponse,
                                      fmt::format("Script output exceeds {} bytes", kMaxPythonStdoutBytes)));
    }
    auto lines = output_lines(exchanged.stdout_text);
    if (!lines) {
      return std::unexpected(error_of(PythonError::Kind::InvalidResponse,
                                      fmt::format("Script output exceeds {} lines", kMaxPythonStdoutLines)));
    }
    return parse_python_output(*lines);
  }
  const std::string shown_code = child.term_signal() ? "None" : fmt::format("Some({})", *code);
  return std::unexpected(error_of(
      PythonError::Kind::ScriptError,
      fmt::format("Script exited with code {}. Stderr: {}", shown_code, core::trim_white_space(exchanged.stderr_text))));
}

std::expected<std::string, PythonError> run_python_radur(const std::filesystem::path& script,
                                                         std::string_view radur_id, std::string_view message,
                                                         const Json& context, const PythonConfig& config) {
  const Json input{{"type", "message"},
                   {"radur_id", std::string(radur_id)},
                   {"message", std::string(message)},
                   {"context", context}};
  return run_python_with_stdin(script, input.dump(-1, ' ', false, Json::error_handler_t::replace), radur_id, message,
                               config);
}

}  // namespace corvexa::runtime::tools::process
