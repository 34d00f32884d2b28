/*
 * Runs a hook script as a child process and turns whatever happens into either a JSON reply or one
 * classified error. run_hook_json checks the script path, picks a launcher from the runtime table,
 * builds the environment, spawns the child, exchanges the request for its output and waits for the
 * exit. One deadline covers both the exchange and the wait. Only after a clean exit is the last
 * non-empty output line parsed as the reply. The calls here share nothing but constant tables,
 * though hooks given the same state file share that file.
 */
#include "runtime/plugins/hook_runtime.h"

#include <stdlib.h>

#include <array>
#include <chrono>
#include <map>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "core/env.h"
#include "core/fs.h"
#include "core/log.h"
#include "core/serde/json_text.h"
#include "core/serde/json_value.h"
#include "core/text.h"
#include "core/text_cut.h"
#include "runtime/tools/process/child_process.h"
#include "runtime/tools/process/python_runtime.h"

namespace corvexa::runtime::plugins {

using core::log::Level;
namespace process = tools::process;

namespace {

struct RuntimeRow {
  PluginRuntime runtime;
  std::string_view tag;
  std::string_view launcher;  // empty: the script runs itself
};

// Order matters: row_of falls back to the first row, which matches the Python default of
// plugin_runtime_from_tag.
constexpr std::array<RuntimeRow, 4> kRuntimes = {{
    {PluginRuntime::Python, "python", "python3"},
    {PluginRuntime::Node, "node", "node"},
    {PluginRuntime::Shell, "shell", "sh"},
    {PluginRuntime::Native, "native", ""},
}};

const RuntimeRow& row_of(PluginRuntime runtime) {
  for (const auto& row : kRuntimes) {
    if (row.runtime == runtime) return row;
  }
  return kRuntimes.front();
}

// Names a hook process never gets from the settings: the daemon's own
// variables (but for the few the engine sets on purpose), and the loader
// variables that change what a child runs.
bool refused_hook_env(std::string_view name) {
  // Tested before the general rule because these names also begin with "CORVEXA_" and would be
  // refused by it. "CORVEXA_SECRET_X" passes, "CORVEXA_HOME" does not.
  static constexpr std::string_view kEnginePrefixes[] = {"CORVEXA_SECRET_", "CORVEXA_PLUGIN_CONFIG"};
  for (const auto prefix : kEnginePrefixes) {
    if (name.starts_with(prefix)) return false;
  }
  static constexpr std::string_view kLoader[] = {"LD_PRELOAD", "LD_LIBRARY_PATH", "LD_AUDIT", "SSLKEYLOGFILE"};
  for (const auto exact : kLoader) {
    if (name == exact) return true;
  }
  return name.starts_with("CORVEXA_") || name.starts_with("RADUR_OSTREL_");
}

// Yields an empty string when the request is not an object or the member is absent or not a
// string, so the variables filled from it are set in every case.
std::string request_text_member(const Json& request, const char* key) {
  if (!request.is_object()) return {};
  const auto it = request.find(key);
  return it != request.end() && it->is_string() ? it->get<std::string>() : std::string();
}

PluginRuntimeError error_of(PluginRuntimeError::Kind kind, std::string text) {
  PluginRuntimeError e;
  e.kind = kind;
  e.text = std::move(text);
  return e;
}

// A fresh private folder for one call's TMPDIR; removed when it goes.
struct CallTempDir {
  // Empty when the folder could not be created; the destructor and hook_environment both test for
  // that.
  std::filesystem::path path;
  CallTempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "corvexa-hook-XXXXXX").string();
    // mkdtemp replaces the X characters in place, which is why the pattern is a writable string
    // and then serves as the path.
    if (::mkdtemp(pattern.data()) != nullptr) path = pattern;
  }
  ~CallTempDir() {
    if (path.empty()) return;
    // The error_code overload reports a failed removal here instead of throwing a filesystem_error
    // out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  // A copy would remove the same folder a second time, possibly while the first owner still needs
  // it.
  CallTempDir(const CallTempDir&) = delete;
  CallTempDir& operator=(const CallTempDir&) = delete;
};

// Leaves an existing file alone, so state written by one call is still there for the next. A
// failed write is not reported and does not stop the hook from running.
void prepare_state_file(const std::filesystem::path& file) {
  std::error_code code;
  if (std::filesystem::exists(file, code)) return;
  std::filesystem::create_directories(file.parent_path(), code);
  (void)core::atomic_write(file, "{}");
}

// Builds the map in layers, later ones overwriting earlier ones: the base child environment, the
// values set here, then the configured pairs. `tmp` is null when file system access is allowed.
std::map<std::string, std::string> hook_environment(PluginRuntime runtime, const Json& request,
                                                    const HookConfig& config, const CallTempDir* tmp) {
  std::map<std::string, std::string> env = core::child_environment();
  env["CORVEXA_RADUR_ID"] = request_text_member(request, "radur_id");
  env["CORVEXA_MESSAGE"] = request_text_member(request, "message");
  env["CORVEXA_RUNTIME"] = std::string(plugin_runtime_tag(runtime));
  if (!config.allow_network) {
    env["no_proxy"] = "*";
    env["NO_PROXY"] = "*";
  }
  if (!config.allow_filesystem) {
    env["CORVEXA_READONLY_FS"] = "1";
    env["HOME"] = "/dev/null";
    if (tmp != nullptr && !tmp->path.empty()) env["TMPDIR"] = tmp->path.string();
  }
  if (config.max_memory_mb) env["CORVEXA_MAX_MEMORY_MB"] = std::to_string(*config.max_memory_mb);
  if (config.state_file) {
    prepare_state_file(*config.state_file);
    env["CORVEXA_STATE_FILE"] = config.state_file->string();
  }
  // Applied last, so a configured HOME or TMPDIR replaces the one set above, while names starting
  // "CORVEXA_" are filtered and, apart from the allowed prefixes, cannot be replaced. When a name
  // is repeated, the last value wins.
  for (const auto& [name, value] : config.env) {
    if (refused_hook_env(name)) {
      // Logs the name alone, keeping the value out of the log.
      core::log::event(Level::Warn, "refusing to pass reserved/secret env var to hook", {{"name", name}});
      continue;
    }
    env[name] = value;
  }
  return env;
}

// The last non-empty line of `text`, trimmed.
std::string_view last_line(std::string_view text) {
  std::string_view last;
  while (!text.empty()) {
    const auto end = text.find('\n');
    const std::string_view line = core::trim_white_space(text.substr(0, end));
    if (!line.empty()) last = line;
    // The break also guards the next step: npos + 1 wraps to 0, which would remove nothing and
    // loop forever.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return last;
}

// Polls every 5 ms and gives no value if the child still runs at the deadline. Reaping is tried
// before the clock is read, so a child that has already exited is reported even when the deadline
// has passed.
std::optional<int> wait_exit(process::ChildProcess& child, std::chrono::steady_clock::time_point deadline) {
  while (true) {
    if (auto code = child.try_reap()) return code;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

std::string shown_stderr(std::string_view text) {
  return std::string(core::prefix_chars(core::trim_white_space(text), kHookStderrShownChars));
}

}  // namespace

PluginRuntime plugin_runtime_from_tag(const std::optional<std::string>& tag) {
  if (!tag) return PluginRuntime::Python;
  for (const auto& row : kRuntimes) {
    // The match is exact, so "Node" with a capital is unknown and gives Python.
    if (row.tag == *tag) return row.runtime;
  }
  return PluginRuntime::Python;
}

std::string_view plugin_runtime_tag(PluginRuntime runtime) { return row_of(runtime).tag; }

std::string PluginRuntimeError::display() const {
  using K = Kind;
  switch (kind) {
    case K::ScriptNotFound: return fmt::format("Script not found: {}", text);
    case K::PathTraversal: return fmt::format("Path traversal denied: {}", text);
    case K::LauncherNotFound: return fmt::format("Runtime launcher '{}' not found on PATH: {}", launcher, text);
    case K::SpawnFailed: return fmt::format("Failed to spawn hook: {}", text);
    case K::Io: return fmt::format("IO error: {}", text);
    case K::Timeout: return fmt::format("Hook timed out after {}s", timeout_secs);
    case K::Exit:
      // Code 3 with stderr "boom" reads "Hook exited with code Some(3). stderr: boom"; without a
      // code the text says None.
      return fmt::format("Hook exited with code {}. stderr: {}", code ? fmt::format("Some({})", *code) : "None", text);
    case K::NoOutput: return "Hook produced no output";
    case K::Unparsable: return fmt::format("Hook output could not be parsed: {}", text);
  }
  return text;
}

std::expected<Json, PluginRuntimeError> run_hook_json(const std::filesystem::path& script, PluginRuntime runtime,
                                                      const Json& request, const HookConfig& config) {
  using K = PluginRuntimeError::Kind;
  for (const auto& part : script) {
    // Compares whole path components: "a/../b" is refused, while a file called "a..b" passes.
    if (part == "..") return std::unexpected(error_of(K::PathTraversal, script.string()));
  }
  std::error_code code;
  if (!std::filesystem::is_regular_file(script, code)) {
    return std::unexpected(error_of(K::ScriptNotFound, script.string()));
  }
  const RuntimeRow& row = row_of(runtime);
  // Declared before the child, so it is destroyed after it and the folder lasts as long as the
  // child object.
  std::optional<CallTempDir> tmp;
  if (!config.allow_filesystem) tmp.emplace();

  // Python hooks run on the interpreter this machine has under one of its
  // usual names, as Python agents do; the other launchers are fixed.
  const std::string launcher =
      runtime == PluginRuntime::Python ? process::find_python_interpreter() : std::string(row.launcher);
  process::ChildLaunch launch;
  if (launcher.empty()) {
    launch.program = script.string();
  } else {
    launch.program = launcher;
    launch.args = {script.string()};
  }
  // A bare file name has no parent path, so the hook then starts in the current directory.
  launch.cwd = script.has_parent_path() ? script.parent_path() : std::filesystem::current_path(code);
  launch.env = hook_environment(runtime, request, config, tmp ? &*tmp : nullptr);
  launch.with_stdin = true;
  launch.separate_stderr = true;
  auto spawned = process::ChildProcess::spawn(launch);
  if (!spawned) {
    // A runtime without a launcher has none to blame, so a program that is not found is then
    // reported as SpawnFailed.
    if (!launcher.empty() && process::is_program_not_found(spawned.error())) {
      PluginRuntimeError e = error_of(K::LauncherNotFound, spawned.error());
      e.launcher = launcher;
      return std::unexpected(std::move(e));
    }
    return std::unexpected(error_of(K::SpawnFailed, spawned.error()));
  }
  process::ChildProcess child = std::move(*spawned);
  // Fixed once and shared: with a limit of 30 seconds, an exchange that takes 29 leaves about one
  // second for the exit.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(config.timeout_secs);
  std::string framed = dump_json(request);
  framed.push_back('\n');
  auto exchanged =
      process::exchange_with_child(child, framed, deadline, kMaxHookOutputBytes, kMaxHookStderrBytes);
  std::optional<int> exit_code;
  // After a timed-out exchange the exit code stays empty, so both kinds of timeout meet in the
  // branch below, which kills and reaps the child.
  if (!exchanged.timed_out) exit_code = wait_exit(child, deadline);
  if (!exit_code) {
    child.kill_and_reap();
    PluginRuntimeError e = error_of(K::Timeout, {});
    e.timeout_secs = config.timeout_secs;
    return std::unexpected(std::move(e));
  }
  if (!exchanged.stderr_text.empty()) {
    core::log::event(Level::Debug, "Hook stderr",
                     {{"script", script.string()}, {"stderr", shown_stderr(exchanged.stderr_text)}});
  }
  if (exchanged.write_error) return std::unexpected(error_of(K::Io, *exchanged.write_error));
  // A death by signal counts as a failure whatever the exit code says, and leaves the error's code
  // empty.
  if (*exit_code != 0 || child.term_signal()) {
    PluginRuntimeError e = error_of(K::Exit, shown_stderr(exchanged.stderr_text));
    if (!child.term_signal()) e.code = *exit_code;
    return std::unexpected(std::move(e));
  }
  // Must come before the reply is read, since the last line of cut output may be only part of a
  // line.
  if (exchanged.stdout_truncated) {
    return std::unexpected(error_of(K::Io, fmt::format("hook output exceeds {} bytes", kMaxHookOutputBytes)));
  }
  const std::string_view line = last_line(exchanged.stdout_text);
  if (line.empty()) return std::unexpected(error_of(K::NoOutput, {}));
  auto parsed = core::serde::parse_json(line, kMaxHookReplyDepth);
  if (!parsed) return std::unexpected(error_of(K::Unparsable, parsed.error().display()));
  return core::serde::value_to_json(*parsed);
}

}  // namespace corvexa::runtime::plugins
