#pragma once

// What the trigger routes and the inbound hooks use of the kernel: the
// trigger operations, the agents' names and authors the owner filter reads,
// the generic event publishing and the blocking send of the agent hook. The
// kernel side is KernelEventPort (kernel/events/kernel_event_port.h).
//
// Threading: every operation may be called from any thread; each says
// whether it blocks.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "kernel/events/trigger_engine.h"
#include "kernel/kernel_error.h"
#include "types/error.h"
#include "types/identity/ids.h"

namespace corvexa::kernel {

// A registered agent as the hooks and the owner filter see it.
struct EventRadur {
  types::RadurId id;
  std::string name;
  std::string author;
};

// The reply of one hook turn.
struct HookReply {
  std::string response;
  std::uint64_t input_tokens = 0;
  std::uint64_t output_tokens = 0;
};

class EventPort {
 public:
  virtual ~EventPort() = default;

  // Blocking (the trigger store is saved). RadurNotFound for an owner or
  // target not registered, InvalidInput past the per-agent cap.
  virtual std::expected<TriggerId, types::CorvexaError> register_trigger(const types::RadurId& owner,
                                                                         TriggerSpec spec) = 0;
  // Blocking (the store is saved). None when no trigger has the id.
  virtual std::optional<Trigger> update_trigger(const TriggerId& id, const TriggerPatch& patch) = 0;
  // Blocking (the store is saved). False when there was none.
  virtual bool remove_trigger(const TriggerId& id) = 0;
  // Non-blocking.
  virtual std::vector<Trigger> list_triggers(const std::optional<types::RadurId>& owner) = 0;
  virtual std::optional<Trigger> get_trigger(const TriggerId& id) = 0;
  // Non-blocking. The registered agents, sorted by name in byte order.
  virtual std::vector<EventRadur> list_radurs() = 0;
  virtual std::optional<EventRadur> find_radur(const types::RadurId& id) = 0;
  virtual std::optional<EventRadur> find_radur_by_name(std::string_view name) = 0;
  // Blocking. Publishes the custom event {"type": type, "data": data} from
  // a fresh source through the kernel's event road.
  virtual std::expected<void, types::CorvexaError> publish_custom_event(std::string_view type, const Json& data) = 0;
  // Blocking: one ordinary turn of the agent.
  virtual std::expected<HookReply, KernelError> send_message(const types::RadurId& radur, std::string message) = 0;
};

}  // namespace corvexa::kernel
