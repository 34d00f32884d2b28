#pragma once

// The channel on which the plug-ins of one context-engine stack talk to each
// other: an after-turn hook may emit named events, and every other plug-in of
// the stack that declares an on-event hook gets each one. A bounded
// broadcast: publishing never waits, every listener sees what was published
// after it subscribed, and a listener that falls more than 256 events behind
// loses the oldest ones; such losses are counted and logged as an error at
// most once every 10 seconds per bus.
//
// Threading: publish, subscribe and the lag accounting may be called from any
// thread; one receiver belongs to one listener thread.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/broadcast.h"
#include "core/json.h"

namespace corvexa::runtime::context {

struct PluginEvent {
  std::string name;
  std::string source_plugin;  // the plug-in whose hook emitted it
  Json payload;               // null when the emitter gave none
};

inline constexpr std::size_t kPluginEventCapacity = 256;
inline constexpr std::chrono::seconds kLagWarningInterval{10};
inline constexpr std::string_view kOnEventLagContext = "plugin.on_event";

class PluginEventBus {
 public:
  PluginEventBus();

  // Offers `event` to every current listener; answers how many there were
  // (0: the event is dropped, silently).
  std::size_t publish(PluginEvent event);
  // A receiver of the events published from now on.
  core::BroadcastReceiver<PluginEvent> subscribe() const { return sender_.subscribe(); }
  // Counts `lost` events of a lagging listener and logs the lag error when
  // the last one is at least 10 seconds old (the first one at once).
  void record_consumer_lag(std::uint64_t lost, std::string_view context);
  std::uint64_t total_dropped() const { return total_dropped_.load(); }

 private:
  core::BroadcastSender<PluginEvent> sender_{kPluginEventCapacity};
  std::atomic<std::uint64_t> total_dropped_{0};
  std::mutex drop_mutex_;
  std::chrono::steady_clock::time_point last_drop_warning_;
};

// The events an after-turn reply asks for: each element of its "events"
// array that is an object whose "name" is a string, with its "payload" (null
// when absent). Anything else is skipped without a log line.
std::vector<PluginEvent> events_of_reply(const Json& reply, std::string_view source_plugin);

// The listener loop of one on-event plug-in: until `stop` fires or the
// channel closes, hands every event not published by `self` to `deliver`
// (which must not block for long: it starts the hook and returns) and
// accounts lags on `bus`.
void run_event_listener(core::BroadcastReceiver<PluginEvent>& receiver, PluginEventBus& bus, std::string_view self,
                        const std::function<void(const PluginEvent&)>& deliver, std::stop_token stop);

}  // namespace corvexa::runtime::context
