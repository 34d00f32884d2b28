/*
 * Keeps the decrypted secrets in a map and mirrors them to one encrypted file. reload checks and
 * decrypts the file into a local map and swaps it in at the very end; save does the reverse from
 * the map in memory. set, remove and the sentinel backfill take the file lock, reload what other
 * processes may have written, change the map and save. The master key is cached after a successful
 * load or init, and a failed load leaves a fingerprint so that callers can tell whether trying
 * again makes sense.
 */
#include "kernel/vault/credential_vault.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include <cerrno>
#include <optional>
#include <system_error>
#include <utility>

#include "core/base64.h"
#include "core/json.h"
#include "core/log.h"
#include "core/random.h"
#include "core/text_cut.h"
#include "core/utf8.h"
#include "kernel/vault/master_key.h"
#include "kernel/vault/vault_crypto.h"

namespace corvexa::kernel {

namespace fs = std::filesystem;
using Level = core::log::Level;

namespace {

// Prefix of the files save writes. reload skips it with a literal 4, so a magic of another length
// needs that number changed too.
constexpr std::string_view kMagic = "MDV1";
constexpr int kVaultVersion = 1;
constexpr std::uint32_t kAadSchema = 1;

// Builds the data that is authenticated along with the ciphertext but not stored in the file.
// Schema 0 is the path alone; schema 1 puts the four bytes 01 00 00 00 before it, so the path
// "vault.enc" gives 9 and 13 bytes. A vault opened under another path spelling gets different
// bytes, and decryption fails.
std::expected<std::string, ExtensionError> aad_bytes(const fs::path& path, std::int64_t schema) {
  const std::string text = core::utf8_repaired(path.string());
  if (schema == 0) return text;
  if (schema == 1) {
    // The explicit length is needed: without it the string would end at the first zero byte.
    std::string out("\x01\x00\x00\x00", 4);
    return out + text;
  }
  return std::unexpected(ExtensionError::vault(fmt::format("Unsupported vault AAD schema version: {}", schema)));
}

std::string json_quoted(std::string_view text) { return dump_json(Json(std::string(text))); }

}  // namespace

// Joins seconds and nanoseconds into one number: 2 s and 5 ns become 2000000005. Nothing is
// returned when the file cannot be examined, which includes a missing file.
std::optional<FileFingerprint> file_fingerprint(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileFingerprint{static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
                         static_cast<std::uintmax_t>(st.st_size)};
}

CredentialVault::CredentialVault(fs::path path) : path_(std::move(path)) {}

CredentialVault::~CredentialVault() {
  clear_entries();
  if (cached_key_) vault_crypto::wipe(*cached_key_);
}

// The values are overwritten before the map frees their memory, since clear alone would leave the
// secrets readable there.
void CredentialVault::clear_entries() {
  for (auto& [name, value] : entries_) vault_crypto::wipe(value);
  entries_.clear();
}

// Wipes the key it replaces. The argument is taken by value, so callers keep their own copy and
// must wipe it themselves.
void CredentialVault::cache_key(std::string key) {
  if (cached_key_) vault_crypto::wipe(*cached_key_);
  cached_key_ = std::move(key);
}

// The error code overload keeps this from throwing; a path that cannot be examined counts as
// absent.
bool CredentialVault::exists() const {
  std::error_code code;
  return fs::exists(path_, code);
}

// Returns a copy of the key even when it is cached, which is why callers put a wipe guard on the
// result.
std::expected<std::string, ExtensionError> CredentialVault::resolve_master_key() const {
  if (cached_key_) return *cached_key_;
  return master_key::resolve_from_sources();
}

std::expected<void, ExtensionError> CredentialVault::unlock() {
  if (unlocked_) return {};
  return reload();
}

// Every check and decode runs before the handle is touched, so an unlocked handle goes on
// answering from its old entries after a failure. The steps are: key, size, format, fields, key
// derivation, decryption, then the secrets.
std::expected<void, ExtensionError> CredentialVault::reload() {
  // Failures below return through here so that the file's state is remembered for
  // changed_since_failed_load.
  const auto fail = [&](ExtensionError error) -> std::expected<void, ExtensionError> {
    failed_load_fingerprint_ = file_fingerprint(path_);
    return std::unexpected(std::move(error));
  };
  if (!exists()) return fail(ExtensionError::vault("Vault not initialized. Run `corvexa vault init`."));
  auto key = resolve_master_key();
  if (!key) return fail(std::move(key.error()));
  vault_crypto::WipeOnExit wipe_key{*key};

  std::error_code code;
  // On error file_size returns the largest possible value and sets the code. Without the second
  // test that would be reported as an oversized file; instead the read below reports the real
  // error.
  if (fs::file_size(path_, code) > kMaxVaultFileBytes && !code) {
    return fail(ExtensionError::vault(fmt::format("Vault file larger than {} bytes", kMaxVaultFileBytes)));
  }
  auto bytes = core::read_file(path_);
  if (!bytes) return fail(ExtensionError::io(bytes.error().code(), bytes.error().display()));
  std::string_view json_text;
  // Two layouts are accepted: the magic followed by JSON, or bare JSON starting with a brace.
  // json_text is a view into bytes, which must outlive the parsing.
  if (bytes->size() >= 4 && std::string_view(*bytes).starts_with(kMagic)) {
    json_text = std::string_view(*bytes).substr(4);
  } else if (!bytes->empty() && bytes->front() == '{') {
    json_text = *bytes;
  } else {
    return fail(ExtensionError::vault("Unrecognized vault file format"));
  }
  if (!core::utf8_valid(json_text)) return fail(ExtensionError::vault("UTF-8 decode failed: invalid UTF-8"));
  const Json file = Json::parse(json_text, nullptr, false);
  // Checks presence and type up front, because the typed reads below would throw on a wrong type
  // and indexing a const object with a missing key is undefined. The first problem found becomes
  // the message.
  const auto field_error = [&]() -> std::optional<std::string> {
    if (file.is_discarded() || !file.is_object()) return "not a JSON object";
    if (!file.contains("version") || !file["version"].is_number_integer()) return "missing field `version`";
    for (const char* key_name : {"salt", "nonce", "ciphertext"}) {
      if (!file.contains(key_name) || !file[key_name].is_string()) return fmt::format("missing field `{}`", key_name);
    }
    if (file.contains("schema_version") && !file["schema_version"].is_number_integer()) {
      return "invalid type for `schema_version`";
    }
    return std::nullopt;
  }();
  if (field_error) return fail(ExtensionError::vault("Vault file parse failed: " + *field_error));
  if (const auto version = file["version"].get<std::int64_t>(); version != kVaultVersion) {
    return fail(ExtensionError::vault(fmt::format("Unsupported vault version: {}", version)));
  }
  auto salt = core::base64_decode(file["salt"].get<std::string>());
  if (!salt) return fail(ExtensionError::vault("Salt decode failed: " + salt.error()));
  auto nonce = core::base64_decode(file["nonce"].get<std::string>());
  if (!nonce) return fail(ExtensionError::vault("Nonce decode failed: " + nonce.error()));
  auto ciphertext = core::base64_decode(file["ciphertext"].get<std::string>());
  if (!ciphertext) return fail(ExtensionError::vault("Ciphertext decode failed: " + ciphertext.error()));
  auto file_key = vault_crypto::argon2id_derive(*key, *salt);
  if (!file_key) return fail(ExtensionError::vault("Key derivation failed: " + file_key.error()));
  vault_crypto::WipeOnExit wipe_file_key{*file_key};
  // Checked before decryption, which is given the nonce as it came from the file.
  if (nonce->size() != vault_crypto::kNonceBytes) {
    return fail(ExtensionError::vault(
        fmt::format("nonce must be {} bytes, got {}", vault_crypto::kNonceBytes, nonce->size())));
  }
  // A file without `schema_version` is read as schema 0, the form that authenticates the path
  // alone.
  auto aad = aad_bytes(path_, file.value("schema_version", std::int64_t{0}));
  if (!aad) return fail(std::move(aad.error()));
  auto plain = vault_crypto::open(*file_key, *nonce, *ciphertext, *aad);
  if (!plain) return fail(ExtensionError::vault("Decryption failed: " + plain.error()));
  vault_crypto::WipeOnExit wipe_plain{*plain};

  Json data = Json::parse(*plain, nullptr, false);
  if (data.is_discarded() || !data.is_object() || !data.contains("secrets") || !data["secrets"].is_object()) {
    return fail(ExtensionError::vault("Vault data parse failed: missing field `secrets`"));
  }
  // Secrets are gathered here rather than in entries_, so that one value of a wrong type cannot
  // leave the handle half loaded.
  std::map<std::string, std::string, std::less<>> loaded;
  for (auto& [name, value] : data["secrets"].items()) {
    if (!value.is_string()) {
      for (auto& [n, v] : loaded) vault_crypto::wipe(v);
      return fail(ExtensionError::vault("Vault data parse failed: invalid type for secret `" + name + "`"));
    }
    loaded.emplace(name, value.get<std::string>());
    // The parsed JSON holds its own copy of the secret, wiped as soon as the map has one.
    vault_crypto::wipe(value.get_ref<std::string&>());
  }
  // No step from here on returns an error, so entries, unlocked state and cached key change
  // together.
  clear_entries();
  entries_ = std::move(loaded);
  unlocked_ = true;
  cache_key(*key);
  // The earlier failure no longer describes this file, so changed_since_failed_load goes back to
  // true.
  failed_load_fingerprint_.reset();
  core::log::event(Level::Debug, fmt::format("Vault unlocked with {} entries", entries_.size()));
  return {};
}

// Encrypts the whole of entries_ and replaces the file. It does not reload first, so a caller
// changing an existing vault must hold the write lock and have reconciled, or another process's
// changes are overwritten.
std::expected<void, ExtensionError> CredentialVault::save(const std::string& master_key) {
  Json secrets = Json::object();
  for (const auto& [name, value] : entries_) secrets[name] = value;
  Json data = Json::object();
  data["secrets"] = std::move(secrets);
  std::string plain = dump_json(data);
  vault_crypto::WipeOnExit wipe_plain{plain};
  // The text form now exists under its own wipe guard, so the copies inside the JSON are wiped at
  // once, before a later step can return early.
  for (auto& [name, value] : data["secrets"].items()) vault_crypto::wipe(value.get_ref<std::string&>());

  // New for each save: reusing a nonce under the same derived key would break the encryption's
  // guarantees.
  const std::string salt = core::random_bytes(vault_crypto::kSaltBytes);
  const std::string nonce = core::random_bytes(vault_crypto::kNonceBytes);
  auto file_key = vault_crypto::argon2id_derive(master_key, salt);
  if (!file_key) return std::unexpected(ExtensionError::vault("Key derivation failed: " + file_key.error()));
  vault_crypto::WipeOnExit wipe_file_key{*file_key};
  // Saves use schema 1 whatever the loaded file had, so a schema 0 vault is converted by its next
  // change.
  auto aad = aad_bytes(path_, kAadSchema);
  if (!aad) return std::unexpected(std::move(aad.error()));
  auto sealed = vault_crypto::seal(*file_key, nonce, plain, *aad);
  if (!sealed) return std::unexpected(ExtensionError::vault("Encryption failed: " + sealed.error()));

  Json file = Json::object();
  file["version"] = kVaultVersion;
  file["salt"] = core::base64_encode(salt);
  file["nonce"] = core::base64_encode(nonce);
  file["ciphertext"] = core::base64_encode(*sealed);
  file["schema_version"] = kAadSchema;
  const std::string bytes = std::string(kMagic) + dump_json(file, 2);

  std::error_code code;
  // A bare file name has an empty parent, which create_directories would not accept as a folder;
  // "." stands in for it.
  fs::create_directories(path_.parent_path().empty() ? fs::path(".") : path_.parent_path(), code);
  if (code) return std::unexpected(ExtensionError::io(code, "cannot create the vault folder"));
  if (auto written = core::atomic_write(path_, bytes, core::FileMode::Secret); !written) {
    return std::unexpected(ExtensionError::io(written.error().code(), written.error().display()));
  }
  ::chmod(path_.c_str(), 0600);
  return {};
}

// Locks a neighbour of the vault, "vault.enc.lock" for "vault.enc", and waits until other holders
// are done. The lock lasts as long as the returned descriptor stays open, so callers keep the
// result in a local until their save is finished.
std::expected<CredentialVault::WriteLock, ExtensionError> CredentialVault::lock_for_write() const {
  fs::path lock_path = path_;
  lock_path += ".lock";
  std::error_code code;
  fs::create_directories(lock_path.parent_path().empty() ? fs::path(".") : lock_path.parent_path(), code);
  if (code) return std::unexpected(ExtensionError::io(code, "cannot create the vault folder"));
  // O_CLOEXEC keeps the descriptor, and with it the lock, from passing to a program started
  // meanwhile; O_NOFOLLOW refuses a symbolic link in place of the lock file.
  core::UniqueFd fd(::open(lock_path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd.valid()) {
    return std::unexpected(ExtensionError::io(std::error_code(errno, std::generic_category()), lock_path.string()));
  }
  int rc = 0;
  // A signal can interrupt the wait, which is no failure, so the call is repeated.
  do {
    rc = ::flock(fd.get(), LOCK_EX);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    return std::unexpected(ExtensionError::vault("Vault lock failed: " + std::generic_category().message(errno)));
  }
  return WriteLock{std::move(fd)};
}

// Reloads even when already unlocked, since another process may have saved since the last load.
// Without a file the entries in memory stand, and the save that follows writes them out.
std::expected<void, ExtensionError> CredentialVault::reconcile_under_lock() {
  if (!exists()) return {};
  return reload();
}

std::expected<void, ExtensionError> CredentialVault::init() {
  if (exists()) return std::unexpected(ExtensionError::vault("Vault already exists. Delete it first to re-initialize."));
  auto key = resolve_master_key();
  // A new key is made just for the VaultLocked kind; another error is returned below, so a key
  // that exists but could not be read is not replaced.
  if (!key && key.error().kind() == ExtensionError::Kind::VaultLocked) {
    std::string raw = core::random_bytes(vault_crypto::kKeyBytes);
    std::string text = core::base64_encode(raw);
    vault_crypto::WipeOnExit wipe_text{text};
    if (auto stored = master_key::store_keyring_key(text); stored) {
      core::log::event(Level::Info, "Vault master key stored in OS keyring");
    } else {
      // A keyring failure does not stop here. Whether the key can be found again is settled by the
      // fresh unlock below.
      core::log::event(Level::Warn,
                       fmt::format("Could not store vault key in OS keyring: {}. Set {} env var manually. Use "
                                   "`corvexa vault init` interactively to retrieve the key.",
                                   stored.error(), "CORVEXA_VAULT_KEY"));
    }
    key = std::move(raw);
  }
  if (!key) return std::unexpected(std::move(key.error()));
  vault_crypto::WipeOnExit wipe_key{*key};

  clear_entries();
  entries_.emplace(std::string(kVaultSentinelName), std::string(kVaultSentinelValue));
  unlocked_ = true;
  if (auto saved = save(*key); !saved) return saved;

  // A second handle has no cached key, so it must find the key in its sources as a later process
  // would. Using this handle would merely prove that the key just used fits.
  CredentialVault check(path_);
  if (auto verified = check.unlock(); !verified) {
    std::error_code code;
    // remove also returns false when the file is already gone; the code tells that apart from a
    // real failure.
    if (!fs::remove(path_, code) && code) {
      core::log::event(Level::Warn, "vault init rollback: failed to unlink corrupt vault file",
                       {{"error", code.message()}, {"path", path_.string()}});
    }
    return std::unexpected(ExtensionError::vault(
        "Vault init succeeded on disk but the freshly-written file cannot be decrypted by a fresh "
        "CredentialVault::unlock() — the same code path subsequent vault_set calls will walk. This means init() and "
        "resolve_master_key() resolved different master keys; CORVEXA_VAULT_KEY may have changed during init or the "
        "OS keyring returned an unexpected value. Underlying error: " +
        verified.error().display()));
  }
  cache_key(*key);
  core::log::event(Level::Info, "Credential vault initialized at " + json_quoted(path_.string()));
  return {};
}

// The result is a copy that this class no longer wipes; that falls to the caller.
std::optional<std::string> CredentialVault::get(std::string_view name) const {
  if (!unlocked_) return std::nullopt;
  const auto it = entries_.find(name);
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

std::vector<std::string> CredentialVault::list_keys() const {
  std::vector<std::string> out;
  for (const auto& [name, value] : entries_) {
    if (name != kVaultSentinelName) out.push_back(name);
  }
  return out;
}

// The change is made in memory first and then saved, and is undone if either the key or the save
// fails.
std::expected<void, ExtensionError> CredentialVault::set(std::string_view name, std::string_view value) {
  if (name == kVaultSentinelName) {
    return std::unexpected(ExtensionError::vault(fmt::format(
        "Refusing to write reserved key {}; this slot is owned by the vault startup-validation sentinel (#3651).",
        name)));
  }
  auto lock = lock_for_write();
  if (!lock) return std::unexpected(std::move(lock.error()));
  // Tested after the lock is held, so of two processes storing a first secret, the second finds
  // the file and loads it instead of creating another.
  if (!unlocked_ && !exists()) {
    if (auto made = init(); !made) return made;
  } else if (auto reconciled = reconcile_under_lock(); !reconciled) {
    return reconciled;
  }
  // Still locked when the file disappeared between the two existence checks: reconciling then
  // succeeds without loading anything.
  if (!unlocked_) return std::unexpected(ExtensionError::vault_locked());
  // The entry as it was, put back when the change cannot be saved: what
  // get answers must be what the file holds.
  std::optional<std::string> previous;
  auto it = entries_.find(name);
  if (it != entries_.end()) {
    previous = std::exchange(it->second, std::string(value));
  } else {
    it = entries_.emplace(std::string(name), std::string(value)).first;
  }
  // Wipes the new value, then puts the old one back, or erases the entry if the name was new. The
  // iterator stays valid because the map is not otherwise changed in between.
  const auto restore = [&] {
    vault_crypto::wipe(it->second);
    if (previous) {
      it->second = std::move(*previous);
    } else {
      entries_.erase(it);
    }
  };
  auto key = resolve_master_key();
  if (!key) {
    restore();
    return std::unexpected(std::move(key.error()));
  }
  vault_crypto::WipeOnExit wipe_key{*key};
  if (auto saved = save(*key); !saved) {
    restore();
    return saved;
  }
  // Once the file holds the new value, the old one is no longer needed for undoing.
  if (previous) vault_crypto::wipe(*previous);
  return {};
}

std::expected<bool, ExtensionError> CredentialVault::remove(std::string_view name) {
  if (name == kVaultSentinelName) {
    return std::unexpected(ExtensionError::vault(fmt::format(
        "Refusing to remove reserved key {}; this slot is owned by the vault startup-validation sentinel (#3651).",
        name)));
  }
  // Answered before locking, so that removing from a vault that does not exist creates neither a
  // folder nor a lock file.
  if (!unlocked_ && !exists()) return std::unexpected(ExtensionError::vault_locked());
  auto lock = lock_for_write();
  if (!lock) return std::unexpected(std::move(lock.error()));
  if (auto reconciled = reconcile_under_lock(); !reconciled) return std::unexpected(std::move(reconciled.error()));
  if (!unlocked_) return std::unexpected(ExtensionError::vault_locked());
  const auto it = entries_.find(name);
  // An unknown name is not an error, and the file is not rewritten.
  if (it == entries_.end()) return false;
  // Kept until the file no longer holds it, and put back when the change
  // cannot be saved.
  std::string removed = std::move(it->second);
  vault_crypto::WipeOnExit wipe_removed{removed};
  entries_.erase(it);
  const auto restore = [&] { entries_.emplace(std::string(name), removed); };
  auto key = resolve_master_key();
  if (!key) {
    restore();
    return std::unexpected(std::move(key.error()));
  }
  vault_crypto::WipeOnExit wipe_key{*key};
  if (auto saved = save(*key); !saved) {
    restore();
    return std::unexpected(std::move(saved.error()));
  }
  return true;
}

// Three outcomes: the expected marker passes, a different one is a key mismatch error, and a
// missing one is added under the lock.
std::expected<void, ExtensionError> CredentialVault::verify_or_install_sentinel() {
  if (!unlocked_) return std::unexpected(ExtensionError::vault_locked());
  if (const auto it = entries_.find(kVaultSentinelName); it != entries_.end()) {
    if (it->second == kVaultSentinelValue) {
      core::log::event(Level::Debug, fmt::format("Vault sentinel verified ({})", kVaultSentinelValue));
      return {};
    }
    // At most 40 characters of the value found go into the message, quoted as JSON so that control
    // characters show as escapes.
    return std::unexpected(ExtensionError::key_mismatch(fmt::format(
        "vault sentinel value differs from expected ({}); saw {}. The vault may have been written by a newer Corvexa "
        "release. Upgrade the daemon binary or restore the vault file from backup.",
        kVaultSentinelValue, json_quoted(core::prefix_chars(it->second, 40)))));
  }
  core::log::event(Level::Info,
                   fmt::format("Vault sentinel missing — backfilling {} (one-time migration for vaults predating #3651)",
                               kVaultSentinelValue));
  auto lock = lock_for_write();
  if (!lock) return std::unexpected(std::move(lock.error()));
  if (auto reconciled = reconcile_under_lock(); !reconciled) return reconciled;
  // Looked up again because the reload may have brought in a marker another process wrote before
  // this one got the lock.
  if (const auto it = entries_.find(kVaultSentinelName); it != entries_.end() && it->second == kVaultSentinelValue) {
    return {};
  }
  auto key = resolve_master_key();
  if (!key) return std::unexpected(std::move(key.error()));
  vault_crypto::WipeOnExit wipe_key{*key};
  entries_.insert_or_assign(std::string(kVaultSentinelName), std::string(kVaultSentinelValue));
  return save(*key);
}

// With no failed load on record, or with the file now missing, the answer is true and a new
// attempt is worthwhile.
bool CredentialVault::changed_since_failed_load() const {
  if (!failed_load_fingerprint_) return true;
  const auto now = file_fingerprint(path_);
  return !now || !(*now == *failed_load_fingerprint_);
}

// The local handle wipes its entries and key when it goes out of scope; the returned copy belongs
// to the caller.
std::expected<std::optional<std::string>, ExtensionError> read_vault_secret(const std::filesystem::path& home,
                                                                           std::string_view key) {
  CredentialVault vault(home / kVaultFileName);
  if (!vault.exists()) return std::optional<std::string>();
  if (auto loaded = vault.reload(); !loaded) return std::unexpected(loaded.error());
  return vault.get(key);
}

}  // namespace corvexa::kernel
