/*
 * Checks signed JSON Web Tokens against a provider's published keys and turns their payload into
 * identity claims. A token is split and its header read, a key is picked from the set by id or
 * type, the signature is verified over the raw text, and then the payload is parsed and its time,
 * issuer and audience are checked. Two process-wide caches, each behind its own shared mutex, hold
 * downloaded key sets by URI and OpenSSL keys by their components. The cached entry point may
 * download a set once more when a token names an unknown key id. The base64url codec at the end
 * serves these steps and outside callers.
 */
#include "api/oauth/jwt_validation.h"

#include <openssl/bn.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>

#include <array>
#include <ctime>
#include <map>
#include <memory>
#include <optional>
#include <mutex>
#include <shared_mutex>

#include "api/oauth/discovery_cache.h"
#include "api/oauth/public_keys.h"
#include "core/http/status_text.h"
#include "core/log.h"
#include "core/serde/json_value.h"
#include "core/serde/serde.h"

namespace corvexa::api {

namespace {

using Clock = std::chrono::steady_clock;

// ---------------------------------------------------------------- base64url

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// The 6-bit value of one base64url character, the inverse of kAlphabet, or -1. Padding "=" and the
// "+" and "/" of plain base64 give -1, so the decoder refuses them.
int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

// ---------------------------------------------------------------- algorithms

enum class Alg { HS256, HS384, HS512, RS256, RS384, RS512, ES256, ES384, PS256, PS384, PS512, EdDSA };

struct AlgName {
  std::string_view name;
  Alg alg;
};
// Header names match these exactly, case included. The table also lists algorithms that
// verification_key refuses, so such a token fails with "Unsupported JWT algorithm" there rather
// than as an unknown name in the header. A new Alg needs a row here as well as a case in
// verification_key and in jws_signature_verifies.
constexpr std::array<AlgName, 12> kAlgs{{{"HS256", Alg::HS256},
                                         {"HS384", Alg::HS384},
                                         {"HS512", Alg::HS512},
                                         {"RS256", Alg::RS256},
                                         {"RS384", Alg::RS384},
                                         {"RS512", Alg::RS512},
                                         {"ES256", Alg::ES256},
                                         {"ES384", Alg::ES384},
                                         {"PS256", Alg::PS256},
                                         {"PS384", Alg::PS384},
                                         {"PS512", Alg::PS512},
                                         {"EdDSA", Alg::EdDSA}}};

std::string_view alg_name(Alg alg) {
  for (const AlgName& row : kAlgs) {
    if (row.alg == alg) return row.name;
  }
  return "";
}

// What key selection and verification need from the header. A missing or null `kid` leaves the
// optional empty, which makes choose_key go by key type instead.
struct JwtHeader {
  Alg alg = Alg::RS256;
  std::optional<std::string> kid;
};

// Views into the token passed to split_token, so they are valid while that text lives.
// `signed_part` is the still encoded "header.payload": a signature covers those exact characters,
// not the decoded JSON.
struct TokenParts {
  std::string_view header;
  std::string_view payload;
  std::string_view signature;
  std::string_view signed_part;
};

// The token cut at its last two ".": a token with more dots keeps them in
// its header part, which then does not decode.
std::expected<TokenParts, std::string> split_token(std::string_view token) {
  // Checked before any searching or decoding, so the length bounds the work done on a token.
  if (token.size() > kMaxJwtBytes) {
    return std::unexpected("token longer than " + std::to_string(kMaxJwtBytes) + " bytes");
  }
  const std::size_t last = token.rfind('.');
  // A "." at offset 0 leaves no room for a second one before it, and `last - 1` on the next search
  // would wrap around to the largest size.
  if (last == std::string_view::npos || last == 0) return std::unexpected(std::string("InvalidToken"));
  const std::size_t middle = token.rfind('.', last - 1);
  if (middle == std::string_view::npos) return std::unexpected(std::string("InvalidToken"));
  TokenParts parts;
  parts.header = token.substr(0, middle);
  // For "aa.bbb.c" the last dot is at 6 and the middle one at 2, so the payload starts at 3 and
  // has 6 - 2 - 1 = 3 characters. Any of the three parts may come out empty here; later steps
  // reject that.
  parts.payload = token.substr(middle + 1, last - middle - 1);
  parts.signature = token.substr(last + 1);
  parts.signed_part = token.substr(0, last);
  return parts;
}

// Decodes the header part alone; nothing it yields is authenticated yet. The caller uses it to
// choose a key, and the signature, which covers the header too, is checked afterwards.
std::expected<JwtHeader, std::string> read_header(std::string_view token) {
  auto parts = split_token(token);
  if (!parts) return std::unexpected(parts.error());
  auto bytes = base64url_decode(parts->header);
  if (!bytes) return std::unexpected(bytes.error());
  auto json = serde::parse_json_value(*bytes);
  if (!json) return std::unexpected(json.error().display());
  if (!json->is_object()) return std::unexpected(std::string("header is not a JSON object"));
  const auto alg = json->find("alg");
  if (alg == json->end() || !alg->is_string()) return std::unexpected(std::string("missing field `alg`"));
  JwtHeader header;
  bool known = false;
  for (const AlgName& row : kAlgs) {
    if (row.name == alg->get_ref<const std::string&>()) {
      header.alg = row.alg;
      known = true;
    }
  }
  if (!known) return std::unexpected("unknown variant `" + alg->get<std::string>() + "`");
  const auto kid = json->find("kid");
  // An explicit null counts as absent, while a number or other type is an error rather than being
  // ignored, so a malformed id does not fall back to selection by key type.
  if (kid != json->end() && !kid->is_null()) {
    if (!kid->is_string()) return std::unexpected(std::string("invalid type for `kid`, expected a string"));
    header.kid = kid->get<std::string>();
  }
  return header;
}

// ---------------------------------------------------------------- keys

using Pkey = PublicKey;

// A component of the key as bytes, or the texts of the table a caller passes.
std::expected<std::string, std::string> component(const std::optional<std::string>& value, std::string_view missing,
                                                  std::string_view bad_prefix) {
  // `missing` is the whole error text, whereas `bad_prefix` is put in front of the decoder's own
  // message.
  if (!value) return std::unexpected(std::string(missing));
  auto bytes = base64url_decode(*value);
  if (!bytes) return std::unexpected(std::string(bad_prefix) + bytes.error());
  return bytes;
}

// Builds the OpenSSL key for the algorithm from the JWK's base64url members. The SHA variant does
// not matter for RSA, but for EC the algorithm fixes the curve: ES256 means P-256 and ES384 means
// P-384. The curve is not taken from the key's own `crv`.
std::expected<Pkey, std::string> verification_key(Alg alg, const JwksKey& jwk) {
  switch (alg) {
    case Alg::RS256:
    case Alg::RS384:
    case Alg::RS512: {
      // Both members are tested for presence before either is decoded, so a missing 'e' is
      // reported ahead of a malformed 'n'. That is why the calls to component below pass an empty
      // text for the missing case.
      if (!jwk.n) return std::unexpected(std::string("JWKS key missing 'n' component"));
      if (!jwk.e) return std::unexpected(std::string("JWKS key missing 'e' component"));
      auto n = component(jwk.n, "", "Invalid RSA key components: ");
      if (!n) return std::unexpected(n.error());
      auto e = component(jwk.e, "", "Invalid RSA key components: ");
      if (!e) return std::unexpected(e.error());
      return rsa_public_key(*n, *e);
    }
    case Alg::ES256:
    case Alg::ES384: {
      auto x = component(jwk.x, "EC JWK missing 'x' field", "Invalid EC key components: ");
      if (!x) return std::unexpected(x.error());
      auto y = component(jwk.y, "EC JWK missing 'y' field", "Invalid EC key components: ");
      if (!y) return std::unexpected(y.error());
      return ec_public_key(alg == Alg::ES256 ? EcCurve::P256 : EcCurve::P384, *x, *y);
    }
    case Alg::EdDSA: {
      auto x = component(jwk.x, "OKP JWK missing 'x' field", "Invalid Ed25519 key component: ");
      if (!x) return std::unexpected(x.error());
      return ed25519_public_key(*x);
    }
    default:
      // Symmetric and PSS algorithms are never accepted: an HMAC over a
      // published key proves nothing.
      return std::unexpected("Unsupported JWT algorithm: " + std::string(alg_name(alg)));
  }
}

// The keys made from published components, kept so that a provider's key
// is read into OpenSSL once rather than on every token: each by the
// algorithm family and every component, so a changed component is another
// key. Bounded: once full it starts over (the keys of live sets come back at
// their next use).
inline constexpr std::size_t kMaxCachedVerificationKeys = 256;

using SharedKey = std::shared_ptr<EVP_PKEY>;

// The cache key of a JWK. RS256, RS384 and RS512 share "RSA" because they use the same key object
// and differ in digest alone; the two EC algorithms stay apart because the curve follows the
// algorithm.
std::string key_identity(Alg alg, const JwksKey& jwk) {
  const char* family = alg == Alg::ES256 ? "EC256" : alg == Alg::ES384 ? "EC384" : alg == Alg::EdDSA ? "OKP" : "RSA";
  std::string out = family;
  for (const auto* part : {&jwk.n, &jwk.e, &jwk.crv, &jwk.x, &jwk.y}) {
    // The separator is written for absent components too, which keeps each one in its position: n
    // "ab" with e "c" gives "RSA|ab|c|||", while n "a" with e "bc" gives "RSA|a|bc|||".
    out.push_back('|');
    if (*part) out += **part;
  }
  return out;
}

// Looks the key up under a shared lock and builds it with no lock held, so parsing does not block
// other validations. Keys that fail to build are not stored, and their error is returned again on
// each attempt.
std::expected<SharedKey, std::string> cached_verification_key(Alg alg, const JwksKey& jwk) {
  static std::shared_mutex lock;
  static std::map<std::string, SharedKey, std::less<>> keys;
  const std::string identity = key_identity(alg, jwk);
  {
    std::shared_lock read(lock);
    if (const auto found = keys.find(identity); found != keys.end()) return found->second;
  }
  auto made = verification_key(alg, jwk);
  if (!made) return std::unexpected(made.error());
  // Ownership moves from the building handle to a shared pointer that frees through OpenSSL. A
  // caller still verifying with a key keeps it alive even if the map is cleared meanwhile.
  SharedKey key(made->release(), [](EVP_PKEY* k) { EVP_PKEY_free(k); });
  std::unique_lock write(lock);
  // Tested before the insert, so the map holds at most kMaxCachedVerificationKeys entries.
  if (keys.size() >= kMaxCachedVerificationKeys) keys.clear();
  // If another thread stored the same identity first, emplace leaves that entry in place; the key
  // built here is equivalent and is still returned.
  keys.emplace(identity, key);
  return key;
}

// A JWS ECDSA signature (r and s, each `size` bytes) in the DER form
// OpenSSL verifies.
std::optional<std::string> ecdsa_der(std::string_view raw, std::size_t size) {
  // The length must match exactly: 64 bytes for ES256 and 96 for ES384. This also guarantees that
  // both reads of `size` bytes below stay inside `raw`.
  if (raw.size() != 2 * size) return std::nullopt;
  ECDSA_SIG* sig = ECDSA_SIG_new();
  BIGNUM* r = BN_bin2bn(reinterpret_cast<const unsigned char*>(raw.data()), static_cast<int>(size), nullptr);
  BIGNUM* s = BN_bin2bn(reinterpret_cast<const unsigned char*>(raw.data() + size), static_cast<int>(size), nullptr);
  // ECDSA_SIG_set0 takes ownership of r and s when it succeeds, so they are freed separately on
  // this failure path alone. The free functions accept null, which covers a partial allocation
  // failure.
  if (sig == nullptr || r == nullptr || s == nullptr || ECDSA_SIG_set0(sig, r, s) != 1) {
    BN_free(r);
    BN_free(s);
    ECDSA_SIG_free(sig);
    return std::nullopt;
  }
  // With a null pointer passed in, i2d_ECDSA_SIG allocates the buffer itself. The bytes are copied
  // into `out` and the buffer is then released with OPENSSL_free, the matching deallocator.
  unsigned char* der = nullptr;
  const int length = i2d_ECDSA_SIG(sig, &der);
  ECDSA_SIG_free(sig);
  if (length <= 0) return std::nullopt;
  std::string out(reinterpret_cast<char*>(der), static_cast<std::size_t>(length));
  OPENSSL_free(der);
  return out;
}

// Pairs each algorithm with its digest and signature form. RSA and EdDSA signatures are passed on
// as they came, while ECDSA ones are first converted to DER; a wrong length there counts as a
// failed verification, not as a separate error.
bool jws_signature_verifies(Alg alg, EVP_PKEY* key, std::string_view signed_part, std::string_view signature) {
  switch (alg) {
    case Alg::RS256: return signature_verifies(key, SignatureDigest::Sha256, signed_part, signature);
    case Alg::RS384: return signature_verifies(key, SignatureDigest::Sha384, signed_part, signature);
    case Alg::RS512: return signature_verifies(key, SignatureDigest::Sha512, signed_part, signature);
    case Alg::ES256:
    case Alg::ES384: {
      auto der = ecdsa_der(signature, alg == Alg::ES256 ? 32 : 48);
      if (!der) return false;
      return signature_verifies(key, alg == Alg::ES256 ? SignatureDigest::Sha256 : SignatureDigest::Sha384,
                                signed_part, *der);
    }
    // Ed25519 hashes the message as part of the signature scheme, so no separate digest is named.
    case Alg::EdDSA: return signature_verifies(key, SignatureDigest::None, signed_part, signature);
    default: return false;
  }
}

// Picks the verifying key. A `kid` in the header is binding: with no match there is an error,
// never a fallback to another key. Without one, the first key of the algorithm's type is used, so
// the order of the set matters when it holds several. The result points into `keys`, which must
// outlive it.
std::expected<const JwksKey*, std::string> choose_key(const JwtHeader& header, const std::vector<JwksKey>& keys) {
  if (header.kid) {
    for (const JwksKey& key : keys) {
      if (key.kid && *key.kid == *header.kid) return &key;
    }
    // validate_jwt_cached recognises this text by its beginning to decide on a new download;
    // change both together.
    return std::unexpected("No JWKS key found for kid=" + *header.kid);
  }
  // Everything outside ES256, ES384 and EdDSA falls to "RSA", including the HMAC algorithms, which
  // verification_key then refuses.
  const std::string_view kty = header.alg == Alg::ES256 || header.alg == Alg::ES384 ? "EC"
                               : header.alg == Alg::EdDSA                          ? "OKP"
                                                                                    : "RSA";
  for (const JwksKey& key : keys) {
    if (key.kty == kty) return &key;
  }
  return std::unexpected("No " + std::string(kty) + " key found in JWKS");
}

// ---------------------------------------------------------------- claims

std::expected<std::optional<std::string>, std::string> optional_text(const Json& object, std::string_view name) {
  // Three outcomes: an empty optional for an absent or null member, the text, or an error for any
  // other type. A claim of the wrong type therefore fails the token instead of looking absent.
  const auto it = object.find(name);
  if (it == object.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) return std::unexpected("invalid type for `" + std::string(name) + "`, expected a string");
  return std::optional<std::string>(it->get<std::string>());
}

// An absent or null member gives an empty list. A lone string is not promoted to a one-element
// list, and one element that is not a string fails the whole claim.
std::expected<std::vector<std::string>, std::string> text_list(const Json& object, std::string_view name) {
  std::vector<std::string> out;
  const auto it = object.find(name);
  if (it == object.end() || it->is_null()) return out;
  if (!it->is_array()) return std::unexpected("invalid type for `" + std::string(name) + "`, expected a sequence");
  for (const Json& item : *it) {
    if (!item.is_string()) return std::unexpected("invalid type in `" + std::string(name) + "`, expected a string");
    out.push_back(item.get<std::string>());
  }
  return out;
}

// A time claim as signed seconds. Whole numbers are accepted, negative ones included; a fraction
// such as 1.5 or a number in quotes is an error.
std::expected<std::optional<std::int64_t>, std::string> optional_seconds(const Json& object, std::string_view name) {
  const auto it = object.find(name);
  if (it == object.end() || it->is_null()) return std::optional<std::int64_t>();
  // Handled ahead of the signed case because a value above INT64_MAX would turn negative in the
  // cast and so make a far future time look long past.
  if (it->is_number_unsigned()) {
    const auto value = it->get<std::uint64_t>();
    if (value > static_cast<std::uint64_t>(INT64_MAX)) return std::unexpected("`" + std::string(name) + "` out of range");
    return std::optional<std::int64_t>(static_cast<std::int64_t>(value));
  }
  if (it->is_number_integer()) return std::optional<std::int64_t>(it->get<std::int64_t>());
  return std::unexpected("invalid type for `" + std::string(name) + "`, expected an integer");
}

// Claims that do not go into extra_claims, since they have a field of their own. `nbf` is listed
// but exempted where the extras are collected.
constexpr std::array<std::string_view, 15> kNamedClaims{"sub",   "email",  "email_verified", "name", "preferred_username",
                                                         "picture", "groups", "roles", "scope", "nonce",
                                                         "iat",   "exp",    "iss",  "aud",  "nbf"};

// The payload as claims, or why it is unreadable. `nbf` is read for the time
// check and otherwise kept among the extra claims.
std::expected<IdTokenClaims, std::string> read_claims(const Json& payload, std::optional<std::int64_t>& nbf) {
  if (!payload.is_object()) return std::unexpected(std::string("claims are not a JSON object"));
  IdTokenClaims claims;
  const auto sub = payload.find("sub");
  // The presence and type of `sub` are checked here; an empty string passes and is refused at the
  // end of validate_with_header.
  if (sub == payload.end()) return std::unexpected(std::string("missing required claim: sub"));
  if (!sub->is_string()) return std::unexpected(std::string("invalid type for `sub`, expected a string"));
  claims.sub = sub->get<std::string>();
  // The returned optional is the error: a value means failure and nullopt means `out` was set,
  // possibly to empty.
  const auto text_into = [&](std::string_view name, std::optional<std::string>& out) -> std::optional<std::string> {
    auto value = optional_text(payload, name);
    if (!value) return value.error();
    out = std::move(*value);
    return std::nullopt;
  };
  // Each name is paired with a pointer to its field in `claims`. The order decides which error is
  // reported when several claims are malformed.
  for (const auto& [name, out] : {std::pair<std::string_view, std::optional<std::string>*>{"email", &claims.email},
                                  {"name", &claims.name},
                                  {"preferred_username", &claims.preferred_username},
                                  {"picture", &claims.picture},
                                  {"scope", &claims.scope},
                                  {"nonce", &claims.nonce}}) {
    if (auto failed = text_into(name, *out)) return std::unexpected(*failed);
  }
  if (const auto verified = payload.find("email_verified"); verified != payload.end() && !verified->is_null()) {
    if (!verified->is_boolean()) return std::unexpected(std::string("invalid type for `email_verified`, expected a boolean"));
    claims.email_verified = verified->get<bool>();
  }
  auto groups = text_list(payload, "groups");
  if (!groups) return std::unexpected(groups.error());
  claims.groups = std::move(*groups);
  auto roles = text_list(payload, "roles");
  if (!roles) return std::unexpected(roles.error());
  claims.roles = std::move(*roles);
  auto iat = optional_seconds(payload, "iat");
  if (!iat) return std::unexpected(iat.error());
  claims.iat = *iat;
  auto exp = optional_seconds(payload, "exp");
  if (!exp) return std::unexpected(exp.error());
  claims.exp = *exp;
  auto not_before = optional_seconds(payload, "nbf");
  if (!not_before) return std::unexpected(not_before.error());
  nbf = *not_before;
  std::optional<std::string> iss;
  if (auto failed = text_into("iss", iss)) return std::unexpected(*failed);
  // A missing issuer becomes the empty string, which check_claims refuses as InvalidIssuer
  // whenever an issuer is expected.
  claims.iss = iss.value_or("");
  // The audience may be one string or an array of strings; both end up as a list, so "app" and
  // ["app"] compare alike. An empty array is readable here but matches no expected audience later.
  // Null is refused, unlike in the other optional claims.
  if (const auto aud = payload.find("aud"); aud != payload.end()) {
    if (aud->is_string()) {
      claims.aud = {aud->get<std::string>()};
    } else if (aud->is_array() && std::all_of(aud->begin(), aud->end(), [](const Json& j) { return j.is_string(); })) {
      claims.aud.clear();
      for (const Json& item : *aud) claims.aud.push_back(item.get<std::string>());
    } else {
      return std::unexpected(std::string("data did not match any variant of untagged enum OidcAudience"));
    }
  }
  for (const auto& [name, value] : payload.items()) {
    if (std::find(kNamedClaims.begin(), kNamedClaims.end(), name) != kNamedClaims.end() && name != "nbf") continue;
    claims.extra_claims[name] = value;
  }
  return claims;
}

// Tests the claims against the caller's expectations and the clock. An empty `audience` or
// `issuer` means the caller expects none and turns that comparison off, while `exp` is required in
// either case. The order of the tests determines the error returned when several would fail.
std::expected<void, std::string> check_claims(const Json& payload, const IdTokenClaims& claims,
                                              std::optional<std::int64_t> nbf, std::string_view audience,
                                              std::string_view issuer, std::int64_t now) {
  if (!claims.exp) return std::unexpected(std::string("missing required claim: exp"));
  if (!audience.empty() && !payload.contains("aud")) return std::unexpected(std::string("missing required claim: aud"));
  // The skew is inclusive: a token whose `exp` equals now - kJwtLeewaySecs still passes, and one
  // second less is expired.
  if (*claims.exp < now - kJwtLeewaySecs) return std::unexpected(std::string("ExpiredSignature"));
  // A token that is not valid yet is refused as well (with the same skew):
  // accepting it would let a token minted for later be used now.
  if (nbf && *nbf > now + kJwtLeewaySecs) return std::unexpected(std::string("ImmatureSignature"));
  if (!issuer.empty() && claims.iss != issuer) return std::unexpected(std::string("InvalidIssuer"));
  if (!audience.empty() && std::find(claims.aud.begin(), claims.aud.end(), audience) == claims.aud.end()) {
    return std::unexpected(std::string("InvalidAudience"));
  }
  return {};
}

// ---------------------------------------------------------------- key cache

using KeyList = std::shared_ptr<const std::vector<JwksKey>>;

// One URI's state. The entry can exist before any key set does, because may_refetch_for_kid
// creates it too; `keys` is then null, so readers must test `fetched` first.
struct KeySetEntry {
  KeyList keys;
  std::optional<Clock::time_point> fetched;  // none until a fetch succeeded
  // When a token's unknown key id last made the set be fetched again.
  std::optional<Clock::time_point> kid_refetch;
};

struct KeySetCache {
  std::shared_mutex lock;
  std::map<std::string, KeySetEntry, std::less<>> entries;
};

KeySetCache& key_set_cache() {
  static KeySetCache cache;
  return cache;
}

// Downloads and parses a key set, then replaces the cached one. On any failure the function
// returns before touching the cache, so an earlier set and its age stay as they were.
std::expected<KeyList, std::string> fetch_jwks(const std::string& jwks_uri) {
  core::log::event(core::log::Level::Debug, "Fetching JWKS keys", {{"jwks_uri", jwks_uri}});
  auto fetched = fetch_oidc_document(jwks_uri);
  if (!fetched) return std::unexpected("Failed to fetch JWKS: " + fetched.error());
  if (fetched->first < 200 || fetched->first > 299) {
    return std::unexpected("JWKS endpoint returned HTTP " + core::http::status_with_reason(fetched->first));
  }
  auto parsed = serde::from_json<JwksResponse>(fetched->second);
  if (!parsed) return std::unexpected("Failed to parse JWKS: " + parsed.error().display());
  if (parsed->keys.size() > kMaxJwksKeys) {
    return std::unexpected("Failed to parse JWKS: more than " + std::to_string(kMaxJwksKeys) + " keys");
  }
  auto keys = std::make_shared<const std::vector<JwksKey>>(std::move(parsed->keys));
  KeySetCache& cache = key_set_cache();
  // Locked after the network call, so a slow provider does not hold up readers. Those still using
  // the old list keep it through their shared pointer.
  std::unique_lock write(cache.lock);
  // Updates the entry in place instead of assigning a new one, which preserves `kid_refetch`;
  // losing it would reset the limit on repeated downloads.
  KeySetEntry& entry = cache.entries[jwks_uri];
  entry.keys = keys;
  entry.fetched = Clock::now();
  return keys;
}

// The key set of `jwks_uri`, from the cache while younger than an hour; the
// list is shared, not copied, since every bearer request reads it.
std::expected<KeyList, std::string> key_set(const std::string& jwks_uri) {
  {
    KeySetCache& cache = key_set_cache();
    std::shared_lock read(cache.lock);
    const auto found = cache.entries.find(jwks_uri);
    if (found != cache.entries.end() && found->second.fetched &&
        Clock::now() - *found->second.fetched < kOidcCacheLifetime) {
      return found->second.keys;
    }
  }
  return fetch_jwks(jwks_uri);
}

// True (and noted) when no unknown key id made the set of `jwks_uri` be
// fetched again within kJwksUnknownKidRefetch.
bool may_refetch_for_kid(const std::string& jwks_uri) {
  KeySetCache& cache = key_set_cache();
  // Exclusive even for the test, since test and update must be one step: of several threads
  // meeting an unknown id together, one gets true and the rest false.
  std::unique_lock write(cache.lock);
  KeySetEntry& entry = cache.entries[jwks_uri];
  const Clock::time_point now = Clock::now();
  if (entry.kid_refetch && now - *entry.kid_refetch < kJwksUnknownKidRefetch) return false;
  // Noted before the download happens, so a failed attempt uses up the interval as well. Refused
  // calls do not move the time, so a steady stream of unknown ids cannot postpone the next
  // attempt.
  entry.kid_refetch = now;
  return true;
}

// Wall-clock seconds, as `exp` and `nbf` count from the Unix epoch; the steady clock used for
// cache ages has no such fixed origin.
std::int64_t unix_now() { return static_cast<std::int64_t>(std::time(nullptr)); }

}  // namespace

// Encodes without "=" padding. Three bytes become four characters, as "Man" becomes "TWFu"; a
// remainder of one byte gives two characters and a remainder of two gives three.
std::string base64url_encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    // The casts to unsigned char matter: where char is signed, a byte of 0x80 or more would extend
    // its sign over the neighbouring bits.
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8 |
                       static_cast<unsigned char>(bytes[i + 2]);
    for (int shift : {18, 12, 6, 0}) out.push_back(kAlphabet[(v >> shift) & 63]);
  }
  if (i + 1 == bytes.size()) {
    // The byte sits at the top of the 24-bit group, so the second character's low four bits are
    // zero: "M" (77) gives 19 and 16, that is "TQ".
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    for (int shift : {18, 12}) out.push_back(kAlphabet[(v >> shift) & 63]);
  } else if (i + 2 == bytes.size()) {
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8;
    for (int shift : {18, 12, 6}) out.push_back(kAlphabet[(v >> shift) & 63]);
  }
  return out;
}

