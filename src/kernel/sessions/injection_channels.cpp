/*
 * Keeps a map from (agent, session) to the signal channel of the turn running there. A turn calls
 * setup and holds the returned lease, whose receiver it reads; other threads reach that turn
 * through offer, on which the two message injectors are built. The map lives in an InjectionState
 * that InjectionChannels and the leases share through a shared_ptr, so a lease can still end after
 * the InjectionChannels object is gone. Generation numbers, handed out under the lock, tell an
 * entry from one that later took its key.
 */
#include "kernel/sessions/injection_channels.h"

#include <mutex>
#include <optional>
#include <shared_mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/core.h>

#include "core/log.h"

namespace corvexa::kernel::sessions {

using types::RadurId;
using types::SessionId;

namespace detail {

struct InjectionKey {
  RadurId radur;
  SessionId session;
  friend bool operator==(const InjectionKey&, const InjectionKey&) = default;
};

// The session hash is mixed with shifted copies of the agent hash before the XOR. With a plain
// XOR, two equal hashes would cancel to 0 and swapped ones would collide.
struct InjectionKeyHash {
  std::size_t operator()(const InjectionKey& key) const noexcept {
    const std::size_t a = std::hash<RadurId>{}(key.radur);
    return a ^ (std::hash<SessionId>{}(key.session) + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
  }
};

struct InjectionEntry {
  // 0 marks a slot that no setup has filled yet; numbers handed out start at 1, so no live entry
  // keeps it.
  std::uint64_t generation = 0;
  // Reset once a send found the loop gone; the receiver stays until the
  // lease ends or the sweep drops the entry.
  std::optional<runtime::turn::TurnSignalSender> sender;
  std::shared_ptr<runtime::turn::TurnSignalReceiver> receiver;
};

struct InjectionState {
  mutable std::shared_mutex mutex;
  std::unordered_map<InjectionKey, InjectionEntry, InjectionKeyHash> entries;
  std::uint64_t next_generation = 1;

  // Removes the entry of `key` only while it still carries `generation`.
  void remove_own(const InjectionKey& key, std::uint64_t generation) {
    std::optional<InjectionEntry> removed;  // destroyed outside the lock
    std::lock_guard lock(mutex);
    auto it = entries.find(key);
    if (it == entries.end() || it->second.generation != generation) return;
    removed = std::move(it->second);
    entries.erase(it);
  }

