/*
 * Stores each published event once as a shared immutable object that the history and the global
 * channel both point to. Subscribers loop on recv_counting_lag, which turns lag reports into a
 * running total and a throttled error line. No lock is held while an event is sent, so publishers
 * contend on the history mutex just for the append.
 */
#include "kernel/events/event_bus.h"

#include "core/log.h"

namespace corvexa::kernel {

namespace log = core::log;
using core::log::Level;

EventBus::EventBus() {
  // The first loss after start is reported at once.
  const auto now = std::chrono::steady_clock::now();
  // 11 seconds is one more than kEventDropWarningInterval, so the age check in record_consumer_lag
  // passes straight away.
  last_drop_warning_ = now.time_since_epoch() > std::chrono::seconds(11) ? now - std::chrono::seconds(11) : now;
}

void EventBus::publish_sync(types::Event event) {
  const std::string id = event.id.to_string();
  const std::string_view kind = types::payload_kind(event.payload);
  log::event(Level::Debug, "Publishing event", {{"event_id", id}, {"source", event.source.to_string()}, {"kind", kind}});
  auto shared = std::make_shared<const types::Event>(std::move(event));
  {
    std::lock_guard lock(history_mutex_);
    // Evicting before the append keeps the deque at 1000 entries or fewer: the 1001st event pushes
    // out the first.
    if (history_.size() >= kEventHistoryCapacity) history_.pop_front();
    history_.push_back(shared);
  }
  using T = types::EventTarget::Kind;
  const T target = shared->target.kind;
  if (target == T::Radur) return;
  if (global_.send(shared) == 0) {
    const char* text = target == T::Broadcast ? "Broadcast event: no global subscribers"
                       : target == T::Pattern ? "Pattern event: no global subscribers"
                                              : "System event: no global subscribers";
    log::event(Level::Debug, text, {{"event_id", id}, {"event_kind", kind}});
  }
}

std::vector<types::Event> EventBus::history() const {
  std::lock_guard lock(history_mutex_);
  std::vector<types::Event> out;
  out.reserve(std::min(history_.size(), kEventHistorySnapshot));
  for (auto it = history_.rbegin(); it != history_.rend() && out.size() < kEventHistorySnapshot; ++it) out.push_back(**it);
  return out;
}

void EventBus::record_consumer_lag(std::uint64_t lagged, std::string_view context) {
  // fetch_add returns the old value, hence the second addition. Losses count even while the log is
  // silent: 5 lost at second 0, 7 at 4 and 3 at 12 log totals of 5 and 15.
  const std::uint64_t total = total_dropped_.fetch_add(lagged) + lagged;
  std::lock_guard lock(warning_mutex_);
  const auto now = std::chrono::steady_clock::now();
  if (now - last_drop_warning_ < kEventDropWarningInterval) return;
  last_drop_warning_ = now;
  log::event(Level::Error,
             "Event bus: consumer lagged behind broadcast queue, events dropped — receiver should be drained faster or "
             "buffer increased",
             {{"lagged", lagged}, {"total_dropped", total}, {"context", context}});
}

std::optional<SharedEvent> EventBus::recv_counting_lag(core::BroadcastReceiver<SharedEvent>& receiver,
                                                       std::string_view context, std::stop_token stop) {
  while (true) {
    auto item = receiver.receive(stop);
    if (item) return std::move(*item);
    if (item.error().kind == core::BroadcastRecvError::Kind::Lagged) {
      record_consumer_lag(item.error().missed, context);
      continue;
    }
    return std::nullopt;
  }
}

}  // namespace corvexa::kernel
