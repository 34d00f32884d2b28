#include "runtime/tools/shell/shell_tool.h"

#include <poll.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "core/log.h"
#include "core/text_cut.h"
#include "core/utf8.h"
#include "runtime/tools/process/child_process.h"
#include "runtime/tools/process/process_registry.h"
#include "runtime/tools/shell/shell_exec_tracker.h"
#include "runtime/tools/workspace/artifact_store.h"

namespace corvexa::runtime::tools::shell {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kTick{100};
constexpr std::size_t kReadChunk = 8192;
constexpr std::string_view kShell = "sh";

// One output pipe read to its end: the first kShellCaptureBytes kept, all
// counted.
struct StreamCapture {
  int fd = -1;
  std::string kept;
  std::uint64_t total = 0;
  bool open() const { return fd >= 0; }
};

// Reads what is ready; closes the capture at end of file. False on a read
// error (the text in `error`).
bool read_ready(StreamCapture& stream, std::string& error) {
  std::array<char, kReadChunk> chunk{};
  const ssize_t n = ::read(stream.fd, chunk.data(), chunk.size());
  if (n < 0) {
    if (errno == EINTR || errno == EAGAIN) return true;
    error = std::strerror(errno);
    return false;
  }
  if (n == 0) {
    stream.fd = -1;
    return true;
  }
  const auto got = static_cast<std::size_t>(n);
  stream.total += got;
  if (stream.kept.size() < kShellCaptureBytes) {
    stream.kept.append(chunk.data(), std::min(got, kShellCaptureBytes - stream.kept.size()));
  }
  return true;
}

// Marks the registered child finished when the call ends, however it ends:
// its real exit code after a normal end, -1 otherwise.
class RegistryGuard {
 public:
  RegistryGuard(std::optional<pid_t> pid, std::shared_ptr<process::ProcessRegistry> registry)
      : pid_(pid), registry_(std::move(registry)) {}
  RegistryGuard(const RegistryGuard&) = delete;
  RegistryGuard& operator=(const RegistryGuard&) = delete;
  ~RegistryGuard() {
    if (registry_ && pid_) registry_->mark_finished(*pid_, exit_code_);
  }
  void set_exit_code(int code) { exit_code_ = code; }

 private:
  std::optional<pid_t> pid_;
  std::shared_ptr<process::ProcessRegistry> registry_;
  int exit_code_ = -1;
};

void kill_child_tree(std::optional<pid_t> pid, std::string_view reason) {
  if (!pid) return;
  process::kill_process_tree(*pid, std::chrono::milliseconds{0});
  core::log::event(core::log::Level::Debug, "shell process tree ended",
                   {{"pid", static_cast<std::int64_t>(*pid)}, {"reason", reason}});
}

bool cancelled(const ShellExecRequest& request) {
  return request.stop.stop_requested() || (request.interrupt && request.interrupt->is_cancelled());
}

std::string compose(int exit_code, const std::string& out, const std::string& err,
                    const std::vector<std::string>& refused) {
  std::string text = fmt::format("Exit code: {}\n\nSTDOUT:\n{}\nSTDERR:\n{}", exit_code, out, err);
  if (!refused.empty()) {
    text += "\nNote: reserved env var(s) not passed to the child process: ";
    for (std::size_t i = 0; i < refused.size(); ++i) text += (i > 0 ? ", " : "") + refused[i];
    text += "\n";
  }
  return text;
}

}  // namespace

std::uint64_t resolve_timeout(const Json& input, const std::optional<types::ExecPolicy>& policy) {
  const auto it = input.is_object() ? input.find("timeout_seconds") : input.end();
  const bool asked = it != input.end() && it->is_number_integer() && !it->is_number_float() &&
                     (it->is_number_unsigned() || it->get<std::int64_t>() >= 0);
  if (!policy) return asked ? it->get<std::uint64_t>() : kShellDefaultTimeoutSecs;
  // The operator's maximum bounds what the model asks for.
  return asked ? std::min(it->get<std::uint64_t>(), policy->timeout_secs) : policy->timeout_secs;
}

