#pragma once

// Background processes of agents (REPLs, servers, watchers) and the
// process_* tools that drive them. Each process runs as a plain child on the
// daemon host, started without a shell, with a scrubbed environment, in its
// own process group; a reader thread splits its standard output and
// standard error into two bounded line buffers that a read empties. A
// process started with a completion sink is tracked: its end (natural exit
// or kill) is reported to the sink exactly once, and a tracked process that
// exits by itself leaves the manager. An untracked one that exits stays,
// not alive, still counted and readable, until it is killed. The manager
// kills every process it still holds when it goes away.
//
// ProcessManager is safe to use from several threads.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/tools/process/child_process.h"
#include "runtime/tools/process/process_registry.h"
#include "runtime/tools/tool_dispatch_context.h"
#include "runtime/tools/tool_error.h"

namespace corvexa::runtime::tools::process {

// Processes one agent may hold at once, exited untracked ones included.
inline constexpr std::size_t kMaxProcessesPerAgent = 5;
// Lines one output buffer holds; once full, the oldest kOutputLinesDropped
// go at once, so the trimming does not run on every line.
inline constexpr std::size_t kOutputBufferLines = 1000;
inline constexpr std::size_t kOutputLinesDropped = 100;
// The longest buffered line: longer output without a line feed is cut into
// pieces of this size, each kept as its own line.
inline constexpr std::size_t kOutputLineBytes = 16 * 1024;
// Bytes one process_write may send.
inline constexpr std::size_t kProcessWriteMaxBytes = 64 * 1024;
// The most of a tracked process's last output its completion carries.
inline constexpr std::size_t kCompletionTailBytes = 4096;
// The most of each output stream one process_poll answers.
inline constexpr std::size_t kPollOutputCap = 262144;
// How long a kill lets a process end on SIGTERM before SIGKILL.
inline constexpr std::chrono::milliseconds kKillGrace{3000};

// How a tracked process ended: the tail of the output nobody read (at most
// kCompletionTailBytes, starting on a character boundary), its exit code
// when it exited by itself (none when a signal ended it), and whether a kill
// through the manager stopped it.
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

// What to start: the program (looked up on PATH), its arguments, and the
// names of the variables its environment may take from the daemon's, the
// operator's list and the caller's.
struct ProcessLaunch {
  std::string program;
  std::vector<std::string> args;
  std::vector<std::string> allowed_env;
  std::vector<std::string> passthrough_env;
};

// A started process: its id and the variable names its environment refused.
struct StartedProcess {
  std::string id;
  std::vector<std::string> env_refused;
};

// The lines a process wrote to each stream since the previous read.
struct ProcessOutput {
  std::vector<std::string> stdout_lines;
  std::vector<std::string> stderr_lines;
};

struct ProcessInfo {
  std::string id;
  std::string radur_id;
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

  // Starts `launch` for `radur_id` and answers its new id ("proc_" and a
  // number never given before by this manager); refused when the agent
  // already holds kMaxProcessesPerAgent processes.
  std::expected<StartedProcess, std::string> start(const std::string& radur_id, const ProcessLaunch& launch);
  // start, with the sink `make_sink` gives the started process (called once,
  // before the process's output is read, while the manager's lock is held:
  // it must not call back into the manager).
  std::expected<StartedProcess, std::string> start_tracked(const std::string& radur_id, const ProcessLaunch& launch,
                                                           const CompletionSinkMaker& make_sink);
  // The lines buffered since the last read; both buffers are emptied. Another
  // agent's process reads as a missing one.
  std::expected<ProcessOutput, std::string> read(const std::string& process_id, const std::string& radur_id);
  // Writes `data` to the process's standard input as it is.
  std::expected<void, std::string> write(const std::string& process_id, const std::string& radur_id,
                                         std::string_view data);
  // Ends the process's group (SIGTERM, SIGKILL after kKillGrace), reaps it
  // and forgets it; a tracked process's sink hears that it was killed.
  std::expected<void, std::string> kill(const std::string& process_id, const std::string& radur_id);
  // kill, whoever owns the process (the kernel's).
  std::expected<void, std::string> force_kill(const std::string& process_id);
  // Kills every process of every agent (shutdown); answers how many.
  std::size_t kill_all();
  // Kills every process of `radur_id` (the agent is released); answers how
  // many. Processes started meanwhile are not included.
  std::size_t kill_all_for_radur(const std::string& radur_id);
  // The agent's processes in start order.
  std::vector<ProcessInfo> list(const std::string& radur_id);

  // The registry of every child the tools start: the background processes
  // of this manager register there, and the turns hand it to shell_exec.
  const std::shared_ptr<ProcessRegistry>& registry() const { return registry_; }

 private:
  struct Entry;
  void stop(Entry& entry);
  std::shared_ptr<Entry> find(const std::string& process_id, const std::string& radur_id);
  // Takes the entry out of the map (only when `radur_id` owns it, unless
  // none is given) and stops it.
  std::expected<void, std::string> remove_and_stop(const std::string& process_id,
                                                   const std::optional<std::string>& radur_id);
  // Takes a tracked process that exited by itself out of the map, unless a
  // kill took it first; false then (the kill tells its sink).
  bool retire(const std::string& process_id, const Entry* entry);
  // Drops the retired entries whose reader has finished; lock held.
  void drop_finished_retired();

  const std::shared_ptr<ProcessRegistry> registry_ = std::make_shared<ProcessRegistry>();
  std::mutex mutex_;
  std::uint64_t next_id_ = 1;                              // guarded by mutex_
  std::map<std::string, std::shared_ptr<Entry>> entries_;  // guarded by mutex_; key: process id
  // Tracked processes that exited by themselves, kept until their reader
  // thread (which reports the end) has finished: it is never joined by
  // itself. Guarded by mutex_.
  std::vector<std::shared_ptr<Entry>> retired_;
};

// The lines joined, each followed by a line feed, cut at `cap` bytes on a
// character boundary (no line feed follows a line that fills the cap
// exactly); true when something was left out.
std::pair<std::string, bool> join_with_cap(const std::vector<std::string>& lines, std::size_t cap = kPollOutputCap);

// The handlers of the process tools.
ToolOutcome tool_process_start(const Json& input, const ToolDispatchContext& context);
ToolOutcome tool_process_poll(const Json& input, const ToolDispatchContext& context);
ToolOutcome tool_process_write(const Json& input, const ToolDispatchContext& context);
ToolOutcome tool_process_kill(const Json& input, const ToolDispatchContext& context);
ToolOutcome tool_process_list(const Json& input, const ToolDispatchContext& context);

}  // namespace corvexa::runtime::tools::process
