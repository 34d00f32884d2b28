/*
 * Turns the configured credentials into the live tables that requests are checked against, and
 * checks presented tokens against them. A configuration becomes a snapshot of raw texts;
 * environment overrides and vault references are resolved only when a table is built from it, so a
 * refresh picks up changed ones. Building the tables fills them through the same refresh that a
 * reload uses. Digest hashes are verified inline and other hashes on the verifier pool. The server
 * secret has to be loaded before the tables are built, because it keys the dashboard tokens.
 */
#include "api/auth/credential_tables.h"

#include <fcntl.h>
#include <unistd.h>
#include <sys/stat.h>

#include <algorithm>
#include <system_error>

#include "api/auth/verifier_pool.h"
#include "core/digest.h"
#include "core/env.h"
#include "core/fs.h"
#include "core/log.h"
#include "core/random.h"
#include "core/text.h"
#include "kernel/vault/credential_vault.h"
#include "types/config/kernel_config.h"

namespace corvexa::api {

namespace {

using core::log::Level;

constexpr std::string_view kVaultPrefix = "vault:";
// Marks the table rows that belong to paired devices. Both rebuilds of the user table recognise
// the rows to carry over by this prefix alone, so it must match the names user_api_key_table
// gives.
constexpr std::string_view kDevicePrefix = "device:";
constexpr std::string_view kSecretFileName = "auth-token.key";
constexpr std::size_t kSecretBytes = 32;

constexpr std::string_view kLastCredentialRemoved =
    "Config reload removed this daemon's last credential — no api_key / api_key_hash, no [[users]] entry carrying "
    "an api_key_hash, no paired device, no dashboard password. Remote callers now get 401 on everything; loopback "
    "callers are served as Owner without presenting anything, and CORVEXA_ALLOW_NO_AUTH widens that to every "
    "origin. Restore a credential in config.toml and reload again.";

std::string trimmed(std::string_view text) { return std::string(core::trim_white_space(text)); }

// No lines give an empty text, which matches_master_token reads as a list without tokens.
std::string join_lines(const std::vector<std::string>& lines) {
  std::string joined;
  for (const auto& line : lines) {
    if (!joined.empty()) joined += '\n';
    joined += line;
  }
  return joined;
}

// Judges the resolved values, so a master key that comes only from the environment or the vault
// still counts. A blank user hash does not, just as user_api_key_table makes no row for it.
bool any_credential_left(const ApiAuthSnapshot& snapshot) {
  return master_credential(snapshot).is_configured() || has_dashboard_credentials(snapshot) ||
         !snapshot.paired_devices.empty() ||
         std::any_of(snapshot.users.begin(), snapshot.users.end(), [](const ApiUserConfigSnapshot& user) {
           return user.api_key_hash && !core::trim_white_space(*user.api_key_hash).empty();
         });
}

// True for an empty text, so the caller checks the length as well. The cast matters: std::isxdigit
// is undefined for a negative char.
bool is_hex(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

// Takes two digits per byte: "0aff" gives the bytes 0x0a and 0xff. The text must already have
// passed is_hex, since std::stoi throws where it finds no digit; an odd last digit would be
// dropped.
std::string hex_to_bytes(std::string_view hex) {
  std::string bytes(hex.size() / 2, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<char>(std::stoi(std::string(hex.substr(2 * i, 2)), nullptr, 16));
  }
  return bytes;
}

}  // namespace

// Copies the texts unresolved, so a "vault:" reference stays a reference here. The paired devices
// stay empty, as they are not part of the configuration.
ApiAuthSnapshot auth_snapshot_of(const types::KernelConfig& config, const std::filesystem::path& home) {
  ApiAuthSnapshot snapshot;
  snapshot.api_key = config.api_key;
  snapshot.api_key_hash = config.api_key_hash;
  snapshot.dashboard_user = config.dashboard_user;
  snapshot.dashboard_pass = config.dashboard_pass;
  snapshot.dashboard_pass_hash = config.dashboard_pass_hash;
  snapshot.home = home;
  for (const auto& user : config.users) {
    snapshot.users.push_back(ApiUserConfigSnapshot{user.name, user.role, user.api_key_hash});
  }
  return snapshot;
}

std::string resolve_credential(std::string_view configured, std::string_view env_name,
                               const std::filesystem::path& home) {
  // The override wins even over a vault reference, and the vault is then not opened. It comes back
  // untrimmed; callers that compare or store the value trim it themselves.
  if (auto value = core::env_var_named(env_name)) return *value;
  const std::string_view value = core::trim_white_space(configured);
  if (value.starts_with(kVaultPrefix)) {
    // Read afresh on every call: a vault changed since boot is seen.
    const std::string key(value.substr(kVaultPrefix.size()));
    auto stored = kernel::read_vault_secret(home, key);
    // The outer result tells whether the vault could be read, the inner one whether it holds the
    // key. Both failures yield an empty text, so the credential counts as not configured and the
    // literal "vault:..." text never becomes a usable password.
    if (!stored) {
      core::log::event(Level::Warn, "Could not unlock vault for credential '" + key + "': " + stored.error().display());
      return {};
    }
    if (!*stored) {
      core::log::event(Level::Warn, "Vault key '" + key + "' not found in vault");
      return {};
    }
    return std::move(**stored);
  }
  return std::string(configured);
}

// Only the plain key goes through the environment and the vault; the hash is taken literally from
// the configuration.
MasterCredential master_credential(const ApiAuthSnapshot& snapshot) {
  return {trimmed(resolve_credential(snapshot.api_key, "CORVEXA_API_KEY", snapshot.home)),
          trimmed(snapshot.api_key_hash)};
}

bool has_dashboard_credentials(const ApiAuthSnapshot& snapshot) {
  const std::string user = resolve_credential(snapshot.dashboard_user, "CORVEXA_DASHBOARD_USER", snapshot.home);
  const std::string pass = resolve_credential(snapshot.dashboard_pass, "CORVEXA_DASHBOARD_PASS", snapshot.home);
  return !core::trim_white_space(user).empty() &&
         (!core::trim_white_space(snapshot.dashboard_pass_hash).empty() || !core::trim_white_space(pass).empty());
}

std::vector<std::string> valid_api_tokens(const ApiAuthSnapshot& snapshot) {
  const MasterCredential master = master_credential(snapshot);
  // A master key configured only as a hash gives no list entry, since its plain text is unknown;
  // master_hash_matches covers that case.
  if (!master.is_configured() || master.api_key.empty()) return {};
  return {master.api_key};
}

std::optional<DashboardTokenKey> dashboard_token_key(const ApiAuthSnapshot& snapshot, std::string_view secret) {
  if (!has_dashboard_credentials(snapshot) || secret.empty()) return std::nullopt;
  const std::string user =
      trimmed(resolve_credential(snapshot.dashboard_user, "CORVEXA_DASHBOARD_USER", snapshot.home));
  // The hash takes precedence over the password, as it does at sign-in. While a hash is set,
  // changing the plaintext password leaves the fingerprint, and so the issued tokens, as they are.
  std::string credential = trimmed(snapshot.dashboard_pass_hash);
  if (credential.empty()) {
    credential = trimmed(resolve_credential(snapshot.dashboard_pass, "CORVEXA_DASHBOARD_PASS", snapshot.home));
  }
  return DashboardTokenKey{std::string(secret), user, core::sha256_hex(credential)};
}

std::vector<ApiUserAuth> user_api_key_table(const ApiAuthSnapshot& snapshot) {
  std::vector<ApiUserAuth> table;
  for (const auto& user : snapshot.users) {
    if (!user.api_key_hash || core::trim_white_space(*user.api_key_hash).empty()) continue;
    // A role that does not parse falls back to the plain user role instead of dropping the row, so
    // the key keeps working.
    table.push_back({user.name, types::try_from_str_role(user.role).value_or(types::UserRole::User),
                     trimmed(*user.api_key_hash), types::UserId::from_name(user.name)});
  }
  for (const auto& [device_id, hash] : snapshot.paired_devices) {
    std::string name = std::string(kDevicePrefix) + device_id;
    // The id must be derived before the name is moved into the row. It comes from the prefixed
    // name: device "7" is identified as "device:7", not as a user called "7".
    types::UserId id = types::UserId::from_name(name);
    table.push_back({std::move(name), types::UserRole::User, hash, id});
  }
  return table;
}

void replace_user_key_rows(const ApiAuthSnapshot& snapshot, const CredentialTables& tables) {
  if (!tables.user_api_keys) return;
  // Only the users are copied over, so devices listed in the snapshot cannot add a second row
  // beside the device rows kept from the live table.
  ApiAuthSnapshot users_only;
  users_only.users = snapshot.users;
  std::vector<ApiUserAuth> rows = user_api_key_table(users_only);
  // The new rows are built before the lock is taken, which keeps readers waiting only for the move
  // of the device rows and the swap.
  std::unique_lock lock(tables.user_api_keys->mutex);
  for (auto& row : tables.user_api_keys->value) {
    if (row.name.starts_with(kDevicePrefix)) rows.push_back(std::move(row));
  }
  tables.user_api_keys->value = std::move(rows);
}

// Walks the list line by line: "a\n\nb" gives "a", an empty line and "b". Skipping empty lines is
// what keeps an empty token from matching an empty list.
bool matches_master_token(std::string_view list, std::string_view token) {
  bool found = false;
  while (true) {
    const std::size_t end = list.find('\n');
    const std::string_view line = list.substr(0, end);
    // Every line is compared, so the time does not tell which one matched.
    if (!line.empty() && core::constant_time_equals(line, token)) found = true;
    // Without a further newline the line above was the whole rest, because substr with npos runs
    // to the end.
    if (end == std::string_view::npos) break;
    list.remove_prefix(end + 1);
  }
  return found;
}

bool master_hash_matches(VerifierPool& pool, std::string_view hash, std::string_view token) {
  if (hash.empty()) return false;
  if (is_digest_form(hash)) return verify_password(token, hash);
  // The job gets its own copies of both texts, so it does not depend on the buffers behind the
  // caller's views.
  return pool.run([hash = std::string(hash), token = std::string(token)] { return verify_password(token, hash); });
}

std::optional<ApiUserAuth> find_user_api_key(VerifierPool& pool, const std::vector<ApiUserAuth>& table,
                                             std::string_view token) {
  // Points into the caller's table, which therefore has to stay unchanged until this function
  // returns.
  std::vector<const ApiUserAuth*> slow;
  for (const auto& row : table) {
    if (!is_digest_form(row.api_key_hash)) {
      slow.push_back(&row);
      continue;
    }
    // A digest match ends the search before the costly check starts, even when an Argon2 row
    // stands earlier in the table.
    if (verify_password(token, row.api_key_hash)) return row;
  }
  if (slow.empty()) return std::nullopt;
  std::vector<std::string> hashes;
  hashes.reserve(slow.size());
  for (const auto* row : slow) hashes.push_back(row->api_key_hash);
  // Carries the position of the match out of the job, whose own result is only a bool. Shared
  // ownership keeps it alive for as long as the job holds it.
  auto found = std::make_shared<std::optional<std::size_t>>();
  const bool matched = pool.run([hashes = std::move(hashes), token = std::string(token), found] {
    for (std::size_t i = 0; i < hashes.size(); ++i) {
      if (verify_password(token, hashes[i])) {
        *found = i;
        return true;
      }
    }
    return false;
  });
  if (!matched || !*found) return std::nullopt;
  // The hashes were copied in the order of the slow rows, so one index serves both. With rows A
  // (digest), B and C (Argon2) and a token for C, the slow rows are B and C, the job stores 1, and
  // slow[1] is C.
  return *slow[**found];
}

// Returns a copy, so a slow verification can run without holding the lock.
std::string MasterKeyState::hash() const {
  std::shared_lock lock(hash_mutex_);
  return api_key_hash_;
}

bool MasterKeyState::is_configured() const {
  {
    // The inner block releases the key lock before the hash lock is taken, so this check never
    // holds both.
    std::shared_lock lock(key_mutex_);
    if (!core::trim_white_space(api_key_).empty()) return true;
  }
  std::shared_lock lock(hash_mutex_);
  return !core::trim_white_space(api_key_hash_).empty();
}

// Holds both locks until both values are written. Other code that ever needs the two together must
// take them in this same order, or it can deadlock with this one.
void MasterKeyState::set(std::string api_key, std::string api_key_hash) {
  std::unique_lock key_lock(key_mutex_);
  std::unique_lock hash_lock(hash_mutex_);
  api_key_ = std::move(api_key);
  api_key_hash_ = std::move(api_key_hash);
}

bool MasterKeyState::plain_matches(std::string_view token) const {
  std::shared_lock lock(key_mutex_);
  // Without the test for an empty key, an empty token would equal a key that is not configured.
  return !api_key_.empty() && core::constant_time_equals(api_key_, token);
}

CredentialTables make_credential_tables(const ApiAuthSnapshot& snapshot, std::string server_secret) {
  CredentialTables tables;
  tables.api_token_list = std::make_shared<Guarded<std::string>>();
  tables.master_key = std::make_shared<MasterKeyState>(snapshot.home);
  tables.user_api_keys = std::make_shared<Guarded<std::vector<ApiUserAuth>>>();
  tables.dashboard_token = std::make_shared<Guarded<std::optional<DashboardTokenKey>>>();
  tables.dashboard_credentials_configured = std::make_shared<std::atomic<bool>>(false);
  tables.server_secret = std::move(server_secret);
  // Comes last because the refresh dereferences the tables and reads the server secret. The user
  // table is still empty at this point, so the first fill cannot log the warning about a removed
  // last credential.
  refresh_auth_tables(snapshot, tables, true);
  return tables;
}

void refresh_auth_tables(const ApiAuthSnapshot& snapshot, const CredentialTables& tables, bool rebuild_users) {
  if (rebuild_users) {
    // Held from reading the old rows to storing the new ones; otherwise a device registered in
    // between would be lost.
    std::unique_lock lock(tables.user_api_keys->mutex);
    const bool had_rows = !tables.user_api_keys->value.empty();
    std::vector<ApiUserAuth> rows = user_api_key_table(snapshot);
    // Paired devices are not in the configuration: a device the pairing
    // routes registered keeps its row when the configuration is read again.
    bool device_left = false;
    for (auto& row : tables.user_api_keys->value) {
      if (!row.name.starts_with(kDevicePrefix)) continue;
      // A device that the snapshot lists already has a fresh row, which wins over the old one.
      // Either way the device counts as a credential that is left.
      const bool listed = std::ranges::any_of(rows, [&](const ApiUserAuth& kept) { return kept.name == row.name; });
      if (!listed) rows.push_back(std::move(row));
      device_left = true;
    }
    tables.user_api_keys->value = std::move(rows);
    if (had_rows && !device_left && !any_credential_left(snapshot)) {
      core::log::event(Level::Warn, kLastCredentialRemoved);
    }
  }
  const MasterCredential master = master_credential(snapshot);
  tables.api_token_list->replace(join_lines(valid_api_tokens(snapshot)));
  tables.master_key->set(master.api_key, master.api_key_hash);
  tables.dashboard_token->replace(dashboard_token_key(snapshot, tables.server_secret));
  const std::string pass_hash = trimmed(snapshot.dashboard_pass_hash);
  // Only warns: the tables are filled as usual, and the flag below still counts such a hash as
  // configured.
  if (is_digest_form(pass_hash)) {
    core::log::event(Level::Warn,
                     "dashboard_pass_hash is an unsalted SHA-256 digest, which is no verifier for a password a "
                     "person chose; it is refused. Set an Argon2id hash instead.");
  }
  tables.dashboard_credentials_configured->store(has_dashboard_credentials(snapshot));
}

std::expected<std::string, std::string> load_or_create_server_secret(const std::filesystem::path& home) {
  const std::filesystem::path dir = home / "data";
  const std::filesystem::path path = dir / kSecretFileName;
  struct stat st {};
  // lstat does not follow links, so a symbolic link at this path fails the regular-file test
  // instead of leading to its target.
  if (::lstat(path.c_str(), &st) == 0) {
    // The mask 077 covers the group and other bits: 0600 leaves 0 and passes, 0640 leaves 040 and
    // is refused.
    if (!S_ISREG(st.st_mode) || (st.st_mode & 077) != 0 || st.st_uid != ::geteuid()) {
      return std::unexpected("refusing " + path.string() + ": not a private regular file of this user");
    }
    auto text = core::read_file(path);
    if (!text) return std::unexpected(text.error().display());
    const std::string_view hex = core::trim_white_space(*text);
    // Trimming drops the newline written after the key; 64 digits must remain. The check also
    // keeps hex_to_bytes from throwing. A bad file is an error and is not replaced, because a new
    // secret would invalidate the tokens already issued.
    if (hex.size() != kSecretBytes * 2 || !is_hex(hex)) {
      return std::unexpected("refusing " + path.string() + ": not a key this server wrote");
    }
    return hex_to_bytes(hex);
  }
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return std::unexpected("cannot create " + dir.string() + ": " + ec.message());
  const std::string hex = core::random_token(kSecretBytes);
  // The secret is handed out only once it is stored, so tokens are not issued under a key that the
  // next start could not read back.
  if (auto written = core::atomic_write(path, hex + "\n", core::FileMode::Secret); !written) {
    return std::unexpected(written.error().display());
  }
  return hex_to_bytes(hex);
}

std::expected<void, std::string> write_upgrade_hint(const std::filesystem::path& path, std::string_view hash_field,
                                                    std::string_view plain_field, std::string_view value) {
  std::string content = "# Generated by corvexa on legacy-plaintext authentication.\n";
  content += "# Set this value in config.toml as `" + std::string(hash_field) + " = \"…\"`,\n";
  content += "# then remove the plaintext `" + std::string(plain_field) + "` field, then DELETE this file.\n";
  content += "# File mode is 0600 — readable only to the daemon UID.\n";
  // The value stands on its own line without a leading "#", apart from the instructions, so it can
  // be copied as it is.
  content.append(value).push_back('\n');
  auto written = core::atomic_write(path, content, core::FileMode::Secret);
  if (!written) return std::unexpected(written.error().display());
  return {};
}

}  // namespace corvexa::api
