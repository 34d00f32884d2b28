#include "runtime/tools/process/process_tools.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fmt/format.h>
#include <shared_mutex>
#include <thread>
#include <utility>

#include "core/log.h"
#include "core/text_cut.h"
#include "core/utf8.h"
#include "core/uuid.h"
#include "runtime/handle/kernel_handle.h"
#include "runtime/handle/process_tasks.h"
#include "runtime/tools/process/subprocess_transport.h"
#include "runtime/tools/shell/dangerous_command.h"
#include "runtime/tools/shell/exec_gate.h"

namespace corvexa::runtime::tools::process {
namespace {

using core::log::Level;

constexpr int kReaderSliceMs = 100;
constexpr std::chrono::milliseconds kReapSlice{20};
// How long a poll of an ended process waits for its reader to reach the end
// of both pipes, and in what steps.
constexpr std::chrono::milliseconds kEndedOutputWait{500};
constexpr std::chrono::milliseconds kEndedOutputSlice{5};
// How long process_write waits for a child that does not read its stdin.
constexpr std::chrono::milliseconds kWriteWait{2000};
// Bytes of a command line a dangerous-command warning shows.
constexpr std::size_t kLoggedCommandBytes = 120;

std::string not_found(const std::string& id) { return fmt::format("Process '{}' not found", id); }

// The system's reason of a spawn failure, without the program the child
// side already names.
std::string spawn_reason(const std::string& error, const std::string& program) {
  const std::string lead = "cannot start '" + program + "': ";
  return error.starts_with(lead) ? error.substr(lead.size()) : error;
}

// One pipe of a child cut into lines: a line feed ends a line (with one
// carriage return before it), and a piece of kOutputLineBytes without one
// is a line of its own.
class LineSplitter {
 public:
  template <class Emit>
  void feed(std::string_view bytes, Emit&& emit) {
    while (!bytes.empty()) {
      const std::size_t room = kOutputLineBytes - pending_.size();
      const std::size_t feed = bytes.find('\n');
      if (feed != std::string_view::npos && feed <= room) {
        pending_.append(bytes.substr(0, feed));
        bytes.remove_prefix(feed + 1);
        if (pending_.ends_with('\r')) pending_.pop_back();
        emit(std::exchange(pending_, {}));
        continue;
      }
      if (bytes.size() <= room) {
        pending_.append(bytes);
        return;
      }
      pending_.append(bytes.substr(0, room));
      bytes.remove_prefix(room);
      emit(std::exchange(pending_, {}));
    }
  }
  // The end of the stream: what is pending is the last line.
  template <class Emit>
  void finish(Emit&& emit) {
    if (!pending_.empty()) emit(std::exchange(pending_, {}));
  }

 private:
  std::string pending_;
};

// The last kCompletionTailBytes of every stdout line and then every stderr
// line, each followed by a line feed; the cut moves forward to the next
// character boundary. Only the lines the tail reaches are copied.
std::string collect_output_tail(const std::deque<std::string>& out, const std::deque<std::string>& err) {
  std::vector<const std::string*> taken;  // newest first
  std::size_t bytes = 0;
  for (const auto* lines : {&err, &out}) {
    for (auto it = lines->rbegin(); it != lines->rend() && bytes < kCompletionTailBytes; ++it) {
      taken.push_back(&*it);
      bytes += it->size() + 1;
    }
  }
  std::string text;
  text.reserve(bytes);
  for (auto it = taken.rbegin(); it != taken.rend(); ++it) {
    text += **it;
    text.push_back('\n');
  }
  if (text.size() > kCompletionTailBytes) {
    text.erase(0, core::utf8_ceil_boundary(text, text.size() - kCompletionTailBytes));
  }
  return text;
}

}  // namespace

std::pair<std::string, bool> join_with_cap(const std::vector<std::string>& lines, std::size_t cap) {
  std::string text;
  text.reserve(std::min(cap, lines.size() * 64));
  for (const std::string& line : lines) {
    if (text.size() >= cap) return {std::move(text), true};
    const std::size_t room = cap - text.size();
    if (line.size() > room) {
      text.append(line, 0, core::utf8_floor_boundary(line, room));
      return {std::move(text), true};
    }
    text += line;
    if (line.size() < room) text.push_back('\n');
  }
  return {std::move(text), false};
}

struct ProcessManager::Entry {
  // Constant after construction
  std::string id;
  std::string radur_id;
  std::string command;
  std::shared_ptr<ProcessRegistry> registry;
  ProcessManager* manager;  // outlives every entry's reader
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  // State below is guarded by mutex
  std::mutex mutex;
  ChildProcess child;
  std::deque<std::string> stdout_lines;
  std::deque<std::string> stderr_lines;
  std::optional<int> exit_code;  // set once the child is reaped
  // Set for a tracked process; taken by whichever of the reader (natural
  // exit) and a kill reports the end, so it is told once.
  std::shared_ptr<ProcessCompletionSink> sink;
  // The reader has returned: a retired entry may be dropped.
  std::atomic<bool> finished{false};
  // Declared last: stopped and joined first when the entry goes away, before
  // the child is killed and reaped.
  std::jthread reader;