std::expected<std::string, std::string> base64url_decode(std::string_view text) {
  // A single leftover character carries 6 bits, too few for a byte, so no encoder produces such a
  // length.
  if (text.size() % 4 == 1) return std::unexpected(std::string("invalid base64url length"));
  std::string out;
  out.reserve(text.size() * 3 / 4);
  unsigned buffer = 0;
  int bits = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const int v = sextet(text[i]);
    if (v < 0) return std::unexpected("invalid base64url character at offset " + std::to_string(i));
    // Old bits run off the top of the unsigned buffer harmlessly, because at most 12 low bits are
    // still to be read. For "TQ" the buffer is 19 * 64 + 16 = 1232 with 12 bits; shifting out 4
    // leaves 77, "M".
    buffer = buffer << 6 | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((buffer >> bits) & 0xff));
    }
  }
  // The last character's unused low bits must be zero: one text per value.
  if ((buffer & ((1u << bits) - 1)) != 0) return std::unexpected(std::string("invalid trailing bits in base64url"));
  return out;
}

std::expected<std::vector<JwksKey>, std::string> fetch_jwks_cached(const std::string& jwks_uri) {
  auto keys = key_set(jwks_uri);
  if (!keys) return std::unexpected(keys.error());
  // Hands out a copy of the list, unlike key_set, so the caller's keys are independent of the
  // cache.
  return **keys;
}

