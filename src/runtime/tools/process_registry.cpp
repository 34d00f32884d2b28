/*
 * Keeps a mutex-guarded map from process id to what is known of that process. An entry starts
 * unfinished; marking one finished also removes the oldest finished entries over the limit, while
 * running ones are left out of that count.
 */
#include "runtime/tools/process_registry.h"

#include <algorithm>

namespace corvexa::runtime {

void ProcessRegistry::register_process(pid_t pid, std::string command, std::optional<std::string> session_id) {
  std::lock_guard lock(mutex_);
  // A reused pid starts over: the old end time and exit code go with the replaced entry.
  entries_.insert_or_assign(pid, RegisteredProcess{pid, std::move(command), std::move(session_id),
                                                   std::chrono::system_clock::now(), std::nullopt, std::nullopt});
}

void ProcessRegistry::mark_finished(pid_t pid, int exit_code) {
  std::lock_guard lock(mutex_);
  const auto it = entries_.find(pid);
  if (it == entries_.end()) return;
  it->second.exit_code = exit_code;
  it->second.finished_at = std::chrono::system_clock::now();
  std::vector<std::map<pid_t, RegisteredProcess>::iterator> finished;
  for (auto entry = entries_.begin(); entry != entries_.end(); ++entry) {
    if (entry->second.finished_at) finished.push_back(entry);
  }
  if (finished.size() <= kMaxFinishedProcesses) return;
  std::sort(finished.begin(), finished.end(),
            [](const auto& a, const auto& b) { return *a->second.finished_at < *b->second.finished_at; });
  // With 66 finished entries, i = 0 and 1 go and the newest 64 stay. Erasing from a std::map
  // leaves the other collected iterators valid.
  for (std::size_t i = 0; i + kMaxFinishedProcesses < finished.size(); ++i) entries_.erase(finished[i]);
}

std::vector<RegisteredProcess> ProcessRegistry::snapshot() const {
  std::lock_guard lock(mutex_);
  std::vector<RegisteredProcess> out;
  out.reserve(entries_.size());
  for (const auto& [pid, entry] : entries_) out.push_back(entry);
  return out;
}

}  // namespace corvexa::runtime