std::optional<std::vector<std::string>> split_shell_words(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ' ' || c == '\t' || c == '\n') {
      if (in_word) words.push_back(std::move(word));
      word.clear();
      in_word = false;
    } else if (c == '#' && !in_word) {
      const std::size_t end = text.find('\n', i);
      if (end == std::string_view::npos) break;
      i = end - 1;
    } else if (c == '\\') {
      if (i + 1 >= text.size()) return std::nullopt;
      if (text[i + 1] != '\n') {
        word.push_back(text[i + 1]);
        in_word = true;
      }
      ++i;
    } else if (c == '\'') {
      const std::size_t end = text.find('\'', i + 1);
      if (end == std::string_view::npos) return std::nullopt;
      word.append(text.substr(i + 1, end - i - 1));
      in_word = true;
      i = end;
    } else if (c == '"') {
      in_word = true;
      std::size_t j = i + 1;
      for (; j < text.size() && text[j] != '"'; ++j) {
        if (text[j] == '\\' && j + 1 < text.size() && std::string_view("$`\"\\\n").find(text[j + 1]) != std::string_view::npos) {
          if (text[j + 1] != '\n') word.push_back(text[j + 1]);
          ++j;
        } else {
          word.push_back(text[j]);
        }
      }
      if (j >= text.size()) return std::nullopt;
      i = j;
    } else {
      word.push_back(c);
      in_word = true;
    }
  }
  if (in_word) words.push_back(std::move(word));
  return words;
}

std::string render_stream(std::string_view captured, std::uint64_t total, std::size_t display_limit,
                          const std::filesystem::path& artifact_dir) {
  std::string text;
  core::append_utf8_repaired(text, captured);
  if (text.size() > display_limit) {
    const auto dir = artifact_dir.empty() ? workspace::default_artifact_storage_dir() : artifact_dir;
    if (auto stub = workspace::maybe_spill("shell_exec", text, display_limit, kShellCaptureBytes, dir)) {
      text = std::move(*stub);
    } else {
      const std::size_t full = text.size();
      text.resize(core::utf8_floor_boundary(text, display_limit));
      text += fmt::format("\n[... output cut to {} of {} bytes: it could not be stored as an artifact]",
                          text.size(), full);
    }
  }
  if (total > captured.size()) {
    text += fmt::format("\n[... {} bytes omitted: output exceeded the {} byte capture limit]",
                        total - captured.size(), captured.size());
  }
  return text;
}

