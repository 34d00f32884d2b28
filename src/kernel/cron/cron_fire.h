#pragma once

// The kernel side of cron: the scheduler loop bound to the supervised task
// "cron_scheduler", the agent-turn and workflow fires, the size control of
// an agent's persistent cron session, the hand-off of a fire's output to the
// job's delivery settings, and the creation of a job from a JSON
// description (routes and agent tools).
//
// Workflows and kernel events belong to subsystems that plug in here
// through CronHooks: a workflow fire, and the publication of a system
// event, use the hook the kernel was given; without one a workflow fire is
// recorded as a failure and a system event is only logged.
//
// Threading: every function may be called from any thread except an
// io_context one (they block on turns, files and the network).

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "types/error.h"
#include "types/identity/principal.h"
#include "types/scheduler/cron_job.h"

namespace corvexa::kernel {
class CorvexaKernel;
}

namespace corvexa::kernel::cron {

inline constexpr std::chrono::seconds kCronTickPeriod{15};
// Ticks between two periodic saves of the store.
inline constexpr std::uint32_t kTicksPerSave = 20;
inline constexpr std::uint64_t kDefaultTurnTimeoutSecs = 120;
inline constexpr std::uint64_t kDefaultWorkflowTimeoutSecs = 300;
inline constexpr std::string_view kCronChannel = "cron";
inline constexpr std::string_view kEmptyOutputPlaceholder = "(cron heartbeat: empty output)";
inline constexpr std::string_view kLastChannelKey = "delivery.last_channel";

// A workflow run's outcome as the cron fires and the manual run need it.
struct CronWorkflowRun {
  std::string run_id;
  std::string output;
  // Set when the run stopped at a human-in-the-loop gate.
  std::optional<std::string> paused_reason;
};

// What other subsystems lend the cron fires; each may be left empty.
struct CronHooks {
  // The id of the workflow named `name` (Unicode letter case ignored), none
  // when there is none.
  std::function<std::optional<std::string>(std::string_view name)> find_workflow_by_name;
  // Whether a workflow with this id exists.
  std::function<bool(std::string_view id)> workflow_exists;
  // Runs the workflow to its end or its pause; blocking; the error is a
  // display text.
  std::function<std::expected<CronWorkflowRun, std::string>(std::string_view id, std::string_view input,
                                                            std::stop_token stop)>
      run_workflow;
  // Publishes a cron system event (the JSON payload {"type", "text",
  // "job_id"}) as a custom event to every subscriber; blocking.
  std::function<void(const Json& payload)> publish_event;
};

// The loop: every 15 s on the supervisor's clock, the due jobs are fired;
// the store is saved every 20 ticks and once when shutdown is seen.
void run_cron_scheduler_loop(const std::weak_ptr<CorvexaKernel>& kernel, std::stop_token stop);
// One tick's work on the due jobs (the loop's body; tests call it).
void fire_due_jobs(CorvexaKernel& kernel);

// The system-event payload of a job: {"type": "cron." + name, "text", "job_id"}.
Json system_event_payload(const types::CronJob& job);

// Serves the job's legacy delivery, then its targets; nothing when silent.
void deliver_cron_output(CorvexaKernel& kernel, const types::RadurId& radur, std::string_view job_name,
                         std::string_view output, const types::CronDelivery& delivery,
                         const std::vector<types::CronDeliveryTarget>& targets, bool silent);

// Builds a job from `body` (the keys of the cron routes and tools), adds it
// and saves the store; the JSON text {"job_id", "status": "created",
// "owner"}. InvalidInput for a body or job that does not pass.
std::expected<std::string, types::CorvexaError> cron_create(CorvexaKernel& kernel, std::string_view radur_id,
                                                            const Json& body,
                                                            const std::optional<types::Principal>& owner);

// The size control of the agent's cron session before a persistent fire:
// the oldest messages beyond the configured caps are dropped, and a warning
// is logged when what is left nears the context budget.
void cron_prune_session(CorvexaKernel& kernel, const types::RadurId& radur, std::string_view job_name);

// The messages and estimated tokens of the agent's cron session (0 and 0
// when it has none).
std::pair<std::size_t, std::uint64_t> cron_session_size(CorvexaKernel& kernel, const types::RadurId& radur);

}  // namespace corvexa::kernel::cron