  Entry(std::string process_id, std::string radur, std::string cmd, std::shared_ptr<ProcessRegistry> processes,
        ProcessManager* owner, ChildProcess process)
      : id(std::move(process_id)),
        radur_id(std::move(radur)),
        command(std::move(cmd)),
        registry(std::move(processes)),
        manager(owner),
        child(std::move(process)) {
    registry->register_process(child.pid(), command, std::nullopt);
  }

  // Reaps the child when it has ended, recording the end once; mutex held.
  bool reaped() {
    if (exit_code) return true;
    if (!(exit_code = child.try_reap())) return false;
    registry->mark_finished(child.pid(), *exit_code);
    return true;
  }

  void run(std::stop_token stop) {
    if (drain(stop)) report_exit();
    finished.store(true, std::memory_order_release);
  }

  void keep(std::deque<std::string>& lines, std::string line) {
    std::string text = core::utf8_repaired(line);
    std::lock_guard lock(mutex);
    if (lines.size() >= kOutputBufferLines) {
      lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(kOutputLinesDropped));
    }
    lines.push_back(std::move(text));
  }

  // Reads both pipes until they close and the child is reaped (true), or the
  // stop request (false). A read error ends that pipe only.
  bool drain(const std::stop_token& stop) {
    std::array<int, 2> fds = {child.output().get(), child.error_output().get()};
    std::array<std::deque<std::string>*, 2> buffers = {&stdout_lines, &stderr_lines};
    std::array<LineSplitter, 2> splitters;
    std::string chunk(kOutputLineBytes, '\0');
    while (!stop.stop_requested()) {
      if (fds[0] < 0 && fds[1] < 0) {
        {
          std::lock_guard lock(mutex);
          if (reaped()) return true;
        }
        std::this_thread::sleep_for(kReapSlice);
        continue;
      }
      std::array<pollfd, 2> pfds = {pollfd{fds[0], POLLIN, 0}, pollfd{fds[1], POLLIN, 0}};
      const int ready = ::poll(pfds.data(), pfds.size(), kReaderSliceMs);
      if (ready <= 0) continue;
      for (std::size_t i = 0; i < fds.size(); ++i) {
        if (fds[i] < 0 || pfds[i].revents == 0) continue;
        const ssize_t n = ::read(fds[i], chunk.data(), chunk.size());
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        const auto emit = [&](std::string line) { keep(*buffers[i], std::move(line)); };
        if (n > 0) {
          splitters[i].feed(std::string_view(chunk.data(), static_cast<std::size_t>(n)), emit);
          continue;
        }
        if (n < 0) {
          core::log::event(Level::Debug, "process output reader I/O error", {{"error", std::strerror(errno)}});
        }
        splitters[i].finish(emit);
        fds[i] = -1;
      }
    }
    return false;
  }

