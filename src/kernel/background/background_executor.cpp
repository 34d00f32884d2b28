#include "kernel/background/background_executor.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <mutex>
#include <optional>
#include <random>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/log.h"
#include "core/text.h"
#include "kernel/background/schedule_parse.h"
#include "kernel/supervisor/supervisor.h"
#include "runtime/model_call/model_call_permits.h"

namespace corvexa::kernel::background {

namespace {

namespace log = core::log;
using log::Level;
using types::RadurId;
using Flag = std::shared_ptr<std::atomic<bool>>;

Flag new_flag() { return std::make_shared<std::atomic<bool>>(false); }

// The loop thread's cancellation: aborting it ends the loop at its next wait.
struct LoopHandle {
  std::stop_source abort;
};

// One tick in flight (the tick and its watcher share a thread).
struct TickHandle {
  std::stop_source abort;
  std::atomic<bool> done{false};
};

struct Watchers {
  std::mutex mutex;
  std::vector<std::shared_ptr<TickHandle>> list;  // guarded by mutex
};

struct RadurTaskEntry {
  std::shared_ptr<LoopHandle> handle;
  std::shared_ptr<Watchers> watchers;
  // Set when the entry is stopped; the identity of this object is the
  // ownership token of the loop that installed the entry.
  Flag stopped;
};

// Sets `stopped`, aborts the loop and every tick it has in flight.
void stop_task_entry(const RadurId& id, const RadurTaskEntry& entry) {
  entry.stopped->store(true);
  entry.handle->abort.request_stop();
  {
    // C++ mutexes are not poisoned: a holder that threw left the list as it was.
    std::lock_guard guard(entry.watchers->mutex);
    for (const auto& tick : entry.watchers->list) tick->abort.request_stop();
    entry.watchers->list.clear();
  }
  log::event(Level::Debug, "Background task entry stopped", {{"id", id.to_string()}});
}

// Records a new tick in the loop's list (dropping finished ones), or aborts
// it at once when the entry has been stopped meanwhile: stop_task_entry()
// drains the same list under the same lock after setting `stopped`, so no
// tick started around a stop escapes it.
void track_watcher(Watchers& watchers, const std::atomic<bool>& stopped, const std::shared_ptr<TickHandle>& tick) {
  std::lock_guard guard(watchers.mutex);
  std::erase_if(watchers.list, [](const auto& t) { return t->done.load(); });
  if (stopped.load()) {
    tick->abort.request_stop();
    return;
  }
  watchers.list.push_back(tick);
}

std::uint64_t jitter_draw(std::uint64_t range) {
  thread_local std::mt19937_64 engine{std::random_device{}()};
  return engine() % std::max<std::uint64_t>(range, 1);
}

std::uint32_t saturating_increment(std::atomic<std::uint32_t>& counter) {
  std::uint32_t current = counter.load();
  while (true) {
    const std::uint32_t next = current == std::numeric_limits<std::uint32_t>::max() ? current : current + 1;
    if (counter.compare_exchange_weak(current, next)) return next;
  }
}

}  // namespace

namespace detail {

struct ExecutorShared {
  ExecutorShared(std::stop_token shutdown_token, ExecutorOptions opts)
      : shutdown(std::move(shutdown_token)),
        options(opts),
        permits(opts.max_concurrent_bg_llm == 0 ? kDefaultMaxConcurrentBgLlm : opts.max_concurrent_bg_llm) {}

  // Constant after construction.
  const std::stop_token shutdown;
  const ExecutorOptions options;
  runtime::model_call::ModelCallPermits permits;

  mutable std::mutex tasks_mutex;
  std::unordered_map<RadurId, RadurTaskEntry> tasks;  // guarded by tasks_mutex
  mutable std::mutex paused_mutex;
  std::unordered_map<RadurId, Flag> paused;  // guarded by paused_mutex

  struct OwnedThread {
    Flag done;
    std::thread thread;
  };
  std::mutex threads_mutex;
  std::vector<OwnedThread> threads;  // guarded by threads_mutex
  bool closed = false;               // guarded by threads_mutex

  // The agent's pause flag, created (false) when it has none.
  Flag pause_flag(const RadurId& id) {
    std::lock_guard guard(paused_mutex);
    Flag& flag = paused[id];
    if (!flag) flag = new_flag();
    return flag;
  }

  // Runs `body` on a thread of the executor's; false (and `body` dropped)
  // once stop_all() has begun.
  bool spawn(std::move_only_function<void()> body) {
    auto done = new_flag();
    std::lock_guard guard(threads_mutex);
    if (closed) return false;
    // Threads past their body are joined here, so the list stays as long as
    // the loops and ticks alive.
    for (auto it = threads.begin(); it != threads.end();) {
      if (it->done->load()) {
        it->thread.join();
        it = threads.erase(it);
      } else {
        ++it;
      }
    }
    threads.push_back({done, std::thread([body = std::move(body), done]() mutable {
                         body();
                         body = nullptr;
                         done->store(true);
                       })});
    return true;
  }

