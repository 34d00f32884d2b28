/*
 * Keeps a process-wide list that pairs a kernel's own handle with its goal port, and renders a
 * goal run's state as JSON. Registration and look-up take the same mutex, and both sweep out
 * entries whose handle has died.
 */
#include "kernel/api/goal_port.h"

#include <mutex>
#include <vector>

#include "kernel/api/kernel_api.h"

namespace corvexa::kernel {

namespace {

// The weak handle serves only as a key and keeps nothing alive, while the port is owned here until
// its entry is erased.
struct PortEntry {
  std::weak_ptr<runtime::handle::KernelHandle> handle;
  std::shared_ptr<GoalPort> port;
};

// One entry per booted kernel in this process (tests boot several); an
// entry whose kernel handle is gone is dropped at the next look-up.
std::mutex g_ports_mutex;
std::vector<PortEntry> g_ports;  // guarded by g_ports_mutex

// Compares control blocks, not addresses: when neither side orders before the other, both share
// one owner. This needs no lock() and also works on an expired weak pointer.
bool same_owner(const std::weak_ptr<runtime::handle::KernelHandle>& a,
                const std::shared_ptr<runtime::handle::KernelHandle>& b) {
  return !a.owner_before(b) && !b.owner_before(a);
}

}  // namespace

std::string_view phase_name(GoalRunPhase phase) {
  switch (phase) {
    case GoalRunPhase::Running: return "running";
    case GoalRunPhase::Paused: return "paused";
    case GoalRunPhase::Finished: return "finished";
    case GoalRunPhase::MaxIterationsReached: return "max_iterations_reached";
    case GoalRunPhase::RateLimited: return "rate_limited";
    case GoalRunPhase::Stopped: return "stopped";
  }
  // Reached only by a value outside the enumerators. With no default case, the compiler can still
  // warn about a phase the switch misses.
  return "stopped";
}

Json goal_run_state_json(const GoalRunState& state) {
  Json out = Json::object();
  out["goal_id"] = state.goal_id.to_string();
  out["radur_id"] = state.radur_id.to_string();
  out["phase"] = std::string(phase_name(state.phase));
  out["iteration"] = state.iteration;
  out["max_iterations"] = state.max_iterations;
  out["last_progress"] = state.last_progress;
  if (state.last_error) out["last_error"] = *state.last_error;
  if (state.verify_radur_id) out["verify_radur_id"] = state.verify_radur_id->to_string();
  out["verify_max_retries"] = state.verify_max_retries;
  if (state.evaluator_model) out["evaluator_model"] = *state.evaluator_model;
  out["started_at"] = core::format_rfc3339_offset(state.started_at);
  out["updated_at"] = core::format_rfc3339_offset(state.updated_at);
  return out;
}

void register_goal_port(const std::shared_ptr<runtime::handle::KernelHandle>& handle,
                        std::shared_ptr<GoalPort> port) {
  if (!handle) return;
  std::lock_guard lock(g_ports_mutex);
  // Erasing the same owner's entry too means a second registration replaces the first, leaving one
  // entry per handle.
  std::erase_if(g_ports, [&](const PortEntry& e) { return e.handle.expired() || same_owner(e.handle, handle); });
  g_ports.push_back({handle, std::move(port)});
}

std::shared_ptr<GoalPort> goal_port_of(KernelApi& api) {
  // Taken before the lock, so the virtual call does not run under the mutex. Holding it also keeps
  // the matching entry from expiring during the search.
  const auto handle = api.kernel_handle();
  if (!handle) return nullptr;
  std::lock_guard lock(g_ports_mutex);
  std::erase_if(g_ports, [](const PortEntry& e) { return e.handle.expired(); });
  for (const auto& entry : g_ports) {
    if (same_owner(entry.handle, handle)) return entry.port;
  }
  return nullptr;
}

}  // namespace corvexa::kernel
