#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/serde/describe.h"
#include "types/manifest/forms/lenient.h"
#include "types/manifest/model/capability_routing.h"

namespace corvexa::types {

// What an agent's manifest allows it (the `capabilities` table), as capability
// patterns, with the agent's media routing in the same table. The kernel turns
// the grants into the agent's capability list when it spawns, restores,
// reloads or updates the agent; the routing is not used there. A plain
// value; copies are deep.
struct ManifestCapabilities {
  std::vector<std::string> network;  // destinations it may connect to
  std::vector<std::string> tools;    // tools it may invoke
  // Memory scopes it may read and write. Absent: no list declared, its own
  // memory stays reachable; a present list, even an empty one, restricts.
  std::optional<std::vector<std::string>> memory_read;
  std::optional<std::vector<std::string>> memory_write;
  bool radur_spawn = false;                // it may spawn agents
  std::vector<std::string> radur_message;  // agents it may message
  std::vector<std::string> shell;          // shell commands it may run
  bool ktw_discover = false;               // it may discover peers
  std::vector<std::string> ktw_connect;    // peers it may connect to
  // Provider and model per media capability; its keys stand in this table.
  CapabilityRouting routing;

  // Whether the agent may read its own memory: always when `memory_read` is
  // absent, else when one entry covers it (scope_covers_own_memory).
  bool allows_own_memory_read() const;
  // The same question for writing, over `memory_write`.
  bool allows_own_memory_write() const;

  friend bool operator==(const ManifestCapabilities&, const ManifestCapabilities&) = default;
};

// Read only from a table, never from an array. A list key holding anything but
// an array gives an empty list (absent for the two memory lists), while a
// wrong element fails; the flags take only booleans. Keys that are neither
// grants nor routing keys are ignored. Writers emit the five plain lists and
// both flags always, the memory lists only when present, then the routing
// targets that are set.
constexpr auto serde_describe(serde::Tag<ManifestCapabilities>) {
  using serde::field;
  using C = ManifestCapabilities;
  return serde::record<C>("ManifestCapabilities", field("network", &C::network).read_with(vec_lenient<std::string>),
                          field("tools", &C::tools).read_with(vec_lenient<std::string>),
                          field("memory_read", &C::memory_read)
                              .read_with(option_vec_lenient<std::string>)
                              .omit_if_none(),
                          field("memory_write", &C::memory_write)
                              .read_with(option_vec_lenient<std::string>)
                              .omit_if_none(),
                          field("radur_spawn", &C::radur_spawn),
                          field("radur_message", &C::radur_message).read_with(vec_lenient<std::string>),
                          field("shell", &C::shell).read_with(vec_lenient<std::string>),
                          field("ktw_discover", &C::ktw_discover),
                          field("ktw_connect", &C::ktw_connect).read_with(vec_lenient<std::string>),
                          serde::flatten(&C::routing))
      .defaults_from_record();
}

}  // namespace corvexa::types
