// The kernel's event road: publishing with trigger evaluation and the chain
// depth, the assignee wake of posted tasks, trigger dispatch onto the send
// path, reconciliation of declared triggers and the trigger operations.

#include <algorithm>
#include <condition_variable>
#include <thread>

#include <fmt/format.h>

#include "core/log.h"
#include "core/text.h"
#include "kernel/corvexa_kernel.h"
#include "kernel/events/publish_depth.h"
#include "types/identity/capability.h"

namespace corvexa::kernel {

// A new thread starts with no value here, so work handed to another thread has to be given its
// depth explicitly. dispatch_trigger_matches does this by capturing the depth for its task.
thread_local std::optional<std::uint32_t> t_publish_depth;

namespace {

namespace log = core::log;
using core::log::Level;

// Both callers compare with >=, so with a limit of 2 the depths 0 and 1 are evaluated and depth 2
// is refused. A limit of 0 refuses every event.
std::uint32_t max_depth_of(const types::KernelConfig& config) {
  return static_cast<std::uint32_t>(config.triggers.max_depth);
}

// The built-in wake prompt of a task assigned to an agent.
constexpr std::string_view kAssigneeWakeTemplate =
    "[TASK BOARD] Task {task_id} was assigned to you: \"{title}\".\n"
    "\n"
    "Claim it with `task_claim`, do the work, then record the outcome with `task_complete(task_id, result)`.\n"
    "\n"
    "`task_claim` returns the next task assigned to you, or nothing when there is none left.\n"
    "If it returns nothing, stop immediately — do not call it again.\n"
    "Claim at most 3 tasks in this activation; anything still queued is picked up on your next wake.";

// Copies the text between hits and puts `to` in place of each hit, going on behind the hit in the
// old text, so inserted text is not searched again. "a{x}b" with "{x}" replaced by "1" is found at
// 1, continues at 4 and gives "a1b". `from` must not be empty, because an empty text is found at
// the same place each time and the loop would not end.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t at = 0;
  while (true) {
    const auto found = text.find(from, at);
    if (found == std::string::npos) break;
    out.append(text, at, found - at);
    out += to;
    at = found + from.size();
  }
  out.append(text, at, std::string::npos);
  return out;
}

// An empty capability list or allowlist sets no limit, while one with entries must have a glob
// that matches the tool. Both lists have to agree, and a matching blocklist entry refuses the tool
// whatever they say.
bool may_claim_tasks(const types::RadurManifest& manifest) {
  constexpr std::string_view tool = "task_claim";
  const auto any = [&](const std::vector<std::string>& globs) {
    return std::any_of(globs.begin(), globs.end(), [&](const std::string& g) { return types::glob_matches(g, tool); });
  };
  if (!manifest.capabilities.tools.empty() && !any(manifest.capabilities.tools)) return false;
  if (!manifest.tool_allowlist.empty() && !any(manifest.tool_allowlist)) return false;
  return !any(manifest.tool_blocklist);
}

// One prepared dispatch of a batch.
struct TriggerDispatch {
  TriggerMatch match;
  // Filled when the run needs a new session of its own; left empty, the send path is given no
  // session id.
  std::optional<types::SessionId> fresh_session;
  std::shared_ptr<core::Semaphore> lane;
  std::shared_ptr<core::Semaphore> permits;  // agent turns only
};

// Runs `body` with a stop token that also fires after `timeout`; answers
// whether the time ran out.
template <class Body>
bool run_with_deadline(std::chrono::seconds timeout, std::stop_token outer, Body&& body) {
  // The body gets the token of this inner source, which two sides can fire: the outer token
  // through the callback, and the watchdog when the time runs out. An outer stop does not count as
  // a timeout. Stopping is cooperative, so a body that ignores its token still holds up the
  // return.
  std::stop_source source;
  std::stop_callback forward(outer, [&] { source.request_stop(); });
  bool timed_out = false;
  {
    // The jthread's destructor at the end of this block requests its stop and joins it. That wakes
    // the wait early when the body is done, and it means `timed_out` is read below only after the
    // watchdog has ended.
    std::jthread watchdog([&](std::stop_token done) {
      std::mutex m;
      std::condition_variable_any cv;
      std::unique_lock lock(m);
      // The predicate is always false, so a spurious wakeup goes back to waiting and the wait ends
      // through the timeout or the stop request. The check after it tells the two apart.
      cv.wait_for(lock, done, timeout, [] { return false; });
      if (!done.stop_requested()) {
        timed_out = true;
        source.request_stop();
      }
    });
    body(source.get_token());
  }
  return timed_out;
}

// The returned resolver keeps a reference to the registry and must not outlive it.
NameResolver kernel_name_resolver(const RadurRegistry& registry) {
  return [&registry](const types::RadurId& id) -> std::optional<std::string> {
    const auto entry = registry.get(id);
    if (!entry) return std::nullopt;
    return entry->name;
  };
}

}  // namespace

