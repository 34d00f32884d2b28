#pragma once

// The background executor: the autonomous loops of agents whose schedule
// asks for one. A continuous loop sends the agent a fixed self-prompt every
// `check_interval_secs`; a periodic loop sends its scheduled prompt on a
// fixed interval or on the fire times of a calendar expression. Each firing
// is a tick: the loop hands the agent's id and the prompt to the tick
// function its starter supplied, on a thread of the tick's own.
//
// What the executor guarantees: at most one loop per agent (a second start
// replaces the first), at most one tick in flight per agent (a tick that
// would overlap the previous one is skipped, not queued), at most
// `max_concurrent_bg_llm` ticks in flight across all agents, and a breaker
// that ends a loop after `max_consecutive_rate_limits` consecutive ticks
// that failed on a provider rate limit (0: never).
//
// Loops and ticks run on threads the executor owns; stopping an agent's loop
// (stop, replacement, the loop's own end) asks its thread and the threads of
// its ticks in flight to stop, and the tick function receives that request
// as its stop token. The kernel's shutdown signal ends every loop at its
// next wait; stop_all() then waits for every thread.
//
// Threading: every member may be called from any thread, also from a tick
// (except stop_all() and the destructor, which wait for the ticks).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "types/identity/ids.h"
#include "types/identity/schedule.h"

namespace corvexa::kernel::background {

// Ticks in flight across all agents when the configuration says 0.
inline constexpr std::size_t kDefaultMaxConcurrentBgLlm = 5;
inline constexpr std::uint32_t kDefaultMaxConsecutiveRateLimits = 5;
// The longest stretch a calendar loop sleeps before it reads the clock again.
inline constexpr std::chrono::seconds kMaxCalendarWait{60};

inline constexpr std::string_view kContinuousPromptHead =
    "[AUTONOMOUS TICK] You are running in continuous mode. Check your goals, review shared memory for pending "
    "tasks, and take any necessary actions. Radur: ";
inline constexpr std::string_view kPeriodicPromptHead = "[SCHEDULED TICK] You are running on a periodic schedule (";
inline constexpr std::string_view kPeriodicPromptMiddle = "). Perform your routine duties. Radur: ";

// One tick: runs the agent's turn for `prompt` and answers true when that
// turn failed because the provider was rate-limited or out of quota. It
// should end early when `stop` fires (the loop was stopped).
using TickFunction =
    std::function<bool(const types::RadurId& radur, const std::string& prompt, std::stop_token stop)>;

namespace detail {
struct ExecutorShared;
}

struct ExecutorOptions {
  std::size_t max_concurrent_bg_llm = kDefaultMaxConcurrentBgLlm;  // 0 means the default
  std::uint32_t max_consecutive_rate_limits = kDefaultMaxConsecutiveRateLimits;
  // The length of one schedule second (intervals and jitter; calendar fire
  // times follow the wall clock). Tests shorten it.
  std::chrono::nanoseconds schedule_second = std::chrono::seconds(1);
};

class BackgroundExecutor {
 public:
  // `shutdown` is the kernel's shutdown token: every loop ends at its next
  // wait once it fires.
  BackgroundExecutor(std::stop_token shutdown, ExecutorOptions options);
  // stop_all().
  ~BackgroundExecutor();
  BackgroundExecutor(const BackgroundExecutor&) = delete;
  BackgroundExecutor& operator=(const BackgroundExecutor&) = delete;

  // Starts the agent's loop as `schedule` asks: nothing for a reactive or
  // proactive schedule (the triggers of a proactive agent wake it), a
  // continuous loop, or a periodic loop (none when its calendar expression
  // never fires; logged). An agent's earlier loop is stopped and replaced;
  // its pause flag carries over.
  void start_radur(const types::RadurId& radur, std::string_view name, const types::ScheduleMode& schedule,
                   TickFunction tick);
  // Removes the agent's pause flag and stops its loop and the ticks in
  // flight ("Background loop stopped"); nothing when it has no loop.
  void stop_radur(const types::RadurId& radur);
  // A paused loop keeps waking but skips its ticks, also across restarts of
  // the loop, until resume_radur(). Resuming an agent never paused does
  // nothing.
  void pause_radur(const types::RadurId& radur);
  void resume_radur(const types::RadurId& radur);

  bool has_loop(const types::RadurId& radur) const;
  bool is_paused(const types::RadurId& radur) const;
  std::size_t loop_count() const;

  // Stops every loop and tick and waits for their threads to end (a thread
  // that calls this from inside a tick is left to end by itself). Later
  // starts are refused. Idempotent.
  void stop_all();

 private:
  // Shared with the loop and tick threads, which may outlive a stop.
  std::shared_ptr<detail::ExecutorShared> shared_;
};

}  // namespace corvexa::kernel::background