  void install_task(const RadurId& id, RadurTaskEntry entry) {
    std::optional<RadurTaskEntry> previous;
    {
      std::lock_guard guard(tasks_mutex);
      auto [it, inserted] = tasks.try_emplace(id, entry);
      if (!inserted) previous = std::exchange(it->second, std::move(entry));
    }
    if (previous) {
      stop_task_entry(id, *previous);
      log::event(Level::Info, "Replaced prior background loop", {{"id", id.to_string()}});
    }
  }

  // Removes the agent's entry only while it is still the one `token` names.
  void stop_task_if_owned(const RadurId& id, const Flag& token) {
    std::optional<RadurTaskEntry> removed;
    {
      std::lock_guard guard(tasks_mutex);
      const auto it = tasks.find(id);
      if (it != tasks.end() && it->second.stopped == token) {
        removed = std::move(it->second);
        tasks.erase(it);
      }
    }
    if (removed) stop_task_entry(id, *removed);
  }
};

}  // namespace detail

using detail::ExecutorShared;

namespace {

// Everything one loop carries; made anew by each start.
struct Loop {
  std::shared_ptr<ExecutorShared> shared;
  RadurId id;
  std::string name;
  std::string_view word;  // "Continuous" or "Periodic", at the head of log lines
  std::optional<std::uint64_t> interval_secs;  // none: calendar timing
  std::string calendar;                        // the trimmed expression
  std::string schedule_text;                   // periodic: as configured
  std::string prompt;
  Flag paused;
  Flag busy = new_flag();
  std::shared_ptr<std::atomic<std::uint32_t>> rate_limits = std::make_shared<std::atomic<std::uint32_t>>(0);
  std::uint32_t threshold = 0;
  std::shared_ptr<Watchers> watchers = std::make_shared<Watchers>();
  Flag stopped = new_flag();
  std::shared_ptr<LoopHandle> handle = std::make_shared<LoopHandle>();
  TickFunction tick;

  std::string id_text() const { return id.to_string(); }

  void run();
  // The wait before the next tick, or none when a calendar expression has no
  // further fire time.
  std::optional<std::chrono::nanoseconds> next_wait();
  void fire(runtime::model_call::ModelCallPermits::Permit permit);
  void exit() { shared->stop_task_if_owned(id, stopped); }

