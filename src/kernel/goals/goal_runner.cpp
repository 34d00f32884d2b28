/*
 * Drives an agent towards a goal by sending it one prompt per tick until the goal is met, a limit
 * is reached or someone stops or pauses the run. start() registers a Run in the map and hands
 * run_loop to the caller's spawn callback; stop() and pause() reach that loop through the Run's
 * atomic flags, and finish() takes the entry out at the end. Starts, stops, pauses and recovery
 * are serialised by control_mutex_, which is taken before map_mutex_; a Run's own mutex comes
 * last. A paused run lives on only as a checkpoint in the store, from which state() reports it and
 * start() resumes it.
 */
#include "kernel/goals/goal_runner.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <limits>
#include <shared_mutex>

#include "core/log.h"
#include "core/text.h"
#include "kernel/goals/goal_records.h"
#include "kernel/goals/goal_text.h"

namespace corvexa::kernel::goals {

using core::log::Level;

namespace {

// Used for waits before the first tick has been made and for goals that set no interval of their
// own.
constexpr std::uint64_t kDefaultTickSecs = 2;
constexpr std::uint64_t kMaxTickSecs = 86'400;
constexpr std::uint32_t kMaxReadFailures = 5;
constexpr std::uint32_t kMaxTickFailures = 5;
constexpr std::uint32_t kMaxRateLimits = 3;
constexpr std::string_view kInterrupted = "Interrupted by daemon restart";

// Stops at the maximum, so a counter cannot wrap to 0 and slip back under its limit.
std::uint32_t saturating_inc(std::uint32_t n) { return n == std::numeric_limits<std::uint32_t>::max() ? n : n + 1; }

GoalRunPhase phase_of(GateEnd end) {
  return end == GateEnd::RateLimited ? GoalRunPhase::RateLimited : GoalRunPhase::Stopped;
}

}  // namespace

// The part of a run shared by the map and its task. Both hold it through a shared_ptr, so the task
// can go on reading the flags after stop_locked has erased the entry.
struct GoalRunner::Run {
  mutable std::shared_mutex mutex;
  GoalRunState state;  // guarded by mutex
  std::atomic<bool> stop{false};
  // Set when the caller of stop() says the goal has already been written; the loop then leaves the
  // goal document alone and cannot overwrite that write.
  std::atomic<bool> goal_written{false};
  // A request only: the loop acts on it at the top of its next turn and writes the checkpoint
  // itself.
  std::atomic<bool> pause{false};
  // Set by a stop that removes the entry: the task ends at its next wait or
  // call without its exit steps.
  std::atomic<bool> cancelled{false};
  std::stop_source abort;  // ends an agent or model call in flight
  // False for entries that recover_stale_runs adds just to be shown by state(). No loop stands
  // behind them, so pause() refuses them and a recovered entry may replace them.
  bool has_task = false;
  // Tells successive runs of one goal apart, so that a finishing task removes its own entry and
  // not its successor's.
  std::uint64_t generation = 0;

  GoalRunState snapshot() const {
    std::shared_lock lock(mutex);
    return state;
  }
  // Applies the change, stamps updated_at and returns a copy made under the same lock. Callers
  // write that copy to the store without holding the lock during I/O.
  template <class F>
  GoalRunState update(F&& change) {
    std::unique_lock lock(mutex);
    change(state);
    state.updated_at = core::now_utc();
    return state;
  }
};

namespace {

// Everything the task needs, held by value or by shared_ptr, since the task may outlive both the
// start() call and the GoalRunner.
struct LoopInputs {
  core::Uuid goal;
  types::RadurId radur;
  std::uint32_t max_iterations = 0;
  bool loop_engineering = false;
  std::vector<std::string> learnings;
  std::string title;  // captured at launch, for the evaluator
  std::shared_ptr<GoalRunner::Run> run;
  std::stop_token shutdown;
  std::shared_ptr<memory::KvStore> store;
  std::shared_ptr<memory::GoalRunStore> runs_store;
  GoalRunCallbacks callbacks;
};

// Returns when the interval has passed, a stop or pause is asked, or the
// daemon shuts down; flags are looked at once a second.
void wait_for_next_tick(std::uint64_t secs, const GoalRunner::Run& run, const std::stop_token& shutdown) {
  // The steady clock keeps the interval right when the wall clock is changed.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(secs);
  // Local and shared with nobody; they exist because the stoppable wait needs a lock and a
  // condition variable.
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lock(m);
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline || run.stop || run.pause || run.cancelled || shutdown.stop_requested()) return;
    const auto until = std::min(now + std::chrono::seconds(1), deadline);
    // The predicate is always false, so only the time limit or the shutdown token ends this wait.
    // The flags notify nobody, which is why the wait is cut into slices: an interval of 5 seconds
    // is up to five slices, and a stop is noticed within about one second.
    cv.wait_until(lock, shutdown, until, [] { return false; });
  }
}

