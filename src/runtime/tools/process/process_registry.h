#pragma once

// The registry of the children the tools start (shell_exec and the
// background processes): what runs (or ran) under which process id, for
// which session, since when, and how it ended. Each child leads a process
// group of its own, so the registry also answers for whatever a child
// started. Finished entries beyond the newest 64 are forgotten. Safe to use
// from several threads.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace corvexa::runtime::tools::process {

inline constexpr std::size_t kMaxFinishedProcesses = 64;

struct RegisteredProcess {
  pid_t pid = 0;
  std::string command;
  std::optional<std::string> session_id;
  std::chrono::system_clock::time_point started_at;
  std::optional<std::chrono::system_clock::time_point> finished_at;
  std::optional<int> exit_code;  // set once finished
};

class ProcessRegistry {
 public:
  // Stores an entry under `pid`, replacing one already there.
  void register_process(pid_t pid, std::string command, std::optional<std::string> session_id);
  // Marks the entry finished with `exit_code`; an unknown id, or one already
  // finished, is ignored.
  void mark_finished(pid_t pid, int exit_code);
  // The entries in process-id order.
  std::vector<RegisteredProcess> snapshot() const;
  // The ids of the entries not yet finished, in process-id order.
  std::vector<pid_t> live_pids() const;

  // True when a live child, another process of its group or one of its
  // descendants holds the socket whose inode is `socket_inode` open: the
  // daemon's own API is then being called by a tool. Answers false at once
  // when no child is alive; otherwise blocking (it reads /proc).
  bool socket_held_by_child(std::uint64_t socket_inode) const;

 private:
  mutable std::mutex mutex_;
  std::map<pid_t, RegisteredProcess> entries_;  // guarded by mutex_
};

}  // namespace corvexa::runtime::tools::process