  // A tracked process that exited by itself leaves the manager and tells
  // its sink, unless a kill took it first (the kill tells the sink).
  void report_exit() {
    {
      std::lock_guard lock(mutex);
      if (!sink) return;
    }
    if (!manager->retire(id, this)) return;
    core::log::event(Level::Debug, "Reaped naturally-exited process", {{"process_id", id}});
    std::shared_ptr<ProcessCompletionSink> taken;
    ProcessCompletion completion;
    {
      std::lock_guard lock(mutex);
      taken = std::move(sink);
      completion.output = collect_output_tail(stdout_lines, stderr_lines);
      if (!child.term_signal() && exit_code) completion.exit_code = *exit_code;
    }
    if (taken) taken->on_process_finished(completion);
  }
};

ProcessManager::ProcessManager() = default;

ProcessManager::~ProcessManager() {
  // Every process is stopped (a tracked one's sink hears of it) before the
  // map goes away, and every retired reader is joined here, none by itself.
  kill_all();
  std::vector<std::shared_ptr<Entry>> retired;
  {
    std::lock_guard lock(mutex_);
    retired.swap(retired_);
  }
  retired.clear();
}

bool ProcessManager::retire(const std::string& process_id, const Entry* entry) {
  std::lock_guard lock(mutex_);
  const auto it = entries_.find(process_id);
  if (it == entries_.end() || it->second.get() != entry) return false;
  retired_.push_back(std::move(it->second));
  entries_.erase(it);
  return true;
}

void ProcessManager::drop_finished_retired() {
  const auto self = std::this_thread::get_id();
  std::erase_if(retired_, [self](const std::shared_ptr<Entry>& entry) {
    return entry->finished.load(std::memory_order_acquire) && entry->reader.get_id() != self;
  });
}

std::shared_ptr<ProcessManager::Entry> ProcessManager::find(const std::string& process_id,
                                                              const std::string& radur_id) {
  std::lock_guard lock(mutex_);
  const auto it = entries_.find(process_id);
  if (it == entries_.end() || it->second->radur_id != radur_id) return nullptr;
  return it->second;
}

std::expected<StartedProcess, std::string> ProcessManager::start(const std::string& radur_id,
                                                                 const ProcessLaunch& launch) {
  return start_tracked(radur_id, launch, {});
}

std::expected<StartedProcess, std::string> ProcessManager::start_tracked(const std::string& radur_id,
                                                                         const ProcessLaunch& launch,
                                                                         const CompletionSinkMaker& make_sink) {
  std::lock_guard lock(mutex_);
  drop_finished_retired();
  const auto held = static_cast<std::size_t>(std::count_if(
      entries_.begin(), entries_.end(), [&](const auto& entry) { return entry.second->radur_id == radur_id; }));
  if (held >= kMaxProcessesPerAgent) {
    return std::unexpected(
        fmt::format("Radur '{}' already has {} processes (max: {})", radur_id, held, kMaxProcessesPerAgent));
  }
  StartedProcess started;
  ChildLaunch child_launch;
  child_launch.program = launch.program;
  child_launch.args = launch.args;
  child_launch.env = sandbox_command(started.env_refused, launch.allowed_env, launch.passthrough_env);
  child_launch.with_stdin = true;
  child_launch.separate_stderr = true;
  auto child = ChildProcess::spawn(child_launch);
  if (!child) {
    return std::unexpected(
        fmt::format("Failed to start process '{}': {}", launch.program, spawn_reason(child.error(), launch.program)));
  }
  ::fcntl(child->input().get(), F_SETFL, O_NONBLOCK);
  std::string command = launch.program;
  for (const auto& arg : launch.args) command += " " + arg;
  started.id = fmt::format("proc_{}", next_id_++);
  auto entry = std::make_shared<Entry>(started.id, radur_id, command, registry_, this, std::move(*child));
  // The sink is in place before the reader starts, so an end that comes at
  // once is reported too.
  if (make_sink) entry->sink = make_sink(started.id, static_cast<std::uint32_t>(entry->child.pid()));
  entry->reader = std::jthread([raw = entry.get()](std::stop_token stop) { raw->run(stop); });
  entries_.emplace(started.id, std::move(entry));
  core::log::event(Level::Debug, "Started persistent process",
                   {{"process_id", started.id}, {"command", command}, {"radur", radur_id}});
  return started;
}

