#pragma once

// What nearly every route needs first: the registered agents, as snapshots
// of their registry entries. The kernel side implements it over the agent
// registry; tests use testing::FakeRadurLookupPort
// (tests/support/fake_ports.h), which holds the entries it is given.
//
// Threading: every operation may be called from several threads at once.

#include <expected>
#include <memory>
#include <vector>

#include "kernel/kernel_error.h"
#include "memory/session/session_store.h"
#include "types/identity/ids.h"
#include "types/identity/radur_entry.h"
#include "types/tool/tool_deferred.h"

namespace corvexa::kernel {

class RadurLookupPort {
 public:
  virtual ~RadurLookupPort() = default;

  // Non-blocking (a brief registry lock): any thread. A snapshot of the
  // agent's registry entry; null when it is not registered.
  virtual std::shared_ptr<const types::RadurEntry> radur_entry(const types::RadurId& radur) = 0;
  // Non-blocking (a brief registry lock): any thread. Every registered
  // agent's entry, in name order.
  virtual std::vector<std::shared_ptr<const types::RadurEntry>> radur_entries() = 0;
  // Non-blocking: any thread. The tool decisions of the agent's last
  // finished turn, in the order they were made; empty when none is kept.
  virtual std::vector<types::DecisionTrace> last_turn_traces(const types::RadurId&) { return {}; }
  // Blocking (a SQLite query): handler-pool or kernel threads. Sessions
  // created and money spent per agent (id text) in the last 24 hours;
  // Unavailable without a memory substrate.
  virtual std::expected<memory::RadurActivityMap, KernelError> radur_activity_24h() = 0;
};

}  // namespace corvexa::kernel