// Evaluates the triggers for the event, adds the built-in assignee wake, puts the event on the bus
// and starts the matched runs. Returns the matches, the wake included. At the depth limit the
// event is dropped whole: it is neither evaluated nor put on the bus, and the result is empty.
std::vector<TriggerMatch> CorvexaKernel::publish_event(types::Event event) {
  // A thread outside any chain starts one at depth 0 for this call.
  const bool opened = !t_publish_depth.has_value();
  if (opened) t_publish_depth = 0;
  struct CloseScope {
    bool opened;
    ~CloseScope() {
      if (opened) t_publish_depth.reset();
    }
  } close_scope{opened};

  const auto config = config_snapshot();
  const std::uint32_t depth = *t_publish_depth;
  if (depth >= max_depth_of(*config)) {
    log::event(Level::Warn, "Trigger depth limit reached, skipping evaluation to prevent circular chain",
               {{"depth", depth}});
    return {};
  }
  // Work started from here on counts as one level deeper. With a limit of 2, an outside publish
  // runs at 0 and its dispatch task at 1; an event published on that task's thread is still
  // evaluated and its runs get 2, where a further publish is dropped.
  t_publish_depth = depth + 1;
  // Destroyed before close_scope, as locals go in reverse order, so the depth is first put back
  // and then cleared if this call opened the chain.
  struct LowerDepth {
    std::uint32_t depth;
    ~LowerDepth() {
      if (t_publish_depth) t_publish_depth = depth;
    }
  } lower{depth};

  Evaluation evaluation = events_->triggers.evaluate(event, kernel_name_resolver(registry_));
  // Evaluation can change stored trigger state without giving a match, so `changed` leads to a
  // save as well. A failed save is logged and the matches still run.
  if (!evaluation.matches.empty() || evaluation.changed) {
    if (auto saved = events_->triggers.persist(); !saved) {
      log::event(Level::Warn, "Failed to persist trigger jobs after fire: " + saved.error().display());
    }
  }
  // Added after the save because the wake comes from the task and not from a stored trigger.
  if (auto wake = synthesize_assignee_wake(event)) evaluation.matches.push_back(std::move(*wake));
  if (const auto* system = std::get_if<types::SystemPayload>(&event.payload);
      system != nullptr && system->kind == types::SystemPayload::Kind::TaskPosted) {
    // Matches that start a workflow are left out, since they do not wake the recipient itself.
    for (const TriggerMatch& match : evaluation.matches) {
      if (!match.workflow_id) note_task_wake_dispatched(match.recipient, system->task_id);
    }
  }
  // The event is moved into the bus on the next line, so the time needed for dispatch is taken out
  // first.
  const core::Timestamp at = event.timestamp;
  events_->bus.publish_sync(std::move(event));
  dispatch_trigger_matches(evaluation.matches, at);
  // The explicit move is needed: a member of a local object is not moved by a plain return, and
  // the matches would be copied.
  return std::move(evaluation.matches);
}

