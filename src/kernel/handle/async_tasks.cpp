#include "kernel/handle/async_tasks.h"

#include <algorithm>

#include "core/digest.h"
#include "core/log.h"
#include "core/uuid.h"

namespace corvexa::kernel {

std::optional<AsyncTaskRegistry::Registered> AsyncTaskRegistry::register_task(AsyncTaskOwner owner,
                                                                              AsyncTaskKind kind) {
  std::lock_guard guard(mutex_);
  for (const auto& [id, pending] : pending_) {
    if (pending.owner.radur == owner.radur && pending.owner.session == owner.session && pending.kind == kind) {
      core::log::event(core::log::Level::Debug, "Async task already registered for this kind — returning existing handle",
                       {{"task_id", id}, {"radur_id", owner.radur.to_string()}, {"session_id", owner.session.to_string()}});
      return Registered{id, false};
    }
  }
  if (pending_.size() >= kPendingTasksMax) return std::nullopt;
  auto id = core::Uuid::new_v4().to_string();
  core::log::event(core::log::Level::Debug, "Async task registered",
                   {{"task_id", id}, {"radur_id", owner.radur.to_string()}, {"session_id", owner.session.to_string()}});
  pending_.emplace(id, Pending{std::move(owner), std::move(kind), core::now_utc()});
  return Registered{std::move(id), true};
}

bool AsyncTaskRegistry::complete(const std::string& task_id, runtime::handle::AsyncTaskStatus status) {
  std::optional<Pending> removed;
  {
    std::lock_guard guard(mutex_);
    if (auto it = pending_.find(task_id); it != pending_.end()) {
      removed = std::move(it->second);
      pending_.erase(it);
      finished_.emplace_back(task_id, status);
      if (finished_.size() > kFinishedTasksKept) finished_.pop_front();
    }
  }
  if (!removed) {
    core::log::event(core::log::Level::Debug,
                     "complete_async_task: id not found (already completed or never registered)",
                     {{"task_id", task_id}});
    return false;
  }
  if (!delivery_) return true;
  return delivery_(AsyncTaskCompletion{task_id, std::move(removed->owner), std::move(removed->kind), removed->created,
                                       core::now_utc(), std::move(status)});
}

std::vector<AsyncTaskCompletion> AsyncTaskRegistry::take_workflow_run_tasks(
    const std::unordered_set<core::Uuid>& runs, const runtime::handle::AsyncTaskStatus& status) {
  std::vector<AsyncTaskCompletion> taken;
  if (runs.empty()) return taken;
  const core::Timestamp now = core::now_utc();
  std::lock_guard guard(mutex_);
  for (auto it = pending_.begin(); it != pending_.end();) {
    const auto& run = it->second.kind.workflow_run;
    if (!run || !runs.contains(*run)) {
      ++it;
      continue;
    }
    finished_.emplace_back(it->first, status);
    if (finished_.size() > kFinishedTasksKept) finished_.pop_front();
    taken.push_back(AsyncTaskCompletion{it->first, std::move(it->second.owner), std::move(it->second.kind),
                                        it->second.created, now, status});
    it = pending_.erase(it);
  }
  return taken;
}

bool AsyncTaskRegistry::is_pending(const std::string& task_id) const {
  std::lock_guard guard(mutex_);
  return pending_.contains(task_id);
}

std::optional<runtime::handle::AsyncTaskStatus> AsyncTaskRegistry::finished_status(const std::string& task_id) const {
  std::lock_guard guard(mutex_);
  auto it = std::ranges::find_if(finished_, [&](const auto& f) { return f.first == task_id; });
  if (it == finished_.end()) return std::nullopt;
  return it->second;
}

std::size_t AsyncTaskRegistry::pending_count() const {
  std::lock_guard guard(mutex_);
  return pending_.size();
}

std::string delegation_key(const types::RadurId& caller, const types::SessionId& session,
                           const std::optional<std::string>& conversation_key, std::string_view message) {
  // Each field is length-prefixed so that no two field lists share a text.
  std::string input;
  auto add = [&input](std::string_view field) {
    input += std::to_string(field.size());
    input += ':';
    input += field;
  };
  add(caller.to_string());
  add(session.to_string());
  add(conversation_key ? "k" : "-");
  if (conversation_key) add(*conversation_key);
  add(message);
  return core::sha256_hex(input).substr(0, 16);
}

}  // namespace corvexa::kernel
