#pragma once

// The live agents of the kernel: entries by id with a name index and a tag
// index. Entries are shared immutable snapshots; a change copies the entry,
// edits the copy and swaps it in, so a reader's snapshot never changes under
// it. Each change sends one empty signal on the change channel, after every
// lock is released; a subscriber learns only that something changed and
// re-reads what it needs.
//
// Threading: every member may be called from any thread; one reader-writer
// lock guards the maps and is never held across a call out of the registry.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/broadcast.h"
#include "types/error.h"
#include "types/identity/radur_entry.h"

namespace corvexa::kernel {

using RadurEntryPtr = std::shared_ptr<const types::RadurEntry>;

// The payload of a change signal: none.
struct RegistryChanged {};

// Signals a subscriber may fall behind by before it loses the oldest (which
// is harmless: the signals are all alike).
inline constexpr std::size_t kRegistryChangeSignals = 16;

// Whether an update wakes the change subscribers. A liveness stamp does not,
// so that every turn does not wake every watcher of the agent list.
enum class ChangeSignal { Send, Quiet };

class RadurRegistry {
 public:
  // Adds `entry`; fails with RadurAlreadyExists (the name) when its name is
  // taken, and with the same error for an id that is already registered.
  std::expected<void, types::CorvexaError> register_entry(types::RadurEntry entry);

  // The entry of `id`, or null.
  RadurEntryPtr get(const types::RadurId& id) const;
  // The entry named `name`, or null.
  RadurEntryPtr find_by_name(std::string_view name) const;
  // Every entry, in name order.
  std::vector<RadurEntryPtr> list() const;
  std::size_t count() const;
  // The entries carrying `tag` (exact text), in the order they were tagged.
  std::vector<RadurEntryPtr> find_by_tag(std::string_view tag) const;
  // A receiver of the change signals sent from now on.
  core::BroadcastReceiver<RegistryChanged> subscribe_changes() const { return changes_.subscribe(); }

  // Applies `edit` to a copy of the entry of `id` and stores the copy;
  // false when the agent is not registered. A rename is refused (the name
  // index is not touched): `edit` must keep the name. A change of the
  // manifest's tags retags the entry (unless `edit` set the entry's tags
  // itself), and the tag index follows the entry's tags.
  bool update(const types::RadurId& id, const std::function<void(types::RadurEntry&)>& edit,
              ChangeSignal signal = ChangeSignal::Send);
  bool set_state(const types::RadurId& id, types::RadurState state);
  // Gives the entry of `id` (and its manifest) the name `name` and moves the
  // name index with it, in one step. RadurNotFound (the id) when it is not
  // registered; RadurAlreadyExists (the name) when another agent holds it.
  std::expected<void, types::CorvexaError> rename(const types::RadurId& id, std::string_view name);

  // Removes the entry; none when it was not registered.
  RadurEntryPtr remove(const types::RadurId& id);

 private:
  mutable std::shared_mutex mutex_;
  std::unordered_map<std::string, RadurEntryPtr> by_id_;
  std::unordered_map<std::string, std::string> id_by_name_;
  // Tag to the ids carrying it; a tag without agents has no key.
  std::unordered_map<std::string, std::vector<std::string>> ids_by_tag_;
  core::BroadcastSender<RegistryChanged> changes_{kRegistryChangeSignals};

  void index_tags(const std::string& id, const std::vector<std::string>& tags);    // under mutex_
  void unindex_tags(const std::string& id, const std::vector<std::string>& tags);  // under mutex_
  void signal_change() { changes_.send(RegistryChanged{}); }
};

}  // namespace corvexa::kernel