// The shorter way for lifecycle events: it evaluates, saves and dispatches, but neither puts the
// event on the bus nor adds an assignee wake. A thread without a depth counts as depth 0.
void CorvexaKernel::evaluate_lifecycle_triggers_sync(const types::Event& event) {
  const std::uint32_t depth = t_publish_depth.value_or(0);
  if (depth >= max_depth_of(*config_snapshot())) {
    log::event(Level::Warn,
               "Trigger depth limit reached, skipping lifecycle trigger evaluation to prevent circular chain",
               {{"depth", depth}});
    return;
  }
  const Evaluation evaluation = events_->triggers.evaluate(event, kernel_name_resolver(registry_));
  if (!evaluation.matches.empty() || evaluation.changed) {
    if (auto saved = events_->triggers.persist(); !saved) {
      log::event(Level::Warn, "Failed to persist trigger jobs after lifecycle event: " + saved.error().display());
    }
  }
  if (evaluation.matches.empty()) return;
  // dispatch_trigger_matches reads the depth from the thread, so it is raised for this call and
  // then put back, also when there was none before.
  const auto previous = t_publish_depth;
  t_publish_depth = depth + 1;
  dispatch_trigger_matches(evaluation.matches, event.timestamp);
  t_publish_depth = previous;
}

// Prepares the matches on the calling thread and hands them as one batch to a supervised task,
// which works through them in order. The caller must already have raised the thread's depth,
// because the task takes over the value found here.
void CorvexaKernel::dispatch_trigger_matches(const std::vector<TriggerMatch>& matches, core::Timestamp event_time) {
  // The task outlives this call and needs an owning pointer to the kernel. When no shared owner is
  // left, the lock gives null and the matches are dropped.
  auto self = weak_from_this().lock();
  if (!self || matches.empty()) return;
  std::vector<TriggerDispatch> batch;
  for (const TriggerMatch& match : matches) {
    TriggerDispatch dispatch{match, std::nullopt, command_queue_->semaphore_for_lane(runtime::tools::process::Lane::Trigger), nullptr};
    if (!match.workflow_id) {
      const auto entry = registry_.get(match.recipient);
      // A recipient that is no longer registered loses its match, while the rest of the batch goes
      // on.
      if (!entry) continue;
      // The trigger's own mode comes first; the manifest's mode fills in when the trigger has
      // none.
      const types::SessionMode mode = match.session_mode.value_or(entry->manifest.session_mode);
      if (mode == types::SessionMode::New) {
        if (const auto* trigger = std::get_if<TriggerId>(&match.origin)) {
          // The session id is derived from the recipient, the trigger and the event's time, so two
          // triggers fired by one event hand in different keys. An assignee wake has no trigger id
          // and uses its origin text, the task id, instead.
          dispatch.fresh_session = types::SessionId::for_trigger_fire(match.recipient, trigger->uuid, event_time);
        } else {
          dispatch.fresh_session =
              types::SessionId::for_trigger_key_fire(match.recipient, std::get<std::string>(match.origin), event_time);
        }
      }
      dispatch.permits = radur_concurrency_for(match.recipient);
    }
    batch.push_back(std::move(dispatch));
  }
  if (batch.empty()) return;
  const std::uint64_t timeout_secs = config_snapshot()->queue.concurrency.trigger_fire_timeout_secs;
  const std::uint32_t depth = t_publish_depth.value_or(0);
  supervisor_.spawn_supervised(
      "trigger_dispatch",
      [self, batch = std::move(batch), depth, timeout_secs](std::stop_token stop) mutable {
        // The depth is thread-local and does not follow the task to its thread, so it is set again
        // before a turn can publish.
        t_publish_depth = depth;
        // A configured 0 means the default of 300 seconds, not an immediate timeout.
        const std::chrono::seconds timeout(timeout_secs == 0 ? 300 : timeout_secs);
        for (TriggerDispatch& dispatch : batch) {
          // Taken anew for each match and given back at the end of the round, unless a workflow
          // run takes it over. Without a permit the rest of the batch is given up.
          auto lane = dispatch.lane->acquire(stop);
          if (!lane) return;
          const std::string recipient = dispatch.match.recipient.to_string();
          if (dispatch.match.workflow_id) {
            const std::string source = std::holds_alternative<TriggerId>(dispatch.match.origin)
                                           ? std::get<TriggerId>(dispatch.match.origin).to_string()
                                           : std::get<std::string>(dispatch.match.origin);
            WorkflowRunner runner;
            {
              // The runner is copied under the mutex that set_workflow_runner also takes, and
              // called later without the lock, so a long run does not block other users of the
              // mutex.
              std::lock_guard lock(self->events_->mutex);
              runner = self->events_->workflow_runner;
            }
            const std::string workflow = *dispatch.match.workflow_id;
            if (!runner) {
              log::event(Level::Warn, "Trigger workflow run failed: workflow engine not available",
                         {{"source", source}, {"workflow_id", workflow}});
              continue;
            }
            log::event(Level::Info, "Trigger fired workflow (async)", {{"source", source}, {"workflow_id", workflow}});
            // The lane permit moves into the run's closure. The batch goes on with its next match
            // at once, while the lane slot stays taken until the workflow has ended.
            self->supervisor().spawn_supervised(
                "trigger_workflow_run", [runner, workflow, source, input = dispatch.match.message,
                                         permit = std::make_shared<core::Semaphore::Permit>(std::move(*lane))](std::stop_token) mutable {
                  auto run = runner(workflow, std::move(input));
                  if (run) {
                    log::event(Level::Info, "Trigger workflow run completed",
                               {{"source", source}, {"run_id", *run}, {"workflow_id", workflow}});
                  } else {
                    log::event(Level::Warn, "Trigger workflow run failed: " + run.error(),
                               {{"source", source}, {"workflow_id", workflow}});
                  }
                  permit.reset();
                });
            continue;
          }
          // The lane permit is already held here and stays held through this wait and the turn, so
          // the agent turns of one batch run one after another.
          auto permit = dispatch.permits->acquire(stop);
          if (!permit) continue;
          SendOptions options;
          options.session_id = dispatch.fresh_session;
          options.session_mode = dispatch.match.session_mode;
          options.sender = self->resolve_radur_home_channel(dispatch.match.recipient);
          std::optional<KernelError> failure;
          // The turn gets the deadline's token in place of the task's own, so it sees both the
          // timeout and a stop of the task. The failure is carried out through a captured variable
          // because the helper reports just the timeout.
          const bool timed_out = run_with_deadline(timeout, stop, [&](std::stop_token turn_stop) {
            options.stop = turn_stop;
            auto sent = self->send_message_full(dispatch.match.recipient, dispatch.match.message, options);
            if (!sent) failure = std::move(sent.error());
          });
          // Checked before `failure`, so a turn that was cut off and also returned an error is
          // logged as a timeout.
          if (timed_out) {
            log::event(Level::Warn, "Trigger dispatch timed out; releasing lane permit",
                       {{"radur", recipient}, {"timeout_secs", timeout.count()}});
          } else if (failure) {
            log::event(Level::Warn, "Trigger dispatch failed: " + failure->display(), {{"radur", recipient}});
          }
        }
      });
}