namespace {

// validate_jwt_with_keys once the header is read.
std::expected<IdTokenClaims, std::string> validate_with_header(std::string_view token, const JwtHeader& header,
                                                                const std::vector<JwksKey>& keys,
                                                                std::string_view audience, std::string_view issuer,
                                                                std::int64_t now) {
  auto chosen = choose_key(header, keys);
  if (!chosen) return std::unexpected(chosen.error());
  auto key = cached_verification_key(header.alg, **chosen);
  if (!key) return std::unexpected(key.error());
  // Dereferenced without a test because `header` must come from read_header on this same token,
  // which already split it successfully.
  const TokenParts parts = *split_token(token);
  const auto failed = [](std::string why) { return std::unexpected("JWT validation failed: " + std::move(why)); };
  auto signature = base64url_decode(parts.signature);
  if (!signature) return failed("InvalidSignature");
  // The payload is decoded and parsed after this point, so no claim is interpreted before the
  // signature over it holds.
  if (!jws_signature_verifies(header.alg, key->get(), parts.signed_part, *signature)) return failed("InvalidSignature");
  auto payload_bytes = base64url_decode(parts.payload);
  if (!payload_bytes) return failed("malformed token payload: " + payload_bytes.error());
  auto payload = serde::parse_json_value(*payload_bytes);
  if (!payload) return failed("malformed token payload: " + payload.error().display());
  std::optional<std::int64_t> nbf;
  auto claims = read_claims(*payload, nbf);
  if (!claims) return failed(claims.error());
  if (auto checked = check_claims(*payload, *claims, nbf, audience, issuer, now); !checked) {
    return failed(checked.error());
  }
  if (claims->sub.empty()) return failed("`sub` claim is empty");
  return std::move(*claims);
}

}  // namespace

