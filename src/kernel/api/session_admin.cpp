// The session administration port of the kernel facade (the list of all
// sessions, the hand-set columns and the manual retention run) and the
// proactive channel push.

#include <algorithm>
#include <cstdint>

#include "kernel/api/corvexa_kernel_api.h"
#include "kernel/corvexa_kernel.h"
#include "kernel/notify/notification_routing.h"
#include "core/time.h"

namespace corvexa::kernel {

namespace {

using types::CorvexaError;

// Runs `query` on the substrate, or answers Unavailable without one.
template <class Query>
auto on_substrate(const CorvexaKernel& kernel, Query query)
    -> std::expected<typename std::invoke_result_t<Query, const memory::MemorySubstrate&>::value_type, KernelError> {
  const auto& memory = kernel.memory_substrate();
  if (!memory) return std::unexpected(KernelError(CorvexaError::unavailable("Memory substrate")));
  auto result = query(*memory);
  if (!result) return std::unexpected(KernelError(std::move(result.error())));
  if constexpr (std::is_void_v<typename decltype(result)::value_type>) {
    return {};
  } else {
    return std::move(*result);
  }
}

// SQLite reads a negative LIMIT as none, so a page size beyond the signed
// range would list everything; the routes cap far below this anyway.
std::int64_t as_sql_count(std::uint64_t n) {
  return static_cast<std::int64_t>(std::min<std::uint64_t>(n, static_cast<std::uint64_t>(INT64_MAX)));
}

}  // namespace

std::expected<memory::SessionPage, KernelError> CorvexaKernelApi::list_all_sessions(std::uint64_t limit,
                                                                                    std::uint64_t offset) {
  return on_substrate(*kernel_, [&](const memory::MemorySubstrate& memory) {
    return memory.sessions().list_sessions_paginated(as_sql_count(limit), as_sql_count(offset));
  });
}

std::vector<types::SessionId> CorvexaKernelApi::all_running_session_ids() {
  // Turns are keyed by agent, and only registered agents run turns (a
  // killed agent's turns are swept), so the registry's agents cover them.
  std::vector<types::SessionId> out;
  for (const auto& entry : kernel_->radur_registry().list()) {
    for (const auto& text : kernel_->running_turns().session_ids_of(entry->id.to_string())) {
      if (auto id = types::SessionId::parse(text)) out.push_back(*id);
    }
  }
  return out;
}

std::vector<std::pair<std::string, RadurIdentityRecord>> CorvexaKernelApi::radur_identity_records() {
  return kernel_->radur_identities().list();
}

std::expected<void, KernelError> CorvexaKernelApi::set_session_label(const types::SessionId& session,
                                                                     std::optional<std::string_view> label) {
  return on_substrate(*kernel_, [&](const memory::MemorySubstrate& memory) {
    return memory.set_session_label(session, label);
  });
}

std::expected<void, KernelError> CorvexaKernelApi::set_session_pinned(const types::SessionId& session, bool pinned) {
  return on_substrate(*kernel_, [&](const memory::MemorySubstrate& memory) -> std::expected<void, CorvexaError> {
    auto connection = memory.pool()->get();
    if (!connection) return std::unexpected(CorvexaError::memory_msg(connection.error().display()));
    auto done = (*connection)->execute("UPDATE sessions SET pinned = ?1, updated_at = ?2 WHERE id = ?3",
                                       static_cast<std::int64_t>(pinned ? 1 : 0),
                                       core::format_rfc3339_offset(core::now_utc()), session.to_string());
    if (!done) return std::unexpected(CorvexaError::memory_msg(done.error().display()));
    return {};
  });
}

std::expected<void, KernelError> CorvexaKernelApi::set_session_model_override(const types::SessionId& session,
                                                                              std::optional<std::string_view> model) {
  return on_substrate(*kernel_, [&](const memory::MemorySubstrate& memory) {
    return memory.set_session_model_override(session, model);
  });
}

std::expected<std::uint64_t, KernelError> CorvexaKernelApi::cleanup_sessions() {
  const auto config = kernel_->config_snapshot();
  const auto& limits = config->session;
  return on_substrate(*kernel_, [&](const memory::MemorySubstrate& memory)
                                    -> std::expected<std::uint64_t, CorvexaError> {
    std::uint64_t deleted = 0;
    if (limits.retention_days != 0) {
      auto pruned = memory.sessions().prune_expired_sessions(limits.retention_days);
      if (!pruned) return std::unexpected(std::move(pruned.error()));
      deleted += pruned->size();
    }
    if (limits.max_sessions_per_radur != 0) {
      auto pruned = memory.sessions().prune_excess_sessions(limits.max_sessions_per_radur);
      if (!pruned) return std::unexpected(std::move(pruned.error()));
      deleted += pruned->size();
    }
    return deleted;
  });
}

std::expected<std::string, std::string> CorvexaKernelApi::send_channel_message(
    std::string_view channel, std::string_view recipient, std::string_view message,
    const std::optional<std::string>& thread_id) {
  if (auto sent = kernel_->channel_sender()->send(channel, recipient, message, thread_id); !sent) {
    return std::unexpected(std::move(sent.error()));
  }
  return "Message sent to " + std::string(recipient) + " via " + std::string(channel);
}

}  // namespace corvexa::kernel