// Builds the match that wakes the agent a posted task is assigned to, when no stored trigger takes
// care of it. Answers nothing for other events, for tasks without an assignee, and when a covering
// trigger, the configuration or a missing tool permission stands against the wake.
std::optional<TriggerMatch> CorvexaKernel::synthesize_assignee_wake(const types::Event& event) {
  const auto* posted = std::get_if<types::SystemPayload>(&event.payload);
  if (posted == nullptr || posted->kind != types::SystemPayload::Kind::TaskPosted || !posted->assigned_to) {
    return std::nullopt;
  }
  const std::string assigned(core::trim_white_space(*posted->assigned_to));
  if (assigned.empty()) return std::nullopt;
  RadurEntryPtr assignee;
  // Text that parses as an id is looked up as an id alone; there is no second try by name if that
  // id is not registered.
  if (auto id = types::RadurId::parse(assigned)) {
    assignee = registry_.get(*id);
  } else {
    assignee = registry_.find_by_name(assigned);
  }
  if (!assignee) {
    log::event(Level::Warn,
               "Task assigned to an unregistered agent — no trigger can match it and no claim will find it, so it "
               "will stay pending until reassigned",
               {{"task_id", posted->task_id}, {"assigned_to", assigned}});
    return std::nullopt;
  }
  const std::string assignee_text = assignee->id.to_string();
  // Holds each stored trigger that covers the assignee, together with whether it can still fire.
  std::vector<std::pair<TriggerId, bool>> covering;
  for (const Trigger& t : events_->triggers.list_all()) {
    if (t.pattern.kind != TriggerPattern::Kind::TaskPosted) continue;
    // A trigger without a target wakes its owner, so the owner then counts as the recipient.
    if (t.target_radur.value_or(t.radur_id) != assignee->id) continue;
    OwnerIdentity owner{t.radur_id, std::nullopt};
    if (const auto entry = registry_.get(t.radur_id)) owner.name = entry->name;
    // A filter may name the assignee by id or by name, so both forms are tried and one hit is
    // enough. The trigger's owner is passed along to resolve the filter "self".
    if (!radur_identity_filter_matches(t.pattern.filter, assignee_text, owner) &&
        !radur_identity_filter_matches(t.pattern.filter, assignee->name, owner)) {
      continue;
    }
    // A `max_fires` of 0 means no limit. With 3, a trigger counts as able to fire at 2 fires and
    // as used up at 3.
    covering.emplace_back(t.id, t.enabled && (t.max_fires == 0 || t.fire_count < t.max_fires));
  }
  // Sorting by id makes the logged trigger ids independent of the order in which the triggers are
  // listed.
  std::sort(covering.begin(), covering.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [id, can_fire] : covering) {
    if (can_fire) {
      log::event(Level::Debug, "Assignee wake stood down — a stored trigger covers this assignee",
                 {{"task_id", posted->task_id}, {"radur_id", assignee_text}, {"trigger_id", id.to_string()}});
      return std::nullopt;
    }
  }
  if (!covering.empty()) {
    std::string ids;
    for (const auto& [id, can_fire] : covering) ids += (ids.empty() ? "" : ",") + id.to_string();
    log::event(Level::Warn,
               "Assignee's task_posted trigger(s) cannot fire (disabled or max_fires exhausted) — the built-in wake is "
               "taking over; set assignee_wake = false to suppress it instead",
               {{"task_id", posted->task_id}, {"radur_id", assignee_text}, {"triggers", ids}});
  }
  // The agent's own setting wins over the kernel-wide one, in both directions.
  const bool enabled =
      assignee->manifest.assignee_wake.value_or(config_snapshot()->task_board.assignee_wake);
  if (!enabled) {
    log::event(Level::Warn,
               "Task assigned to an agent with assignee_wake disabled and no trigger covering it — nothing will wake it, "
               "so the task stays pending until something else claims it",
               {{"task_id", posted->task_id}, {"radur_id", assignee_text}});
    return std::nullopt;
  }
  // Without the tool the agent would be woken for a task it cannot claim, so a warning takes the
  // place of the wake.
  if (!may_claim_tasks(assignee->manifest)) {
    log::event(Level::Warn,
               "Task assigned to an agent without the task_claim capability — it cannot claim the task, so nothing "
               "will move it out of pending",
               {{"task_id", posted->task_id}, {"radur_id", assignee_text}});
    return std::nullopt;
  }
  TriggerMatch wake;
  // The title goes in last, so a title that contains "{task_id}" is kept as written.
  wake.message = replace_all(replace_all(std::string(kAssigneeWakeTemplate), "{task_id}", posted->task_id), "{title}",
                             posted->title);
  // The task id takes the place of a trigger id as origin. Dispatch derives the session key from
  // it, and origin_text shows it as an assignee wake.
  wake.origin = posted->task_id;
  wake.recipient = assignee->id;
  return wake;
}