// Each turn checks the flags, reloads the goal, sends a tick, has the answer judged, stores the
// result and waits. Leaving the loop by break sets final_phase and runs the exit steps below it; a
// cancelled run returns at once, because stop_locked has already cleaned up and a newer run may
// own the goal's records.
void run_loop(LoopInputs in) {
  GoalRunner::Run& run = *in.run;
  const std::string goal_text = in.goal.to_string();
  const GoalRunState start = run.snapshot();
  // Verifier, retry budget and evaluator are fixed at launch, while description, progress and tick
  // interval are read from the document again each turn.
  const std::optional<types::RadurId> verifier = start.verify_radur_id;
  const std::uint32_t retry_budget = std::max<std::uint32_t>(start.verify_max_retries, 1);
  const bool has_evaluator = start.evaluator_model.has_value();
  // Number of iterations used up so far, counted from the checkpoint's value after a resume.
  std::uint32_t counter = start.iteration;
  std::uint32_t rate_streak = 0;
  std::uint32_t failure_streak = 0;
  std::uint32_t read_streak = 0;
  // Both streaks live outside the loop because they count failures across iterations; verifier
  // calls and rework turns are tracked apart.
  GateStreak verifier_streak;
  GateStreak rework_streak;
  std::optional<GoalRunPhase> final_phase;
  std::uint64_t interval = kDefaultTickSecs;
  bool shutting_down = false;
  std::vector<std::string>& learnings = in.learnings;
  const auto send = [&](const types::RadurId& to, const std::string& text) {
    // The abort token lets stop_locked end a call in flight instead of waiting for the agent's
    // answer.
    return in.callbacks.send(to, text, run.abort.get_token());
  };

  for (;;) {
    // Tested before stop, because stop_locked sets both flags and the cancelled path must skip the
    // exit steps.
    if (run.cancelled) return;
    if (run.stop) {
      final_phase = GoalRunPhase::Stopped;
      break;
    }
    if (run.pause) {
      final_phase = GoalRunPhase::Paused;
      break;
    }
    if (in.shutdown.stop_requested()) {
      shutting_down = true;
      final_phase = GoalRunPhase::Stopped;
      break;
    }
    // Read afresh each turn, so edits to the goal and a cancellation by others take effect at the
    // next tick.
    auto loaded = load_goal(*in.store, in.goal);
    if (!loaded) {
      read_streak = saturating_inc(read_streak);
      const std::string error = loaded.error().display();
      core::log::event(Level::Warn, "Goal run: could not read the goal document",
                       {{"goal_id", goal_text}, {"error", error}, {"consecutive_read_errors", read_streak}});
      persist_run(in.runs_store.get(), run.update([&](GoalRunState& s) {
        s.last_error = "Could not read the goal document: " + error;
      }));
      // Four failed reads in a row are each followed by a wait; the fifth ends the run. One good
      // read sets the streak back to 0.
      if (read_streak >= kMaxReadFailures) {
        core::log::event(Level::Warn, "Goal run: giving up after repeated goal document read failures",
                         {{"goal_id", goal_text}, {"consecutive_read_errors", read_streak}});
        final_phase = GoalRunPhase::Stopped;
        break;
      }
      wait_for_next_tick(interval, run, in.shutdown);
      // The counter is not advanced, so a failed read costs no iteration.
      continue;
    }
    // Reached when the document or the entry is gone, and also when the entry does not read as a
    // goal.
    if (!*loaded) {
      core::log::event(Level::Warn, "Goal vanished from store; ending run", {{"goal_id", goal_text}});
      final_phase = GoalRunPhase::Finished;
      break;
    }
    read_streak = 0;
    const types::Goal& goal = **loaded;
    // Cancelled ends any run. A stored Completed or 100 ends only a run without a verifier; with
    // one, the run goes on until a tick of its own has passed the verifier.
    if (goal.status == types::GoalStatus::Cancelled ||
        (!verifier && (goal.status == types::GoalStatus::Completed || goal.progress >= 100))) {
      final_phase = GoalRunPhase::Finished;
      break;
    }
    // With a limit of 3, ticks are sent at counter 0, 1 and 2, and the turn at 3 ends the run. A
    // run resumed at its limit ends here without a tick.
    if (counter >= in.max_iterations) {
      final_phase = GoalRunPhase::MaxIterationsReached;
      break;
    }
    const std::string prompt = build_tick_prompt({goal.title, goal.description, goal.progress, counter + 1,
                                                  in.max_iterations, in.loop_engineering, &learnings,
                                                  verifier.has_value()});
    core::log::event(Level::Debug, "Goal run: sending tick", {{"goal_id", goal_text}, {"iteration", counter}});
    auto reply = send(in.radur, prompt);
    // An answer that arrives after cancellation is dropped unread, so it cannot change the goal.
    if (run.cancelled) return;
    if (!reply) {
      const std::string& error = reply.error();
      // Rate limits are recognised by a marker in the error text and have a shorter limit of their
      // own. Another kind of failure resets the rate streak, but a rate limit leaves the failure
      // streak standing: failure, rate limit, failure gives a failure streak of 2.
      if (error.find(kRateLimitMarker) != std::string::npos) {
        rate_streak = saturating_inc(rate_streak);
        core::log::event(Level::Warn, "Goal run: tick failed on provider rate-limit",
                         {{"goal_id", goal_text}, {"consecutive_rate_limits", rate_streak}});
      } else {
        rate_streak = 0;
        failure_streak = saturating_inc(failure_streak);
        core::log::event(Level::Warn, "Goal run: tick failed",
                         {{"goal_id", goal_text}, {"consecutive_errors", failure_streak}});
      }
      // A failed tick uses up an iteration too, so repeated failures also run towards
      // max_iterations.
      persist_run(in.runs_store.get(), run.update([&](GoalRunState& s) {
        s.iteration = counter + 1;
        s.last_error = error;
      }));
      if (rate_streak >= kMaxRateLimits) {
        final_phase = GoalRunPhase::RateLimited;
        break;
      }
      if (failure_streak >= kMaxTickFailures) {
        core::log::event(Level::Warn, "Goal run: giving up after repeated tick failures",
                         {{"goal_id", goal_text}, {"consecutive_errors", failure_streak}});
        final_phase = GoalRunPhase::Stopped;
        break;
      }
    } else {
      rate_streak = failure_streak = 0;
      std::string current = std::move(*reply);
      TickReport report = parse_tick(current);
      bool accepted = true;
      std::optional<std::string> rejection;
      std::vector<std::string> iteration_learnings = report.learnings;

      if (verifier) {
        // Counts rejections within this iteration. With a budget of 2, the first rejection leads
        // to one rework and the second makes the iteration fail; with a budget of 1 there is no
        // rework at all.
        std::uint32_t rounds = 0;
        for (;;) {
          auto verdict = send(*verifier, build_verification_prompt(goal.title, goal.description, current));
          if (run.cancelled) return;
          if (!verdict) {
            core::log::event(Level::Warn, "Goal run: verifier call failed; treating as a rejection",
                             {{"goal_id", goal_text}, {"verifier", verifier->to_string()}, {"error", verdict.error()}});
            // A streak that has run its course sets final_phase, but the break leaves only the
            // verification loop. The iteration is still recorded below before the run ends.
            if (auto end = verifier_streak.record(verdict.error())) {
              final_phase = phase_of(*end);
              core::log::event(Level::Warn, "Goal run: verifier failing across iterations; ending the run",
                               {{"goal_id", goal_text},
                                {"verifier", verifier->to_string()},
                                {"phase", std::string(phase_name(*final_phase))}});
            }
            accepted = false;
            rejection = "verifier unreachable: " + verdict.error();
            break;
          }
          // Any answer from the verifier, even a rejection, shows it is reachable and ends its
          // failure streak.
          verifier_streak.reset();
          if (verdict_passes(*verdict)) {
            core::log::event(Level::Info, "Goal run: verifier passed the iteration",
                             {{"goal_id", goal_text}, {"iteration", counter}, {"rework_rounds", rounds}});
            break;
          }
          rounds = saturating_inc(rounds);
          const std::string trimmed(core::trim_white_space(*verdict));
          if (rounds >= retry_budget) {
            core::log::event(Level::Warn, "Goal run: verifier still rejecting after the retry budget",
                             {{"goal_id", goal_text}, {"iteration", counter}, {"rework_rounds", rounds},
                              {"verdict", trimmed}});
            accepted = false;
            rejection = trimmed;
            break;
          }
          core::log::event(Level::Info, "Goal run: verifier rejected; reworking",
                           {{"goal_id", goal_text}, {"iteration", counter}, {"rework_rounds", rounds},
                            {"verdict", trimmed}});
          // The rework goes to the working agent with the trimmed verdict as feedback; its answer
          // then faces the verifier again.
          auto reworked = send(in.radur, build_rework_prompt(goal.title, trimmed));
          if (run.cancelled) return;
          if (!reworked) {
            core::log::event(Level::Warn, "Goal run: rework turn failed; keeping the rejected output",
                             {{"goal_id", goal_text}, {"error", reworked.error()}});
            if (auto end = rework_streak.record(reworked.error())) {
              final_phase = phase_of(*end);
              core::log::event(Level::Warn, "Goal run: rework turn failing across iterations; ending the run",
                               {{"goal_id", goal_text}, {"phase", std::string(phase_name(*final_phase))}});
            }
            // The previous output stays in place, so the progress and learnings stored below come
            // from the rejected answer.
            accepted = false;
            rejection = "rework turn failed: " + reworked.error();
            break;
          }
          rework_streak.reset();
          // The reworked answer replaces the old one entirely: progress, done and blocked markers
          // and learnings are read again from it, and those of the rejected answer are dropped.
          current = std::move(*reworked);
          report = parse_tick(current);
          iteration_learnings = report.learnings;
        }
      }

      // Learnings are kept even from a rejected iteration. Exact repeats are skipped and the order
      // of first appearance is kept, since the list is passed to each later tick prompt.
      if (in.loop_engineering) {
        for (auto& learned : iteration_learnings) {
          if (std::ranges::find(learnings, learned) == learnings.end()) learnings.push_back(std::move(learned));
        }
      }

      bool evaluator_met = false;
      // The evaluator is asked only about output that was accepted, so it cannot complete a goal
      // the verifier has turned down.
      if (accepted && in.loop_engineering && has_evaluator && in.callbacks.evaluate) {
        if (auto text = evaluator_goal_text(in.title, goal.description)) {
          auto answer =
              in.callbacks.evaluate(*start.evaluator_model, build_evaluator_prompt(*text, current), run.abort.get_token());
          if (run.cancelled) return;
          if (answer) {
            evaluator_met = evaluator_answer_met(*answer);
            if (evaluator_met) {
              core::log::event(Level::Info, "Goal run: evaluator judged the goal met",
                               {{"goal_id", goal_text}, {"iteration", counter}});
            }
          } else {
            // evaluator_met stays false here, which leaves the decision to the agent's own done
            // marker.
            core::log::event(Level::Warn, "Goal run: evaluator call failed; falling back to the agent's marker",
                             {{"goal_id", goal_text}, {"error", answer.error()}});
          }
        }
      }

      std::optional<std::uint8_t> progress = report.progress;
      bool completed = false;
      types::GoalStatus status = types::GoalStatus::InProgress;
      if (!accepted) {
        // A rejected iteration cannot store full progress: a reported 100 becomes 99, while 60
        // stays 60.
        if (progress) progress = std::min<std::uint8_t>(*progress, 99);
      } else if (evaluator_met || report.done) {
        status = types::GoalStatus::Completed;
        progress = 100;
        completed = true;
      }
      // Checked right before the write, because stop() may have come in while the answer was being
      // judged.
      if (!run.goal_written) patch_goal(*in.store, in.goal, status, progress);
      persist_run(in.runs_store.get(), run.update([&](GoalRunState& s) {
        s.iteration = counter + 1;
        if (progress) s.last_progress = *progress;
        if (rejection) {
          s.last_error = fmt::format("Iteration {} did not pass verification: {}", counter + 1, *rejection);
        } else {
          s.last_error.reset();
        }
      }));
      // Acts on a failing verifier or rework streak found above, after the goal and the run row
      // have been written.
      if (final_phase) break;
      if (completed) {
        final_phase = GoalRunPhase::Finished;
        break;
      }
      // Tested after completion, so an answer that is both done and blocked ends as Finished. It
      // also applies to a rejected iteration.
      if (report.blocked) {
        core::log::event(Level::Info, "Goal run: agent reported blocked; ending run", {{"goal_id", goal_text}});
        final_phase = GoalRunPhase::Stopped;
        break;
      }
    }
    counter = saturating_inc(counter);
    // An interval of 0 becomes 1 second and 100000 becomes 86400, one day, so the loop neither
    // spins nor sleeps beyond a day at a time.
    interval = std::clamp<std::uint64_t>(goal.tick_interval_secs.value_or(kDefaultTickSecs), 1, kMaxTickSecs);
    wait_for_next_tick(interval, run, in.shutdown);
  }

  // A cancellation during the last turn must also skip the steps below; they would delete records
  // that a newly started run may have written by now.
  if (run.cancelled) return;
  const GoalRunState ended = run.update([&](GoalRunState& s) { s.phase = *final_phase; });
  if (*final_phase == GoalRunPhase::Paused) {
    // The checkpoint is written before the row is deleted, so there is no moment between the two
    // at which the store holds neither.
    persist_pause_checkpoint(*in.store, ended, learnings);
    delete_persisted_run(in.runs_store.get(), in.goal);
    core::log::event(Level::Info, "Goal run paused \u2014 state checkpointed for resume",
                     {{"goal_id", goal_text}, {"iteration", ended.iteration}, {"last_progress", ended.last_progress}});
    return;
  }
  // A checkpoint left behind would make state() report the ended run as paused and the next
  // start() resume it.
  clear_pause_checkpoint(*in.store, in.goal);
  // At shutdown the row stays with the phase last written to it. The Stopped set above is in
  // memory only, so recover_stale_runs can find the row as interrupted after a restart.
  if (!shutting_down) delete_persisted_run(in.runs_store.get(), in.goal);
  if (in.loop_engineering && !learnings.empty()) {
    if (auto recorded = record_goal_learnings(*in.store, in.goal, ended.started_at, learnings)) {
      core::log::event(Level::Info, "Goal run: persisted captured learnings",
                       {{"goal_id", goal_text}, {"count", learnings.size()}});
    } else {
      core::log::event(Level::Warn, "Goal run: failed to persist captured learnings",
                       {{"goal_id", goal_text}, {"error", recorded.error().display()}});
    }
    // The sink gets the learnings even when recording them in the store failed.
    if (in.callbacks.learnings_sink) in.callbacks.learnings_sink(learnings);
  }
  core::log::event(Level::Info, "Goal run ended",
                   {{"goal_id", goal_text}, {"phase", std::string(phase_name(*final_phase))}});
}

}  // namespace