std::expected<ShellExecOutput, ToolError> tool_shell_exec(const Json& input, const ShellExecRequest& request) {
  const auto command_it = input.is_object() ? input.find("command") : input.end();
  if (command_it == input.end() || !command_it->is_string()) return std::unexpected(ToolError::missing_parameter("command"));
  const std::string command = command_it->get<std::string>();
  const std::uint64_t timeout = resolve_timeout(input, request.exec_policy);
  const std::size_t display_limit = request.exec_policy ? request.exec_policy->max_output_bytes : kShellDefaultDisplayBytes;

  process::ChildLaunch launch;
  if (request.exec_policy && request.exec_policy->mode != types::ExecSecurityMode::Allowlist) {
    launch.program = std::string(kShell);
    launch.args = {"-c", command};
  } else {
    auto words = split_shell_words(command);
    if (!words) {
      return std::unexpected(
          ToolError::invalid_parameter("command", "Command contains unmatched quotes or invalid shell syntax"));
    }
    if (words->empty()) return std::unexpected(ToolError::invalid_parameter("command", "Empty command after parsing"));
    launch.program = std::move(words->front());
    launch.args.assign(std::make_move_iterator(words->begin() + 1), std::make_move_iterator(words->end()));
  }
  if (request.workspace_root) launch.cwd = *request.workspace_root;
  std::vector<std::string> refused;
  const std::vector<std::string> no_names;
  launch.env = process::sandbox_command(refused, request.exec_policy ? request.exec_policy->allowed_env_vars : no_names,
                               request.env_passthrough_names);
  launch.separate_stderr = true;
  if (cancelled(request)) return std::unexpected(ToolError::upstream_msg("[interrupted before execution]"));

  auto spawned = process::ChildProcess::spawn(launch);
  if (!spawned) return std::unexpected(ToolError::upstream_msg("Failed to execute command: " + spawned.error()));
  process::ChildProcess child = std::move(*spawned);
  const std::optional<pid_t> pid = child.pid() > 0 ? std::optional<pid_t>(child.pid()) : std::nullopt;
  if (request.process_registry && pid) request.process_registry->register_process(*pid, command, request.session_id);
  RegistryGuard guard(pid, request.process_registry);

  const auto now = Clock::now();
  const auto room = std::chrono::duration_cast<std::chrono::seconds>(Clock::time_point::max() - now).count();
  const Clock::time_point deadline =
      timeout < static_cast<std::uint64_t>(room) ? now + std::chrono::seconds(timeout)
                                                 : now + std::chrono::seconds(kShellFallbackTimeoutSecs);

  StreamCapture out;
  out.fd = child.output().get();
  StreamCapture err;
  err.fd = child.error_output().get();
  std::optional<int> exit_code;
  auto next_tick = Clock::now();  // the first tick is at once
  while (true) {
    // Completion first: a child that ends within a tick counts as ended.
    if (!exit_code) {
      // Once the leader has ended its group is killed, so whatever it left
      // behind cannot hold the pipes open.
      exit_code = child.try_reap();
    }
    if (exit_code && !out.open() && !err.open()) break;
    const auto now_tick = Clock::now();
    if (now_tick >= next_tick) {
      next_tick = now_tick + kTick;
      if (cancelled(request)) {
        kill_child_tree(pid, "interrupted");
        return std::unexpected(ToolError::upstream_msg("[interrupted]"));
      }
      if (now_tick >= deadline) {
        kill_child_tree(pid, "timed_out");
        return std::unexpected(ToolError::upstream_msg(fmt::format("Command timed out after {}s", timeout)));
      }
    }
    std::array<pollfd, 2> fds{};
    nfds_t count = 0;
    for (StreamCapture* stream : {&out, &err}) {
      if (stream->open()) fds[count++] = pollfd{stream->fd, POLLIN, 0};
    }
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next_tick - Clock::now()).count();
    const int timeout_ms = static_cast<int>(std::clamp<std::int64_t>(wait, 0, kTick.count()));
    if (count == 0) {
      // Both pipes are closed; the leader is still finishing.
      std::this_thread::sleep_for(std::chrono::milliseconds(std::min(timeout_ms, 5)));
      continue;
    }
    if (::poll(fds.data(), count, timeout_ms) <= 0) continue;
    for (nfds_t i = 0; i < count; ++i) {
      if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      StreamCapture& stream = fds[i].fd == out.fd ? out : err;
      std::string error;
      if (!read_ready(stream, error)) {
        kill_child_tree(pid, "read_failed");
        return std::unexpected(ToolError::upstream_msg("Failed to collect output: " + error));
      }
    }
  }
  const int code = child.term_signal() ? -1 : *exit_code;
  guard.set_exit_code(code);

  ShellExecOutput result;
  result.stdout_text = render_stream(out.kept, out.total, display_limit, request.artifact_dir);
  const std::string stderr_text = render_stream(err.kept, err.total, display_limit, request.artifact_dir);
  result.text = compose(code, result.stdout_text, stderr_text, refused);
  if (request.session_id) {
    if (auto session = types::SessionId::parse(*request.session_id)) {
      const auto [status, turn] = shell_tracker_with_session(*session, command, result.text);
      if (status == ShellOutputStatus::Unchanged) {
        result.text = fmt::format("[Command output unchanged since turn {}. See above for full output.]", turn);
      } else if (status == ShellOutputStatus::Changed) {
        result.text = fmt::format("[Command output changed since turn {}]\n\n{}", turn, result.text);
      }
    }
  }
  return result;
}

}  // namespace corvexa::runtime::tools::shell
