#include "api/server/app_state.h"

#include <sys/stat.h>

#include <algorithm>
#include <system_error>

#include "api/auth/credential_hash.h"
#include "core/digest.h"
#include "memory/audit/audit_log.h"
#include "kernel/api/kernel_ports.h"
#include "kernel/pairing/pairing_manager.h"
#include "memory/idempotency_store.h"
#include "core/env.h"
#include "core/fs.h"
#include "core/log.h"
#include "core/owner_only.h"
#include "core/serde/serde.h"
#include "core/text.h"

namespace corvexa::api {

namespace {

using core::log::Level;

constexpr std::string_view kReadsAutoEnabled =
    "require_auth_for_reads auto-enabled because authentication is configured (api_key / user_api_keys / "
    "dashboard credentials). Dashboard reads now require a bearer token. Set `require_auth_for_reads = false` in "
    "config.toml to restore the legacy public reads allowlist.";
constexpr std::string_view kReadsWithoutAuth =
    "require_auth_for_reads = true but no authentication is configured (api_key, user_api_keys, and dashboard "
    "credentials are all empty). The flag will have no effect — set an api_key or configure dashboard credentials "
    "to lock down read endpoints.";
constexpr std::string_view kReadsBypassIgnored =
    "require_auth_for_reads = false is being IGNORED — external_auth_proxy is unset, so the reads-allowlist bypass "
    "has not been activated; dashboard reads still require a bearer token. Set `external_auth_proxy = true` only "
    "when an external auth proxy (nginx auth_request, Cloudflare Access, etc.) actually fronts the daemon.";

bool expected_embedding(const types::KernelConfig& config) {
  if (config.memory.fts_only.value_or(false)) return false;
  if (!config.memory.embedding_provider) return false;
  const std::string_view provider = core::trim_white_space(*config.memory.embedding_provider);
  return !provider.empty() && !core::ascii_iequals(provider, "auto");
}

}  // namespace

SessionTable load_sessions(const std::filesystem::path& home, std::int64_t now_unix_secs) {
  const std::filesystem::path path = home / "data" / "sessions.json";
  core::narrow_to_owner_only(path, "sessions.json is group/world-readable; tightening to 0600",
                             "failed to tighten sessions.json permissions; tokens still readable until next save");
  SessionTable table;
  auto text = core::read_file(path);
  if (!text) return table;
  auto read = core::serde::from_json<std::map<std::string, SessionToken>>(*text);
  if (!read) return table;
  for (auto& [key, session] : *read) {
    if (is_token_expired(session.created_at, now_unix_secs)) continue;
    std::string stored = key.size() >= kSessionKeyPrefix.size() && key.starts_with(kSessionKeyPrefix)
                             ? key
                             : std::string(kSessionKeyPrefix) + core::sha256_hex(key);
    table.insert_or_assign(std::move(stored), std::move(session));
  }
  return table;
}

bool allow_no_auth_from_env() {
  const auto value = core::env_get("CORVEXA_ALLOW_NO_AUTH");
  if (!value || !core::is_valid_utf8(*value)) return false;
  const std::string_view v = core::trim_white_space(*value);
  return v == "1" || v == "on" || v == "yes" || v == "true" || v == "TRUE";
}

bool effective_require_auth_for_reads(std::optional<bool> configured, bool external_auth_proxy,
                                      bool auth_configured) {
  if (!configured) {
    if (auth_configured) core::log::event(Level::Info, kReadsAutoEnabled);
    return true;
  }
  if (*configured) {
    if (!auth_configured) core::log::event(Level::Warn, kReadsWithoutAuth);
    return true;
  }
  if (external_auth_proxy) return false;
  if (auth_configured) core::log::event(Level::Warn, kReadsBypassIgnored);
  return true;
}

std::string resolve_a2a_listen_path(const types::KernelConfig& config) {
  const auto* value = config.a2a ? config.a2a->find("listen_path") : nullptr;
  if (value == nullptr || !value->is_string()) return "/a2a";
  const std::string& path = value->as_string();
  const bool clean = path.size() > 1 && path.front() == '/' && path.back() != '/' &&
                     path.find("//") == std::string::npos &&
                     std::all_of(path.begin(), path.end(), [](char c) {
                       return std::isalnum(static_cast<unsigned char>(c)) || c == '/' || c == '-' || c == '_';
                     });
  if (!clean) {
    core::log::event(Level::Warn, "a2a listen_path refused; using /a2a", {{"listen_path", path}});
    return "/a2a";
  }
  return path;
}

RoleRefusalRecorder role_refusal_recorder(std::shared_ptr<memory::AuditLog> audit) {
  return [audit = std::move(audit)](const RoleRefusal& refusal) {
    audit->record_with_context("system", memory::AuditAction::PermissionDenied, refusal.method + " " + refusal.path,
                               "role=" + std::string(types::role_name(refusal.role)), refusal.user_id.uuid(), "api");
  };
}

AssembledState assemble_state(std::shared_ptr<ServerKernel> kernel, const ListenAddress& listen) {
  const auto config = kernel->config_ref();
  auto app = std::make_shared<AppState>();
  app->kernel = kernel;
  app->listen = listen;

  const auto now = std::chrono::system_clock::now();
  const auto now_secs = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  app->dashboard_sessions = std::make_shared<Guarded<SessionTable>>();
  app->dashboard_sessions->value = load_sessions(kernel->home_dir(), now_secs);

  // Authentication tables. The server secret keys dashboard tokens; without
  // it no dashboard token is accepted, everything else still works.
  ApiAuthSnapshot snapshot = auth_snapshot_of(*config, kernel->home_dir());
  if (const auto& pairing = kernel->ports().pairing) snapshot.paired_devices = pairing->device_key_rows();
  auto secret = load_or_create_server_secret(kernel->home_dir());
  if (!secret) {
    core::log::event(Level::Error, "dashboard tokens disabled: the server secret is unusable",
                     {{"error", secret.error()}});
  }
  app->credentials = make_credential_tables(snapshot, secret.value_or(std::string()));
  if (auto pool = kernel->connection_pool()) {
    app->idempotency_store = std::make_shared<memory::SqliteIdempotencyStore>(std::move(pool));
  }

  app->api_requests_per_minute = std::max<std::uint32_t>(config->rate_limit.api_requests_per_minute, 1);
  app->trusted_proxies = TrustedProxies(config->trusted_proxies);
  app->retry_after_secs = config->rate_limit.retry_after_secs;
  app->auth_rate_limit_per_ip = config->rate_limit.auth_rate_limit_per_ip;
  app->trust_forwarded_for = config->trust_forwarded_for;
  app->start_instant = std::chrono::steady_clock::now();
  app->embedding_expected = expected_embedding(*config);
  app->shutdown_notify = std::make_shared<core::ShutdownSignal>();

  // Start-up security checks: none refuses; each outcome is a log line and a
  // value the authentication layer enforces per request.
  const bool auth_configured = master_credential(snapshot).is_configured() ||
                               !app->credentials.user_api_keys->snapshot().empty() ||
                               app->credentials.dashboard_credentials_configured->load();
  AuthState auth;
  static_cast<CredentialTables&>(auth) = app->credentials;
  auth.verifier = std::make_shared<VerifierPool>();
  app->verifier = auth.verifier;
  auth.require_auth_for_reads_effective =
      effective_require_auth_for_reads(config->require_auth_for_reads, config->external_auth_proxy, auth_configured);
  auth.allow_no_auth = allow_no_auth_from_env();
  auth.trusted_proxies = app->trusted_proxies;
  if (!auth_configured && !listen.is_loopback()) {
    const std::string where = listen.text();
    if (auth.allow_no_auth) {
      core::log::event(Level::Error,
                       "SECURITY WARNING: corvexa is listening on " + where +
                           " with no authentication. Set api_key in config.toml or use 127.0.0.1:4545 for local-only "
                           "access. (CORVEXA_ALLOW_NO_AUTH=1 — operator accepted risk; running open.)");
    } else {
      core::log::event(Level::Warn,
                       "SECURITY WARNING: corvexa is listening on " + where +
                           " with no authentication. Set api_key in config.toml or use 127.0.0.1:4545 for local-only "
                           "access. Non-loopback requests will be rejected with 401 until an api_key is set.");
    }
  }
  if (!listen.is_loopback() && !config->external_auth_proxy) {
    core::log::event(Level::Warn,
                     "corvexa is listening on a non-loopback bind (" + listen.text() +
                         ") with `external_auth_proxy = false` — the in-tree auth layer is the only gate. If a "
                         "reverse proxy (nginx auth_request, Cloudflare Access, corporate SSO) actually fronts this "
                         "daemon, set `external_auth_proxy = true` in config.toml so `require_auth_for_reads = false` "
                         "is honoured and the operator posture is recorded.");
  }
  const std::string a2a_path = resolve_a2a_listen_path(*config);
  if (a2a_path != "/a2a") auth.a2a_public_agents_path = a2a_path + "/agents";
  auth.dashboard_sessions = app->dashboard_sessions;
  if (auto audit = kernel->audit_log()) auth.record_role_refusal = role_refusal_recorder(std::move(audit));
  return {std::move(app), std::move(auth)};
}

}  // namespace corvexa::api
