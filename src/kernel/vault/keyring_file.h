#pragma once

// The file store of the vault master key, used when the operating system's
// credential store is switched off or fails: "<data dir>/corvexa/.keyring"
// holds the key text encrypted with AES-256-GCM under a key that Argon2id
// derives from a machine fingerprint, so a copied file is useless on another
// machine or to another user. The fingerprint mixes a random per-user id
// (".machine-id" beside it) with the operating system's machine identity.

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace corvexa::kernel::keyring_file {

using Fingerprint = std::array<std::uint8_t, 32>;

// The user's data directory (XDG_DATA_HOME, else ~/.local/share, else the
// temporary directory) followed by "corvexa".
std::filesystem::path keyring_dir();
std::filesystem::path keyring_path();     // keyring_dir() / ".keyring"
std::filesystem::path machine_id_path();  // keyring_dir() / ".machine-id"

// The operating system's machine identity as tagged, length-prefixed
// records: /etc/machine-id, /var/lib/dbus/machine-id, and the boot id only
// when neither of those contributed. Files are looked up under `root`.
std::string collect_os_machine_id_material(const std::filesystem::path& root = "/");
// The first 32 bytes of SHA-512 over a domain label, the per-user id and the
// machine material, each length-prefixed.
Fingerprint mix_fingerprint_sources(std::string_view machine_id, std::string_view material);
// SHA-256 over fixed labels, the user name, the host name and the material:
// the fallback when no per-user id can be kept.
Fingerprint predictable_machine_fingerprint();
// The fingerprint behind the wrapping key, creating ".machine-id" when it
// is missing (a damaged one is reported and left alone).
Fingerprint machine_fingerprint();

// The wrapping key: Argon2id of the fingerprint under `salt`.
std::expected<std::string, std::string> derive_wrapping_key(const Fingerprint& fingerprint, std::string_view salt);

// Writes the key text to the keyring file (version 3). Error texts as
// "kdf: ...", "write: ...".
std::expected<void, std::string> store_keyring_key_to_file(std::string_view key_text);

// Reads and unwraps the keyring file, migrating files of the two older
// formats through `keep` (which stores a key wherever keys are kept).
using KeepKey = std::expected<void, std::string> (*)(std::string_view key_text);
std::expected<std::string, std::string> load_keyring_key_from_file(KeepKey keep);

// The older formats, so that files of them can be recognised and migrated.
std::expected<std::string, std::string> write_v2_for_testing(std::string_view key_text);
std::string legacy_encode_for_testing(std::string_view key_text);

}  // namespace corvexa::kernel::keyring_file
