#pragma once

// The live credential tables the authentication layer checks: the root-token
// list (the master key), the master key state, the user API-key table, the
// dashboard-token key and the "dashboard sign-in configured" flag; how they
// are built from the configuration (environment override, vault reference
// or literal value) and rebuilt after a reload; the checks that run against
// them; and the upgrade-hint files.
//
// Every table sits behind its own reader-writer lock and is shared between
// the authentication layer and the application state; no code here holds two
// of those locks at once except MasterKeyState::set (plain key before hash).

#include <atomic>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/auth/credential_hash.h"
#include "types/identity/ids.h"
#include "types/identity/user_role.h"

namespace corvexa::types {
struct KernelConfig;
}

namespace corvexa::api {

class VerifierPool;

// One configured user as the credential tables need it.
struct ApiUserConfigSnapshot {
  std::string name;
  std::string role;
  std::optional<std::string> api_key_hash;
};

// The credential part of the live configuration.
struct ApiAuthSnapshot {
  std::string api_key;
  std::string api_key_hash;
  std::string dashboard_user;
  std::string dashboard_pass;
  std::string dashboard_pass_hash;
  std::filesystem::path home;
  std::vector<std::pair<std::string, std::string>> paired_devices;  // (device id, token hash)
  std::vector<ApiUserConfigSnapshot> users;
};

// The snapshot of `config` with `home` as the daemon's home directory.
ApiAuthSnapshot auth_snapshot_of(const types::KernelConfig& config, const std::filesystem::path& home);

// The effective credential: the environment variable `env_name` (its
// RADUR_OSTREL_ form first) when set and not blank, unchanged; else a
// trimmed "vault:KEY" reference read from the vault (empty, with a warning,
// when it cannot be read); else `configured` unchanged.
std::string resolve_credential(std::string_view configured, std::string_view env_name,
                               const std::filesystem::path& home);

// The resolved master key, both texts trimmed.
struct MasterCredential {
  std::string api_key;
  std::string api_key_hash;
  bool is_configured() const { return !api_key.empty() || !api_key_hash.empty(); }
};
MasterCredential master_credential(const ApiAuthSnapshot& snapshot);

// True when a dashboard user and a password or password hash are configured.
bool has_dashboard_credentials(const ApiAuthSnapshot& snapshot);

// The root-token list: the master key, when one is configured in plain text.
// The dashboard token is not a fixed entry: it carries its own expiry and is
// checked against the dashboard-token key.
std::vector<std::string> valid_api_tokens(const ApiAuthSnapshot& snapshot);

// The key dashboard tokens are checked against: the server secret with the
// dashboard user and a fingerprint of the configured credential; nothing
// when no dashboard credential is configured.
std::optional<DashboardTokenKey> dashboard_token_key(const ApiAuthSnapshot& snapshot, std::string_view secret);

// One row of the user API-key table.
struct ApiUserAuth {
  std::string name;  // user name, or "device:" + device id
  types::UserRole role = types::UserRole::User;
  std::string api_key_hash;  // "$sha256$" digest or Argon2 PHC string
  types::UserId user_id;
};

// One row per configured user with a key hash (role parsed by
// try_from_str_role, user when it does not parse), then one per paired device.
std::vector<ApiUserAuth> user_api_key_table(const ApiAuthSnapshot& snapshot);

// True when one line of the "\n"-joined `list` equals `token` (constant-time
// per line; empty lines never match).
bool matches_master_token(std::string_view list, std::string_view token);

// True when `token` verifies against the master hash: digests inline, Argon2
// forms on `pool` (a failed check is false).
bool master_hash_matches(VerifierPool& pool, std::string_view hash, std::string_view token);

// The first row whose hash `token` verifies against: every digest row first,
// inline and in table order, then the Argon2 rows in one check on `pool`.
std::optional<ApiUserAuth> find_user_api_key(VerifierPool& pool, const std::vector<ApiUserAuth>& table,
                                             std::string_view token);

// The master key in plain text and as a hash, and the once-flag of its
// upgrade hint. Safe from any thread.
class MasterKeyState {
 public:
  explicit MasterKeyState(std::optional<std::filesystem::path> hint_dir) : hint_dir_(std::move(hint_dir)) {}

  std::string hash() const;
  bool is_configured() const;
  // Replaces both values (plain key lock first, then hash lock).
  void set(std::string api_key, std::string api_key_hash);
  // True when `token` equals the plain master key (constant time); false
  // when no plain key is configured.
  bool plain_matches(std::string_view token) const;

  const std::optional<std::filesystem::path>& hint_dir() const { return hint_dir_; }
  // True for exactly one caller per run: the one that may write the hint.
  bool claim_hint() { return !hint_claimed_.exchange(true); }

 private:
  // Constant after construction.
  const std::optional<std::filesystem::path> hint_dir_;
  // Each guarded by its own mutex.
  mutable std::shared_mutex key_mutex_;
  std::string api_key_;
  mutable std::shared_mutex hash_mutex_;
  std::string api_key_hash_;
  std::atomic<bool> hint_claimed_{false};
};

// A value behind a reader-writer lock, shared by reference counting.
template <class T>
struct Guarded {
  mutable std::shared_mutex mutex;
  T value;  // guarded by mutex

  T snapshot() const {
    std::shared_lock lock(mutex);
    return value;
  }
  void replace(T next) {
    std::unique_lock lock(mutex);
    value = std::move(next);
  }
};

// The shared credential tables. Every member is set by make_credential_tables
// and never replaced; their contents change through refresh_auth_tables and
// the pairing routes.
struct CredentialTables {
  std::shared_ptr<Guarded<std::string>> api_token_list;  // root tokens joined with "\n"
  std::shared_ptr<MasterKeyState> master_key;
  std::shared_ptr<Guarded<std::vector<ApiUserAuth>>> user_api_keys;
  std::shared_ptr<Guarded<std::optional<DashboardTokenKey>>> dashboard_token;
  std::shared_ptr<std::atomic<bool>> dashboard_credentials_configured;
  std::string server_secret;  // constant after construction
};

// Tables filled from `snapshot`, with `server_secret` keying dashboard tokens.
CredentialTables make_credential_tables(const ApiAuthSnapshot& snapshot, std::string server_secret);

// Rebuilds the tables from a new snapshot after a configuration reload or a
// credential change; the user table only when `rebuild_users` is set. Logs a
// warning when a reload removes the last credential.
void refresh_auth_tables(const ApiAuthSnapshot& snapshot, const CredentialTables& tables, bool rebuild_users);

// Replaces the configured users' rows of the user API-key table with those
// `snapshot` gives (its devices are not read); the paired devices' rows stay
// as they are, after the users'. Nothing without a user table.
void replace_user_key_rows(const ApiAuthSnapshot& snapshot, const CredentialTables& tables);

// The server's own secret for dashboard tokens: 32 random bytes kept as hex in
// "<home>/data/auth-token.key" (mode 0600 from creation), created on first
// use and read afterwards. A file that is not a private regular file of the
// right form is refused: the error names the path.
std::expected<std::string, std::string> load_or_create_server_secret(const std::filesystem::path& home);

// Writes the upgrade-hint file at `path` (mode 0600): a comment naming
// `hash_field` to set and `plain_field` to remove, then `value`. The error is
// the file system's text.
std::expected<void, std::string> write_upgrade_hint(const std::filesystem::path& path, std::string_view hash_field,
                                                    std::string_view plain_field, std::string_view value);

}  // namespace corvexa::api
