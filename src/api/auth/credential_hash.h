#pragma once

// The primitives behind every local credential of the API: Argon2id hashing
// and verification, the "$sha256$" digests of generated keys and session
// tokens, the check of the dashboard sign-in pair, session tokens and their
// lifetime, and the dashboard token keyed by the server's own secret. Pure
// functions apart from randomness and the clock; safe from any thread. The
// Argon2 branches are slow on purpose (about 19 MiB and tens of milliseconds
// each): callers on a request thread run them through VerifierPool.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "api/auth/session_token.h"

namespace corvexa::api {

inline constexpr std::string_view kSha256Prefix = kSessionKeyPrefix;

// What a stored credential verifies. An unsalted SHA-256 digest is a sound
// verifier only for a generated key of high entropy; for a password a person
// chose, it is a lookup away from the password, so only Argon2 counts there.
enum class CredentialUse : std::uint8_t {
  GeneratedKey,   // API keys, device tokens, session tokens: "$sha256$" or Argon2
  HumanPassword,  // the dashboard password: Argon2 only
};

// The Argon2id PHC string of `password` with a fresh 16-byte salt
// (version 19, m = 19456 KiB, t = 2, p = 1, 32-byte output). The error is
// libargon2's text.
std::expected<std::string, std::string> hash_password(std::string_view password);

// Nothing when `text` is a string in the PHC format
// ("$<id>[$v=<n>][$<k>=<v>,...]$<salt>$<hash>", salt and hash in unpadded
// base64), else a short description of the first fault. Checks the syntax
// only; verify_password decides whether a key matches.
std::expected<void, std::string> check_phc_string(std::string_view text);

// True when `password` matches `stored`: "$sha256$" and 64 hexadecimal digits
// (either case) compared in constant time when `use` allows digests, or any
// Argon2 PHC string (argon2id, argon2i, argon2d). Anything malformed, and a
// stored form longer than kMaxStoredCredentialBytes, is false, never an error.
bool verify_password(std::string_view password, std::string_view stored,
                     CredentialUse use = CredentialUse::GeneratedKey);
inline constexpr std::size_t kMaxStoredCredentialBytes = 512;

// True when `stored` names a verifier verify_password answers inline (a
// digest); false for the Argon2 forms that belong on the verifier pool.
bool is_digest_form(std::string_view stored);

// "$sha256$" followed by the lower-case hex SHA-256 of `token` (72 characters).
std::string hash_device_token(std::string_view token);

// True when a session created at `created_at` (Unix seconds) has lived
// kSessionLifetimeSecs or longer at `now` (a creation time in the future
// counts as age 0).
bool is_token_expired(std::int64_t created_at, std::int64_t now);

// A fresh session: 32 random bytes as 64 lower-case hexadecimal digits,
// created now, without user or role.
SessionToken generate_session_token(std::int64_t now);

// The outcome of the dashboard sign-in check: a new session (and, when the
// password was compared with a plaintext configuration value, its Argon2id
// hash for the upgrade hint), or a denial.
struct DashboardVerifyMatch {
  SessionToken session;
  std::optional<std::string> upgrade_hash;
};
using DashboardVerifyResult = std::optional<DashboardVerifyMatch>;

// Checks a submitted dashboard user name and password against the configured
// ones. User names compare in constant time; with a hash configured only the
// hash decides (and it must be an Argon2 form: see CredentialUse); otherwise
// the plaintext password compares in constant time after the submitted one
// was hashed anyway, so the time spent does not tell which was wrong.
DashboardVerifyResult verify_dashboard_password(std::string_view user, std::string_view password,
                                                std::string_view configured_user,
                                                std::string_view configured_password,
                                                std::string_view configured_hash);

// The dashboard token: a bearer that admits its holder as root until it
// expires, "cxd1.<expiry>.<64 hex>" where the digits are HMAC-SHA256 keyed by
// the server's own secret over the user name, the expiry and a fingerprint of
// the configured dashboard credential (so a credential change retires every
// token). The secret never leaves the server and the stored password hash is
// never a key.
struct DashboardTokenKey {
  std::string secret;       // the server secret (raw bytes); empty: no token is valid
  std::string user;         // the trimmed dashboard user
  std::string fingerprint;  // SHA-256 hex of the trimmed configured credential
};

// A token for `key` valid until now + kSessionLifetimeSecs.
std::string issue_dashboard_token(const DashboardTokenKey& key, std::int64_t now);

// True when `token` was issued for `key`, has not expired at `now` and does
// not claim a lifetime longer than kSessionLifetimeSecs.
bool verify_dashboard_token(const DashboardTokenKey& key, std::string_view token, std::int64_t now);

// The current Unix time in whole seconds (0 before 1970).
std::int64_t unix_now();

}  // namespace corvexa::api
