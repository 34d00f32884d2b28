#include "kernel/registry/watcher_slots.h"

#include <algorithm>

#include "kernel/registry/radur_registry.h"

namespace corvexa::kernel {

WatcherTask::WatcherTask() : state_(std::make_shared<State>()) {}

std::stop_token WatcherTask::stop_token() const { return state_->stop.get_token(); }

void WatcherTask::abort() { state_->stop.request_stop(); }

bool WatcherTask::abort_requested() const { return state_->stop.stop_requested(); }

void WatcherTask::mark_finished() { state_->finished.store(true); }

bool WatcherTask::finished() const { return state_->finished.load(); }

bool RadurWatcherSlots::register_watcher(const types::RadurId& radur, WatcherTask task,
                                         const RadurRegistry& registry) {
  std::shared_ptr<Slot> slot;
  {
    std::lock_guard guard(mutex_);
    auto& held = slots_[radur];
    if (!held) held = std::make_shared<Slot>();
    slot = held;
  }
  // The registry is asked under the slot's lock, so a kill that takes the
  // slot out after removing the agent either sees this task or this call
  // sees the agent gone.
  {
    std::lock_guard guard(slot->mutex);
    if (registry.get(radur)) {
      std::erase_if(slot->tasks, [](const WatcherTask& held) { return held.finished(); });
      slot->tasks.push_back(std::move(task));
      return true;
    }
  }
  task.abort();
  // A slot made for an agent that is gone would never be taken out again.
  std::lock_guard guard(mutex_);
  if (const auto found = slots_.find(radur); found != slots_.end() && found->second == slot) {
    std::lock_guard held(slot->mutex);
    if (slot->tasks.empty()) slots_.erase(found);
  }
  return false;
}

std::size_t RadurWatcherSlots::abort_all(const types::RadurId& radur) {
  std::shared_ptr<Slot> slot;
  {
    std::lock_guard guard(mutex_);
    const auto found = slots_.find(radur);
    if (found == slots_.end()) return 0;
    slot = std::move(found->second);
    slots_.erase(found);
  }
  std::vector<WatcherTask> tasks;
  {
    std::lock_guard guard(slot->mutex);
    tasks.swap(slot->tasks);
  }
  for (auto& task : tasks) task.abort();
  return tasks.size();
}

std::size_t RadurWatcherSlots::running(const types::RadurId& radur) const {
  std::shared_ptr<Slot> slot;
  {
    std::lock_guard guard(mutex_);
    const auto found = slots_.find(radur);
    if (found == slots_.end()) return 0;
    slot = found->second;
  }
  std::lock_guard guard(slot->mutex);
  return static_cast<std::size_t>(
      std::ranges::count_if(slot->tasks, [](const WatcherTask& task) { return !task.finished(); }));
}

std::size_t RadurWatcherSlots::drop_finished() {
  // The slots are copied out first, so no slot lock is taken under the
  // table's lock.
  std::vector<std::shared_ptr<Slot>> slots;
  {
    std::lock_guard guard(mutex_);
    slots.reserve(slots_.size());
    for (const auto& [radur, slot] : slots_) slots.push_back(slot);
  }
  std::size_t dropped = 0;
  for (const auto& slot : slots) {
    std::lock_guard guard(slot->mutex);
    dropped += static_cast<std::size_t>(std::erase_if(slot->tasks, [](const WatcherTask& task) { return task.finished(); }));
  }
  return dropped;
}

}  // namespace corvexa::kernel