std::expected<ProcessOutput, std::string> ProcessManager::read(const std::string& process_id,
                                                               const std::string& radur_id) {
  auto entry = find(process_id, radur_id);
  if (!entry) return std::unexpected(not_found(process_id));
  // A process that has ended can still have output in its pipes: its reader
  // gets a moment to take the rest, so a poll after the end (which the list
  // already shows) answers all of it. A descendant that keeps the pipes open
  // bounds this wait.
  bool ended = false;
  {
    std::lock_guard lock(entry->mutex);
    ended = entry->reaped();
  }
  const auto drained_by = std::chrono::steady_clock::now() + kEndedOutputWait;
  while (ended && !entry->finished.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < drained_by) {
    std::this_thread::sleep_for(kEndedOutputSlice);
  }
  ProcessOutput out;
  std::lock_guard lock(entry->mutex);
  out.stdout_lines.assign(std::make_move_iterator(entry->stdout_lines.begin()),
                          std::make_move_iterator(entry->stdout_lines.end()));
  out.stderr_lines.assign(std::make_move_iterator(entry->stderr_lines.begin()),
                          std::make_move_iterator(entry->stderr_lines.end()));
  entry->stdout_lines.clear();
  entry->stderr_lines.clear();
  return out;
}

std::expected<void, std::string> ProcessManager::write(const std::string& process_id, const std::string& radur_id,
                                                        std::string_view data) {
  auto entry = find(process_id, radur_id);
  if (!entry) return std::unexpected(not_found(process_id));
  if (data.size() > kProcessWriteMaxBytes) {
    return std::unexpected(fmt::format("Write failed: more than {} bytes in one write", kProcessWriteMaxBytes));
  }
  std::lock_guard lock(entry->mutex);
  if (!entry->child.input().valid()) return std::unexpected(std::string("Process stdin is closed"));
  if (auto written = write_stdin_with_timeout(entry->child.input().get(), data, kWriteWait); !written) {
    return std::unexpected("Write failed: " + written.error());
  }
  return {};
}

std::expected<void, std::string> ProcessManager::remove_and_stop(const std::string& process_id,
                                                                 const std::optional<std::string>& radur_id) {
  std::shared_ptr<Entry> entry;
  {
    std::lock_guard lock(mutex_);
    const auto it = entries_.find(process_id);
    if (it == entries_.end() || (radur_id && it->second->radur_id != *radur_id)) {
      return std::unexpected(not_found(process_id));
    }
    entry = std::move(it->second);
    entries_.erase(it);
  }
  stop(*entry);
  return {};
}

std::expected<void, std::string> ProcessManager::kill(const std::string& process_id, const std::string& radur_id) {
  return remove_and_stop(process_id, radur_id);
}

std::expected<void, std::string> ProcessManager::force_kill(const std::string& process_id) {
  return remove_and_stop(process_id, std::nullopt);
}

std::size_t ProcessManager::kill_all() {
  std::vector<std::string> ids;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [id, entry] : entries_) ids.push_back(id);
  }
  std::size_t killed = 0;
  for (const auto& id : ids) killed += force_kill(id) ? 1 : 0;
  return killed;
}

std::size_t ProcessManager::kill_all_for_radur(const std::string& radur_id) {
  std::vector<std::string> ids;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [id, entry] : entries_) {
      if (entry->radur_id == radur_id) ids.push_back(id);
    }
  }
  std::size_t killed = 0;
  for (const auto& id : ids) killed += force_kill(id) ? 1 : 0;
  return killed;
}

