#include "runtime/tools/process/process_registry.h"

#include <algorithm>

#include "runtime/tools/process/process_tree.h"

namespace corvexa::runtime::tools::process {

void ProcessRegistry::register_process(pid_t pid, std::string command, std::optional<std::string> session_id) {
  std::lock_guard lock(mutex_);
  entries_.insert_or_assign(pid, RegisteredProcess{pid, std::move(command), std::move(session_id),
                                                   std::chrono::system_clock::now(), std::nullopt, std::nullopt});
}

void ProcessRegistry::mark_finished(pid_t pid, int exit_code) {
  std::lock_guard lock(mutex_);
  const auto it = entries_.find(pid);
  if (it == entries_.end() || it->second.finished_at) return;
  it->second.exit_code = exit_code;
  it->second.finished_at = std::chrono::system_clock::now();
  std::vector<std::map<pid_t, RegisteredProcess>::iterator> finished;
  for (auto entry = entries_.begin(); entry != entries_.end(); ++entry) {
    if (entry->second.finished_at) finished.push_back(entry);
  }
  if (finished.size() <= kMaxFinishedProcesses) return;
  std::sort(finished.begin(), finished.end(),
            [](const auto& a, const auto& b) { return *a->second.finished_at < *b->second.finished_at; });
  for (std::size_t i = 0; i + kMaxFinishedProcesses < finished.size(); ++i) entries_.erase(finished[i]);
}

std::vector<RegisteredProcess> ProcessRegistry::snapshot() const {
  std::lock_guard lock(mutex_);
  std::vector<RegisteredProcess> out;
  out.reserve(entries_.size());
  for (const auto& [pid, entry] : entries_) out.push_back(entry);
  return out;
}

std::vector<pid_t> ProcessRegistry::live_pids() const {
  std::lock_guard lock(mutex_);
  std::vector<pid_t> out;
  for (const auto& [pid, entry] : entries_) {
    if (!entry.finished_at) out.push_back(pid);
  }
  return out;
}

bool ProcessRegistry::socket_held_by_child(std::uint64_t socket_inode) const {
  const std::vector<pid_t> leaders = live_pids();
  if (leaders.empty() || socket_inode == 0) return false;
  const std::vector<pid_t> processes = processes_under(leaders);
  return std::any_of(processes.begin(), processes.end(),
                     [&](pid_t pid) { return process_holds_socket(pid, socket_inode); });
}

}  // namespace corvexa::runtime::tools::process