void CorvexaKernel::note_task_wake_dispatched(const types::RadurId& radur, const std::string& task_id) {
  std::lock_guard lock(events_->mutex);
  // The first wake of an agent creates its record, as operator[] inserts a default one.
  TaskWakeRecord& record = events_->wakes[radur];
  record.last_wake_at = core::now_utc();
  // The streak is raised from 0 to 1 here and not counted further; a streak that is already
  // running keeps its value.
  if (record.wake_streak == 0) record.wake_streak = 1;
  record.woken_task_ids.insert(task_id);
}

// Returns a copy made under the mutex, so the caller can read it without holding the lock.
std::optional<TaskWakeRecord> CorvexaKernel::task_wake_record(const types::RadurId& radur) {
  std::lock_guard lock(events_->mutex);
  const auto it = events_->wakes.find(radur);
  if (it == events_->wakes.end()) return std::nullopt;
  return it->second;
}

// Brings the stored triggers of an agent in line with those its manifest declares, and saves when
// something changed. `context` just goes into the log, to tell which step asked for it.
void CorvexaKernel::reconcile_declarative_triggers(const types::RadurId& radur, std::string_view context) {
  const auto entry = registry_.get(radur);
  if (!entry) return;
  // An empty manifest list is not enough to stop here: under a policy other than Keep, stored
  // triggers the manifest no longer names still have to be dealt with.
  if (entry->manifest.triggers.empty() && entry->manifest.reconcile_orphans == types::OrphanPolicy::Keep) return;
  const IdResolver by_name = [this](std::string_view name) -> std::optional<types::RadurId> {
    const auto found = registry_.find_by_name(name);
    if (!found) return std::nullopt;
    return found->id;
  };
  const ReconcileReport report = events_->triggers.reconcile_manifest_triggers(
      radur, entry->manifest.triggers, entry->manifest.reconcile_orphans, by_name);
  if (!report.has_changes()) return;
  // A failed save does not undo the reconcile; the changes stay in effect in memory.
  if (auto saved = events_->triggers.persist(); !saved) {
    log::event(Level::Warn, "Failed to persist manifest trigger reconcile: " + saved.error().display(),
               {{"radur_id", radur.to_string()}, {"context", context}});
  }
  log::event(Level::Info, "Reconciled manifest triggers",
             {{"radur_id", radur.to_string()},
              {"context", context},
              {"created", report.created},
              {"updated", report.updated},
              {"deleted", report.deleted},
              {"skipped", report.skipped},
              {"orphans_kept", report.orphans_kept}});
}

