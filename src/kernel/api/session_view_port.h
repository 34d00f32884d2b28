#pragma once

// What the read-only session views (a session's detail, a session found by
// label, an agent's statistics) read of the session store, so that their
// handlers never hold the memory substrate. The kernel side implements it
// over the substrate's stores; tests use testing::FakeSessionViewPort
// (tests/support/fake_ports.h).
//
// Threading: every operation may be called from several threads at once,
// and each is blocking (a SQLite query): call it from a handler-pool or
// kernel thread, never from an io_context thread. Each answers the store's
// error as the kernel's.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/uuid.h"
#include "kernel/kernel_error.h"
#include "memory/session/session.h"
#include "memory/session/session_store.h"
#include "types/identity/ids.h"

namespace corvexa::kernel {

class SessionViewPort {
 public:
  virtual ~SessionViewPort() = default;

  // The stored session and its creation time as stored (RFC 3339 text);
  // none when no row has that id.
  virtual std::expected<std::optional<std::pair<memory::Session, std::string>>, KernelError>
  session_with_created_at(const types::SessionId& session) = 0;
  // What the usage ledger records as spent in the session (zero when
  // nothing).
  virtual std::expected<memory::SessionSpend, KernelError> session_spend(const types::SessionId& session) = 0;
  // The workspace the session runs in: its own, else its agent's default;
  // SessionNotFound when there is no such session or neither is set.
  virtual std::expected<core::Uuid, KernelError> session_workspace_id(const types::SessionId& session) = 0;
  // Some session of the agent whose stored label is exactly `label`; none
  // when no session carries it.
  virtual std::expected<std::optional<memory::Session>, KernelError> session_by_label(const types::RadurId& radur,
                                                                                      std::string_view label) = 0;
  // The agent's activity figures over the last 24 hours and the 24 before.
  virtual std::expected<memory::RadurStats24h, KernelError> radur_stats_24h(const types::RadurId& radur) = 0;
  // One page of the sessions whose message text holds every word of
  // `query` (each as a phrase, never as search syntax), within `agent` when
  // given: best rank first, ties by session id. A blank query has no hits.
  virtual std::expected<std::vector<memory::SessionSearchResult>, KernelError> search_sessions(
      std::string_view query, std::optional<types::RadurId> agent, std::size_t limit, std::size_t offset) = 0;
};

}  // namespace corvexa::kernel
