#pragma once

// The shared application state every handler receives, and the state of the
// authentication layer. Built once per server start by build_router and held
// for the life of the server; neither has a lock of its own: each mutable
// piece carries its own synchronisation (named beside it).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "api/middleware/client_ip.h"
#include "api/server/listen_address.h"
#include "api/server/server_kernel.h"
#include "core/serde/describe.h"
#include "core/sync.h"

namespace corvexa::api {

// A value behind a reader-writer lock, shared by reference counting.
template <class T>
struct Guarded {
  mutable std::shared_mutex mutex;
  T value;  // guarded by mutex
};

// One dashboard login session as "sessions.json" keeps it.
struct SessionToken {
  std::string token;
  std::int64_t created_at = 0;  // Unix seconds
  std::optional<std::string> user_name;
  std::optional<std::string> user_role;
};

constexpr auto serde_describe(core::serde::Tag<SessionToken>) {
  using core::serde::field;
  return core::serde::record<SessionToken>("SessionToken", field("token", &SessionToken::token),
                                           field("created_at", &SessionToken::created_at),
                                           field("user_name", &SessionToken::user_name),
                                           field("user_role", &SessionToken::user_role));
}

// Session key ("$sha256$" + hex digest of the token) to session.
using SessionTable = std::map<std::string, SessionToken>;

// A dashboard session lives this long.
inline constexpr std::int64_t kSessionLifetimeSecs = 2592000;
inline constexpr std::string_view kSessionKeyPrefix = "$sha256$";

// What the authentication layer reads. The shared pieces are the same objects
// as in AppState, so a reload through one is seen by the other.
struct AuthState {
  std::shared_ptr<Guarded<std::string>> api_token_list;  // accepted tokens joined with "\n"
  std::shared_ptr<Guarded<SessionTable>> dashboard_sessions;
  std::shared_ptr<std::atomic<bool>> dashboard_credentials_configured;
  std::optional<std::string> a2a_public_agents_path;  // the listen path + "/agents" when not "/a2a"
  bool require_auth_for_reads_effective = true;
  bool allow_no_auth = false;
};

struct AppState {
  // Constant after construction.
  std::shared_ptr<ServerKernel> kernel;
  ListenAddress listen;
  std::chrono::steady_clock::time_point start_instant;
  std::uint32_t api_requests_per_minute = 500;  // never 0
  bool embedding_expected = false;
  bool trust_forwarded_for = false;
  TrustedProxies trusted_proxies;
  std::uint64_t retry_after_secs = 60;
  std::uint32_t auth_rate_limit_per_ip = 10;

  // Shared with AuthState; each guarded by its own lock.
  std::shared_ptr<Guarded<std::string>> api_token_list;
  std::shared_ptr<Guarded<SessionTable>> dashboard_sessions;
  std::shared_ptr<std::atomic<bool>> dashboard_credentials_configured;

  // Signalled by the shutdown endpoint; the server stops when it fires.
  std::shared_ptr<core::ShutdownSignal> shutdown_notify;
  // Held for the whole read-modify-write of config.toml by the routes that
  // rewrite it.
  mutable std::mutex config_write_lock;
};

// The dashboard sessions of "<home>/data/sessions.json": plain-token keys
// hashed, sessions 30 days old or older dropped. A file readable by group or
// others is narrowed to 0600 first (with a warning). Never fails: an absent
// or broken file gives an empty table.
SessionTable load_sessions(const std::filesystem::path& home, std::int64_t now_unix_secs);

// True when CORVEXA_ALLOW_NO_AUTH, trimmed, is exactly "1", "on", "yes",
// "true" or "TRUE".
bool allow_no_auth_from_env();

// The effective "reads need authentication" decision, logging the one line
// the combination calls for.
bool effective_require_auth_for_reads(std::optional<bool> configured, bool external_auth_proxy,
                                      bool auth_configured);

// The agent-to-agent listen path: the configured `a2a.listen_path` when it is
// a clean absolute path ("/x-a2a"), else "/a2a" (a refused value is logged).
std::string resolve_a2a_listen_path(const types::KernelConfig& config);

// Builds AppState and AuthState from the kernel's configuration and runs the
// start-up security checks (their warnings are logged; none refuses).
struct AssembledState {
  std::shared_ptr<AppState> app;
  AuthState auth;
};
AssembledState assemble_state(std::shared_ptr<ServerKernel> kernel, const ListenAddress& listen);

// The integer under `key` of a configuration section kept as read, or
// `fallback` when absent or not a non-negative integer.
template <class Section>
std::uint64_t section_uint(const Section& section, std::string_view key, std::uint64_t fallback) {
  const auto* value = section.find(key);
  return value != nullptr && value->kind() == core::serde::Kind::UInt ? value->as_uint() : fallback;
}

template <class Section>
bool section_bool(const Section& section, std::string_view key, bool fallback) {
  const auto* value = section.find(key);
  return value != nullptr && value->kind() == core::serde::Kind::Bool ? value->as_bool() : fallback;
}

}  // namespace corvexa::api