GoalRunner::GoalRunner(std::stop_token shutdown, std::shared_ptr<memory::GoalRunStore> runs,
                       std::shared_ptr<memory::KvStore> store)
    : shutdown_(std::move(shutdown)), runs_store_(std::move(runs)), store_(std::move(store)) {}

// Starts a run, or resumes from the pause checkpoint if there is one. Both reads come before the
// old run is stopped, so a failed start leaves a running or paused run untouched.
GoalRunStartOutcome GoalRunner::start(const GoalRunRequest& request, const std::string& title,
                                      GoalRunCallbacks callbacks) {
  std::lock_guard control(control_mutex_);
  const std::string goal_text = request.goal_id.to_string();
  auto goal = load_goal(*store_, request.goal_id);
  if (!goal) {
    core::log::event(Level::Warn, "Cannot start goal run: the goal document could not be read",
                     {{"goal_id", goal_text}, {"error", goal.error().display()}});
    return GoalRunStartOutcome::Failed;
  }
  if (!*goal) return GoalRunStartOutcome::GoalNotFound;
  // Must be read before stop_locked, which clears it; from then on this copy holds the only trace
  // of the paused run.
  auto checkpoint = load_pause_checkpoint(*store_, request.goal_id);
  if (!checkpoint) {
    core::log::event(Level::Warn,
                     "Cannot start goal run: its pause checkpoint could not be read, and starting anyway would "
                     "discard it",
                     {{"goal_id", goal_text}, {"error", checkpoint.error().display()}});
    return GoalRunStartOutcome::Failed;
  }
  const std::optional<PauseCheckpoint>& cp = *checkpoint;
  if (cp) {
    core::log::event(Level::Info, "Resuming goal run from persisted checkpoint",
                     {{"goal_id", goal_text}, {"radur_id", request.radur_id.to_string()},
                      {"from_iteration", cp->iteration}, {"last_progress", cp->last_progress}});
  }
  // The request wins over the checkpoint, and the checkpoint over the default. A request for 10 on
  // a checkpoint holding 50 gives 10, and a request for 0 is raised to 1.
  std::uint32_t max_iterations = request.max_iterations.value_or(
      cp && cp->max_iterations ? *cp->max_iterations : kDefaultMaxIterations);
  if (max_iterations == 0) max_iterations = 1;
  // Ends any run of the same goal first, so a goal has one entry in the map and one owner of its
  // records.
  stop_locked(request.goal_id, false);

  const auto now = core::now_utc();
  GoalRunState state;
  state.goal_id = request.goal_id;
  state.radur_id = request.radur_id;
  state.phase = GoalRunPhase::Running;
  state.iteration = cp ? cp->iteration : 0;
  state.max_iterations = max_iterations;
  state.last_progress = cp ? cp->last_progress : 0;
  // Without loop engineering the verifier and evaluator stay unset, whatever the request names,
  // and run_loop skips both.
  if (request.loop_engineering) {
    std::uint32_t retries = request.verify_max_retries.value_or(
        cp && cp->verify_max_retries ? *cp->verify_max_retries : kDefaultVerifyRetries);
    state.verify_max_retries = retries == 0 ? 1 : retries;
    state.verify_radur_id = request.verify_radur_id;
    state.evaluator_model = request.evaluator_model;
  }
  // A resumed run keeps its first start time, so its recorded age includes the time before the
  // pause.
  state.started_at = cp && cp->started_at ? *cp->started_at : now;
  state.updated_at = now;
  // A failed write is logged but does not stop the start; the run then works without this first
  // row.
  if (runs_store_) {
    if (auto written = runs_store_->upsert_run(row_from_state(state), true); !written) {
      core::log::event(Level::Warn, "Failed to persist new goal run state: " + written.error().display(),
                       {{"goal_id", goal_text}});
    }
  }

  auto run = std::make_shared<Run>();
  run->state = state;
  run->has_task = true;
  {
    std::lock_guard map(map_mutex_);
    run->generation = generation_++;
    runs_[request.goal_id] = run;
  }
  // Callbacks are copied, not moved, because spawn is still called on them below.
  LoopInputs inputs{request.goal_id, request.radur_id, max_iterations, request.loop_engineering,
                    cp ? cp->learnings : std::vector<std::string>{}, title, run, shutdown_, store_, runs_store_,
                    callbacks};
  // The entry exists before the task can run, so its removal at the end
  // always finds it (or a newer run's, which it leaves alone).
  std::weak_ptr<GoalRunner> self = weak_from_this();
  const std::uint64_t generation = run->generation;
  callbacks.spawn([inputs = std::move(inputs), self, generation]() mutable {
    // Copied out before the inputs are moved into run_loop, because finish() needs the id
    // afterwards.
    const core::Uuid goal = inputs.goal;
    run_loop(std::move(inputs));
    // The task holds the runner weakly, so it does not keep it alive; once the runner is gone
    // there is no map left to tidy.
    if (auto runner = self.lock()) runner->finish(goal, generation);
  });
  core::log::event(Level::Info, "Goal run started",
                   {{"goal_id", goal_text}, {"radur_id", request.radur_id.to_string()},
                    {"max_iterations", max_iterations}});
  return GoalRunStartOutcome::Started;
}