void ProcessManager::stop(Entry& entry) {
  // The group is asked to end first and given kKillGrace; the reader keeps
  // draining the pipes meanwhile, so a child flushing its output on SIGTERM
  // is not blocked by a full pipe. What is left then is killed.
  bool ended = false;
  {
    std::lock_guard lock(entry.mutex);
    core::log::event(Level::Debug, "Killing persistent process",
                     {{"process_id", entry.id}, {"pid", static_cast<std::int64_t>(entry.child.pid())}});
    ended = entry.reaped();
    if (!ended) ::kill(-entry.child.pid(), SIGTERM);
  }
  for (auto deadline = std::chrono::steady_clock::now() + kKillGrace;
       !ended && std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::sleep_for(kReapSlice);
    std::lock_guard lock(entry.mutex);
    ended = entry.reaped();
  }
  entry.reader.request_stop();
  entry.reader.join();
  std::shared_ptr<ProcessCompletionSink> sink;
  {
    std::lock_guard lock(entry.mutex);
    if (!entry.reaped()) {
      entry.exit_code = entry.child.kill_and_reap();
      entry.registry->mark_finished(entry.child.pid(), *entry.exit_code);
    }
    sink = std::move(entry.sink);
  }
  if (sink) sink->on_process_finished(ProcessCompletion{{}, std::nullopt, true});
}

std::vector<ProcessInfo> ProcessManager::list(const std::string& radur_id) {
  std::vector<std::pair<std::chrono::steady_clock::time_point, ProcessInfo>> found;
  std::lock_guard lock(mutex_);
  const auto now = std::chrono::steady_clock::now();
  for (const auto& [id, entry] : entries_) {
    if (entry->radur_id != radur_id) continue;
    std::lock_guard entry_lock(entry->mutex);
    found.push_back({entry->started,
                     ProcessInfo{id, entry->radur_id, entry->command,
                                 std::chrono::duration_cast<std::chrono::seconds>(now - entry->started),
                                 !entry->reaped()}});
  }
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<ProcessInfo> out;
  for (auto& [started, info] : found) out.push_back(std::move(info));
  return out;
}

namespace {

// Reports a tracked process's end as the completion of the task registered
// for it: killed as cancelled, else completed with its pid, exit code and
// output tail.
class KernelHandleProcessSink final : public ProcessCompletionSink {
 public:
  KernelHandleProcessSink(std::shared_ptr<handle::KernelHandle> kernel, std::string task_id, std::uint32_t pid)
      : kernel_(std::move(kernel)), task_id_(std::move(task_id)), pid_(pid) {}

  void on_process_finished(const ProcessCompletion& completion) override {
    handle::AsyncTaskStatus outcome = handle::cancelled_task_status();
    if (!completion.killed) {
      Json result = Json::object();
      result["pid"] = pid_;
      result["exit_code"] = completion.exit_code ? Json(*completion.exit_code) : Json();
      result["output"] = completion.output;
      outcome = handle::AsyncTaskStatus::completed(std::move(result));
    }
    // The kernel hands the completion on to the session; nothing here is
    // retried when it cannot.
    if (auto done = kernel_->complete_async_task(task_id_, std::move(outcome)); !done) {
      core::log::event(Level::Warn, "process_start: failed to inject process completion event",
                       {{"task_id", task_id_}, {"pid", pid_}, {"error", done.error().display()}});
    }
  }

