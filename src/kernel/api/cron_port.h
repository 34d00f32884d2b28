#pragma once

// What the cron and schedule routes need of the kernel: its cron job store,
// the creation of a job from a request body, the size of an agent's cron
// session, the configured default owner, and the parts of a manual run (a
// turn, the delivery of its output, the system event, the workflow hooks).
// The kernel side implements it over CorvexaKernel; tests may fake it.
//
// Threading: every operation may be called from several threads at once;
// the store's operations are as kernel/cron/cron_scheduler.h says. The
// blocking ones run on handler-pool threads.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/json.h"
#include "kernel/cron/cron_fire.h"
#include "kernel/cron/cron_scheduler.h"
#include "kernel/send/send_types.h"
#include "types/error.h"
#include "types/identity/principal.h"

namespace corvexa::kernel {

class CorvexaKernel;

class CronPort {
 public:
  virtual ~CronPort() = default;

  // Non-blocking accessor; the store's own calls block as they say.
  virtual cron::CronScheduler& scheduler() = 0;
  // Blocking (saves the job file). As cron::cron_create.
  virtual std::expected<std::string, types::CorvexaError> cron_create(std::string_view radur_id, const Json& body,
                                                                      const std::optional<types::Principal>& owner) = 0;
  // Blocking (reads the session). Messages and estimated tokens.
  virtual std::pair<std::size_t, std::uint64_t> cron_session_size(const types::RadurId& radur) = 0;
  // Non-blocking. The live configuration's default owner, if any.
  virtual std::optional<types::Principal> default_owner() = 0;
  // Blocking: one whole turn of the agent on its own session.
  virtual SendResult run_turn(const types::RadurId& radur, std::string message) = 0;
  // Blocking. As cron::deliver_cron_output.
  virtual void deliver_cron_output(const types::RadurId& radur, std::string_view job_name, std::string_view output,
                                   const types::CronDelivery& delivery,
                                   const std::vector<types::CronDeliveryTarget>& targets, bool silent) = 0;
  // Blocking. Publishes the job's system event as a scheduled fire would.
  virtual void publish_system_event(const types::CronJob& job) = 0;
  // Non-blocking. What the workflow engine lends (members may be empty).
  virtual cron::CronHooks hooks() = 0;
};

std::shared_ptr<CronPort> make_cron_port(std::shared_ptr<CorvexaKernel> kernel);

}  // namespace corvexa::kernel
