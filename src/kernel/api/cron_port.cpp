/*
 * Implements the cron port over a shared kernel, mostly by passing calls to the kernel or the cron
 * functions, and hides the implementing class behind make_cron_port().
 */
#include "kernel/api/cron_port.h"

#include "core/log.h"
#include "kernel/corvexa_kernel.h"

namespace corvexa::kernel {

namespace {

// Shares ownership of the kernel, so the scheduler reference stays usable while the port is held.
class KernelCronPort final : public CronPort {
 public:
  explicit KernelCronPort(std::shared_ptr<CorvexaKernel> kernel) : kernel_(std::move(kernel)) {}

  cron::CronScheduler& scheduler() override { return kernel_->cron(); }
  std::expected<std::string, types::CorvexaError> cron_create(std::string_view radur_id, const Json& body,
                                                              const std::optional<types::Principal>& owner) override {
    return cron::cron_create(*kernel_, radur_id, body, owner);
  }
  std::pair<std::size_t, std::uint64_t> cron_session_size(const types::RadurId& radur) override {
    return cron::cron_session_size(*kernel_, radur);
  }
  std::optional<types::Principal> default_owner() override {
    // Read from a fresh snapshot per call, so a changed configuration takes effect without a new
    // port.
    return kernel_->config_snapshot()->default_owner_principal();
  }
  SendResult run_turn(const types::RadurId& radur, std::string message) override {
    return kernel_->send_message(radur, std::move(message));
  }
  void deliver_cron_output(const types::RadurId& radur, std::string_view job_name, std::string_view output,
                           const types::CronDelivery& delivery, const std::vector<types::CronDeliveryTarget>& targets,
                           bool silent) override {
    cron::deliver_cron_output(*kernel_, radur, job_name, output, delivery, targets, silent);
  }
  void publish_system_event(const types::CronJob& job) override {
    const Json payload = cron::system_event_payload(job);
    // The local copy ensures that the function tested is the function called. An empty one is
    // allowed and leads to the log below.
    if (const auto hooks = kernel_->cron_hooks(); hooks.publish_event) {
      hooks.publish_event(payload);
      return;
    }
    // Without a publisher the event is still traceable: the job name and the full payload go to
    // the log.
    core::log::event(core::log::Level::Info, "Cron system event (no event bus subscribed)",
                     {{"job", job.name}, {"payload", payload.dump()}});
  }
  cron::CronHooks hooks() override { return kernel_->cron_hooks(); }

 private:
  std::shared_ptr<CorvexaKernel> kernel_;
};

}  // namespace

// Expects a non-null kernel, since the methods dereference it unchecked.
std::shared_ptr<CronPort> make_cron_port(std::shared_ptr<CorvexaKernel> kernel) {
  return std::make_shared<KernelCronPort>(std::move(kernel));
}

}  // namespace corvexa::kernel