// Registers the agent's resources with the scheduler and reconciles its triggers. True means the
// triggers changed and were not saved here, so a persist is still due. With `persist_triggers` set
// the answer is false, because the reconcile has already tried to save.
bool CorvexaKernel::attach_radur_events(const types::RadurId& radur, bool persist_triggers) {
  const auto entry = registry_.get(radur);
  if (!entry) return false;
  events_->scheduler->register_radur(radur, entry->manifest.resources);
  if (persist_triggers) {
    reconcile_declarative_triggers(radur, "spawn");
    return false;
  }
  if (entry->manifest.triggers.empty() && entry->manifest.reconcile_orphans == types::OrphanPolicy::Keep) return false;
  const IdResolver by_name = [this](std::string_view name) -> std::optional<types::RadurId> {
    const auto found = registry_.find_by_name(name);
    if (!found) return std::nullopt;
    return found->id;
  };
  return events_->triggers
      .reconcile_manifest_triggers(radur, entry->manifest.triggers, entry->manifest.reconcile_orphans, by_name)
      .has_changes();
}

void CorvexaKernel::load_trigger_store() {
  auto loaded = events_->triggers.load();
  // A store that cannot be loaded is logged and does not stop the caller.
  if (!loaded) {
    log::event(Level::Warn, "Failed to load trigger jobs: " + loaded.error().display());
    return;
  }
  if (*loaded > 0) log::event(Level::Info, fmt::format("Loaded {} trigger job(s) from disk", *loaded));
}