  void drop_sender(const InjectionKey& key, std::uint64_t generation) {
    // Declared before the lock so that it is destroyed after the lock is released: locals die in
    // reverse order. The sender's destructor therefore never runs while other threads wait for the
    // map.
    std::optional<runtime::turn::TurnSignalSender> dropped;
    std::lock_guard lock(mutex);
    auto it = entries.find(key);
    if (it != entries.end() && it->second.generation == generation) dropped = std::exchange(it->second.sender, {});
  }
};

}  // namespace detail

std::string InjectionBackpressure::message() const {
  return fmt::format("all {} injection channel(s) for agent {} are full; retry shortly", full_channels,
                     radur.to_string());
}

std::string InjectionBackpressure::display() const { return "Backpressure: " + message(); }

// Moving the pointers leaves the source with a null state_, so its destructor removes nothing. The
// ids and generation are merely copied, which is harmless without a state.
InjectionLease::InjectionLease(InjectionLease&& other) noexcept
    : state_(std::move(other.state_)),
      receiver_(std::move(other.receiver_)),
      radur_(other.radur_),
      session_(other.session_),
      generation_(other.generation_) {}

InjectionLease& InjectionLease::operator=(InjectionLease&& other) noexcept {
  if (this != &other) {
    // The lease being overwritten must give up its own entry first; once its fields are replaced,
    // nothing would know which key and generation to remove.
    end();
    state_ = std::move(other.state_);
    receiver_ = std::move(other.receiver_);
    radur_ = other.radur_;
    session_ = other.session_;
    generation_ = other.generation_;
  }
  return *this;
}

void InjectionLease::end() {
  if (state_) state_->remove_own(detail::InjectionKey{radur_, session_}, generation_);
  state_.reset();
  receiver_.reset();
}

InjectionChannels::InjectionChannels() : state_(std::make_shared<detail::InjectionState>()) {}

InjectionChannels::~InjectionChannels() = default;

InjectionLease InjectionChannels::setup(const RadurId& radur, const SessionId& session) {
  auto [sender, receiver] = runtime::turn::make_turn_signal_channel();
  std::shared_ptr<runtime::turn::TurnSignalReceiver> shared_receiver(std::move(receiver));
  InjectionLease lease;
  lease.state_ = state_;
  // The lease and the map entry share the receiver, so it survives for the lease holder even when
  // the entry is replaced or swept.
  lease.receiver_ = shared_receiver;
  lease.radur_ = radur;
  lease.session_ = session;
  std::optional<detail::InjectionEntry> replaced;  // destroyed outside the lock
  {
    std::lock_guard lock(state_->mutex);
    lease.generation_ = state_->next_generation++;
    // operator[] creates an empty entry for a new key, so a first setup and a replacement take the
    // same path. With an older turn at generation 4, the new entry gets 5, and the older lease's
    // end finds 5 instead of 4 and leaves it alone.
    auto& slot = state_->entries[detail::InjectionKey{radur, session}];
    replaced = std::move(slot);
    slot = detail::InjectionEntry{lease.generation_, std::move(sender), std::move(shared_receiver)};
  }
  return lease;
}

SignalDelivery InjectionChannels::offer(const RadurId& radur, const SessionId& session,
                                        runtime::turn::RadurLoopSignal signal) {
  const detail::InjectionKey key{radur, session};
  std::optional<runtime::turn::TurnSignalSender> sender;
  std::uint64_t generation = 0;
  {
    std::shared_lock lock(state_->mutex);
    auto it = state_->entries.find(key);
    if (it != state_->entries.end() && it->second.sender) {
      // The sender is copied under the shared lock and used after it, so a send never holds up the
      // map. The generation is noted with it because the entry may be replaced in between.
      sender = *it->second.sender;
      generation = it->second.generation;
    }
  }
  if (!sender) return SignalDelivery::NoTurn;
  auto sent = sender->try_send(std::move(signal));
  if (sent) return SignalDelivery::Delivered;
  if (sent.error() == core::SendError::Full) return SignalDelivery::Full;
  sender.reset();
  // Only the entry the sender came from loses its sender. If a new turn has been set up since, its
  // generation differs and its channel stays usable. The emptied entry still counts in size().
  state_->drop_sender(key, generation);
  return SignalDelivery::NoTurn;
}

std::expected<bool, InjectionBackpressure> InjectionChannels::inject_user_message(const RadurId& radur,
                                                                                  const SessionId& session,
                                                                                  const std::string& text) {
  const std::string radur_text = radur.to_string();
  const std::string session_text = session.to_string();
  switch (offer(radur, session, runtime::turn::RadurLoopSignal{runtime::turn::RadurLoopSignal::UserMessage{text}})) {
    case SignalDelivery::Delivered:
      core::log::event(core::log::Level::Info, "Mid-turn message injected",
                       {{"radur_id", radur_text}, {"session_id", session_text}});
      return true;
    case SignalDelivery::Full:
      core::log::event(core::log::Level::Warn, "Injection channel full — applying backpressure",
                       {{"radur_id", radur_text}, {"session_id", session_text}});
      return std::unexpected(InjectionBackpressure{1, radur});
    case SignalDelivery::NoTurn:
      break;
  }
  return false;
}

std::expected<bool, InjectionBackpressure> InjectionChannels::inject_user_message_all(const RadurId& radur,
                                                                                      const std::string& text) {
  bool delivered = false;
  std::size_t full = 0;
  // Works on a snapshot of the sessions, so no lock is held while sending. A turn that ends
  // meanwhile simply counts as not delivered.
  for (const auto& session : sessions_of(radur)) {
    auto one = inject_user_message(radur, session, text);
    if (!one) {
      ++full;
    } else {
      delivered = delivered || *one;
    }
  }
  // Results of Full, Delivered, NoTurn answer true, while Full, Full, NoTurn answer backpressure
  // with a count of 2.
  if (!delivered && full > 0) return std::unexpected(InjectionBackpressure{full, radur});
  return delivered;
}

std::size_t InjectionChannels::retain_radurs(const std::function<bool(const RadurId&)>& keep) {
  std::vector<detail::InjectionEntry> removed;  // destroyed outside the lock
  std::lock_guard lock(state_->mutex);
  for (auto it = state_->entries.begin(); it != state_->entries.end();) {
    // keep runs under the exclusive lock, so it must not call back into this object, or it would
    // deadlock.
    if (keep(it->first.radur)) {
      ++it;
    } else {
      removed.push_back(std::move(it->second));
      it = state_->entries.erase(it);
    }
  }
  return removed.size();
}

std::vector<types::SessionId> InjectionChannels::sessions_of(const RadurId& radur) const {
  std::vector<types::SessionId> out;
  std::shared_lock lock(state_->mutex);
  for (const auto& [key, entry] : state_->entries) {
    if (key.radur == radur) out.push_back(key.session);
  }
  return out;
}

std::size_t InjectionChannels::size() const {
  std::shared_lock lock(state_->mutex);
  return state_->entries.size();
}

}  // namespace corvexa::kernel::sessions
