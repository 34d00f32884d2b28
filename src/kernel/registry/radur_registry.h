#pragma once

// The live agents of the kernel: entries by id with a name index. Entries
// are shared immutable snapshots; a change copies the entry, edits the copy
// and swaps it in, so a reader's snapshot never changes under it.
//
// Threading: every member may be called from any thread; one reader-writer
// lock guards both maps and is never held across a call out of the registry.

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

#include "types/error.h"
#include "types/identity/radur_entry.h"

namespace corvexa::kernel {

using RadurEntryPtr = std::shared_ptr<const types::RadurEntry>;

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

  // Applies `edit` to a copy of the entry of `id` and stores the copy;
  // false when the agent is not registered. A rename is refused (the name
  // index is not touched): `edit` must keep the name.
  bool update(const types::RadurId& id, const std::function<void(types::RadurEntry&)>& edit);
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
};

}  // namespace corvexa::kernel
