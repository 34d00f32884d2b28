/*
 * Turns secrets into text that can be stored and checks presented secrets against it. Passwords
 * become Argon2id PHC strings under a random salt, device tokens a prefixed SHA-256 digest, and
 * verify_password chooses the check from the prefix of the stored text. Dashboard tokens need no
 * stored record: each carries its expiry and an HMAC, which verification recomputes from the same
 * key. A dashboard login ends in a new session token and, when the configured password is still
 * plain text, a hash to replace it. The functions share constants but no mutable state.
 */
#include "api/auth/credential_hash.h"

#include <argon2.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <vector>

#include "core/digest.h"
#include "core/random.h"
#include "core/text.h"

namespace corvexa::api {

namespace {

// Costs for new hashes only; verification reads the costs from the stored string, so changing
// these keeps older hashes usable. They must stay within the kMax bounds below, or argon2_variant
// would refuse what hash_password writes.
constexpr std::uint32_t kArgonMemoryKib = 19456;
constexpr std::uint32_t kArgonPasses = 2;
constexpr std::uint32_t kArgonLanes = 1;
constexpr std::size_t kArgonOutputBytes = 32;
constexpr std::size_t kArgonSaltBytes = 16;
// A stored PHC string may name other costs; these bound what one
// verification may spend, so a hand-edited hash cannot exhaust the machine.
constexpr std::uint64_t kMaxArgonMemoryKib = 262144;
constexpr std::uint64_t kMaxArgonPasses = 16;
constexpr std::uint64_t kMaxArgonLanes = 8;

// The label that sets the dashboard token apart from every other HMAC the
// server computes with its secret.
constexpr std::string_view kDashboardTokenLabel = "corvexa-dashboard-token/v1";
constexpr std::string_view kDashboardTokenPrefix = "cxd1.";
// Limits the expiry text before it is parsed. The largest int64 has 19 digits, so an overflowing
// value within this limit is left to from_chars to reject.
constexpr std::size_t kMaxExpiryDigits = 20;

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The 32 bytes of a "$sha256$" form, or nothing when it is malformed.
std::optional<std::string> digest_bytes(std::string_view stored) {
  // The caller must have checked the prefix with is_digest_form, since substr throws when the text
  // is shorter than the prefix.
  const std::string_view hex = stored.substr(kSha256Prefix.size());
  if (hex.size() != 64) return std::nullopt;
  std::string bytes(32, '\0');
  for (std::size_t i = 0; i < 32; ++i) {
    const int hi = hex_value(hex[2 * i]);
    const int lo = hex_value(hex[2 * i + 1]);
    // Tested before the shift because hex_value answers -1 for a non-hex character. For "a7" the
    // pair is 10 and 7, giving 10 * 16 + 7 = 167.
    if (hi < 0 || lo < 0) return std::nullopt;
    bytes[i] = static_cast<char>((hi << 4) | lo);
  }
  return bytes;
}

// The Argon2 variant a PHC string names, after checking its costs stay
// within the bounds above; nothing for any other text.
std::optional<argon2_type> argon2_variant(std::string_view stored) {
  argon2_type type;
  std::string_view rest;
  if (stored.starts_with("$argon2id$")) {
    type = Argon2_id;
    rest = stored.substr(10);
  } else if (stored.starts_with("$argon2i$")) {
    type = Argon2_i;
    rest = stored.substr(9);
  } else if (stored.starts_with("$argon2d$")) {
    type = Argon2_d;
    rest = stored.substr(9);
  } else {
    return std::nullopt;
  }
  // The version field is optional and is skipped unread here; argon2_verify parses the full string
  // later.
  if (rest.starts_with("v=")) {
    const std::size_t end = rest.find('$');
    if (end == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(end + 1);
  }
  // "m=..,t=..,p=.."
  const std::size_t end = rest.find('$');
  if (end == std::string_view::npos) return std::nullopt;
  std::string_view params = rest.substr(0, end);
  // Takes one item per turn: "m=19456,t=2,p=1" yields 19456, 2 and 1, each held against its own
  // limit. This has to happen before argon2_verify, which spends whatever memory and passes the
  // string names.
  while (!params.empty()) {
    const std::size_t comma = params.find(',');
    const std::string_view item = params.substr(0, comma);
    params = comma == std::string_view::npos ? std::string_view() : params.substr(comma + 1);
    if (item.size() < 3 || item[1] != '=') return std::nullopt;
    std::uint64_t value = 0;
    const auto [ptr, ec] = std::from_chars(item.data() + 2, item.data() + item.size(), value);
    // Overflow shows up in ec and trailing text in ptr, so "m=19456x" is refused rather than read
    // as 19456.
    if (ec != std::errc() || ptr != item.data() + item.size()) return std::nullopt;
    const std::uint64_t limit = item[0] == 'm'   ? kMaxArgonMemoryKib
                                : item[0] == 't' ? kMaxArgonPasses
                                : item[0] == 'p' ? kMaxArgonLanes
                                                 : 0;
    // An unknown letter has limit 0, so any non-zero value under it is refused.
    if (value > limit) return std::nullopt;
  }
  return type;
}

// The NUL separators keep field boundaries in the MAC: without them expiry "12" with fingerprint
// "3" would hash like "1" with "23". A change of user, fingerprint or secret invalidates the
// tokens issued before it.
std::string dashboard_mac(const DashboardTokenKey& key, std::string_view expiry) {
  std::string data;
  data.reserve(key.user.size() + kDashboardTokenLabel.size() + expiry.size() + key.fingerprint.size() + 3);
  data.append(key.user).push_back('\0');
  data.append(kDashboardTokenLabel).push_back('\0');
  data.append(expiry).push_back('\0');
  data.append(key.fingerprint);
  return core::hmac_sha256_hex(key.secret, data);
}

}  // namespace

// Checks shape only: an identifier, an optional version, optional parameters, then exactly a salt
// and a hash. It neither decodes the base64 nor judges algorithm or costs, so verify_password may
// still refuse a string that passes.
std::expected<void, std::string> check_phc_string(std::string_view text) {
  constexpr std::size_t kMaxIdChars = 32;
  const auto is_b64 = [](std::string_view part) {
    return !part.empty() && std::all_of(part.begin(), part.end(), [](char c) {
      return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/';
    });
  };
  if (text.size() > kMaxStoredCredentialBytes) return std::unexpected(std::string("value is too long"));
  if (!text.starts_with('$')) return std::unexpected(std::string("missing leading `$`"));
  std::vector<std::string_view> parts;
  // The push comes before the end test, so parts[0] exists even for a lone "$".
  for (std::string_view rest = text.substr(1);;) {
    const std::size_t end = rest.find('$');
    parts.push_back(rest.substr(0, end));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  const std::string_view id = parts[0];
  if (id.empty() || id.size() > kMaxIdChars ||
      !std::all_of(id.begin(), id.end(), [](char c) { return std::islower(static_cast<unsigned char>(c)) ||
                                                         std::isdigit(static_cast<unsigned char>(c)) || c == '-'; })) {
    return std::unexpected(std::string("invalid algorithm identifier"));
  }
  std::size_t next = 1;
  if (next < parts.size() && parts[next].starts_with("v=")) {
    const std::string_view digits = parts[next].substr(2);
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
      return std::unexpected(std::string("invalid version"));
    }
    ++next;
  }
  // is_b64 admits no "=", which is how a parameter field is told from a salt.
  if (next < parts.size() && parts[next].find('=') != std::string_view::npos) {
    for (std::string_view rest = parts[next];;) {
      const std::size_t end = rest.find(',');
      const std::string_view pair = rest.substr(0, end);
      const std::size_t eq = pair.find('=');
      if (eq == 0 || eq == std::string_view::npos || eq + 1 == pair.size()) {
        return std::unexpected(std::string("invalid parameter `") + std::string(pair) + "`");
      }
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end + 1);
    }
    ++next;
  }
  // Each step of next is guarded by parts.size(), so the unsigned subtraction cannot wrap. With
  // version and parameters present there are 5 parts and next is 3, leaving 2.
  if (parts.size() - next != 2) return std::unexpected(std::string("expected a salt and a hash"));
  if (!is_b64(parts[next])) return std::unexpected(std::string("invalid salt"));
  if (!is_b64(parts[next + 1])) return std::unexpected(std::string("invalid hash"));
  return {};
}

std::expected<std::string, std::string> hash_password(std::string_view password) {
  std::vector<std::uint8_t> salt(kArgonSaltBytes);
  core::fill_random(salt);
  const std::size_t length = argon2_encodedlen(kArgonPasses, kArgonMemoryKib, kArgonLanes, kArgonSaltBytes,
                                               kArgonOutputBytes, Argon2_id);
  std::string encoded(length, '\0');
  const int rc = argon2id_hash_encoded(kArgonPasses, kArgonMemoryKib, kArgonLanes, password.data(),
                                       password.size(), salt.data(), salt.size(), kArgonOutputBytes,
                                       encoded.data(), encoded.size());
  if (rc != ARGON2_OK) return std::unexpected(std::string(argon2_error_message(rc)));
  // argon2_encodedlen counts the terminating NUL, which must not remain inside the returned
  // string.
  encoded.resize(encoded.find('\0'));
  return encoded;
}

bool is_digest_form(std::string_view stored) {
  return stored.size() >= kSha256Prefix.size() && stored.starts_with(kSha256Prefix);
}

bool verify_password(std::string_view password, std::string_view stored, CredentialUse use) {
  if (stored.size() > kMaxStoredCredentialBytes) return false;
  if (is_digest_form(stored)) {
    // A single unsalted SHA-256 is fast to guess against, so it is accepted for generated keys but
    // not for passwords people choose.
    if (use != CredentialUse::GeneratedKey) return false;
    const auto expected = digest_bytes(stored);
    return expected && core::constant_time_equals(core::sha256_raw(password), *expected);
  }
  const auto type = argon2_variant(stored);
  if (!type) return false;
  const std::string encoded(stored);  // libargon2 wants a terminated string
  return argon2_verify(encoded.c_str(), password.data(), password.size(), *type) == ARGON2_OK;
}

std::string hash_device_token(std::string_view token) {
  return std::string(kSha256Prefix) + core::sha256_hex(token);
}

// Expiry begins at exactly kSessionLifetimeSecs. A clock reading of zero or less expires nothing,
// and a creation time in the future counts as age zero.
bool is_token_expired(std::int64_t created_at, std::int64_t now) {
  if (now <= 0) return false;
  const std::int64_t age = created_at > now ? 0 : now - created_at;
  return age >= kSessionLifetimeSecs;
}

SessionToken generate_session_token(std::int64_t now) {
  SessionToken session;
  session.token = core::random_token(32);
  session.created_at = now < 0 ? 0 : now;
  return session;
}

DashboardVerifyResult verify_dashboard_password(std::string_view user, std::string_view password,
                                                std::string_view configured_user,
                                                std::string_view configured_password,
                                                std::string_view configured_hash) {
  const bool user_ok = core::constant_time_equals(user, configured_user);
  // A configured hash takes precedence; the plain configured password is then ignored.
  if (!configured_hash.empty()) {
    const bool password_ok = verify_password(password, configured_hash, CredentialUse::HumanPassword);
    if (!(user_ok && password_ok)) return std::nullopt;
    return DashboardVerifyMatch{generate_session_token(unix_now()), std::nullopt};
  }
  // Hashed whatever the outcome, so a wrong user name costs the same time.
  auto upgrade = hash_password(password);
  // Without this test an empty submitted password would equal an empty configured one.
  if (configured_password.empty()) return std::nullopt;
  const bool password_ok = core::constant_time_equals(password, configured_password);
  if (!(user_ok && password_ok)) return std::nullopt;
  DashboardVerifyMatch match{generate_session_token(unix_now()), std::nullopt};
  // A failed hash does not refuse the login; the match just carries no upgrade.
  if (upgrade) match.upgrade_hash = std::move(*upgrade);
  return match;
}

// The layout is prefix, expiry in decimal, a dot, then the MAC. The user name enters only the MAC,
// so the verifier must supply the same key.user.
std::string issue_dashboard_token(const DashboardTokenKey& key, std::int64_t now) {
  const std::string expiry = std::to_string(now + kSessionLifetimeSecs);
  return std::string(kDashboardTokenPrefix) + expiry + "." + dashboard_mac(key, expiry);
}

bool verify_dashboard_token(const DashboardTokenKey& key, std::string_view token, std::int64_t now) {
  if (key.secret.empty() || !token.starts_with(kDashboardTokenPrefix)) return false;
  token.remove_prefix(kDashboardTokenPrefix.size());
  const std::size_t dot = token.find('.');
  if (dot == std::string_view::npos || dot == 0 || dot > kMaxExpiryDigits) return false;
  const std::string_view expiry = token.substr(0, dot);
  std::int64_t expires_at = 0;
  const auto [ptr, ec] = std::from_chars(expiry.data(), expiry.data() + expiry.size(), expires_at);
  if (ec != std::errc() || ptr != expiry.data() + expiry.size()) return false;
  // Refuses tokens already expired, including at the exact second, and those expiring further
  // ahead than a token issued now could.
  if (expires_at <= now || expires_at - now > kSessionLifetimeSecs) return false;
  // The MAC covers the expiry text as received, not the parsed number, so "0100" does not pass for
  // "100".
  return core::constant_time_equals(token.substr(dot + 1), dashboard_mac(key, expiry));
}

std::int64_t unix_now() {
  const auto secs =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return secs < 0 ? 0 : secs;
}

}  // namespace corvexa::api
