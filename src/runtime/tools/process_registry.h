#pragma once

// The registry of the shell children the tools start: what runs (or ran)
// under which process id, for which session, since when, and how it ended.
// Finished entries beyond the newest 64 are forgotten. Safe to use from
// several threads.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace corvexa::runtime {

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
  // Marks the entry finished with `exit_code`; an unknown id is ignored.
  void mark_finished(pid_t pid, int exit_code);
  // The entries in process-id order.
  std::vector<RegisteredProcess> snapshot() const;

 private:
  mutable std::mutex mutex_;
  std::map<pid_t, RegisteredProcess> entries_;  // guarded by mutex_
};

}  // namespace corvexa::runtime
