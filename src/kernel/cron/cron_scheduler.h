#pragma once

// The cron job store: every cron job with its run-time bookkeeping, kept in
// memory and saved whole to "<home>/data/cron_jobs.json". It checks new and
// changed jobs (caps, validation, a schedule that can still fire), keeps each
// job's next fire time, records the outcome of every fire (status, error
// count, back-off, automatic disabling, removal of one-shot jobs) and counts
// fires in two metrics. The store never saves by itself: every caller that
// changes it calls persist() afterwards.
//
// Threading: every member may be called from any thread; the map's lock is
// held only for in-memory work, never across a file write or a wait. Adds are
// serialised so the caps cannot be raced; saves are serialised so two never
// interleave.

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/json.h"
#include "core/time.h"
#include "types/error.h"
#include "types/scheduler/cron_job.h"

namespace corvexa::kernel::cron {

inline constexpr std::uint64_t kDefaultMaxCronJobs = 500;
// Failures in a row after which a recurring job is switched off.
inline constexpr std::uint32_t kAutoDisableAfterErrors = 5;
// A failure status keeps at most this many bytes of the failure text.
inline constexpr std::size_t kMaxStatusErrorBytes = 256;
// The biggest jobs file read at boot.
inline constexpr std::size_t kMaxJobsFileBytes = 64 * 1024 * 1024;

inline constexpr std::string_view kFiresMetric = "corvexa_cron_fires_total";
inline constexpr std::string_view kAutoDisabledMetric = "corvexa_cron_auto_disabled_total";
inline constexpr std::string_view kStatusSkippedSuspended = "skipped: agent suspended";
inline constexpr std::string_view kStatusAutoDisabledNoFuture =
    "auto-disabled: cron schedule produces no future fire time";

// One job and its bookkeeping; the entries of the jobs file.
struct JobMeta {
  types::CronJob job;
  bool one_shot = false;
  std::optional<std::string> last_status;
  std::uint32_t consecutive_errors = 0;
  bool auto_disabled = false;
  std::uint32_t consecutive_fallbacks = 0;
};

// Adds one to "corvexa_cron_fires_total" (labels radur, outcome).
void record_cron_fire_metric(const types::RadurId& radur, std::string_view outcome);
// Adds one to "corvexa_cron_auto_disabled_total" (label radur).
void record_cron_auto_disabled_metric(const types::RadurId& radur);

class CronScheduler {
 public:
  using Clock = std::function<core::Timestamp()>;

  // An empty store over "<home>/data/cron_jobs.json"; touches no file.
  CronScheduler(std::filesystem::path home, std::uint64_t max_total_jobs, Clock clock = {});

  const std::filesystem::path& jobs_path() const { return path_; }
  // The current time as the store sees it (tests give a clock of their own).
  core::Timestamp now() const;
  void set_max_total_jobs(std::uint64_t max) { max_total_jobs_.store(max); }

  // Reads the jobs file: the number of entries (0 when there is none), or
  // Internal "Failed to read cron jobs: ..." / "Failed to parse cron jobs:
  // ...", inserting nothing. Enabled jobs are checked again: one that no
  // longer validates is disabled and kept. Never writes. Blocking.
  std::expected<std::size_t, types::CorvexaError> load();
  // Boot's load: a file that does not read or parse is logged and moved
  // aside to "cron_jobs.json.unreadable-<unix seconds>" (kept, never
  // overwritten by the next save); then the missed-fire reports. Answers the
  // number of jobs loaded. Blocking.
  std::size_t load_at_boot();
  // Writes every job with its bookkeeping, pretty-printed, mode 0600,
  // through a temporary sibling and a rename. Blocking.
  std::expected<void, types::CorvexaError> persist();

  std::expected<types::CronJobId, types::CorvexaError> add_job(types::CronJob job, bool one_shot);
  std::expected<types::CronJob, types::CorvexaError> update_job(const types::CronJobId& id, const Json& patch);
  std::expected<types::CronJob, types::CorvexaError> remove_job(const types::CronJobId& id);
  std::expected<void, types::CorvexaError> set_enabled(const types::CronJobId& id, bool enabled);
  std::size_t reassign_radur_jobs(const types::RadurId& from, const types::RadurId& to);
  std::size_t remove_radur_jobs(const types::RadurId& radur);

  std::vector<types::CronJob> list_jobs(const types::RadurId& radur) const;
  std::vector<types::CronJob> list_all_jobs() const;
  std::optional<types::CronJob> get_job(const types::CronJobId& id) const;
  std::optional<JobMeta> get_meta(const types::CronJobId& id) const;
  std::size_t size() const;

  // The enabled jobs whose next fire time has come, as copies; each one's
  // next fire time is advanced in the same step (five fallbacks in a row
  // without a next time switch a job off).
  std::vector<types::CronJob> due_jobs(core::Timestamp now);
  void record_success(const types::CronJobId& id);
  void record_failure(const types::CronJobId& id, std::string_view error);
  void record_skipped(const types::CronJobId& id);

  // Jobs overdue by more than a minute are set to fire once now.
  void warn_missed_fires();
  // Logs how many fires each job missed from `since` to now.
  void log_missed_fires_since(core::Timestamp since) const;

 private:
  std::optional<std::string> future_fire_problem(const types::CronJob& job, core::Timestamp now) const;
  void remove_if_present(const types::CronJobId& id);

  std::filesystem::path home_;
  std::filesystem::path path_;
  std::atomic<std::uint64_t> max_total_jobs_;
  Clock clock_;
  mutable std::shared_mutex mutex_;
  std::unordered_map<types::CronJobId, JobMeta> jobs_;  // guarded by mutex_
  std::mutex add_mutex_;
  std::mutex save_mutex_;
};

}  // namespace corvexa::kernel::cron
