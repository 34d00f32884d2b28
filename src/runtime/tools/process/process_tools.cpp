#include "runtime/tools/process/process_tools.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <fmt/format.h>
#include <thread>
#include <utility>

#include "core/env.h"
#include "core/log.h"
#include "core/utf8.h"
#include "core/uuid.h"
#include "runtime/handle/kernel_handle.h"
#include "runtime/handle/process_tasks.h"
#include "runtime/tools/process/subprocess_transport.h"
#include "runtime/tools/shell/exec_gate.h"

namespace corvexa::runtime::tools::process {
namespace {

constexpr int kReaderSliceMs = 100;
constexpr std::chrono::milliseconds kReapSlice{20};
// How long process_write waits for a child that does not read its stdin.
constexpr std::chrono::milliseconds kWriteWait{2000};
constexpr std::size_t kReadChunk = 16 * 1024;

std::string unknown_process(const std::string& id) { return fmt::format("Unknown process_id '{}'", id); }

// The unpolled output a completion carries: its last kCompletionTailBytes,
// starting on a character boundary, with broken sequences repaired (the
// completion is JSON).
std::string output_tail(std::string_view output) {
  if (output.size() > kCompletionTailBytes) {
    output.remove_prefix(core::utf8_ceil_boundary(output, output.size() - kCompletionTailBytes));
  }
  return core::utf8_repaired(output);
}

}  // namespace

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
  std::string output;
  std::size_t dropped = 0;
  std::optional<int> exit_code;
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

  // Records the end in the registry; called with `mutex` held once the
  // child is reaped.
  void ended(int code) { registry->mark_finished(child.pid(), code); }

  void run(std::stop_token stop) {
    if (drain(stop)) report_exit();
    finished.store(true, std::memory_order_release);
  }

