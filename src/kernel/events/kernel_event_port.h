/*
 * Declares the adapter that lets users of the EventPort interface reach the kernel without
 * including the kernel's own header.
 */
#pragma once

// The kernel's EventPort: every operation goes to the one kernel it shares.
// Threading: as EventPort.

#include <memory>

#include "kernel/api/event_port.h"

namespace corvexa::kernel {

// A forward declaration is enough, since the class holds a shared_ptr to the kernel and the calls
// into it are compiled in the .cpp.
class CorvexaKernel;

class KernelEventPort final : public EventPort {
 public:
  // `kernel` must not be null: the methods use it without a check.
  explicit KernelEventPort(std::shared_ptr<CorvexaKernel> kernel) : kernel_(std::move(kernel)) {}

  std::expected<TriggerId, types::CorvexaError> register_trigger(const types::RadurId& owner, TriggerSpec spec) override;
  std::optional<Trigger> update_trigger(const TriggerId& id, const TriggerPatch& patch) override;
  bool remove_trigger(const TriggerId& id) override;
  std::vector<Trigger> list_triggers(const std::optional<types::RadurId>& owner) override;
  std::optional<Trigger> get_trigger(const TriggerId& id) override;
  std::vector<EventRadur> list_radurs() override;
  std::optional<EventRadur> find_radur(const types::RadurId& id) override;
  std::optional<EventRadur> find_radur_by_name(std::string_view name) override;
  std::expected<void, types::CorvexaError> publish_custom_event(std::string_view type, const Json& data) override;
  std::expected<HookReply, KernelError> send_message(const types::RadurId& radur, std::string message) override;

 private:
  // Shared ownership keeps the kernel alive as long as this port exists.
  const std::shared_ptr<CorvexaKernel> kernel_;
};

}  // namespace corvexa::kernel
