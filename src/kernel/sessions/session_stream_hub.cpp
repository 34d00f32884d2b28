#include "kernel/sessions/session_stream_hub.h"

#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <utility>

#include "core/log.h"

namespace corvexa::kernel::sessions {

using types::SessionId;

namespace detail {

struct HubEntry {
  core::BroadcastSender<llm::StreamEvent> sender{kSessionBroadcastCapacity};
  // Both guarded by HubState::mutex.
  std::size_t subscribers = 0;
  std::size_t running_turns = 0;
};

struct HubState {
  mutable std::shared_mutex mutex;
  std::unordered_map<SessionId, std::shared_ptr<HubEntry>> entries;

  // The entry of `session`, made when missing; counts one holder of the
  // given kind.
  std::shared_ptr<HubEntry> acquire(const SessionId& session, std::size_t HubEntry::*holders) {
    std::lock_guard lock(mutex);
    auto& slot = entries[session];
    if (!slot) slot = std::make_shared<HubEntry>();
    ++((*slot).*holders);
    return slot;
  }

  // Gives up one holder of `entry`; the last holder removes the entry, but
  // only while the map still holds that very entry.
  void release(const SessionId& session, const std::shared_ptr<HubEntry>& entry, std::size_t HubEntry::*holders) {
    std::shared_ptr<HubEntry> removed;  // destroyed outside the lock
    std::lock_guard lock(mutex);
    --((*entry).*holders);
    if (entry->subscribers != 0 || entry->running_turns != 0) return;
    auto it = entries.find(session);
    if (it == entries.end() || it->second != entry) return;
    removed = std::move(it->second);
    entries.erase(it);
  }
};

}  // namespace detail

SessionSubscription& SessionSubscription::operator=(SessionSubscription&& other) noexcept {
  if (this != &other) {
    reset();
    receiver_ = std::move(other.receiver_);
    state_ = std::move(other.state_);
    entry_ = std::move(other.entry_);
    session_ = other.session_;
  }
  return *this;
}

void SessionSubscription::reset() {
  receiver_ = {};
  if (state_ && entry_) state_->release(session_, entry_, &detail::HubEntry::subscribers);
  state_.reset();
  entry_.reset();
}

SessionStreamHub::SessionStreamHub(supervisor::Supervisor& supervisor)
    : supervisor_(supervisor), state_(std::make_shared<detail::HubState>()) {}

SessionStreamHub::~SessionStreamHub() = default;

SessionSubscription SessionStreamHub::subscribe(const SessionId& session) {
  SessionSubscription subscription;
  subscription.entry_ = state_->acquire(session, &detail::HubEntry::subscribers);
  subscription.receiver_ = subscription.entry_->sender.subscribe();
  subscription.state_ = state_;
  subscription.session_ = session;
  return subscription;
}

StreamFanout SessionStreamHub::install_stream_fanout(const SessionId& session) {
  auto [sink, turn_events] = core::bounded_channel<llm::StreamEvent>(kTurnSinkCapacity);
  auto [to_originator, originator] = core::bounded_channel<llm::StreamEvent>(kOriginatorStreamCapacity);
  auto entry = state_->acquire(session, &detail::HubEntry::running_turns);
  auto broadcast = entry->sender;
  supervisor_.spawn_supervised(
      "session_stream_fanout",
      [state = state_, entry = std::move(entry), session, broadcast = std::move(broadcast),
       turn_events = std::move(turn_events), to_originator = std::move(to_originator)](std::stop_token stop) mutable {
        // Whatever way the loop ends, the turn no longer holds the entry.
        struct Release {
          std::shared_ptr<detail::HubState>& state;
          std::shared_ptr<detail::HubEntry>& entry;
          const SessionId& session;
          ~Release() { state->release(session, entry, &detail::HubEntry::running_turns); }
        } release{state, entry, session};
        while (auto event = turn_events.receive(stop)) {
          broadcast.send(*event);
          auto offered = to_originator.try_send(std::move(*event));
          if (!offered && offered.error() == core::SendError::Full)
            core::log::event(core::log::Level::Debug,
                             "originating caller queue full; dropping event from originating client (broadcast "
                             "subscribers unaffected)");
        }
      });
  return StreamFanout{std::move(sink), std::move(originator)};
}

std::size_t SessionStreamHub::session_count() const {
  std::shared_lock lock(state_->mutex);
  return state_->entries.size();
}

}  // namespace corvexa::kernel::sessions
