/*
 * Carries named events from one plug-in's hook reply to the listener loops of others. The reply
 * parser yields events ready to publish, the broadcast sender offers them to its receivers, and
 * each loop drains one receiver. Losses that a loop meets go back to the bus, where all listeners
 * share one total and one warning time.
 */
#include "runtime/context/plugin_event_bus.h"

#include <utility>

#include "core/log.h"

namespace corvexa::runtime::context {

using core::log::Level;

namespace {
// The first lag is reported at once: the last warning is set this far back.
constexpr std::chrono::seconds kInitialWarningAge{11};
}  // namespace

PluginEventBus::PluginEventBus() {
  const auto now = std::chrono::steady_clock::now();
  // The 11 seconds exceed the 10-second interval, so the first lag passes the check. Where the
  // steady clock is younger than that, now is used instead of a time before its epoch.
  last_drop_warning_ = now.time_since_epoch() >= kInitialWarningAge ? now - kInitialWarningAge : now;
}

std::size_t PluginEventBus::publish(PluginEvent event) { return sender_.send(std::move(event)); }

void PluginEventBus::record_consumer_lag(std::uint64_t lost, std::string_view context) {
  // Counted before the interval check, so unlogged losses show up in a later total. Losses of 5,
  // then 3 within the interval, then 2 after it log totals of 5 and 10.
  const std::uint64_t total = total_dropped_.fetch_add(lost) + lost;
  std::lock_guard lock(drop_mutex_);
  const auto now = std::chrono::steady_clock::now();
  if (now - last_drop_warning_ < kLagWarningInterval) return;
  core::log::event(Level::Error,
                   "Plugin event bus: consumer lagged behind broadcast queue, events dropped — receiver should be "
                   "drained faster or buffer increased",
                   {{"lagged", lost}, {"total_dropped", total}, {"context", std::string(context)}});
  last_drop_warning_ = now;
}

std::vector<PluginEvent> events_of_reply(const Json& reply, std::string_view source_plugin) {
  std::vector<PluginEvent> out;
  if (!reply.is_object()) return out;
  const auto events = reply.find("events");
  if (events == reply.end() || !events->is_array()) return out;
  for (const Json& entry : *events) {
    if (!entry.is_object()) continue;
    const auto name = entry.find("name");
    if (name == entry.end() || !name->is_string()) continue;
    const auto payload = entry.find("payload");
    out.push_back({name->get<std::string>(), std::string(source_plugin), payload == entry.end() ? Json() : *payload});
  }
  return out;
}

void run_event_listener(core::BroadcastReceiver<PluginEvent>& receiver, PluginEventBus& bus, std::string_view self,
                        const std::function<void(const PluginEvent&)>& deliver, std::stop_token stop) {
  while (!stop.stop_requested()) {
    auto next = receiver.receive(stop);
    if (next) {
      if (next->source_plugin != self) deliver(*next);
      continue;
    }
    if (next.error().kind == core::BroadcastRecvError::Kind::Lagged) {
      // A lag does not end the loop; the next receive carries on.
      bus.record_consumer_lag(next.error().missed, kOnEventLagContext);
      continue;
    }
    return;  // closed or stopped
  }
}

}  // namespace corvexa::runtime::context