 private:
  std::shared_ptr<handle::KernelHandle> kernel_;
  std::string task_id_;
  std::uint32_t pid_;
};

// The sink maker of a start that asked to be told of its end, or none (the
// process runs untracked) when the call has no agent id, kernel or session
// to deliver a completion to.
CompletionSinkMaker completion_sink_maker(const Json& input, const ToolDispatchContext& context,
                                          const std::string& radur_id) {
  const auto flag = input.find("notify_on_completion");
  if (flag == input.end() || !flag->is_boolean() || !flag->get<bool>()) return {};
  handle::ProcessTasks* tasks = handle::process_tasks_of(context.kernel);
  if (!core::Uuid::parse(radur_id) || tasks == nullptr || !context.session_id) {
    core::log::event(Level::Debug,
                     "process_start: notify_on_completion set but caller context incomplete; starting untracked");
    return {};
  }
  return [tasks, chat_id = context.chat_id](const std::string& process_id,
                                            std::uint32_t pid) -> std::shared_ptr<ProcessCompletionSink> {
    // Taken first: a task is registered only when its end can be reported.
    auto lasting = tasks->lasting_handle();
    if (!lasting) return nullptr;
    auto task = tasks->register_process_task(pid, process_id, chat_id);
    if (!task) {
      core::log::event(Level::Debug, "process_start: task registration failed; starting untracked",
                       {{"process_id", process_id}, {"error", task.error().display()}});
      return nullptr;
    }
    return std::make_shared<KernelHandleProcessSink>(std::move(lasting), std::move(*task), pid);
  };
}

// The manager and the calling agent every process tool needs, checked in
// this order.
struct ProcessCaller {
  ProcessManager* manager;
  std::string radur_id;
};

std::expected<ProcessCaller, ToolError> process_caller(const ToolDispatchContext& context) {
  if (context.process_manager == nullptr) return std::unexpected(ToolError::unavailable("Process manager"));
  if (!context.caller_radur_id) return std::unexpected(ToolError::missing_parameter("caller_radur_id"));
  return ProcessCaller{context.process_manager, *context.caller_radur_id};
}

// The arguments of process_start as the program gets them: texts as they
// are, booleans and numbers in their JSON notation.
std::expected<std::vector<std::string>, ToolError> start_arguments(const Json& input) {
  std::vector<std::string> args;
  const auto it = input.find("args");
  if (it == input.end() || it->is_null()) return args;
  if (!it->is_array()) return std::unexpected(ToolError::invalid_parameter("args", "must be an array of strings"));
  for (std::size_t i = 0; i < it->size(); ++i) {
    const Json& arg = (*it)[i];
    if (arg.is_string()) {
      args.push_back(arg.get<std::string>());
    } else if (arg.is_boolean() || arg.is_number()) {
      args.push_back(arg.dump());
    } else {
      return std::unexpected(
          ToolError::invalid_parameter("args", fmt::format("args[{}] must be a string, got {}", i, arg.dump())));
    }
  }
  return args;
}

// The exec policy's two checks and the dangerous-command check of the
// command line a start would run.
std::expected<void, ToolError> check_start(const std::string& line, const ToolDispatchContext& context) {
  if (const auto& policy = context.exec_policy) {
    if (auto denied = shell::check_denied_commands(line, *policy)) {
      return std::unexpected(ToolError::permission_denied(
          fmt::format("process_start blocked: {}. The operator has forbidden this command for this agent in every "
                      "exec mode; do not retry it through another command or wrapper.",
                      shell::refusal_clause(*denied))));
    }
    if (auto allowed = shell::validate_command_allowlist(line, *policy); !allowed) {
      return std::unexpected(ToolError::permission_denied(fmt::format(
          "process_start blocked: {}. Current exec_policy.mode = '{}'. To allow process execution, set "
          "exec_policy.mode = 'full' in the agent manifest or config.toml.",
          shell::refusal_clause(allowed.error()), types::display_name(policy->mode))));
    }
  }
  std::optional<std::string> dangerous;
  if (context.dangerous_command_checker) {
    std::shared_lock lock(context.dangerous_command_checker->mutex);
    if (auto found = context.dangerous_command_checker->checker.check(line)) dangerous.emplace(*found);
  } else if (auto found = shell::DangerousCommandChecker().check(line)) {
    dangerous.emplace(*found);
  }
  if (!dangerous) return {};
  core::log::event(Level::Warn, "process_start: dangerous command detected — blocking execution",
                   {{"command", core::prefix_bytes(line, kLoggedCommandBytes)}, {"description", *dangerous}});
  return std::unexpected(ToolError::permission_denied(
      fmt::format("process_start blocked: dangerous command detected ({}). The command matches a known-dangerous "
                  "pattern and has been blocked for safety. If you need to run this command, request explicit user "
                  "approval first.",
                  *dangerous)));
}

}  // namespace

