/*
 * Keeps the vault master key in a file, encrypted under a key derived from this machine's
 * fingerprint. Storing collects the fingerprint, derives a wrapping key under a fresh salt, seals
 * the key text and writes a JSON object; loading reverses those steps with the stored salt and
 * nonce. The loader picks a path by format: version 3 is unwrapped with the current fingerprint,
 * version 2 is tried against older fingerprints, and text that is not such JSON is decoded as the
 * legacy form. Keys from the two older forms are handed to the caller's keep function, and are
 * returned even if keeping them fails.
 */
#include "kernel/vault/keyring_file.h"

#include <openssl/evp.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <system_error>
#include <vector>

#include "core/base64.h"
#include "core/digest.h"
#include "core/env.h"
#include "core/fs.h"
#include "core/fs_capped.h"
#include "core/json.h"
#include "core/log.h"
#include "core/random.h"
#include "core/utf8.h"
#include "kernel/vault/vault_crypto.h"
#include "types/identity/home.h"

namespace corvexa::kernel::keyring_file {

namespace fs = std::filesystem;
using Level = core::log::Level;

namespace {

// Constants of the file format: changing any of them makes existing keyring
// files impossible to unwrap.
constexpr std::string_view kMixedDomainLabel = "radur-ostrel/keyring-fp/mixed/v3";   // 32 characters
constexpr std::string_view kPredictableLeading = "radur-ostrel/keyring-fp/v3p";     // 27 characters
constexpr std::string_view kPredictableTrailing = "/predictable-fp-v3";             // 18 characters
// Hashed directly before the machine id, user and host in v2_candidates, so it must stay as it is
// for version 2 files to open.
constexpr std::string_view kV2Label = "radur-ostrel/keyring-fp/v2";
// Repeats over the legacy bytes: its 39 characters are used up at index 38, and index 39 starts
// again at the first.
constexpr std::string_view kLegacyPad = "radur-ostrel-legacy-keyring-obfuscation";
constexpr std::string_view kTagEtc = "etc-machine-id";     // 14 characters
constexpr std::string_view kTagDbus = "dbus-machine-id";   // 15 characters
constexpr std::string_view kTagBoot = "linux-boot-id";     // 13 characters
// Written into new files and compared exactly on load. Raising it without adding a branch for 3 in
// the loader would make present files end in the "Unsupported" error.
constexpr int kCurrentVersion = 3;
// Keyring and machine-id files are tiny; anything larger is not ours.
constexpr std::uintmax_t kMaxKeyringBytes = 64 * 1024;

// Fixes the byte order by shifting, so the hashed input is the same on any processor: 300 (0x12C)
// is appended as 2C 01 00 00.
void append_u32le(std::string& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

std::string digest(const EVP_MD* md, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), out, &len, md, nullptr);
  return std::string(reinterpret_cast<const char*>(out), len);
}

// Needs at least 32 bytes, because copy_n does not check the source's length. Callers pass a
// SHA-256 or SHA-512 digest, or an id whose size they have already compared with 32.
Fingerprint first32(std::string_view bytes) {
  Fingerprint fp{};
  std::copy_n(bytes.begin(), fp.size(), fp.begin());
  return fp;
}

std::string trim_trailing_space(std::string text) {
  while (!text.empty() && std::string_view(" \t\n\f\r").find(text.back()) != std::string_view::npos) text.pop_back();
  return text;
}

// Folds each read failure into "nothing", including a file over the 64 KiB cap, so callers cannot
// tell a missing file from an unreadable one.
std::optional<std::string> read_small(const fs::path& path) {
  auto text = core::read_file_capped(path, kMaxKeyringBytes);
  if (!text) return std::nullopt;
  return std::move(*text);
}

// The id is random binary, so it is returned untrimmed: its last byte may happen to equal a space
// or newline, and trimming that would leave 31 bytes and fail the length checks.
std::optional<std::string> read_machine_id() {
  auto bytes = read_small(machine_id_path());
  return bytes;
}

// The second name counts just when the first is unset; with neither set the result is empty and
// the fingerprint is still computed. The order matters, since a different answer gives a different
// fingerprint.
std::string env_or(std::string_view first, std::string_view second) {
  if (auto v = core::env_get(first)) return *v;
  if (auto v = core::env_get(second)) return *v;
  return {};
}

// Carries the length explicitly, because raw fingerprint bytes may contain NUL.
std::string as_text(const Fingerprint& fp) { return std::string(reinterpret_cast<const char*>(fp.data()), fp.size()); }

// The three fields after base64 decoding, as raw bytes ready for key derivation and decryption.
struct Wrapped {
  std::string salt;
  std::string nonce;
  std::string ciphertext;
};

// A keyring file of the JSON forms, or nothing when the text is not one
// (the legacy form).
struct ParsedFile {
  std::int64_t version;
  std::string salt, nonce, ciphertext;  // base64 as stored
};

std::optional<ParsedFile> parse_keyring_json(std::string_view text) {
  // With exceptions turned off, bad input comes back as a discarded value. The object check is
  // needed too: legacy base64 made of digits alone, such as "1234", is valid JSON but a number.
  const Json json = Json::parse(text, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return std::nullopt;
  for (const char* key : {"version", "salt", "nonce", "ciphertext"}) {
    if (!json.contains(key)) return std::nullopt;
  }
  // Types are checked before the get calls below, which would throw on a mismatch. A version
  // written as 3.0 is a float and is refused here.
  if (!json["version"].is_number_integer() || !json["salt"].is_string() || !json["nonce"].is_string() ||
      !json["ciphertext"].is_string()) {
    return std::nullopt;
  }
  return ParsedFile{json["version"].get<std::int64_t>(), json["salt"].get<std::string>(),
                    json["nonce"].get<std::string>(), json["ciphertext"].get<std::string>()};
}

// Stops at the first field that fails to decode and names it in the error, so a damaged file can
// be told from a wrong fingerprint, which shows up later as "decrypt: ...".
std::expected<Wrapped, std::string> decode_fields(const ParsedFile& file) {
  Wrapped out;
  auto salt = core::base64_decode(file.salt);
  if (!salt) return std::unexpected("salt decode: " + salt.error());
  auto nonce = core::base64_decode(file.nonce);
  if (!nonce) return std::unexpected("nonce decode: " + nonce.error());
  auto ciphertext = core::base64_decode(file.ciphertext);
  if (!ciphertext) return std::unexpected("ciphertext decode: " + ciphertext.error());
  return Wrapped{std::move(*salt), std::move(*nonce), std::move(*ciphertext)};
}

// Rebuilds the wrapping key from the fingerprint and the file's own salt, then opens the
// ciphertext. AES-GCM authenticates, so a wrong fingerprint yields an error instead of garbage
// text; the version 2 loop relies on this to recognise the right candidate.
std::expected<std::string, std::string> unwrap(const Fingerprint& fp, const Wrapped& wrapped) {
  auto key = derive_wrapping_key(fp, wrapped.salt);
  if (!key) return std::unexpected("kdf: " + key.error());
  // Set up straight after the derivation so that the early returns below wipe the key as well.
  vault_crypto::WipeOnExit wipe_key{*key};
  // The nonce comes from the file, so its length is checked before it reaches the cipher.
  if (wrapped.nonce.size() != vault_crypto::kNonceBytes) {
    return std::unexpected(fmt::format("nonce must be {} bytes, got {}", vault_crypto::kNonceBytes, wrapped.nonce.size()));
  }
  auto plain = vault_crypto::open(*key, wrapped.nonce, wrapped.ciphertext, {});
  if (!plain) return std::unexpected("decrypt: " + plain.error());
  return std::move(*plain);
}

// Draws a new salt and nonce on each call, so wrapping the same key twice gives different files
// and a nonce is not reused under one wrapping key. Both are stored beside the ciphertext because
// unwrap cannot work without them. The version is just recorded; the caller must pass the
// fingerprint that belongs to it.
std::expected<std::string, std::string> wrap_to_json(const Fingerprint& fp, std::string_view key_text, int version) {
  const std::string salt = core::random_bytes(vault_crypto::kSaltBytes);
  auto key = derive_wrapping_key(fp, salt);
  if (!key) return std::unexpected("kdf: " + key.error());
  vault_crypto::WipeOnExit wipe_key{*key};
  const std::string nonce = core::random_bytes(vault_crypto::kNonceBytes);
  auto sealed = vault_crypto::seal(*key, nonce, key_text, {});
  if (!sealed) return std::unexpected("encrypt: " + sealed.error());
  Json json = Json::object();
  json["version"] = version;
  json["salt"] = core::base64_encode(salt);
  json["nonce"] = core::base64_encode(nonce);
  json["ciphertext"] = core::base64_encode(*sealed);
  return dump_json(json, 2);
}

std::expected<void, std::string> write_keyring(std::string_view json) {
  const fs::path path = keyring_path();
  std::error_code code;
  // An existing directory is no error here, so the error code is tested and not the returned bool.
  fs::create_directories(path.parent_path(), code);
  if (code) return std::unexpected("mkdir: " + code.message());
  if (auto written = core::atomic_write(path, json, core::FileMode::Secret); !written) {
    return std::unexpected("write: " + written.error().display());
  }
  ::chmod(path.c_str(), 0600);
  return {};
}

// The version-2 fingerprints, in the order they are tried.
std::vector<Fingerprint> v2_candidates() {
  std::vector<Fingerprint> out;
  // Version 2 could use the per-user id itself as the fingerprint, with no hashing or mixing, so
  // it is usable just at exactly 32 bytes.
  if (auto id = read_machine_id(); id && id->size() == 32) out.push_back(first32(*id));
  std::string machine;
  // The first file with non-blank content wins and the other is ignored, whereas the version 3
  // material takes both.
  for (const char* source : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
    if (auto text = read_small(source)) {
      machine = trim_trailing_space(*text);
      if (!machine.empty()) break;
    }
  }
  std::string input(kV2Label);
  input += machine;
  input += env_or("USERNAME", "USER");
  input += env_or("COMPUTERNAME", "HOSTNAME");
  // Added unconditionally, so the list is never empty and its last entry is this hashed form.
  // write_v2_for_testing depends on both facts.
  out.push_back(first32(core::sha256_raw(input)));
  return out;
}

// XOR with the same pad undoes itself, so this one function both encodes and decodes: 'A' (0x41)
// against the pad's first 'r' (0x72) gives 0x33, and 0x33 against 0x72 gives 0x41 again.
std::string legacy_xor(std::string_view bytes) {
  std::string out(bytes);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<char>(out[i] ^ kLegacyPad[i % kLegacyPad.size()]);
  return out;
}

}  // namespace

fs::path keyring_dir() {
  fs::path base;
  // An empty or relative XDG_DATA_HOME is passed over, as a relative path would move the store
  // with the working directory. The keyring and the machine id both hang off this directory, so a
  // changed base loses sight of both.
  if (auto xdg = core::env_get("XDG_DATA_HOME"); xdg && !xdg->empty() && fs::path(*xdg).is_absolute()) {
    base = *xdg;
  } else if (auto home = types::user_home()) {
    base = *home / ".local" / "share";
  } else {
    base = types::temp_folder();
  }
  return base / "corvexa";
}

fs::path keyring_path() { return keyring_dir() / ".keyring"; }
fs::path machine_id_path() { return keyring_dir() / ".machine-id"; }

// Each contributing file adds its tag, a NUL, a four-byte length and its trimmed text. An
// /etc/machine-id of 32 characters and a newline is trimmed to 32 and adds 14 + 1 + 4 + 32 = 51
// bytes. Missing or blank files add nothing, so the result may be empty.
std::string collect_os_machine_id_material(const fs::path& root) {
  std::string material;
  const auto contribute = [&](std::string_view tag, const char* file) {
    auto text = read_small(root / file);
    if (!text) return false;
    const std::string trimmed = trim_trailing_space(std::move(*text));
    // A blank file counts as absent, which lets the boot id step in below when the other source is
    // missing too.
    if (trimmed.empty()) return false;
    material += tag;
    material.push_back('\0');
    append_u32le(material, static_cast<std::uint32_t>(trimmed.size()));
    material += trimmed;
    return true;
  };
  const bool etc = contribute(kTagEtc, "etc/machine-id");
  const bool dbus = contribute(kTagDbus, "var/lib/dbus/machine-id");
  if (!etc && !dbus) contribute(kTagBoot, "proc/sys/kernel/random/boot_id");
  return material;
}

// The length prefixes keep the boundary between the inputs unambiguous: "ab" with "c" hashes
// differently from "a" with "bc". For a 32-byte id and 51 bytes of material the hash runs over 32
// + 1 + 4 + 32 + 4 + 51 = 124 bytes.
Fingerprint mix_fingerprint_sources(std::string_view machine_id, std::string_view material) {
  std::string input(kMixedDomainLabel);
  input.push_back('\0');
  append_u32le(input, static_cast<std::uint32_t>(machine_id.size()));
  input += machine_id;
  append_u32le(input, static_cast<std::uint32_t>(material.size()));
  input += material;
  return first32(digest(EVP_sha512(), input));
}

// Takes nothing from ".machine-id", so it can be recomputed when that file cannot be written. The
// order of the parts and both labels are part of the format, and a changed user or host name
// changes the result.
Fingerprint predictable_machine_fingerprint() {
  std::string input(kPredictableLeading);
  input.push_back('\0');
  input += env_or("USERNAME", "USER");
  input += env_or("COMPUTERNAME", "HOSTNAME");
  input += collect_os_machine_id_material();
  input += kPredictableTrailing;
  return first32(core::sha256_raw(input));
}

// Returns a fingerprint in every case and reports trouble through the log alone; a wrong one is
// noticed later, when unwrap fails. The first call may create the id file, and later calls must
// read the same bytes back to reach the same wrapping key.
Fingerprint machine_fingerprint() {
  const fs::path path = machine_id_path();
  const std::string material = collect_os_machine_id_material();
  if (auto id = read_machine_id()) {
    // An id read with any other length is left untouched on disk and leads to the predictable
    // fingerprint.
    if (id->size() == 32) return mix_fingerprint_sources(*id, material);
    core::log::event(Level::Error,
                     fmt::format("machine-id file at {} has unexpected length ({} bytes, expected 32). NOT "
                                 "regenerating to preserve any chance of restoring from backup. The vault wrapping "
                                 "key cannot be reconstructed; restore the file or set CORVEXA_VAULT_KEY to recover.",
                                 path.string(), id->size()));
    return predictable_machine_fingerprint();
  }
  const std::string fresh = core::random_bytes(32);
  std::error_code code;
  fs::create_directories(path.parent_path(), code);
  // The id has to be on disk before it is mixed in; a fingerprint from an unsaved id could not be
  // rebuilt at the next start.
  auto written = core::atomic_write(path, fresh, core::FileMode::Secret);
  if (written) {
    core::log::event(Level::Warn,
                     fmt::format("OS keyring unavailable — generated random machine-id for keyring fallback at {}. "
                                 "This file must not be deleted; losing it makes the vault unrecoverable.",
                                 path.string()));
    return mix_fingerprint_sources(fresh, material);
  }
  // Reads once more after a failed write, so that a valid id put there by another process in the
  // meantime is used before falling back.
  if (auto id = read_machine_id(); id && id->size() == 32) {
    core::log::event(Level::Debug,
                     fmt::format("Lost machine-id create_new race; using the file written by the winning process at {}",
                                 path.string()));
    return mix_fingerprint_sources(*id, material);
  }
  core::log::event(Level::Warn,
                   fmt::format("Could not persist machine-id for keyring fallback ({}): falling back to predictable "
                               "username+hostname derivation. Set CORVEXA_VAULT_KEY for a secure alternative.",
                               written.error().display()));
  return predictable_machine_fingerprint();
}

std::expected<std::string, std::string> derive_wrapping_key(const Fingerprint& fingerprint, std::string_view salt) {
  auto key = vault_crypto::argon2id_derive(as_text(fingerprint), salt);
  if (!key) return std::unexpected("Argon2 key derivation failed: " + key.error());
  return key;
}

// Wraps under the current fingerprint, creating the machine id first if needed, and touches the
// keyring file just after wrapping has succeeded.
std::expected<void, std::string> store_keyring_key_to_file(std::string_view key_text) {
  core::log::event(Level::Debug, fmt::format("Writing master key to file-based store at {}", keyring_path().string()));
  auto json = wrap_to_json(machine_fingerprint(), key_text, kCurrentVersion);
  if (!json) return std::unexpected(json.error());
  return write_keyring(*json);
}

// Dispatches on the parsed form. Migration is best effort: a failing keep is logged and the
// recovered key still returned, so the vault opens and the next load can try again.
std::expected<std::string, std::string> load_keyring_key_from_file(KeepKey keep) {
  auto text = read_small(keyring_path());
  if (!text) return std::unexpected(std::string("read: cannot read ") + keyring_path().string());
  std::string_view trimmed = *text;
  while (!trimmed.empty() && std::isspace(static_cast<unsigned char>(trimmed.front()))) trimmed.remove_prefix(1);
  while (!trimmed.empty() && std::isspace(static_cast<unsigned char>(trimmed.back()))) trimmed.remove_suffix(1);

  const auto parsed = parse_keyring_json(trimmed);
  if (!parsed) {
    core::log::event(Level::Warn, "Detected legacy XOR-obfuscated keyring file — migrating to AES-256-GCM wrapped format");
    auto bytes = core::base64_decode(trimmed);
    if (!bytes) return std::unexpected("legacy decode: " + bytes.error());
    std::string key = legacy_xor(*bytes);
    // Checked before keep is called, so that undecodable text is not stored as a key.
    if (!core::utf8_valid(key)) return std::unexpected(std::string("utf8: invalid UTF-8 in legacy keyring"));
    if (auto kept = keep(key); kept) {
      core::log::event(Level::Info, "Successfully migrated keyring file to AES-256-GCM wrapped format (v3)");
    } else {
      core::log::event(Level::Warn, "Failed to migrate legacy keyring to v3 format: " + kept.error());
    }
    return key;
  }
  if (parsed->version == kCurrentVersion) {
    auto fields = decode_fields(*parsed);
    if (!fields) return std::unexpected(fields.error());
    // A failed unwrap is returned as it stands, with its "kdf", "nonce" or "decrypt" text.
    auto key = unwrap(machine_fingerprint(), *fields);
    if (!key) return key;
    if (!core::utf8_valid(*key)) return std::unexpected(std::string("utf8: invalid UTF-8 in keyring"));
    return key;
  }
  if (parsed->version == 2) {
    core::log::event(Level::Warn,
                     "Detected v2 keyring file (pre-#4159 format) — migrating to v3 (mixed fingerprint) on first load");
    auto fields = decode_fields(*parsed);
    if (!fields) return std::unexpected(fields.error());
    // Each failed candidate overwrites this, so the final error quotes the last one tried. Every
    // attempt runs Argon2id anew, because the wrapping key depends on the fingerprint.
    std::string last = "try_decrypt_v2: no candidate fingerprints supplied";
    for (const Fingerprint& fp : v2_candidates()) {
      auto key = unwrap(fp, *fields);
      if (!key) {
        last = key.error();
        continue;
      }
      if (!core::utf8_valid(*key)) return std::unexpected(std::string("utf8: invalid UTF-8 in keyring"));
      if (auto kept = keep(*key); kept) {
        core::log::event(Level::Info, "Successfully migrated keyring file from v2 to v3 (mixed fingerprint)");
      } else {
        core::log::event(Level::Warn, "Failed to migrate keyring from v2 to v3 format: " + kept.error());
      }
      return key;
    }
    return std::unexpected(fmt::format(
        "v2 keyring decrypt failed across all legacy derivations: {}; vault is unrecoverable — restore from backup "
        "or set CORVEXA_VAULT_KEY",
        last));
  }
  return std::unexpected(fmt::format("Unsupported keyring file version: {}", parsed->version));
}

// Uses the last version 2 candidate, the hashed one, which exists even without a machine id.
// Writes to the real keyring path and returns the JSON it wrote.
std::expected<std::string, std::string> write_v2_for_testing(std::string_view key_text) {
  auto json = wrap_to_json(v2_candidates().back(), key_text, 2);
  if (!json) return json;
  if (auto written = write_keyring(*json); !written) return std::unexpected(written.error());
  return json;
}

std::string legacy_encode_for_testing(std::string_view key_text) { return core::base64_encode(legacy_xor(key_text)); }

}  // namespace corvexa::kernel::keyring_file
