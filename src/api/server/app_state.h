#pragma once

// The shared application state every handler receives, and the state of the
// authentication layer. Built once per server start by build_router and held
// for the life of the server; neither has a lock of its own: each mutable
// piece carries its own synchronisation (named beside it).

#include <atomic>
#include <chrono>
#include <functional>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "api/auth/credential_tables.h"
#include "api/auth/session_token.h"
#include "api/auth/verifier_pool.h"
#include "api/middleware/client_ip.h"
#include "api/server/listen_address.h"
#include "api/server/server_kernel.h"
#include "core/serde/describe.h"
#include "core/sync.h"
#include "runtime/media/media_driver_cache.h"

namespace corvexa::memory {
class AuditLog;
class IdempotencyStore;
}

namespace corvexa::api::routes::providers {
class ProbeCache;
}

namespace corvexa::api {

// A refusal by role, as the audit trail records it: the method as sent, the
// normalised path, the caller's role and user id.
struct RoleRefusal {
  std::string method;
  std::string path;
  types::UserRole role = types::UserRole::Viewer;
  types::UserId user_id;
};
// Records a refusal by role (the audit log, when one is attached). Called on
// the request's thread; must not throw.
using RoleRefusalRecorder = std::function<void(const RoleRefusal&)>;

// What the authentication layer reads. The credential tables are the same
// objects as in AppState, so a reload through one is seen by the other.
struct AuthState : CredentialTables {
  std::shared_ptr<Guarded<SessionTable>> dashboard_sessions;
  // Runs the Argon2 checks off the I/O threads.
  std::shared_ptr<VerifierPool> verifier;
  // Empty when no audit trail is attached.
  RoleRefusalRecorder record_role_refusal;
  std::optional<std::string> a2a_public_agents_path;  // the listen path + "/agents" when not "/a2a"
  bool require_auth_for_reads_effective = true;
  bool allow_no_auth = false;
  // The configured `trusted_proxies`: only a loopback proxy named there may
  // forward a request that still counts as the local owner's.
  TrustedProxies trusted_proxies;
};

// What the request stack enforces as built: recorded once by the router
// when it assembles the stack, before the first request, and read by the
// security report, so that the report tells what runs rather than what the
// code could do.
struct EnforcedStack {
  std::vector<std::string> layers;  // the stack's layer names, outermost first
  bool require_auth_for_reads = true;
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

  // Set by the router before it serves (see EnforcedStack); constant after.
  EnforcedStack enforced;

  // Shared with AuthState; each guarded by its own lock.
  CredentialTables credentials;
  // The pool the slow credential checks run on (AuthState's own), so that
  // handlers hash and verify passwords off the I/O threads too.
  std::shared_ptr<VerifierPool> verifier;
  std::shared_ptr<Guarded<SessionTable>> dashboard_sessions;
  // The Idempotency-Key records of the creating routes; null without a database.
  std::shared_ptr<memory::IdempotencyStore> idempotency_store;

  // Signalled by the shutdown endpoint; the server stops when it fires.
  std::shared_ptr<core::ShutdownSignal> shutdown_notify;
  // Held for the whole read-modify-write of config.toml by the routes that
  // rewrite it.
  mutable std::mutex config_write_lock;
  // The media routes' drivers (never null); guards itself.
  std::shared_ptr<runtime::media::MediaDriverCache> media_drivers =
      std::make_shared<runtime::media::MediaDriverCache>();
  // The provider routes' probe results, made at the first probe.
  mutable std::once_flag probe_cache_once;
  mutable std::shared_ptr<routes::providers::ProbeCache> probe_cache;
  // The latest connectivity test of each provider, by provider id; guarded
  // by provider_tests_lock.
  struct ProviderTest {
    std::chrono::steady_clock::time_point at;
    std::uint64_t latency_ms = 0;
    std::string last_tested;  // RFC 3339, UTC
    bool ok = false;
  };
  mutable std::mutex provider_tests_lock;
  mutable std::map<std::string, ProviderTest, std::less<>> provider_tests;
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

// Records each refusal by role in `audit` as a permission denial of the
// "system" agent on the "api" channel: "<METHOD> <path>", "role=<name>".
RoleRefusalRecorder role_refusal_recorder(std::shared_ptr<memory::AuditLog> audit);

// Builds AppState and AuthState from the kernel's configuration and runs the
// start-up security checks (their warnings are logged; none refuses).
struct AssembledState {
  std::shared_ptr<AppState> app;
  AuthState auth;
};
AssembledState assemble_state(std::shared_ptr<ServerKernel> kernel, const ListenAddress& listen);


}  // namespace corvexa::api
