#pragma once

// Admission of the per-agent chat socket: the HTTP stack's Host and
// cross-site guards (an upgrade changes state), credentials (checked here,
// since a browser cannot set headers on a WebSocket), the role table, the
// per-IP connection slot, the agent, the caller's right to it and an
// optional pinned session, in that order. A refusal is a bare status; an admission
// carries everything the connection loop needs.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "api/chat/chat_kernel.h"
#include "api/chat/chat_turn.h"
#include "api/chat/ws_request.h"
#include "api/server/app_state.h"
#include "api/server/handler_pool.h"

namespace corvexa::api::chat {

// True when any credential is configured (a root token, the master key's
// hash, a user key, dashboard credentials).
bool socket_credentials_configured(const CredentialTables& auth);

// Who may open a socket: the Host and cross-site guards, the credential
// (or the owner's admission without one), the role table for `role_path`,
// and a per-IP connection slot, in that order.
struct SocketCaller {
  std::optional<AuthenticatedApiUser> identity;
  IpAddress client;
  WsConnectionGuard slot;
  std::optional<std::string> subprotocol;  // the "bearer.<token>" entry to select
};
// Origins a socket accepts beyond `cors_origin`: its own allowed list, and
// whether a "*" there admits any origin.
struct SocketOrigins {
  std::vector<std::string> extra;
  bool wildcard = false;
};
std::variant<unsigned, SocketCaller> admit_socket_caller(const AppState& state, const AuthState& auth,
                                                        const types::KernelConfig& config, const HttpRequest& request,
                                                        std::string_view role_path, bool allow_no_auth,
                                                        const SocketOrigins& origins = {});

struct ChatAdmission {
  types::RadurId radur;
  std::string radur_text;  // as it stood in the path
  ConnectionContext context;
  WsConnectionGuard guard;
  std::optional<std::string> subprotocol;  // the "bearer.<token>" entry to select
};

struct AdmissionOptions {
  std::chrono::milliseconds lookup_retry_wait{200};
  bool allow_no_auth = false;  // CORVEXA_ALLOW_NO_AUTH
};

// Runs the admission steps for the upgrade request `request` on agent path
// text `radur_text`. Blocking: it may wait for the agent to appear.
std::variant<unsigned, ChatAdmission> admit_chat_socket(const AppState& state, const AuthState& auth,
                                                        ChatKernel& kernel,
                                                        const HttpRequest& request, std::string_view radur_text,
                                                        const AdmissionOptions& options);

// The agent id text of a chat socket path ("/api/agents/{id}/ws" or
// "/api/v1/agents/{id}/ws"); nothing for any other path.
std::optional<std::string> chat_socket_path_id(std::string_view path);

// The upgrade handler that serves the chat socket: admission, then the
// connection on the socket's I/O thread with its turns on `pool`.
WsUpgradeHandler make_chat_upgrade_handler(std::shared_ptr<AppState> state, AuthState auth,
                                           std::shared_ptr<HandlerPool> pool);

}  // namespace corvexa::api::chat
