#pragma once

// Background processes of agents (REPLs, servers, watchers) and the
// process_* tools that drive them. Each process runs as a plain child on the
// daemon host, with a scrubbed environment, in its own process group; a
// reader thread drains its merged output into a bounded buffer that
// process_poll empties. The registry kills every process it still holds
// when it goes away. A process started with a completion sink is tracked:
// its end (natural exit or kill) is reported to the sink exactly once, and
// a tracked process that exits by itself leaves the manager at once.
//
// ProcessManager is safe to use from several threads.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "runtime/tools/builtin/builtin_tool_context.h"
#include "runtime/tools/process/child_process.h"
#include "runtime/tools/process/process_registry.h"

namespace corvexa::runtime::tools::process {

// Live processes one agent may hold at once.
inline constexpr std::size_t kMaxProcessesPerAgent = 5;
// Output kept per process between two polls; older bytes are dropped first.
inline constexpr std::size_t kProcessOutputBufferBytes = 1024 * 1024;
// Bytes one process_write may send.
inline constexpr std::size_t kProcessWriteMaxBytes = 64 * 1024;
// The most of a tracked process's last output its completion carries.
inline constexpr std::size_t kCompletionTailBytes = 4096;

// How a tracked process ended: the tail of the output nobody polled (at
// most kCompletionTailBytes, starting on a character boundary), its exit
// code when it exited by itself (none when a signal ended it), and whether
// process_kill (or the kernel) stopped it.
struct ProcessCompletion {
  std::string output;
  std::optional<std::int32_t> exit_code;
  bool killed = false;
};

// Told once when a tracked process ends. Called on the process's reader
// thread (natural exit) or on the thread that killed it, with no lock of
// the manager held; it must not start or kill processes of the manager.
class ProcessCompletionSink {
 public:
  virtual ~ProcessCompletionSink() = default;
  virtual void on_process_finished(const ProcessCompletion& completion) = 0;
};

// Makes the sink of a process once it has started, from its id and its
// operating-system id; null leaves the process untracked.
using CompletionSinkMaker =
    std::function<std::shared_ptr<ProcessCompletionSink>(const std::string& process_id, std::uint32_t pid)>;

struct ProcessInfo {
  std::string process_id;
  std::string command;  // the program and its arguments, joined by blanks
  std::chrono::seconds uptime{0};
  bool alive = false;
};

class ProcessManager {
 public:
  ProcessManager();
  ~ProcessManager();
  ProcessManager(const ProcessManager&) = delete;
  ProcessManager& operator=(const ProcessManager&) = delete;

  // Starts `launch` for `radur_id` and answers its new id; refused when the
  // agent already holds kMaxProcessesPerAgent live processes.
  std::expected<std::string, std::string> start(const std::string& radur_id, const ChildLaunch& launch);
  // start, with the sink `make_sink` gives the started process (called once,
  // before the process's output is read, while the manager's lock is held:
  // it must not call back into the manager).
  std::expected<std::string, std::string> start_tracked(const std::string& radur_id, const ChildLaunch& launch,
                                                        const CompletionSinkMaker& make_sink);
  // The output buffered since the last poll, and whether the process ended
  // (with its exit code).
  std::expected<std::string, std::string> poll(const std::string& radur_id, const std::string& process_id);
  // Writes `data` to the process's stdin, adding a newline when it has none.
  std::expected<void, std::string> write(const std::string& radur_id, const std::string& process_id,
                                         std::string data);
  // Kills the process's group, reaps it and forgets it; a tracked process's
  // sink hears that it was killed.
  std::expected<void, std::string> kill(const std::string& radur_id, const std::string& process_id);
  // Kills, reaps and forgets every process of every agent (shutdown);
  // answers how many there were.
  std::size_t kill_all();
  // Kills, reaps and forgets every process of `radur_id` (the agent is
  // released); answers how many there were. Processes started meanwhile are
  // not included.
  std::size_t kill_all_for_radur(const std::string& radur_id);
  // The agent's processes in start order.
  std::vector<ProcessInfo> list(const std::string& radur_id);

  // The registry of every child the tools start: the background processes
  // of this manager register there, and the turns hand it to shell_exec.
  const std::shared_ptr<ProcessRegistry>& registry() const { return registry_; }

 private:
  struct Entry;
  void stop(Entry& entry);
  std::shared_ptr<Entry> find(const std::string& radur_id, const std::string& process_id);
  // Takes a tracked process that exited by itself out of the map, unless a
  // kill took it first; false then (the kill tells its sink).
  bool retire(const std::string& process_id, const Entry* entry);
  // Drops the retired entries whose reader has finished; lock held.
  void drop_finished_retired();

  const std::shared_ptr<ProcessRegistry> registry_ = std::make_shared<ProcessRegistry>();
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Entry>> entries_;  // guarded by mutex_; key: process id
  // Tracked processes that exited by themselves, kept until their reader
  // thread (which reports the end) has finished: it is never joined by
  // itself. Guarded by mutex_.
  std::vector<std::shared_ptr<Entry>> retired_;
};

builtin::BuiltinToolOutcome process_start_tool(const Json& input, const builtin::BuiltinToolContext& context);
builtin::BuiltinToolOutcome process_poll_tool(const Json& input, const builtin::BuiltinToolContext& context);
builtin::BuiltinToolOutcome process_write_tool(const Json& input, const builtin::BuiltinToolContext& context);
builtin::BuiltinToolOutcome process_kill_tool(const Json& input, const builtin::BuiltinToolContext& context);
builtin::BuiltinToolOutcome process_list_tool(const Json& input, const builtin::BuiltinToolContext& context);

}  // namespace corvexa::runtime::tools::process
