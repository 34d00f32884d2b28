/*
 * Holds the cron jobs in memory, decides which are due, and turns each fire's outcome into the
 * job's next state. A job enters through add_job or load, is handed out as a copy by due_jobs,
 * which moves its next time on at once, and the caller then reports back by id through
 * record_success, record_failure or record_skipped. The map and its entries are guarded by mutex_,
 * while add_mutex_ keeps additions in sequence and save_mutex_ does the same for saves. Changes
 * stay in memory until persist writes the whole set to data/cron_jobs.json under the home
 * directory. At start, load_at_boot reads that file and pulls overdue jobs forward to now, so it
 * belongs before the first due_jobs call.
 */
#include "kernel/cron/cron_scheduler.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "core/fs.h"
#include "core/log.h"
#include "core/metrics.h"
#include "core/serde/serde.h"
#include "core/utf8.h"
#include "kernel/cron/next_fire.h"

namespace corvexa::kernel::cron {

constexpr auto serde_describe(serde::Tag<JobMeta>) {
  using serde::field;
  // These names are the keys of the jobs file that persist writes and load reads, so renaming one
  // changes the stored format.
  return serde::record<JobMeta>("JobMeta", field("job", &JobMeta::job), field("one_shot", &JobMeta::one_shot),
                                field("last_status", &JobMeta::last_status),
                                field("consecutive_errors", &JobMeta::consecutive_errors),
                                field("auto_disabled", &JobMeta::auto_disabled).defaulted(),
                                field("consecutive_fallbacks", &JobMeta::consecutive_fallbacks).defaulted());
}

namespace {

namespace fs = std::filesystem;
using core::log::Level;
using std::chrono::seconds;
using types::CorvexaError;
using types::CronJob;
using types::CronJobId;

// Back-off after the k-th failure in a row: 60 s doubled (k - 1) times.
constexpr std::int64_t kBackoffBaseSecs = 60;
// Caps the added wait at 60 << 10 = 61,440 s, about 17 hours, and so keeps the shift in
// record_failure within range however many failures pile up.
constexpr std::uint32_t kBackoffMaxExponent = 10;
// A job that missed its time by at most this is left to the next tick.
constexpr std::int64_t kMissedGraceSecs = 60;
// The most missed fires counted for one job.
constexpr std::size_t kMaxMissedCount = 1'440;
// How far an auto-disabled job's next time is pushed (100 years of 365 days).
constexpr std::int64_t kDisabledPushSecs = 3'153'600'000;

CorvexaError not_found(const CronJobId& id) { return CorvexaError::internal("Cron job " + id.to_string() + " not found"); }

// The schedule must be a Cron one: the pointer is used unchecked. future_fire_problem tests this
// before calling.
std::string no_future_text(const CronJob& job) {
  return "cron expression \"" + job.schedule.get_if<types::CronSchedule::Cron>()->expr +
         "\" has no future fire time (impossible day-of-month/month combination)";
}

bool is_at(const CronJob& job) { return job.schedule.get_if<types::CronSchedule::At>() != nullptr; }

}  // namespace

void record_cron_fire_metric(const types::RadurId& radur, std::string_view outcome) {
  core::metrics::increment_counter(kFiresMetric, {{"radur", radur.to_string()}, {"outcome", std::string(outcome)}});
}

void record_cron_auto_disabled_metric(const types::RadurId& radur) {
  core::metrics::increment_counter(kAutoDisabledMetric, {{"radur", radur.to_string()}});
}

// path_ is built from the member home_, not from the moved-from parameter, so home_ has to be
// declared before path_ in the class.
CronScheduler::CronScheduler(fs::path home, std::uint64_t max_total_jobs, Clock clock)
    : home_(std::move(home)),
      path_(home_ / "data" / "cron_jobs.json"),
      max_total_jobs_(max_total_jobs),
      clock_(std::move(clock)) {}

// A clock given to the constructor drives the times computed here, and without one the system's
// UTC time is used. due_jobs is the exception, as its caller passes the time in.
core::Timestamp CronScheduler::now() const { return clock_ ? clock_() : core::now_utc(); }

// Only a Cron expression can be refused here, for example one asking for 30 February. At and Every
// schedules pass without a look at their times.
std::optional<std::string> CronScheduler::future_fire_problem(const CronJob& job, core::Timestamp now) const {
  if (!job.schedule.get_if<types::CronSchedule::Cron>()) return std::nullopt;
  if (compute_next_run_after_opt(job.schedule, now)) return std::nullopt;
  return no_future_text(job);
}

// add_mutex_ is held from the count to the insertion, so two callers cannot both see the last free
// place and both take it. mutex_ is taken only for the count and the insertion, which leaves
// readers and fires free to run during validation. The job is stored in memory only; saving is the
// caller's step.
std::expected<CronJobId, CorvexaError> CronScheduler::add_job(CronJob job, bool one_shot) {
  std::lock_guard add(add_mutex_);
  std::size_t total = 0;
  std::uint64_t existing = 0;
  {
    std::shared_lock read(mutex_);
    total = jobs_.size();
    for (const auto& [id, meta] : jobs_) existing += meta.job.radur_id == job.radur_id ? 1 : 0;
  }
  const std::uint64_t cap = max_total_jobs_.load();
  // With a cap of 5, the fifth job passes on a total of 4 and the next is refused on a total of 5.
  // A cap of 0 refuses every job.
  if (total >= cap) return std::unexpected(CorvexaError::internal(fmt::format("Global cron job limit reached ({})", cap)));
  if (auto problem = job.validate_with_home(existing, home_)) return std::unexpected(CorvexaError::invalid_input(*problem));
  if (auto problem = job.validate_session_mode()) return std::unexpected(CorvexaError::invalid_input(*problem));
  // One instant serves both the check and the first fire time, so a schedule cannot pass the check
  // and then be computed from a later moment.
  const auto when = now();
  if (auto problem = future_fire_problem(job, when)) return std::unexpected(CorvexaError::invalid_input(*problem));
  job.next_run = compute_next_run_after(job.schedule, when);
  // Copied before the job is moved into its entry, because it is needed afterwards as the map key
  // and the result.
  const CronJobId id = job.id;
  JobMeta meta{.job = std::move(job)};
  // An At job is one-shot whatever the caller asked for, so it leaves the store after its first
  // recorded outcome, whether success, failure or skip.
  meta.one_shot = one_shot || is_at(meta.job);
  std::unique_lock write(mutex_);
  jobs_[id] = std::move(meta);
  return id;
}

// The patch is applied to a copy outside the lock, so an error in any key leaves the stored job
// untouched. A name, enabled or radur_id of the wrong JSON type is ignored, and a null schedule,
// action or delivery key means no change, but any other value there that does not parse fails the
// whole update. The result is merged into the live entry at the end.
std::expected<CronJob, CorvexaError> CronScheduler::update_job(const CronJobId& id, const Json& patch) {
  auto current = get_job(id);
  if (!current) return std::unexpected(not_found(id));
  CronJob job = std::move(*current);
  bool schedule_replaced = false;
  bool action_replaced = false;
  std::optional<bool> enabled;
  if (patch.is_object()) {
    if (auto it = patch.find("name"); it != patch.end() && it->is_string()) job.name = it->get<std::string>();
    if (auto it = patch.find("enabled"); it != patch.end() && it->is_boolean()) {
      enabled = it->get<bool>();
      job.enabled = *enabled;
    }
    if (auto it = patch.find("radur_id"); it != patch.end() && it->is_string()) {
      auto radur = types::RadurId::parse(it->get<std::string>());
      if (!radur) return std::unexpected(CorvexaError::internal("Invalid radur_id: " + radur.error().display()));
      job.radur_id = *radur;
    }
    if (auto it = patch.find("schedule"); it != patch.end() && !it->is_null()) {
      auto schedule = serde::from_json_value<types::CronSchedule>(*it);
      if (!schedule) return std::unexpected(CorvexaError::internal("Invalid schedule: " + schedule.error().display()));
      job.schedule = std::move(*schedule);
      schedule_replaced = true;
    }
    if (auto it = patch.find("action"); it != patch.end() && !it->is_null()) {
      auto action = serde::from_json_value<types::CronAction>(*it);
      if (!action) return std::unexpected(CorvexaError::internal("Invalid action: " + action.error().display()));
      job.action = std::move(*action);
      action_replaced = true;
    }
    if (auto it = patch.find("delivery"); it != patch.end() && !it->is_null()) {
      auto delivery = serde::from_json_value<types::CronDelivery>(*it);
      if (!delivery) return std::unexpected(CorvexaError::internal("Invalid delivery: " + delivery.error().display()));
      job.delivery = std::move(*delivery);
    }
    if (auto it = patch.find("delivery_targets"); it != patch.end() && !it->is_null()) {
      auto targets = serde::from_json_value<std::vector<types::CronDeliveryTarget>>(*it);
      if (!targets) {
        return std::unexpected(CorvexaError::internal("Invalid delivery_targets: " + targets.error().display()));
      }
      // A header shown masked and sent back keeps its stored value.
      job.delivery_targets = types::unmask_delivery_targets(std::move(*targets), job.delivery_targets);
    }
  }
  // The count of existing jobs is given as 0 because this job already has its place and must not
  // be weighed as an addition, as it is in add_job.
  if (auto problem = job.validate_with_home(0, home_)) return std::unexpected(CorvexaError::invalid_input(*problem));
  // Checked only for a new action. A stored job whose session mode does not suit its action is
  // tolerated by load with a warning, and this lets it still be renamed or rescheduled.
  if (action_replaced) {
    if (auto problem = job.validate_session_mode()) return std::unexpected(CorvexaError::invalid_input(*problem));
  }
  const auto when = now();
  bool next_changed = false;
  if (schedule_replaced) {
    if (auto problem = future_fire_problem(job, when)) return std::unexpected(CorvexaError::invalid_input(*problem));
    job.next_run = compute_next_run_after(job.schedule, when);
    next_changed = true;
  } else if (enabled == true) {
    // Enabling counts afresh from now, which replaces a time that has passed meanwhile or the
    // far-off one set by an auto-disable.
    job.next_run = compute_next_run_after(job.schedule, when);
    next_changed = true;
  }
  std::unique_lock write(mutex_);
  // Looked up again because the job may have been removed while the copy was being patched without
  // the lock.
  auto it = jobs_.find(id);
  if (it == jobs_.end()) return std::unexpected(not_found(id));
  JobMeta& meta = it->second;
  // A fire may have ended since the copy was taken, so the run times come from the live entry.
  // Writing the copy's next_run back could make a job that has just been handed out due a second
  // time.
  job.last_run = meta.job.last_run;
  if (!next_changed) job.next_run = meta.job.next_run;
  // An explicit value, true or false, makes the state a deliberate choice and clears the
  // auto-disabled mark, so a job switched off here is not revived by reassign_radur_jobs. Without
  // the key the live state is kept, so an auto-disable that happened during the patch is not
  // undone.
  if (enabled) {
    meta.auto_disabled = false;
    if (*enabled) meta.consecutive_errors = meta.consecutive_fallbacks = 0;
  } else {
    job.enabled = meta.job.enabled;
  }
  meta.job = std::move(job);
  return meta.job;
}

// Extracting the node finds and unlinks the entry in one step under the lock, and the job is then
// moved out to the caller without a copy. A fire still running for it finds no entry when it
// reports, and its outcome is dropped.
std::expected<CronJob, CorvexaError> CronScheduler::remove_job(const CronJobId& id) {
  std::unique_lock write(mutex_);
  auto node = jobs_.extract(id);
  if (node.empty()) return std::unexpected(not_found(id));
  return std::move(node.mapped().job);
}

// Both directions clear the auto-disabled mark. Enabling also resets the counters, since a job
// left at the error limit would be disabled again by its next failure. Disabling keeps the
// counters and the next time as they are.
std::expected<void, CorvexaError> CronScheduler::set_enabled(const CronJobId& id, bool enabled) {
  const auto when = now();
  std::unique_lock write(mutex_);
  auto it = jobs_.find(id);
  if (it == jobs_.end()) return std::unexpected(not_found(id));
  JobMeta& meta = it->second;
  meta.job.enabled = enabled;
  meta.auto_disabled = false;
  if (enabled) {
    meta.consecutive_errors = meta.consecutive_fallbacks = 0;
    meta.job.next_run = compute_next_run_after(meta.job.schedule, when);
  }
  return {};
}

// Failures gathered under the old agent do not count against the new one, so the counters of every
// moved job are reset. A job the scheduler itself had disabled is started again from now, while
// one disabled by hand stays off.
std::size_t CronScheduler::reassign_radur_jobs(const types::RadurId& from, const types::RadurId& to) {
  const auto when = now();
  std::size_t moved = 0;
  {
    std::unique_lock write(mutex_);
    for (auto& [id, meta] : jobs_) {
      if (meta.job.radur_id != from) continue;
      meta.job.radur_id = to;
      meta.consecutive_errors = meta.consecutive_fallbacks = 0;
      if (!meta.job.enabled && meta.auto_disabled) {
        meta.job.enabled = true;
        meta.auto_disabled = false;
        meta.job.next_run = compute_next_run_after(meta.job.schedule, when);
      }
      ++moved;
    }
  }
  if (moved > 0) {
    core::log::event(Level::Info, "Reassigned cron jobs to new agent",
                     {{"old_radur", from.to_string()}, {"new_radur", to.to_string()}, {"count", moved}});
  }
  return moved;
}

std::size_t CronScheduler::remove_radur_jobs(const types::RadurId& radur) {
  std::size_t removed = 0;
  {
    std::unique_lock write(mutex_);
    removed = std::erase_if(jobs_, [&](const auto& entry) { return entry.second.job.radur_id == radur; });
  }
  if (removed > 0) {
    core::log::event(Level::Info, "Removed cron jobs for deleted agent",
                     {{"radur", radur.to_string()}, {"count", removed}});
  }
  return removed;
}

std::vector<CronJob> CronScheduler::list_jobs(const types::RadurId& radur) const {
  std::shared_lock read(mutex_);
  std::vector<CronJob> out;
  for (const auto& [id, meta] : jobs_) {
    if (meta.job.radur_id == radur) out.push_back(meta.job);
  }
  return out;
}

std::vector<CronJob> CronScheduler::list_all_jobs() const {
  std::shared_lock read(mutex_);
  std::vector<CronJob> out;
  out.reserve(jobs_.size());
  for (const auto& [id, meta] : jobs_) out.push_back(meta.job);
  return out;
}

// Returns a copy, so the caller can read or change it without the lock, as update_job does. Later
// changes to the entry do not show in it.
std::optional<CronJob> CronScheduler::get_job(const CronJobId& id) const {
  std::shared_lock read(mutex_);
  auto it = jobs_.find(id);
  if (it == jobs_.end()) return std::nullopt;
  return it->second.job;
}

std::optional<JobMeta> CronScheduler::get_meta(const CronJobId& id) const {
  std::shared_lock read(mutex_);
  auto it = jobs_.find(id);
  if (it == jobs_.end()) return std::nullopt;
  return it->second;
}

std::size_t CronScheduler::size() const {
  std::shared_lock read(mutex_);
  return jobs_.size();
}

// Copying a due job and advancing its time happen under one exclusive lock, so a fire that
// outlasts a tick is not handed out again for the same slot. The returned copy still carries the
// time that was due. Disabled jobs and jobs without a next time are passed over.
std::vector<CronJob> CronScheduler::due_jobs(core::Timestamp now) {
  std::vector<CronJob> due;
  std::unique_lock write(mutex_);
  for (auto& [id, meta] : jobs_) {
    CronJob& job = meta.job;
    if (!job.enabled || !job.next_run || *job.next_run > now) continue;
    due.push_back(job);
    // The next time is counted from now and not from the missed slot, so a job several slots
    // behind fires once and does not replay each of them.
    if (auto next = compute_next_run_after_opt(job.schedule, now)) {
      job.next_run = *next;
      meta.consecutive_fallbacks = 0;
      continue;
    }
    // The guard stops the counter at its maximum; wrapping to 0 would restart the count towards
    // the disable limit.
    if (meta.consecutive_fallbacks < UINT32_MAX) ++meta.consecutive_fallbacks;
    // Below the limit, a schedule with no next time is tried again after a fixed wait. At the
    // limit the job is disabled below, yet it is already in the result and is still fired this
    // once.
    if (meta.consecutive_fallbacks < kAutoDisableAfterErrors) {
      job.next_run = now + seconds(kNoNextFallbackSecs);
      continue;
    }
    core::log::event(Level::Warn,
                     "Auto-disabling cron job: schedule has no future fire time after repeated fallbacks (issue #5113)",
                     {{"job_id", id.to_string()}, {"fallbacks", meta.consecutive_fallbacks},
                      {"schedule", job.schedule.debug()}});
    // auto_disabled records that the scheduler did this and not a user, which is what lets
    // reassign_radur_jobs turn the job on again.
    job.enabled = false;
    meta.auto_disabled = true;
    record_cron_auto_disabled_metric(job.radur_id);
    job.next_run = now + seconds(kDisabledPushSecs);
    meta.last_status = std::string(kStatusAutoDisabledNoFuture);
  }
  return due;
}

void CronScheduler::remove_if_present(const CronJobId& id) {
  std::unique_lock write(mutex_);
  jobs_.erase(id);
}

// If the job was removed during its run, nothing is recorded, not even the metric. One success
// clears both failure counters, so only failures in a row lead to a disable.
void CronScheduler::record_success(const CronJobId& id) {
  const auto when = now();
  bool one_shot = false;
  {
    std::unique_lock write(mutex_);
    auto it = jobs_.find(id);
    if (it == jobs_.end()) return;
    JobMeta& meta = it->second;
    meta.job.last_run = when;
    meta.last_status = "ok";
    meta.consecutive_errors = meta.consecutive_fallbacks = 0;
    record_cron_fire_metric(meta.job.radur_id, "ok");
    one_shot = meta.one_shot;
  }
  // remove_if_present takes mutex_ itself, so it is called after the block has released the lock;
  // calling it inside would deadlock. record_failure and record_skipped keep the same order.
  if (one_shot) remove_if_present(id);
}

// A one-shot job is removed after a failure too, with no retry. Any other job is either delayed
// or, once its failures in a row reach the limit, disabled.
void CronScheduler::record_failure(const CronJobId& id, std::string_view error) {
  const auto when = now();
  bool one_shot = false;
  {
    std::unique_lock write(mutex_);
    auto it = jobs_.find(id);
    if (it == jobs_.end()) return;
    JobMeta& meta = it->second;
    meta.job.last_run = when;
    // The cut falls on a character boundary, so a long error cannot leave half a UTF-8 sequence in
    // the status, which is later written out as JSON.
    meta.last_status = "error: " + std::string(error.substr(0, core::utf8_floor_boundary(error, kMaxStatusErrorBytes)));
    ++meta.consecutive_errors;
    // The outcome label depends on the error's wording: a text containing "timed out" counts as a
    // timeout and anything else as an error. Rewording such messages elsewhere changes the metric.
    record_cron_fire_metric(meta.job.radur_id, error.find("timed out") != std::string_view::npos ? "timeout" : "error");
    one_shot = meta.one_shot;
    if (!one_shot) {
      if (meta.consecutive_errors < kAutoDisableAfterErrors) {
        // The counter was raised just above, so it is at least 1 and the subtraction cannot wrap.
        const std::uint32_t exponent = std::min(meta.consecutive_errors - 1, kBackoffMaxExponent);
        if (auto next = compute_next_run_after_opt(meta.job.schedule, when)) {
          // The back-off is added to the next regular time, not to now. An hourly cron job failing
          // for the third time in a row at 10:00:05 gets exponent 2, so 60 << 2 = 240 s after
          // 11:00, which is 11:04.
          meta.job.next_run = *next + seconds(kBackoffBaseSecs << exponent);
        } else {
          meta.job.next_run = when + seconds(kNoNextFallbackSecs);
        }
      } else {
        core::log::event(Level::Warn, "Auto-disabling cron job after repeated failures",
                         {{"job_id", id.to_string()}, {"errors", meta.consecutive_errors}});
        meta.job.enabled = false;
        meta.auto_disabled = true;
        record_cron_auto_disabled_metric(meta.job.radur_id);
      }
    }
  }
  if (one_shot) remove_if_present(id);
}

// A skip is neither success nor failure: the last run, the counters and the fire metric stay as
// they were. A one-shot job is still used up by it and will not be tried again.
void CronScheduler::record_skipped(const CronJobId& id) {
  bool one_shot = false;
  {
    std::unique_lock write(mutex_);
    auto it = jobs_.find(id);
    if (it == jobs_.end()) return;
    it->second.last_status = std::string(kStatusSkippedSuspended);
    core::log::event(Level::Debug, "Cron job skipped (agent suspended)", {{"job_id", id.to_string()}});
    one_shot = it->second.one_shot;
  }
  if (one_shot) {
    remove_if_present(id);
    core::log::event(Level::Debug, "Removed one-shot cron job after skip", {{"job_id", id.to_string()}});
  }
}

// A file that does not exist means zero jobs, not an error. The whole file is parsed before the
// map is touched, so a failure leaves the store as it was. Of two entries with the same id the
// later one wins, while the returned count is that of the entries read.
std::expected<std::size_t, CorvexaError> CronScheduler::load() {
  std::error_code ec;
  if (!fs::exists(path_, ec)) return 0;
  const auto size = fs::file_size(path_, ec);
  // Tested before reading, so an oversized file is never pulled into memory. If the size itself
  // cannot be read, the read below reports the problem.
  if (!ec && size > kMaxJobsFileBytes) {
    return std::unexpected(CorvexaError::internal(
        fmt::format("Failed to read cron jobs: file of {} bytes is over the {} byte limit", size, kMaxJobsFileBytes)));
  }
  auto text = core::read_file(path_);
  if (!text) return std::unexpected(CorvexaError::internal("Failed to read cron jobs: " + text.error().display()));
  auto entries = serde::from_json<std::vector<JobMeta>>(*text);
  if (!entries) return std::unexpected(CorvexaError::internal("Failed to parse cron jobs: " + entries.error().display()));
  const std::size_t count = entries->size();
  {
    std::unique_lock write(mutex_);
    for (auto& entry : *entries) {
      const CronJobId id = entry.job.id;
      jobs_[id] = std::move(entry);
    }
  }
  core::log::event(Level::Info, "Loaded cron jobs from disk", {{"count", count}});
  const auto when = now();
  std::unique_lock write(mutex_);
  for (auto& [id, meta] : jobs_) {
    CronJob& job = meta.job;
    if (!job.enabled) continue;
    // At jobs skip this check and stay enabled whatever their time, so one that came due during
    // downtime can still be caught up by warn_missed_fires.
    if (!is_at(job)) {
      if (auto problem = job.validate_with_home(0, std::nullopt)) {
        core::log::event(Level::Warn, "Cron: persisted job failed re-validation at load; disabling",
                         {{"job_id", id.to_string()}, {"radur", job.radur_id.to_string()}, {"reason", *problem}});
        // The job is kept in the store, only switched off, so it can be corrected and enabled
        // again. auto_disabled is not set, so moving it to another agent does not start it.
        job.enabled = false;
        continue;
      }
    }
    if (auto problem = job.validate_session_mode()) {
      core::log::event(Level::Warn, "Cron: persisted job carries a session_mode that is ignored for its action",
                       {{"job_id", id.to_string()}, {"radur", job.radur_id.to_string()}, {"reason", *problem}});
    }
    // Only a warning: the job stays enabled, and due_jobs deals with the absent next time when it
    // comes up.
    if (const auto* cron = job.schedule.get_if<types::CronSchedule::Cron>()) {
      if (!compute_next_run_after_opt(job.schedule, when)) {
        core::log::event(Level::Warn,
                         "Cron: persisted schedule has no future fire time; scheduler fallback will auto-disable "
                         "after consecutive misses (#5113)",
                         {{"job_id", id.to_string()}, {"radur", job.radur_id.to_string()}, {"expr", cron->expr}});
      }
    }
  }
  return count;
}

// A file that cannot be loaded does not stop the start: it is logged, and the result is 0. The
// order matters at the end, since warn_missed_fires overwrites the next times and so runs last.
std::size_t CronScheduler::load_at_boot() {
  auto loaded = load();
  std::size_t count = 0;
  if (!loaded) {
    core::log::event(Level::Warn, "Failed to load cron jobs: " + loaded.error().display());
    // Kept beside the jobs file: the first save would otherwise replace it
    // and every job in it would be lost.
    const auto seconds_now =
        std::chrono::duration_cast<std::chrono::seconds>(core::now_utc().time_since_epoch()).count();
    fs::path aside = path_;
    aside += fmt::format(".unreadable-{}", seconds_now);
    // Looks for a free name, adding -1, -2 and so on, because a rename onto an existing file could
    // replace one kept earlier in the same second.
    for (int n = 1; fs::exists(aside); ++n) {
      aside = path_;
      aside += fmt::format(".unreadable-{}-{}", seconds_now, n);
    }
    std::error_code ec;
    fs::rename(path_, aside, ec);
    if (ec) {
      core::log::event(Level::Error, "Could not move the unreadable cron jobs file aside",
                       {{"path", path_.string()}, {"error", ec.message()}});
    } else {
      core::log::event(Level::Warn, "Moved the unreadable cron jobs file aside; the store starts empty",
                       {{"path", path_.string()}, {"kept_as", aside.string()}});
    }
  } else {
    count = *loaded;
    if (count > 0) {
      core::log::event(Level::Info, fmt::format("Loaded {} cron job(s) from disk", count));
      // This log covers only slots in the last 300 s. Longer gaps are measured by
      // warn_missed_fires from the saved next times.
      log_missed_fires_since(now() - seconds(300));
    }
  }
  warn_missed_fires();
  return count;
}

// save_mutex_ is held from the snapshot to the end of the write; otherwise a slower caller could
// put an older snapshot over a newer file. mutex_ is held only while copying, so fires do not wait
// on the disk.
std::expected<void, CorvexaError> CronScheduler::persist() {
  std::lock_guard save(save_mutex_);
  std::vector<JobMeta> entries;
  {
    std::shared_lock read(mutex_);
    entries.reserve(jobs_.size());
    for (const auto& [id, meta] : jobs_) entries.push_back(meta);
  }
  const std::string text = serde::to_json(entries, serde::JsonStyle::Pretty);
  std::error_code ec;
  fs::create_directories(path_.parent_path(), ec);
  if (ec) return std::unexpected(CorvexaError::internal("Failed to create cron jobs dir: " + ec.message()));
  // The atomic write leaves either the old file or the new one, never a partial one. The Secret
  // mode matters because delivery targets can hold header values that are masked when shown.
  if (auto written = core::atomic_write(path_, text, core::FileMode::Secret); !written) {
    return std::unexpected(CorvexaError::internal("Failed to write cron jobs temp file: " + written.error().display()));
  }
  core::log::event(Level::Debug, "Persisted cron jobs", {{"count", entries.size()}});
  return {};
}

// Sets each overdue job's next time to now, so the next due_jobs call fires it once however many
// slots went by. A job exactly 60 s late is still within the grace and left alone.
void CronScheduler::warn_missed_fires() {
  const auto when = now();
  std::unique_lock write(mutex_);
  for (auto& [id, meta] : jobs_) {
    CronJob& job = meta.job;
    if (!job.enabled || !job.next_run || *job.next_run >= when - seconds(kMissedGraceSecs)) continue;
    const std::int64_t overdue = std::chrono::duration_cast<seconds>(when - *job.next_run).count();
    // Stays equal to the overdue time for an At job, which makes its count 1.
    std::int64_t interval = overdue;
    if (const auto* every = job.schedule.get_if<types::CronSchedule::Every>()) {
      interval = std::max<std::int64_t>(static_cast<std::int64_t>(every->every_secs), 1);
    } else if (job.schedule.get_if<types::CronSchedule::Cron>()) {
      // The gap is measured from the missed slot to the one after it, so for an uneven cron
      // schedule the count is an estimate.
      const auto following = compute_next_run_after(job.schedule, *job.next_run);
      interval = std::max<std::int64_t>(std::chrono::duration_cast<seconds>(following - *job.next_run).count(), 1);
    }
    // Counts the whole intervals that fit in the delay: 1,000 s overdue on a 300 s schedule gives
    // 3. A daily job two hours late gives 0, which is raised to 1.
    const std::int64_t missed = std::max<std::int64_t>(overdue / std::max<std::int64_t>(interval, 1), 1);
    if (missed == 1) {
      core::log::event(Level::Warn, "cron job missed 1 fire during daemon downtime; firing now",
                       {{"radur_id", job.radur_id.to_string()}, {"job_id", id.to_string()},
                        {"missed_count", missed}, {"overdue_secs", overdue}});
    } else {
      core::log::event(Level::Warn,
                       fmt::format("cron job missed {} fires during daemon downtime; coalesced into 1 catch-up at {}",
                                   missed, core::format_rfc3339(when)),
                       {{"radur_id", job.radur_id.to_string()}, {"job_id", id.to_string()},
                        {"missed_count", missed}, {"overdue_secs", overdue},
                        {"coalesce_time", core::format_rfc3339(when)}});
    }
    job.next_run = when;
  }
}

// Only reads and logs. It counts slots from the schedule alone, starting at since, and does not
// look at the job's stored run times.
void CronScheduler::log_missed_fires_since(core::Timestamp since) const {
  const auto when = now();
  if (since >= when) return;
  std::shared_lock read(mutex_);
  for (const auto& [id, meta] : jobs_) {
    const CronJob& job = meta.job;
    if (!job.enabled) continue;
    if (const auto* at = job.schedule.get_if<types::CronSchedule::At>(); at && at->at < since) continue;
    std::size_t count = 0;
    // The cap bounds the walk over a wide window: a job that fires every minute reaches 1,440
    // after one day.
    for (auto t = compute_next_run_after(job.schedule, since); t < when && count < kMaxMissedCount;
         t = compute_next_run_after(job.schedule, t)) {
      ++count;
      // An At schedule has a single time, so it is counted once at most.
      if (is_at(job)) break;
    }
    if (count == 0) continue;
    // Floored to whole seconds because %S would otherwise print the clock's fractional digits too.
    const std::string since_text = fmt::format("{:%Y-%m-%dT%H:%M:%S}Z", std::chrono::floor<seconds>(since));
    if (count == 1) {
      core::log::event(Level::Warn, "Cron: missed 1 fire while daemon was down",
                       {{"job", job.name}, {"job_id", id.to_string()}, {"radur", job.radur_id.to_string()},
                        {"missed", count}, {"since", since_text}});
    } else {
      core::log::event(Level::Warn,
                       fmt::format("Cron: missed {} fires while daemon was down; coalesced into 1 catch-up at {}",
                                   count, core::format_rfc3339(when)),
                       {{"job", job.name}, {"job_id", id.to_string()}, {"radur", job.radur_id.to_string()},
                        {"missed", count}, {"since", since_text}, {"coalesce_time", core::format_rfc3339(when)}});
    }
  }
}

}  // namespace corvexa::kernel::cron
