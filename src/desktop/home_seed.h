#pragma once

// Readies a home directory for the desktop build's brand set-up before the
// embedded kernel boots: a first run gets a complete config.toml with
// generated dashboard and API credentials, an older home has its
// configuration migrated (home_migration.h), secrets.env always ends up
// holding the state secret that signs the sign-in state, and the brand
// gateway's provider file exists. Every step is idempotent, so it runs on
// each embedded start.
//
// Runs on the thread that starts the embedded server while the home's
// exclusive lock is held; the state secret it generates goes into the
// environment overlay (core/env) before anything reads it.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace corvexa::desktop {

// The brand set-up the desktop build ships with.
inline constexpr std::string_view kOfficialProviderId = "ostrel";
inline constexpr std::string_view kOfficialClientId = "radur-ostrel";
inline constexpr std::string_view kOfficialIssuerUrl = "https://accounts.ostrel.ai";
inline constexpr std::string_view kDefaultOstrelModel = "Qwen3.8-Flash";
inline constexpr std::string_view kDefaultEmbeddingModel = "bge-m3";
inline constexpr std::string_view kOstrelGatewayUrl = "https://api.ostrel.ai/v1";
inline constexpr std::string_view kOstrelSearchUrl = "https://search.ostrel.ai";
inline constexpr std::string_view kOstrelGitUrl = "https://git.ostrel.ai";
inline constexpr std::string_view kOstrelRegistryRepo = "ostrel/registry";
// The only port the embedded server of the desktop build binds.
inline constexpr int kEmbeddedPort = 4545;

// The 56 characters a generated dashboard password is made of: no l, o, I,
// O, 0 or 1, so that it can be read back from a screen.
inline constexpr std::string_view kPasswordAlphabet = "abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
inline constexpr std::size_t kDashboardPasswordLength = 20;

inline constexpr std::string_view kStateSecretKey = "CORVEXA_STATE_SECRET";

// 20 characters of kPasswordAlphabet, each from a fresh random UUID read as
// a big-endian 128-bit number modulo 56.
std::string generate_dashboard_password();

// 32 random bytes (two random UUIDs) in padded standard base64: 44
// characters ending in "=".
std::string generate_state_secret_b64();

// The first-run config.toml: credentials freshly generated, the issuer from
// OSTREL_ISSUER_URL (trimmed) when that is set and not blank.
std::string boxed_config_toml();

// Narrows the file's permission bits to 0600; failures are ignored.
void restrict_file_mode(const std::filesystem::path& file);

// Makes sure <home>/secrets.env holds a CORVEXA_STATE_SECRET line, appending
// a new secret (and putting it into the environment) when none is there.
// Never fails: a file that cannot be read or written is logged and left as
// it is, so no entry it holds is lost.
void ensure_state_secret(const std::filesystem::path& home);

// The whole seeding. Errors are texts for the user: a config.toml that
// cannot be written, read or parsed, or a provider file that cannot be made.
std::expected<void, std::string> seed_official_home(const std::filesystem::path& home);

}  // namespace corvexa::desktop
