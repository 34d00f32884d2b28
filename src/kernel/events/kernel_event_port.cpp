/*
 * Passes event and trigger calls on to the kernel and reshapes what comes back into the port's own
 * types. Trigger calls go straight through. Lookups ask the kernel's registry and answer with an
 * EventRadur, or with nothing when the registry has no entry, and a sent message is cut down to a
 * HookReply with the response and its token counts.
 */
#include "kernel/events/kernel_event_port.h"

#include "kernel/corvexa_kernel.h"

namespace corvexa::kernel {

namespace {

EventRadur view_of(const types::RadurEntry& entry) { return EventRadur{entry.id, entry.name, entry.manifest.author}; }

}  // namespace

std::expected<TriggerId, types::CorvexaError> KernelEventPort::register_trigger(const types::RadurId& owner,
                                                                                TriggerSpec spec) {
  return kernel_->register_trigger_with_target(owner, std::move(spec));
}

std::optional<Trigger> KernelEventPort::update_trigger(const TriggerId& id, const TriggerPatch& patch) {
  return kernel_->update_trigger(id, patch);
}

bool KernelEventPort::remove_trigger(const TriggerId& id) { return kernel_->remove_trigger(id); }

std::vector<Trigger> KernelEventPort::list_triggers(const std::optional<types::RadurId>& owner) {
  return kernel_->list_triggers(owner);
}

std::optional<Trigger> KernelEventPort::get_trigger(const TriggerId& id) { return kernel_->get_trigger(id); }

std::vector<EventRadur> KernelEventPort::list_radurs() {
  std::vector<EventRadur> out;
  // Walks the registry's own listing, so the result keeps the order the registry gives.
  for (const auto& entry : kernel_->radur_registry().list()) out.push_back(view_of(*entry));
  return out;
}

std::optional<EventRadur> KernelEventPort::find_radur(const types::RadurId& id) {
  const auto entry = kernel_->radur_registry().get(id);
  if (!entry) return std::nullopt;
  return view_of(*entry);
}

std::optional<EventRadur> KernelEventPort::find_radur_by_name(std::string_view name) {
  const auto entry = kernel_->radur_registry().find_by_name(name);
  if (!entry) return std::nullopt;
  return view_of(*entry);
}

std::expected<void, types::CorvexaError> KernelEventPort::publish_custom_event(std::string_view type, const Json& data) {
  // The matches that publish_event returns are dropped here, and an event refused at the depth
  // limit still answers success.
  kernel_->publish_event(types::make_custom_event(type, data));
  return {};
}

std::expected<HookReply, KernelError> KernelEventPort::send_message(const types::RadurId& radur, std::string message) {
  // Works on `sent` in place: the error is moved out on failure, and the reply is built from the
  // result otherwise.
  auto sent = kernel_->send_message(radur, std::move(message));
  if (!sent) return std::unexpected(std::move(sent.error()));
  return HookReply{sent->result.response, sent->result.usage.input_tokens, sent->result.usage.output_tokens};
}

}  // namespace corvexa::kernel