// If run 4 was stopped and run 5 started for the same goal, the late finish of run 4 finds
// generation 5 and leaves the entry in place.
void GoalRunner::finish(const core::Uuid& goal, std::uint64_t generation) {
  std::lock_guard map(map_mutex_);
  const auto found = runs_.find(goal);
  if (found != runs_.end() && found->second->generation == generation) runs_.erase(found);
}

// The caller must hold control_mutex_. Ends a running run and discards a paused one, answering
// whether there was anything to stop: true for a map entry or for a readable checkpoint.
bool GoalRunner::stop_locked(const core::Uuid& goal, bool goal_written) {
  bool result = false;
  auto checkpoint = load_pause_checkpoint(*store_, goal);
  if (!checkpoint) {
    core::log::event(Level::Warn, "Could not read goal pause checkpoint before discarding it",
                     {{"goal_id", goal.to_string()}, {"error", checkpoint.error().display()}});
  } else if (*checkpoint) {
    result = true;
  }
  // Done even when the read above failed, so that an unreadable checkpoint is discarded as well.
  clear_pause_checkpoint(*store_, goal);
  std::shared_ptr<Run> removed;
  {
    std::lock_guard map(map_mutex_);
    const auto found = runs_.find(goal);
    if (found == runs_.end()) return result;
    removed = std::move(found->second);
    runs_.erase(found);
  }
  // Set before the stop flags, so a loop that is already past its cancellation checks still sees
  // it before writing the goal.
  if (goal_written) removed->goal_written = true;
  removed->stop = true;
  if (removed->has_task) {
    removed->cancelled = true;
    // Ends an agent or model call in flight; the loop then sees cancelled and returns without its
    // exit steps.
    removed->abort.request_stop();
  }
  // Done here because a cancelled loop does not delete its own row.
  delete_persisted_run(runs_store_.get(), goal);
  return true;
}