ToolOutcome tool_process_start(const Json& input, const ToolDispatchContext& context) {
  auto caller = process_caller(context);
  if (!caller) return std::unexpected(std::move(caller.error()));
  auto command = required_text(input, "command");
  if (!command) return std::unexpected(std::move(command.error()));
  ProcessLaunch launch;
  launch.program = std::move(*command);
  auto args = start_arguments(input);
  if (!args) return std::unexpected(std::move(args.error()));
  launch.args = std::move(*args);
  std::string line = launch.program;
  for (const std::string& arg : launch.args) line += " " + arg;
  if (auto checked = check_start(line, context); !checked) return std::unexpected(std::move(checked.error()));
  if (context.exec_policy) launch.allowed_env = context.exec_policy->allowed_env_vars;
  launch.passthrough_env = context.env_passthrough_names.value_or(std::vector<std::string>{});
  auto started = caller->manager->start_tracked(caller->radur_id, launch,
                                                completion_sink_maker(input, context, caller->radur_id));
  if (!started) return std::unexpected(ToolError::upstream_msg(std::move(started.error())));
  Json out = Json::object();
  out["process_id"] = started->id;
  out["status"] = "started";
  if (!started->env_refused.empty()) out["env_vars_not_injected"] = started->env_refused;
  return dump_json(out);
}

ToolOutcome tool_process_poll(const Json& input, const ToolDispatchContext& context) {
  auto caller = process_caller(context);
  if (!caller) return std::unexpected(std::move(caller.error()));
  auto id = required_text(input, "process_id");
  if (!id) return std::unexpected(std::move(id.error()));
  auto output = caller->manager->read(*id, caller->radur_id);
  if (!output) return std::unexpected(ToolError::upstream_msg(std::move(output.error())));
  auto [out_text, out_cut] = join_with_cap(output->stdout_lines);
  auto [err_text, err_cut] = join_with_cap(output->stderr_lines);
  Json out = Json::object();
  out["stdout"] = std::move(out_text);
  out["stderr"] = std::move(err_text);
  if (out_cut || err_cut) out["truncated"] = true;
  return dump_json(out);
}

ToolOutcome tool_process_write(const Json& input, const ToolDispatchContext& context) {
  auto caller = process_caller(context);
  if (!caller) return std::unexpected(std::move(caller.error()));
  auto id = required_text(input, "process_id");
  if (!id) return std::unexpected(std::move(id.error()));
  auto data = required_text(input, "data");
  if (!data) return std::unexpected(std::move(data.error()));
  if (!data->ends_with('\n')) data->push_back('\n');
  if (auto written = caller->manager->write(*id, caller->radur_id, *data); !written) {
    return std::unexpected(ToolError::upstream_msg(std::move(written.error())));
  }
  return std::string(R"({"status":"written"})");
}

ToolOutcome tool_process_kill(const Json& input, const ToolDispatchContext& context) {
  auto caller = process_caller(context);
  if (!caller) return std::unexpected(std::move(caller.error()));
  auto id = required_text(input, "process_id");
  if (!id) return std::unexpected(std::move(id.error()));
  if (auto killed = caller->manager->kill(*id, caller->radur_id); !killed) {
    return std::unexpected(ToolError::upstream_msg(std::move(killed.error())));
  }
  return std::string(R"({"status":"killed"})");
}

ToolOutcome tool_process_list(const Json& /*input*/, const ToolDispatchContext& context) {
  auto caller = process_caller(context);
  if (!caller) return std::unexpected(std::move(caller.error()));
  Json out = Json::array();
  for (const ProcessInfo& info : caller->manager->list(caller->radur_id)) {
    Json row = Json::object();
    row["id"] = info.id;
    row["command"] = info.command;
    row["alive"] = info.alive;
    row["uptime_secs"] = info.uptime.count();
    out.push_back(std::move(row));
  }
  return dump_json(out);
}

}  // namespace corvexa::runtime::tools::process