  std::optional<core::Timestamp> next_fire;
  std::optional<core::Timestamp> last_fire;
};

std::optional<std::chrono::nanoseconds> Loop::next_wait() {
  if (interval_secs) {
    // A product beyond the clock's range waits as long as it can.
    const auto unit = shared->options.schedule_second;
    const auto cap = static_cast<std::uint64_t>(std::chrono::nanoseconds::max().count() / unit.count());
    return unit * static_cast<std::int64_t>(std::min(*interval_secs, cap));
  }
  const core::Timestamp now = core::now_utc();
  if (!next_fire) next_fire = next_calendar_fire(calendar, now, last_fire);
  if (!next_fire) {
    log::event(Level::Warn, "Periodic loop: calendar schedule has no future fire time; stopping the loop",
               {{"radur", name}, {"id", id_text()}, {"cron", schedule_text}});
    return std::nullopt;
  }
  const auto distance = std::max(*next_fire - now, core::Timestamp::duration::zero());
  return std::min<std::chrono::nanoseconds>(distance, kMaxCalendarWait);
}

void Loop::run() {
  const std::stop_token abort = handle->abort.get_token();
  // Shutdown ends the loop's waits as an abort does; the loop tells the two
  // apart by asking the shutdown token.
  std::stop_callback on_shutdown(shared->shutdown, [h = handle] { h->abort.request_stop(); });
  const auto stopped_here = [&] {
    if (!shared->shutdown.stop_requested()) return;  // aborted: whoever stopped the entry removed it
    log::event(Level::Info, fmt::format("{} loop: shutdown signal received", word), {{"radur", name}});
    exit();
  };

  if (interval_secs) {
    const std::uint64_t jitter = jitter_draw(*interval_secs);
    log::event(Level::Debug, fmt::format("{} loop: initial jitter", word), {{"radur", name}, {"jitter_secs", jitter}});
    if (supervisor::sleep_or_stop(abort, shared->options.schedule_second * static_cast<std::int64_t>(jitter)))
      return stopped_here();
  }
  next_fire.reset();
  last_fire.reset();

  while (true) {
    const auto wait = next_wait();
    if (!wait) return exit();
    if (supervisor::sleep_or_stop(abort, *wait)) return stopped_here();
    if (!interval_secs && next_fire) {
      if (core::now_utc() < *next_fire) continue;
      last_fire = std::exchange(next_fire, std::nullopt);
    }

    const std::uint32_t n = rate_limits->load();
    if (threshold != 0 && n >= threshold) {
      log::event(Level::Warn,
                 fmt::format("{} loop: provider rate-limited for {} consecutive ticks — stopping the {} loop to stop "
                             "burning quota. Resolve the provider quota and resume / restart the agent.",
                             word, n, word == "Continuous" ? "autonomous" : "scheduled"),
                 {{"radur", name}, {"id", id_text()}, {"consecutive_rate_limits", n}, {"max", threshold}});
      return exit();
    }
    if (paused->load()) {
      log::event(Level::Debug, fmt::format("{} loop: skipping tick (paused)", word), {{"radur", name}});
      continue;
    }
    bool idle = false;
    if (!busy->compare_exchange_strong(idle, true)) {
      log::event(Level::Debug, fmt::format("{} loop: skipping tick (busy)", word), {{"radur", name}});
      continue;
    }
    auto permit = shared->permits.acquire(abort);
    if (!permit) {
      busy->store(false);
      return stopped_here();
    }
    fire(std::move(*permit));
  }
}

void Loop::fire(runtime::model_call::ModelCallPermits::Permit permit) {
  log::event(Level::Debug,
             word == "Continuous" ? "Continuous loop: sending self-prompt" : "Periodic loop: sending scheduled prompt",
             {{"radur", name}});
  auto tick_handle = std::make_shared<TickHandle>();
  auto body = [shared = shared, id = id, name = name, word = word, prompt = prompt, tick = tick, busy = busy,
               rate_limits = rate_limits, tick_handle,
               held = std::optional<runtime::model_call::ModelCallPermits::Permit>(std::move(permit))]() mutable {
    std::optional<bool> rate_limited;
    std::string failure;
    try {
      rate_limited = tick(id, prompt, tick_handle->abort.get_token());
    } catch (const std::exception& e) {
      failure = e.what();
    } catch (...) {
      failure = supervisor::kNonStringPanicPayload;
    }
    // A tick stopped with its loop goes quietly: the loop is gone.
    if (!tick_handle->abort.stop_requested()) {
      if (!rate_limited) {
        log::event(Level::Warn, fmt::format("{} loop: agent tick task panicked or was aborted", word),
                   {{"radur", name}, {"id", id.to_string()}, {"error", failure}});
      } else if (*rate_limited) {
        const std::uint32_t n = saturating_increment(*rate_limits);
        log::event(Level::Warn, fmt::format("{} loop: tick failed on provider rate-limit", word),
                   {{"radur", name}, {"id", id.to_string()}, {"consecutive_rate_limits", n}});
      } else {
        rate_limits->store(0);
      }
    }
    held.reset();
    busy->store(false);
    tick_handle->done.store(true);
  };
  if (!shared->spawn(std::move(body))) {
    // The executor is stopping: the body (and its permit) was dropped.
    busy->store(false);
    return;
  }
  track_watcher(*watchers, *stopped, tick_handle);
}

}  // namespace

BackgroundExecutor::BackgroundExecutor(std::stop_token shutdown, ExecutorOptions options)
    : shared_(std::make_shared<ExecutorShared>(std::move(shutdown), options)) {}

BackgroundExecutor::~BackgroundExecutor() { stop_all(); }

void BackgroundExecutor::start_radur(const RadurId& radur, std::string_view name, const types::ScheduleMode& schedule,
                                     TickFunction tick) {
  const std::string id_text = radur.to_string();
  auto loop = std::make_shared<Loop>();
  loop->shared = shared_;
  loop->id = radur;
  loop->name = std::string(name);
  loop->tick = std::move(tick);

  if (schedule.get_if<types::ScheduleMode::Reactive>()) return;
  if (schedule.get_if<types::ScheduleMode::Proactive>()) {
    log::event(Level::Debug, "Proactive agent — triggers handle activation", {{"radur", name}});
    return;
  }
  if (const auto* continuous = schedule.get_if<types::ScheduleMode::Continuous>()) {
    std::uint64_t interval = continuous->check_interval_secs;
    if (interval == 0) {
      interval = 1;
      log::event(Level::Warn, "Continuous check_interval_secs below minimum; clamping to avoid a busy loop",
                 {{"radur", name}, {"id", id_text}, {"requested", 0}, {"clamped", 1}});
    }
    loop->word = "Continuous";
    loop->interval_secs = interval;
    loop->prompt = std::string(kContinuousPromptHead) + loop->name;
  } else {
    const auto& periodic = *schedule.get_if<types::ScheduleMode::Periodic>();
    const std::string trimmed(core::trim_white_space(periodic.cron));
    loop->word = "Periodic";
    loop->schedule_text = periodic.cron;
    if (is_calendar_schedule(trimmed)) {
      if (!next_calendar_fire(trimmed, core::now_utc(), std::nullopt)) {
        log::event(Level::Warn,
                   "Periodic schedule is a calendar cron expression that cannot be parsed or never fires; not "
                   "starting the background loop rather than guessing an interval",
                   {{"radur", name}, {"id", id_text}, {"cron", periodic.cron}});
        return;
      }
      loop->calendar = trimmed;
    } else {
      std::uint64_t interval = parse_cron_to_secs_raw(trimmed);
      if (interval == 0) {
        interval = 1;
        log::event(Level::Warn, "Periodic schedule interval below minimum; clamping to avoid a busy loop",
                   {{"radur", name}, {"id", id_text}, {"cron", periodic.cron}, {"clamped", 1}});
      }
      loop->interval_secs = interval;
    }
    loop->prompt = std::string(kPeriodicPromptHead) + periodic.cron + std::string(kPeriodicPromptMiddle) + loop->name;
  }

  loop->paused = shared_->pause_flag(radur);
  if (loop->interval_secs && loop->word == "Continuous") {
    log::event(Level::Info, "Starting continuous background loop",
               {{"radur", name}, {"id", id_text}, {"interval_secs", *loop->interval_secs}});
  } else {
    log::event(Level::Info, "Starting periodic background loop",
               {{"radur", name},
                {"id", id_text},
                {"cron", loop->schedule_text},
                {"interval_secs", loop->interval_secs ? std::to_string(*loop->interval_secs) : std::string()},
                {"calendar", !loop->interval_secs}});
  }
  loop->threshold = shared_->options.max_consecutive_rate_limits;

  // Installed before the thread starts, so a running loop always finds its
  // own entry when it ends.
  const RadurTaskEntry entry{loop->handle, loop->watchers, loop->stopped};
  shared_->install_task(radur, entry);
  if (!shared_->spawn([loop] { loop->run(); })) shared_->stop_task_if_owned(radur, entry.stopped);
}

void BackgroundExecutor::stop_radur(const RadurId& radur) {
  {
    std::lock_guard guard(shared_->paused_mutex);
    shared_->paused.erase(radur);
  }
  std::optional<RadurTaskEntry> removed;
  {
    std::lock_guard guard(shared_->tasks_mutex);
    if (const auto it = shared_->tasks.find(radur); it != shared_->tasks.end()) {
      removed = std::move(it->second);
      shared_->tasks.erase(it);
    }
  }
  if (!removed) return;
  stop_task_entry(radur, *removed);
  log::event(Level::Info, "Background loop stopped", {{"id", radur.to_string()}});
}

void BackgroundExecutor::pause_radur(const RadurId& radur) {
  shared_->pause_flag(radur)->store(true);
  log::event(Level::Info, "Background loop paused", {{"id", radur.to_string()}});
}

void BackgroundExecutor::resume_radur(const RadurId& radur) {
  Flag flag;
  {
    std::lock_guard guard(shared_->paused_mutex);
    if (const auto it = shared_->paused.find(radur); it != shared_->paused.end()) flag = it->second;
  }
  if (!flag) return;
  flag->store(false);
  log::event(Level::Info, "Background loop resumed", {{"id", radur.to_string()}});
}

bool BackgroundExecutor::has_loop(const RadurId& radur) const {
  std::lock_guard guard(shared_->tasks_mutex);
  return shared_->tasks.contains(radur);
}

bool BackgroundExecutor::is_paused(const RadurId& radur) const {
  std::lock_guard guard(shared_->paused_mutex);
  const auto it = shared_->paused.find(radur);
  return it != shared_->paused.end() && it->second->load();
}

std::size_t BackgroundExecutor::loop_count() const {
  std::lock_guard guard(shared_->tasks_mutex);
  return shared_->tasks.size();
}

void BackgroundExecutor::stop_all() {
  std::vector<ExecutorShared::OwnedThread> threads;
  {
    std::lock_guard guard(shared_->threads_mutex);
    shared_->closed = true;
    threads.swap(shared_->threads);
  }
  std::unordered_map<RadurId, RadurTaskEntry> entries;
  {
    std::lock_guard guard(shared_->tasks_mutex);
    entries.swap(shared_->tasks);
  }
  for (const auto& [id, entry] : entries) stop_task_entry(id, entry);
  for (auto& owned : threads) {
    // A tick that drops the last handle of the kernel runs this from its own
    // thread; it ends by itself.
    if (owned.thread.get_id() == std::this_thread::get_id()) {
      owned.thread.detach();
    } else {
      owned.thread.join();
    }
  }
}

}  // namespace corvexa::kernel::background