bool GoalRunner::stop(const core::Uuid& goal, bool goal_written) {
  std::lock_guard control(control_mutex_);
  return stop_locked(goal, goal_written);
}

// Answers true once the request is made, not once the run is paused: a call in flight is allowed
// to finish its iteration first. False when no task runs for the goal, including for a recovered
// entry.
bool GoalRunner::pause(const core::Uuid& goal) {
  std::lock_guard control(control_mutex_);
  std::shared_ptr<Run> run;
  {
    std::lock_guard map(map_mutex_);
    const auto found = runs_.find(goal);
    if (found == runs_.end() || !found->second->has_task) return false;
    run = found->second;
  }
  run->pause = true;
  core::log::event(Level::Info, "Goal run pause requested", {{"goal_id", goal.to_string()}});
  return true;
}

// Looks in memory first and builds a Paused state from the checkpoint only when there is no entry.
// control_mutex_ is not taken, so a long start or recovery does not hold up a query.
std::optional<GoalRunState> GoalRunner::state(const core::Uuid& goal) const {
  {
    std::lock_guard map(map_mutex_);
    const auto found = runs_.find(goal);
    if (found != runs_.end()) return found->second->snapshot();
  }
  auto checkpoint = load_pause_checkpoint(*store_, goal);
  if (!checkpoint) {
    core::log::event(Level::Warn,
                     "Could not read goal pause checkpoint; a paused run, if there is one, is reported as absent",
                     {{"goal_id", goal.to_string()}, {"error", checkpoint.error().display()}});
    return std::nullopt;
  }
  if (!*checkpoint) return std::nullopt;
  const PauseCheckpoint& cp = **checkpoint;
  auto loaded = load_goal(*store_, goal);
  // A goal that cannot be read costs only the verifier and evaluator settings; the paused run
  // itself is still reported.
  if (!loaded) {
    core::log::event(Level::Warn, "Could not read goal document; paused run reported without its verifier configuration",
                     {{"goal_id", goal.to_string()}, {"error", loaded.error().display()}});
  }
  const auto now = core::now_utc();
  GoalRunState state;
  state.goal_id = goal;
  state.radur_id = cp.radur_id;
  state.phase = GoalRunPhase::Paused;
  state.iteration = cp.iteration;
  state.max_iterations = cp.max_iterations.value_or(kDefaultMaxIterations);
  state.last_progress = cp.last_progress;
  // A checkpoint without a readable time reports the time of the query instead.
  state.started_at = cp.started_at.value_or(now);
  state.updated_at = cp.paused_at.value_or(now);
  if (loaded && *loaded && (*loaded)->loop_engineering) {
    state.verify_radur_id = (*loaded)->verify_radur_id;
    state.verify_max_retries = std::max<std::uint32_t>(cp.verify_max_retries.value_or(kDefaultVerifyRetries), 1);
    state.evaluator_model = (*loaded)->evaluator_model;
  }
  return state;
}