// Uses the caller's keys and clock, with no download and no key set cache; the parsed OpenSSL keys
// are still cached.
std::expected<IdTokenClaims, std::string> validate_jwt_with_keys(std::string_view token,
                                                                  const std::vector<JwksKey>& keys,
                                                                  std::string_view audience, std::string_view issuer,
                                                                  std::int64_t now) {
  auto header = read_header(token);
  if (!header) return std::unexpected("Invalid JWT header: " + header.error());
  return validate_with_header(token, *header, keys, audience, issuer, now);
}

std::expected<IdTokenClaims, std::string> validate_jwt_cached(std::string_view token, const std::string& jwks_uri,
                                                               std::string_view audience, std::string_view issuer) {
  // Read before the key set is requested, so a malformed token is refused without causing a
  // download.
  auto header = read_header(token);
  if (!header) return std::unexpected("Invalid JWT header: " + header.error());
  auto keys = key_set(jwks_uri);
  if (!keys) return std::unexpected(keys.error());
  auto result = validate_with_header(token, *header, **keys, audience, issuer, unix_now());
  // A new download needs all three: a failure, a `kid` in the header, and the unknown-key text
  // from choose_key. Other failures, such as an expired token, return at once. may_refetch_for_kid
  // comes last since it records the attempt, which must not happen for unrelated errors.
  if (!result && header->kid && result.error().starts_with("No JWKS key found for kid=") &&
      may_refetch_for_kid(jwks_uri)) {
    // The provider may have rotated its keys since the set was cached.
    auto fresh = fetch_jwks(jwks_uri);
    if (!fresh) return std::unexpected(fresh.error());
    // The second result is final, so one call makes at most one extra download. The clock is read
    // again because the download may have taken time.
    return validate_with_header(token, *header, **fresh, audience, issuer, unix_now());
  }
  return result;
}

}  // namespace corvexa::api
