#pragma once

// Background processes of agents (REPLs, servers, watchers) and the
// process_* tools that drive them. Each process runs as a plain child on the
// daemon host, with a scrubbed environment, in its own process group; a
// reader thread drains its merged output into a bounded buffer that
// process_poll empties. The registry kills every process it still holds
// when it goes away.
//
// ProcessManager is safe to use from several threads.

#include <chrono>
#include <cstddef>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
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
  // The output buffered since the last poll, and whether the process ended
  // (with its exit code).
  std::expected<std::string, std::string> poll(const std::string& radur_id, const std::string& process_id);
  // Writes `data` to the process's stdin, adding a newline when it has none.
  std::expected<void, std::string> write(const std::string& radur_id, const std::string& process_id,
                                         std::string data);
  // Kills the process's group, reaps it and forgets it.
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

  const std::shared_ptr<ProcessRegistry> registry_ = std::make_shared<ProcessRegistry>();
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Entry>> entries_;  // guarded by mutex_; key: process id
};

builtin::BuiltinToolOutcome process_start_tool(const Json& input, const builtin::BuiltinToolContext& context);
builtin::BuiltinToolOutcome process_poll_tool(const Json& input, const builtin::BuiltinToolContext& context);
builtin::BuiltinToolOutcome process_write_tool(const Json& input, const builtin::BuiltinToolContext& context);
builtin::BuiltinToolOutcome process_kill_tool(const Json& input, const builtin::BuiltinToolContext& context);
builtin::BuiltinToolOutcome process_list_tool(const Json& input, const builtin::BuiltinToolContext& context);

}  // namespace corvexa::runtime::tools::process
