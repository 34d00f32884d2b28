#pragma once

// The editors attached to sessions over ACP: per session at most one
// file-system client and one terminal client, which the agent's file and
// shell tools ask before the local files and shell. Attaching a second
// client of a kind to a session replaces the first (and logs it); looking a
// client up hands out a reference that stays valid after it is detached.
//
// Threading: every member may be called from any thread; each map is locked
// only for one insert, removal or look-up.

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "runtime/handle/acp_terminal_bridge.h"
#include "types/identity/ids.h"

namespace corvexa::kernel {

class AcpClients {
 public:
  void register_fs_client(const types::SessionId& session, std::shared_ptr<runtime::handle::AcpFsClient> client);
  void unregister_fs_client(const types::SessionId& session);
  std::shared_ptr<runtime::handle::AcpFsClient> fs_client(const types::SessionId& session) const;

  void register_terminal_client(const types::SessionId& session,
                                std::shared_ptr<runtime::handle::AcpTerminalClient> client);
  void unregister_terminal_client(const types::SessionId& session);
  std::shared_ptr<runtime::handle::AcpTerminalClient> terminal_client(const types::SessionId& session) const;

 private:
  mutable std::mutex mutex_;
  // Keyed by the session id's text. Guarded by mutex_.
  std::unordered_map<std::string, std::shared_ptr<runtime::handle::AcpFsClient>> fs_;
  std::unordered_map<std::string, std::shared_ptr<runtime::handle::AcpTerminalClient>> terminals_;
};

}  // namespace corvexa::kernel
