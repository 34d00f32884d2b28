#pragma once

// The role of the kernel that keeps the agents' cron jobs: an agent creates
// jobs for itself, lists them, and removes or pauses one by its id. Whether
// the caller may act on a job is for the caller to decide before the call
// (the tools check that the job is the calling agent's). The defaults answer
// as a kernel without a cron scheduler would (Unavailable).
// Threading: every operation may be called from any thread at once; each
// blocks for the job file's write.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "types/error.h"

namespace corvexa::runtime::handle {

class CronControl {
 public:
  virtual ~CronControl() = default;

  // Builds a job for `radur_id` from `job` (the keys "name", "schedule",
  // "action", "delivery", "one_shot", "session_mode", "delivery_targets",
  // "peer_id"), adds and saves it; the compact JSON answer {"job_id",
  // "status", "owner"}. `owner` is a principal's display form
  // ("user:<id>"), none for an unowned job. InvalidInput for a job that
  // does not pass; Internal at the global job limit.
  virtual std::expected<std::string, types::CorvexaError> cron_create(std::string_view radur_id, Json job,
                                                                      std::optional<std::string> owner) {
    (void)radur_id, (void)job, (void)owner;
    return std::unexpected(unavailable());
  }
  // The agent's jobs in their JSON form. InvalidInput "radur_id: ..." for
  // an id that is no UUID.
  virtual std::expected<std::vector<Json>, types::CorvexaError> cron_list(std::string_view radur_id) {
    (void)radur_id;
    return std::unexpected(unavailable());
  }
  // Removes the job. InvalidInput "job_id: ..." for an id that is no UUID;
  // Internal for an unknown job.
  virtual std::expected<void, types::CorvexaError> cron_cancel(std::string_view job_id) {
    (void)job_id;
    return std::unexpected(unavailable());
  }
  // Switches the job on (from its next fire time after now) or off.
  virtual std::expected<void, types::CorvexaError> cron_set_enabled(std::string_view job_id, bool enabled) {
    (void)job_id, (void)enabled;
    return std::unexpected(unavailable());
  }

 protected:
  static types::CorvexaError unavailable() { return types::CorvexaError::unavailable("Cron scheduler"); }
};

}  // namespace corvexa::runtime::handle
