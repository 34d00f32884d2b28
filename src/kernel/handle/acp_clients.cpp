#include "kernel/handle/acp_clients.h"

#include "core/log.h"

namespace corvexa::kernel {

namespace {

constexpr std::string_view kFsReplaced =
    "ACP fs client re-registered for same session id — prior tab's tool calls will route to the new editor "
    "connection";
constexpr std::string_view kTerminalReplaced =
    "ACP terminal client re-registered for same session id — prior tab's shell_exec calls will route to the new "
    "editor connection";

// Inserts `client` under `session`; the client it replaces is released only
// after the map lock is given up.
template <class Client>
void put(std::mutex& mutex, std::unordered_map<std::string, std::shared_ptr<Client>>& map,
         const types::SessionId& session, std::shared_ptr<Client> client, std::string_view replaced_warning) {
  const std::string key = session.to_string();
  std::shared_ptr<Client> previous;
  {
    std::lock_guard lock(mutex);
    auto& slot = map[key];
    previous = std::exchange(slot, std::move(client));
  }
  if (previous) core::log::event(core::log::Level::Warn, replaced_warning, {{"session_id", key}});
}

template <class Client>
void drop(std::mutex& mutex, std::unordered_map<std::string, std::shared_ptr<Client>>& map,
          const types::SessionId& session) {
  std::shared_ptr<Client> removed;
  std::lock_guard lock(mutex);
  if (auto it = map.find(session.to_string()); it != map.end()) {
    removed = std::move(it->second);
    map.erase(it);
  }
}

template <class Client>
std::shared_ptr<Client> find(std::mutex& mutex, const std::unordered_map<std::string, std::shared_ptr<Client>>& map,
                             const types::SessionId& session) {
  std::lock_guard lock(mutex);
  const auto it = map.find(session.to_string());
  return it == map.end() ? nullptr : it->second;
}

}  // namespace

void AcpClients::register_fs_client(const types::SessionId& session,
                                    std::shared_ptr<runtime::handle::AcpFsClient> client) {
  put(mutex_, fs_, session, std::move(client), kFsReplaced);
}

void AcpClients::unregister_fs_client(const types::SessionId& session) { drop(mutex_, fs_, session); }

std::shared_ptr<runtime::handle::AcpFsClient> AcpClients::fs_client(const types::SessionId& session) const {
  return find(mutex_, fs_, session);
}

void AcpClients::register_terminal_client(const types::SessionId& session,
                                          std::shared_ptr<runtime::handle::AcpTerminalClient> client) {
  put(mutex_, terminals_, session, std::move(client), kTerminalReplaced);
}

void AcpClients::unregister_terminal_client(const types::SessionId& session) { drop(mutex_, terminals_, session); }

std::shared_ptr<runtime::handle::AcpTerminalClient> AcpClients::terminal_client(
    const types::SessionId& session) const {
  return find(mutex_, terminals_, session);
}

}  // namespace corvexa::kernel