// Checks that the owner, and the target if one is given, are registered before the trigger is
// stored. Without the target check a typing error in the id would give a trigger whose matches are
// skipped at dispatch.
std::expected<TriggerId, types::CorvexaError> CorvexaKernel::register_trigger_with_target(const types::RadurId& owner,
                                                                                          TriggerSpec spec) {
  if (!registry_.get(owner)) return std::unexpected(types::CorvexaError::radur_not_found(owner.to_string()));
  if (spec.target_radur && !registry_.get(*spec.target_radur)) {
    return std::unexpected(types::CorvexaError::radur_not_found(spec.target_radur->to_string()));
  }
  // Overrides whatever the caller put there: a new trigger starts enabled, and switching it off is
  // left to update_trigger.
  spec.enabled = true;
  auto id = events_->triggers.register_trigger(owner, std::move(spec));
  if (!id) return std::unexpected(types::CorvexaError::invalid_input(id.error().display()));
  // The trigger is already registered in memory, so a failed save is logged and the caller still
  // gets the id.
  if (auto saved = events_->triggers.persist(); !saved) {
    log::event(Level::Warn, "Failed to persist trigger jobs after register: " + saved.error().display(),
               {{"trigger_id", id->to_string()}});
  }
  return *id;
}

std::optional<Trigger> CorvexaKernel::update_trigger(const TriggerId& id, const TriggerPatch& patch) {
  auto updated = events_->triggers.update(id, patch);
  // Nothing was changed in this case, so the store is not written.
  if (!updated) return std::nullopt;
  if (auto saved = events_->triggers.persist(); !saved) {
    log::event(Level::Warn, "Failed to persist trigger jobs after update: " + saved.error().display(),
               {{"trigger_id", id.to_string()}});
  }
  return updated;
}

// The answer tells whether the trigger was removed from memory. It stays true when the save after
// it fails, and the log is then the sole sign of that.
bool CorvexaKernel::remove_trigger(const TriggerId& id) {
  if (!events_->triggers.remove(id)) return false;
  if (auto saved = events_->triggers.persist(); !saved) {
    log::event(Level::Warn, "Failed to persist trigger jobs after remove: " + saved.error().display(),
               {{"trigger_id", id.to_string()}});
  }
  return true;
}

std::vector<Trigger> CorvexaKernel::list_triggers(const std::optional<types::RadurId>& owner) const {
  return owner ? events_->triggers.list_radur_triggers(*owner) : events_->triggers.list_all();
}

std::optional<Trigger> CorvexaKernel::get_trigger(const TriggerId& id) const { return events_->triggers.get(id); }

// Sets the source before publishing, so trigger evaluation and the bus both see it.
void CorvexaKernel::publish_custom_event(std::string_view type, const Json& data, const types::RadurId& source) {
  types::Event event = types::make_custom_event(type, data);
  event.source = source;
  publish_event(std::move(event));
}

// Can be called while dispatch is running: a run that has already copied the old runner finishes
// with it, and later matches take the new one. An empty runner makes workflow matches fail with a
// warning.
void CorvexaKernel::set_workflow_runner(WorkflowRunner runner) {
  std::lock_guard lock(events_->mutex);
  events_->workflow_runner = std::move(runner);
}

}  // namespace corvexa::kernel