  // Reads the output until the child is reaped (true) or the stop request
  // (false).
  bool drain(const std::stop_token& stop) {
    const int fd = child.output().get();
    std::string chunk(kReadChunk, '\0');
    bool open = true;
    while (!stop.stop_requested()) {
      if (!open) {
        std::lock_guard lock(mutex);
        if ((exit_code = child.try_reap())) {
          ended(*exit_code);
          return true;
        }
      }
      if (!open) {
        std::this_thread::sleep_for(kReapSlice);
        continue;
      }
      pollfd pfd{fd, POLLIN, 0};
      if (::poll(&pfd, 1, kReaderSliceMs) <= 0) continue;
      const ssize_t n = ::read(fd, chunk.data(), chunk.size());
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) {
        open = false;
        continue;
      }
      std::lock_guard lock(mutex);
      output.append(chunk.data(), static_cast<std::size_t>(n));
      if (output.size() > kProcessOutputBufferBytes) {
        const std::size_t excess = output.size() - kProcessOutputBufferBytes;
        output.erase(0, excess);
        dropped += excess;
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
    std::shared_ptr<ProcessCompletionSink> taken;
    ProcessCompletion completion;
    {
      std::lock_guard lock(mutex);
      taken = std::move(sink);
      completion.output = output_tail(output);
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

std::shared_ptr<ProcessManager::Entry> ProcessManager::find(const std::string& radur_id,
                                                              const std::string& process_id) {
  std::lock_guard lock(mutex_);
  const auto it = entries_.find(process_id);
  if (it == entries_.end() || it->second->radur_id != radur_id) return nullptr;
  return it->second;
}

std::expected<std::string, std::string> ProcessManager::start(const std::string& radur_id, const ChildLaunch& launch) {
  return start_tracked(radur_id, launch, {});
}

std::expected<std::string, std::string> ProcessManager::start_tracked(const std::string& radur_id,
                                                                      const ChildLaunch& launch,
                                                                      const CompletionSinkMaker& make_sink) {
  std::lock_guard lock(mutex_);
  drop_finished_retired();
  std::size_t live = 0;
  for (const auto& [id, entry] : entries_) {
    if (entry->radur_id != radur_id) continue;
    std::lock_guard entry_lock(entry->mutex);
    live += entry->exit_code ? 0 : 1;
  }
  if (live >= kMaxProcessesPerAgent) {
    return std::unexpected(fmt::format(
        "Process limit reached: at most {} processes per agent. Kill one with process_kill first.",
        kMaxProcessesPerAgent));
  }
  auto child = ChildProcess::spawn(launch);
  if (!child) return std::unexpected(child.error());
  ::fcntl(child->input().get(), F_SETFL, O_NONBLOCK);
  std::string command = launch.program;
  for (const auto& arg : launch.args) command += " " + arg;
  std::string id = "proc_" + core::Uuid::new_v4().to_string();
  auto entry = std::make_shared<Entry>(id, radur_id, std::move(command), registry_, this, std::move(*child));
  // The sink is in place before the reader starts, so an end that comes at
  // once is reported too.
  if (make_sink) entry->sink = make_sink(id, static_cast<std::uint32_t>(entry->child.pid()));
  entry->reader = std::jthread([raw = entry.get()](std::stop_token stop) { raw->run(stop); });
  entries_.emplace(id, std::move(entry));
  return id;
}

std::expected<std::string, std::string> ProcessManager::poll(const std::string& radur_id,
                                                              const std::string& process_id) {
  auto entry = find(radur_id, process_id);
  if (!entry) return std::unexpected(unknown_process(process_id));
  std::lock_guard lock(entry->mutex);
  std::string out;
  if (entry->dropped > 0) out = fmt::format("[{} earlier bytes dropped]\n", entry->dropped);
  out += std::exchange(entry->output, {});
  entry->dropped = 0;
  if (entry->exit_code) {
    out += fmt::format("{}[process exited with code {}]", out.empty() ? "" : "\n", *entry->exit_code);
  } else if (out.empty()) {
    out = "(no new output)";
  }
  return out;
}

std::expected<void, std::string> ProcessManager::write(const std::string& radur_id, const std::string& process_id,
                                                        std::string data) {
  auto entry = find(radur_id, process_id);
  if (!entry) return std::unexpected(unknown_process(process_id));
  if (data.size() > kProcessWriteMaxBytes) {
    return std::unexpected(fmt::format("Input too large: at most {} bytes per write", kProcessWriteMaxBytes));
  }
  if (!data.ends_with('\n')) data.push_back('\n');
  std::lock_guard lock(entry->mutex);
  if (entry->exit_code) return std::unexpected(fmt::format("Process '{}' has exited", process_id));
  return write_stdin_with_timeout(entry->child.input().get(), data, kWriteWait);
}

std::expected<void, std::string> ProcessManager::kill(const std::string& radur_id, const std::string& process_id) {
  std::shared_ptr<Entry> entry;
  {
    std::lock_guard lock(mutex_);
    const auto it = entries_.find(process_id);
    if (it == entries_.end() || it->second->radur_id != radur_id) return std::unexpected(unknown_process(process_id));
    entry = std::move(it->second);
    entries_.erase(it);
  }
  stop(*entry);
  return {};
}

std::size_t ProcessManager::kill_all() {
  std::map<std::string, std::shared_ptr<Entry>> taken;
  {
    std::lock_guard lock(mutex_);
    taken.swap(entries_);
  }
  for (auto& [id, entry] : taken) stop(*entry);
  return taken.size();
}

std::size_t ProcessManager::kill_all_for_radur(const std::string& radur_id) {
  std::vector<std::shared_ptr<Entry>> taken;
  {
    std::lock_guard lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end();) {
      if (it->second->radur_id == radur_id) {
        taken.push_back(std::move(it->second));
        it = entries_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& entry : taken) stop(*entry);
  return taken.size();
}

void ProcessManager::stop(Entry& entry) {
  {
    std::lock_guard lock(entry.mutex);
    entry.child.kill_group();
  }
  entry.reader.request_stop();
  entry.reader.join();
  std::shared_ptr<ProcessCompletionSink> sink;
  {
    std::lock_guard lock(entry.mutex);
    entry.ended(entry.child.kill_and_reap());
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
                     ProcessInfo{id, entry->command,
                                 std::chrono::duration_cast<std::chrono::seconds>(now - entry->started),
                                 !entry->exit_code.has_value()}});
  }
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<ProcessInfo> out;
  for (auto& [started, info] : found) out.push_back(std::move(info));
  return out;
}

namespace {

std::expected<ProcessManager*, std::string> registry_of(const builtin::BuiltinToolContext& context) {
  if (context.processes == nullptr) return std::unexpected(std::string("Background processes are not available"));
  return context.processes;
}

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
      core::log::event(core::log::Level::Warn, "process_start: failed to inject process completion event",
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
CompletionSinkMaker completion_sink_maker(const Json& input, const builtin::BuiltinToolContext& context) {
  const auto flag = input.find("notify_on_completion");
  if (flag == input.end() || !flag->is_boolean() || !flag->get<bool>()) return {};
  handle::ProcessTasks* tasks = handle::process_tasks_of(context.kernel);
  if (!core::Uuid::parse(context.radur_id) || tasks == nullptr || !context.session_id) {
    core::log::event(core::log::Level::Debug,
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
      core::log::event(core::log::Level::Debug, "process_start: task registration failed; starting untracked",
                       {{"process_id", process_id}, {"error", task.error().display()}});
      return nullptr;
    }
    return std::make_shared<KernelHandleProcessSink>(std::move(lasting), std::move(*task), pid);
  };
}

}  // namespace

builtin::BuiltinToolOutcome process_start_tool(const Json& input, const builtin::BuiltinToolContext& context) {
  auto registry = registry_of(context);
  if (!registry) return std::unexpected(registry.error());
  auto command = builtin::required_string(input, "command");
  if (!command) return std::unexpected(command.error());
  ChildLaunch launch;
  launch.program = *command;
  if (const auto it = input.find("args"); it != input.end() && !it->is_null()) {
    if (!it->is_array()) return std::unexpected(std::string("'args' must be an array of strings"));
    for (const Json& arg : *it) {
      if (!arg.is_string()) return std::unexpected(std::string("'args' must be an array of strings"));
      launch.args.push_back(arg.get<std::string>());
    }
  }
  if (auto allowed = shell::check_program(context.exec_policy, launch.program, launch.args); !allowed) {
    return std::unexpected(allowed.error());
  }
  if (context.workspace.empty()) return std::unexpected(std::string(builtin::kNoWorkspaceText));
  launch.cwd = context.workspace;
  launch.env = core::child_environment(context.exec_policy.allowed_env_vars);
  launch.with_stdin = true;
  auto id = (*registry)->start_tracked(context.radur_id, launch, completion_sink_maker(input, context));
  if (!id) return std::unexpected(id.error());
  Json out;
  out["process_id"] = *id;
  out["status"] = "started";
  return dump_json(out);
}

builtin::BuiltinToolOutcome process_poll_tool(const Json& input, const builtin::BuiltinToolContext& context) {
  auto registry = registry_of(context);
  if (!registry) return std::unexpected(registry.error());
  auto id = builtin::required_string(input, "process_id");
  if (!id) return std::unexpected(id.error());
  return (*registry)->poll(context.radur_id, *id);
}

builtin::BuiltinToolOutcome process_write_tool(const Json& input, const builtin::BuiltinToolContext& context) {
  auto registry = registry_of(context);
  if (!registry) return std::unexpected(registry.error());
  auto id = builtin::required_string(input, "process_id");
  if (!id) return std::unexpected(id.error());
  auto data = builtin::required_string(input, "data");
  if (!data) return std::unexpected(data.error());
  if (auto written = (*registry)->write(context.radur_id, *id, std::move(*data)); !written) {
    return std::unexpected(written.error());
  }
  return fmt::format("Wrote to process {}", *id);
}

builtin::BuiltinToolOutcome process_kill_tool(const Json& input, const builtin::BuiltinToolContext& context) {
  auto registry = registry_of(context);
  if (!registry) return std::unexpected(registry.error());
  auto id = builtin::required_string(input, "process_id");
  if (!id) return std::unexpected(id.error());
  if (auto killed = (*registry)->kill(context.radur_id, *id); !killed) return std::unexpected(killed.error());
  return fmt::format("Process {} killed", *id);
}

builtin::BuiltinToolOutcome process_list_tool(const Json&, const builtin::BuiltinToolContext& context) {
  auto registry = registry_of(context);
  if (!registry) return std::unexpected(registry.error());
  Json out = Json::array();
  for (const ProcessInfo& info : (*registry)->list(context.radur_id)) {
    out.push_back(Json{{"process_id", info.process_id},
                       {"command", info.command},
                       {"uptime_secs", info.uptime.count()},
                       {"alive", info.alive}});
  }
  return dump_json(out);
}

}  // namespace corvexa::runtime::tools::process