// Demotes rows still marked "running" that no live task owns and that started at least
// stale_after_secs ago, and returns their goals. Zero turns recovery off. control_mutex_ is held
// for the whole pass, so no run can be started or stopped in between.
std::vector<core::Uuid> GoalRunner::recover_stale_runs(std::uint64_t stale_after_secs) {
  std::vector<core::Uuid> recovered;
  if (!runs_store_ || stale_after_secs == 0) return recovered;
  {
    std::lock_guard control(control_mutex_);
    auto rows = runs_store_->load_all();
    if (!rows) {
      core::log::event(Level::Warn, "Failed to load persisted goal runs for recovery: " + rows.error().display());
      return recovered;
    }
    const auto now = core::now_utc();
    for (const auto& row : *rows) {
      if (row.phase != "running") continue;
      const auto goal = core::Uuid::parse(row.goal_id);
      if (!goal) {
        core::log::event(Level::Warn, "Skipping goal run with unparseable id during recovery",
                         {{"goal_id", row.goal_id}});
        continue;
      }
      const auto started = core::parse_rfc3339(row.started_at);
      if (!started) {
        core::log::event(Level::Warn,
                         "Skipping goal run with unparseable started_at during recovery: " + started.error().display(),
                         {{"goal_id", row.goal_id}});
        continue;
      }
      const auto age = std::chrono::duration_cast<std::chrono::seconds>(now - *started).count();
      // Handled before the cast below, which would turn a negative age such as -5 into a huge
      // number and make the run look stale.
      if (age < 0) {
        core::log::event(Level::Warn,
                         "Negative goal run age \u2014 wall-clock moved backwards; treating run as fresh, not stale",
                         {{"goal_id", row.goal_id}, {"now", core::format_rfc3339(now)},
                          {"started_at", row.started_at}, {"age_secs", age}});
        continue;
      }
      // With a limit of 300, an age of 299 seconds is left alone and 300 is recovered.
      if (static_cast<std::uint64_t>(age) < stale_after_secs) continue;
      {
        std::lock_guard map(map_mutex_);
        const auto found = runs_.find(*goal);
        if (found != runs_.end() && found->second->has_task) {
          core::log::event(Level::Debug, "Skipping goal run recovery: a live run owns this goal",
                           {{"goal_id", row.goal_id}});
          continue;
        }
      }
      // A run may have ended by itself since load_all, deleting its row before its map entry.
      // Writing the copy read earlier would bring that row back, so the current one is fetched and
      // tested again.
      auto again = runs_store_->get_run(row.goal_id);
      if (!again) {
        core::log::event(Level::Warn,
                         "Skipping goal run recovery: re-reading the run row failed: " + again.error().display(),
                         {{"goal_id", row.goal_id}});
        continue;
      }
      if (!*again || (*again)->phase != "running") continue;
      core::log::event(Level::Warn, "Recovering stale goal run interrupted by daemon restart",
                       {{"goal_id", row.goal_id}, {"started_at", row.started_at}, {"age_secs", age}});
      memory::GoalRunRow demoted = **again;
      demoted.phase = "stopped";
      demoted.last_error = std::string(kInterrupted);
      demoted.updated_at = core::format_rfc3339_offset(now);
      if (auto written = runs_store_->upsert_run(demoted, false); !written) {
        core::log::event(Level::Warn, "Failed to persist recovered goal run: " + written.error().display(),
                         {{"goal_id", row.goal_id}});
        // The goal is then not reported as recovered, and its row can be tried again by a later
        // call.
        continue;
      }
      if (auto radur = types::RadurId::parse(demoted.radur_id)) {
        // An entry without a task, so that state() can show the interrupted run until a start or
        // stop replaces it.
        auto run = std::make_shared<Run>();
        GoalRunState& s = run->state;
        s.goal_id = *goal;
        s.radur_id = *radur;
        s.phase = GoalRunPhase::Stopped;
        // Row numbers are signed 64-bit, so negatives are raised to 0 before the conversion to
        // unsigned.
        s.iteration = static_cast<std::uint32_t>(std::max<std::int64_t>(demoted.iteration, 0));
        s.max_iterations = static_cast<std::uint32_t>(std::max<std::int64_t>(demoted.max_iterations, 0));
        s.last_progress = static_cast<std::uint8_t>(std::clamp<std::int64_t>(demoted.last_progress, 0, 100));
        s.last_error = std::string(kInterrupted);
        s.started_at = *started;
        s.updated_at = now;
        std::lock_guard map(map_mutex_);
        run->generation = generation_++;
        // Creates an empty slot when the goal has no entry; an earlier entry without a task is
        // replaced, one with a task is kept.
        auto& slot = runs_[*goal];
        if (!slot || !slot->has_task) slot = std::move(run);
      } else {
        core::log::event(Level::Warn,
                         "Recovered goal run has unparseable agent id; demoted on disk but not surfaced via the "
                         "runtime read path",
                         {{"goal_id", row.goal_id}, {"radur_id", demoted.radur_id}});
      }
      // Also reached when the agent id did not parse, because the row has been demoted either way.
      recovered.push_back(*goal);
    }
  }
  // One checkpoint after the loop covers all the demotions, and it is skipped when nothing was
  // recovered. A failure is logged and does not change the result.
  if (!recovered.empty()) {
    if (auto done = runs_store_->wal_checkpoint(); !done) {
      core::log::event(Level::Warn, "Goal run recovery WAL checkpoint failed: " + done.error().display());
    }
  }
  return recovered;
}

}  // namespace corvexa::kernel::goals
