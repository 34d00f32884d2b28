/*
 * Runs the registration and sign-in ceremonies of passkeys for one relying party, and turns
 * passkeys into stored JSON and back. A start keeps a random challenge under a new id; the
 * matching finish takes that state out of its map before checking anything, so an id works once.
 * Both finishes check the credential's envelope, the client data and the authenticator data;
 * registration then reads the public key, while sign-in verifies the signature and the counter.
 * The two kinds of ceremony have separate maps, each under its own lock. The engine keeps no
 * passkeys: it returns a new one or a result, which apply_authentication merges into a Passkey.
 */
#include "api/passkey/passkey_engine.h"

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

#include <algorithm>
#include <chrono>

#include "api/auth/credential_hash.h"
#include "api/oauth/jwt_validation.h"
#include "api/oauth/public_keys.h"
#include "api/passkey/cbor_reader.h"
#include "core/digest.h"
#include "core/random.h"
#include "core/serde/json_value.h"
#include "core/text.h"
#include "core/uuid.h"

namespace corvexa::api {

namespace {

// The namespace of the user handles. Authenticators keep the handle they were
// given, so this never changes once passkeys exist.
constexpr std::string_view kUserHandleNamespace = "6f0c5a52-93d1-4e7b-8b2a-3c9e1d47a0f6";
constexpr std::size_t kChallengeBytes = 32;
constexpr std::size_t kRpIdHashBytes = 32;
// Authenticator data before the attested credential: the id hash, the flags
// and the counter.
constexpr std::size_t kAuthDataHeadBytes = kRpIdHashBytes + 1 + 4;
constexpr std::size_t kAaguidBytes = 16;
// In bytes, so moduli of 2048 to 4096 bits are accepted.
constexpr std::size_t kMinRsaModulusBytes = 256;
constexpr std::size_t kMaxRsaModulusBytes = 512;

// Bits of the flags byte in authenticator data. 0x45, for example, is present, verified and
// attested, with no extensions.
constexpr std::uint8_t kFlagUserPresent = 0x01;
constexpr std::uint8_t kFlagUserVerified = 0x04;
constexpr std::uint8_t kFlagBackupEligible = 0x08;
constexpr std::uint8_t kFlagBackupState = 0x10;
constexpr std::uint8_t kFlagAttested = 0x40;
constexpr std::uint8_t kFlagExtensions = 0x80;

constexpr std::string_view kCredentialNotFound = "The credential requested could not be found";
constexpr std::string_view kCounterWentBack = "The credential may have be compromised and should be inspected";

// read_transports keeps only these names, so text made up by a client does not reach the stored
// passkey.
constexpr std::string_view kKnownTransports[] = {"usb", "nfc", "ble", "internal", "hybrid", "smart-card"};

// The refusal for an answer that was read and found wrong, with a reason; expired() is for a
// ceremony that cannot be used at all.
std::unexpected<PasskeyError> refused(std::string message) {
  return std::unexpected(PasskeyError{PasskeyError::Kind::Webauthn, std::move(message)});
}

// Carries no message: an unknown id, one already used, one past its time and one started for
// another user all get the same answer.
std::unexpected<PasskeyError> expired() {
  return std::unexpected(PasskeyError{PasskeyError::Kind::CeremonyExpired, {}});
}

// Null when `object` is not an object, or the key is missing or not a string. The pointer leads
// into `object`, which must outlive it.
const std::string* text_member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

// A base64url member of `object` decoded, at most `limit` bytes.
std::expected<std::string, PasskeyError> binary_member(const Json& object, std::string_view key, std::size_t limit) {
  const std::string* text = text_member(object, key);
  if (text == nullptr) return refused("Malformed credential: missing " + std::string(key));
  // The limit is turned into base64 characters, four for each started group of three bytes, so
  // overlong text is refused before it is decoded. A limit of 16384 bytes allows 21848 characters.
  if (text->size() > (limit + 2) / 3 * 4) return refused("Malformed credential: " + std::string(key) + " is too long");
  auto bytes = base64url_decode(*text);
  if (!bytes) return refused("Malformed credential: " + std::string(key) + " is not base64url");
  return std::move(*bytes);
}

// Big-endian: 00 00 01 02 gives 258. The caller must pass at least four bytes, as a shorter view
// would give a smaller number and no error.
std::uint32_t read_u32(std::string_view bytes) {
  std::uint32_t value = 0;
  for (char c : bytes.substr(0, 4)) value = (value << 8) | static_cast<std::uint8_t>(c);
  return value;
}

// The credential's raw id, checked against its "id" text and "type".
std::expected<std::string, PasskeyError> credential_raw_id(const Json& credential) {
  if (!credential.is_object()) return refused("Malformed credential: not an object");
  const std::string* type = text_member(credential, "type");
  if (type == nullptr || *type != "public-key") return refused("Malformed credential: type is not public-key");
  auto raw = binary_member(credential, "rawId", kMaxCredentialIdBytes);
  if (!raw) return raw;
  if (raw->empty()) return refused("Malformed credential: empty rawId");
  const std::string* id = text_member(credential, "id");
  // Compares "id" with a fresh encoding of the decoded bytes, so both members must name the same
  // credential and "id" must be spelled exactly as this encoder writes it.
  if (id == nullptr || *id != base64url_encode(*raw)) return refused("Malformed credential: id does not match rawId");
  return raw;
}

// Null when "response" is missing or not an object. Both finish methods call it after
// credential_raw_id, which has already refused a credential that is not an object.
const Json* response_of(const Json& credential) {
  const auto it = credential.find("response");
  return it != credential.end() && it->is_object() ? &*it : nullptr;
}

// The parsed form of authenticator data. cose is set whenever read_auth_data succeeds with
// `attested` true, which is why finish_registration dereferences it without a test.
struct AuthData {
  std::uint8_t flags = 0;
  std::uint32_t counter = 0;
  std::string cred_id;             // attested data only
  std::optional<CborValue> cose;   // attested data only
};

// Walks the bytes front to back: 32 of id hash, 1 of flags, 4 of counter, then the attested
// credential when `attested` is true, then the extensions when their flag is set. `rest` shrinks
// with each step and must end empty, so every byte is accounted for.
std::expected<AuthData, PasskeyError> read_auth_data(std::string_view bytes, std::string_view rp_id_hash,
                                                     bool attested) {
  if (bytes.size() > kMaxCborBytes) return refused("Authenticator data is too long");
  if (bytes.size() < kAuthDataHeadBytes) return refused("Authenticator data is truncated");
  // Ties the answer to this relying party: a credential made for another id carries another hash.
  if (!core::constant_time_equals(bytes.substr(0, kRpIdHashBytes), rp_id_hash)) {
    return refused("The relying party id hash does not match");
  }
  AuthData out;
  out.flags = static_cast<std::uint8_t>(bytes[kRpIdHashBytes]);
  out.counter = read_u32(bytes.substr(kRpIdHashBytes + 1, 4));
  // Presence and verification are both demanded here, for registration and sign-in alike, so no
  // AuthData reaches a caller without these two bits.
  if ((out.flags & kFlagUserPresent) == 0) return refused("User presence was not asserted");
  if ((out.flags & kFlagUserVerified) == 0) return refused("User verification was required but not performed");
  // A credential cannot be backed up unless it is eligible for backup, so state without
  // eligibility contradicts itself.
  if ((out.flags & kFlagBackupState) != 0 && (out.flags & kFlagBackupEligible) == 0) {
    return refused("Backup state is set on a credential that is not backup eligible");
  }
  std::string_view rest = bytes.substr(kAuthDataHeadBytes);
  if (attested) {
    if ((out.flags & kFlagAttested) == 0) return refused("No attested credential data");
    if (rest.size() < kAaguidBytes + 2) return refused("Attested credential data is truncated");
    // The authenticator's model id is skipped unread; nothing here depends on it.
    rest.remove_prefix(kAaguidBytes);
    // Two big-endian bytes: 0x00 0x40 is a length of 64. The size test above guarantees that both
    // are there.
    const std::size_t id_length = (static_cast<std::uint8_t>(rest[0]) << 8) | static_cast<std::uint8_t>(rest[1]);
    rest.remove_prefix(2);
    if (id_length == 0 || id_length > kMaxCredentialIdBytes || id_length > rest.size()) {
      return refused("Attested credential id has a bad length");
    }
    out.cred_id.assign(rest.substr(0, id_length));
    rest.remove_prefix(id_length);
    // The key has no length field of its own. The CBOR reader reports how many bytes it took, and
    // that is the only way to find where the extensions begin.
    auto key = read_cbor_prefix(rest);
    if (!key) return refused("Credential public key: " + key.error());
    out.cose = std::move(key->value);
    rest.remove_prefix(key->consumed);
  } else if ((out.flags & kFlagAttested) != 0) {
    return refused("Unexpected attested credential data in an assertion");
  }
  if ((out.flags & kFlagExtensions) != 0) {
    // Read only to find their end and to check that they are a map; the values are dropped.
    auto extensions = read_cbor_prefix(rest);
    if (!extensions || extensions->value.kind != CborValue::Kind::Map) {
      return refused("Authenticator extensions: " + (extensions ? std::string("not a map") : extensions.error()));
    }
    rest.remove_prefix(extensions->consumed);
  }
  if (!rest.empty()) return refused("Trailing bytes after authenticator data");
  return out;
}

// Gives x and y their meaning by algorithm: the two coordinates for ES256, the public key alone in
// x for EdDSA, modulus and exponent for RS256. Code that fills a CosePublicKey must follow the
// same layout.
std::expected<PublicKey, std::string> public_key_of(const CosePublicKey& key) {
  switch (key.alg) {
    case CoseAlgorithm::ES256: return ec_public_key(EcCurve::P256, key.x, key.y);
    case CoseAlgorithm::EdDSA: return ed25519_public_key(key.x);
    case CoseAlgorithm::RS256: return rsa_public_key(key.x, key.y);
  }
  return std::unexpected(std::string("unknown key"));
}

// Accepts three exact combinations of key type, algorithm and, except for RSA, curve; a known
// algorithm with the wrong type or curve falls through to the refusal.
std::expected<CosePublicKey, PasskeyError> read_cose_key(const CborValue& cose) {
  if (cose.kind != CborValue::Kind::Map) return refused("Credential public key is not a map");
  // A missing label and a value that is not a fitting integer both give nullopt, which equals no
  // number in the comparisons below.
  const auto int_at = [&](std::int64_t label) -> std::optional<std::int64_t> {
    const CborValue* v = cose.find(label);
    if (v == nullptr) return std::nullopt;
    auto n = v->as_int();
    return n ? std::optional(*n) : std::nullopt;
  };
  // Points into `cose`; the bytes are copied when `key` is filled.
  const auto bytes_at = [&](std::int64_t label) -> const std::string* {
    const CborValue* v = cose.find(label);
    return v != nullptr && v->kind == CborValue::Kind::Bytes ? &v->bytes : nullptr;
  };
  const auto kty = int_at(1);
  const auto alg = int_at(3);
  CosePublicKey key;
  if (kty == 2 && alg == -7 && int_at(-1) == 1 && bytes_at(-2) && bytes_at(-3)) {
    key = {CoseAlgorithm::ES256, *bytes_at(-2), *bytes_at(-3)};
  } else if (kty == 1 && alg == -8 && int_at(-1) == 6 && bytes_at(-2)) {
    key = {CoseAlgorithm::EdDSA, *bytes_at(-2), {}};
  } else if (kty == 3 && alg == -257 && bytes_at(-1) && bytes_at(-2)) {
    // For RSA, label -1 is the modulus and not a curve as in the other two, so it is read as
    // bytes.
    key = {CoseAlgorithm::RS256, *bytes_at(-1), *bytes_at(-2)};
    if (key.x.size() < kMinRsaModulusBytes || key.x.size() > kMaxRsaModulusBytes) {
      return refused("The RSA key size is not accepted");
    }
  } else {
    return refused("The credential public key's algorithm is not accepted");
  }
  // Builds the key once and throws it away, so that a key which cannot be built is refused at
  // registration and not first noticed at a sign-in.
  if (auto usable = public_key_of(key); !usable) return refused("Credential public key: " + usable.error());
  return key;
}

// A key that cannot be built counts as a failed signature. Ed25519 does its own hashing and takes
// the message whole, hence no digest for it; the other two sign a SHA-256 digest.
bool verify_assertion(const CosePublicKey& key, std::string_view data, std::string_view signature) {
  auto pkey = public_key_of(key);
  if (!pkey) return false;
  const SignatureDigest digest = key.alg == CoseAlgorithm::EdDSA ? SignatureDigest::None : SignatureDigest::Sha256;
  return signature_verifies(pkey->get(), digest, data, signature);
}

std::string_view alg_name(CoseAlgorithm alg) {
  switch (alg) {
    case CoseAlgorithm::ES256: return "ES256";
    case CoseAlgorithm::EdDSA: return "EDDSA";
    case CoseAlgorithm::RS256: return "RS256";
  }
  return "";
}

// The form in which options name an existing passkey, for exclusion at registration and for choice
// at sign-in. An empty transport list is left out like an unknown one.
Json descriptor(const Passkey& passkey) {
  Json out{{"type", "public-key"}, {"id", base64url_encode(passkey.cred_id)}};
  if (passkey.transports && !passkey.transports->empty()) out["transports"] = *passkey.transports;
  return out;
}

// Nullopt means the client sent no list; an empty vector means it sent one without a known name.
// Unknown names, duplicates and values that are not strings are skipped without an error, and do
// not count towards kMaxTransports.
std::optional<std::vector<std::string>> read_transports(const Json& response) {
  const auto it = response.find("transports");
  if (it == response.end() || !it->is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const Json& item : *it) {
    if (out.size() >= kMaxTransports) break;
    if (!item.is_string()) continue;
    const auto& name = item.get_ref<const std::string&>();
    if (std::ranges::find(kKnownTransports, name) != std::end(kKnownTransports) &&
        std::ranges::find(out, name) == out.end()) {
      out.push_back(name);
    }
  }
  return out;
}

// Drops ceremonies that were started and never finished. It runs at each start, so the maps need
// no timer, and the caller must hold the lock of `map`. An entry ends at the very second
// expires_at names, as in the finish methods.
template <class Map>
void prune(Map& map, std::uint64_t now) {
  std::erase_if(map, [now](const auto& entry) { return entry.second.expires_at <= now; });
}

}  // namespace

// ------------------------------------------------------------ stored form

std::string passkey_to_json(const Passkey& passkey) {
  // The name of the inner member, EC_EC2, EC_OKP or RSA, is what passkey_from_json picks the
  // algorithm by; "type_" is written but not read back. Changing a name here makes stored passkeys
  // unreadable unless the reader still knows the old one.
  Json key;
  switch (passkey.key.alg) {
    case CoseAlgorithm::ES256:
      key = Json{{"EC_EC2", {{"curve", "SECP256R1"}, {"x", base64url_encode(passkey.key.x)},
                             {"y", base64url_encode(passkey.key.y)}}}};
      break;
    case CoseAlgorithm::EdDSA:
      key = Json{{"EC_OKP", {{"curve", "ED25519"}, {"x", base64url_encode(passkey.key.x)}}}};
      break;
    case CoseAlgorithm::RS256:
      key = Json{{"RSA", {{"n", base64url_encode(passkey.key.x)}, {"e", base64url_encode(passkey.key.y)}}}};
      break;
  }
  // "registration_policy", "extensions" and "attestation" are constants that passkey_from_json
  // ignores. Unknown transports are written as null, which keeps them apart from an empty list
  // when read back.
  Json cred{{"cred_id", base64url_encode(passkey.cred_id)},
            {"cred", {{"type_", alg_name(passkey.key.alg)}, {"key", key}}},
            {"counter", passkey.counter},
            {"transports", passkey.transports ? Json(*passkey.transports) : Json()},
            {"user_verified", passkey.user_verified},
            {"backup_eligible", passkey.backup_eligible},
            {"backup_state", passkey.backup_state},
            {"registration_policy", "required"},
            {"extensions", Json::object()},
            {"attestation", {{"data", "None"}, {"metadata", "None"}}},
            {"attestation_format", passkey.attestation_format}};
  return dump_json(Json{{"cred", cred}});
}

// Strict about what a sign-in cannot do without: id, counter and key must be present and well
// formed. The rest is lenient: a missing flag reads as false, and a missing attestation format
// keeps the default of Passkey. The key bytes are only decoded here; whether they form a usable
// key shows in verify_assertion.
std::expected<Passkey, std::string> passkey_from_json(std::string_view text) {
  auto parsed = core::serde::parse_json_value(text);
  if (!parsed) return std::unexpected(parsed.error().display());
  const auto member = [](const Json& object, std::string_view key) -> const Json* {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
  };
  const auto bytes = [&](const Json& object, std::string_view key) -> std::optional<std::string> {
    const std::string* t = text_member(object, key);
    if (t == nullptr) return std::nullopt;
    auto b = base64url_decode(*t);
    return b ? std::optional(std::move(*b)) : std::nullopt;
  };
  const auto flag = [&](const Json& object, std::string_view key) {
    const Json* v = member(object, key);
    return v != nullptr && v->is_boolean() && v->get<bool>();
  };
  const Json* cred = member(*parsed, "cred");
  if (cred == nullptr) return std::unexpected(std::string("missing field `cred`"));
  Passkey out;
  auto id = bytes(*cred, "cred_id");
  if (!id || id->empty()) return std::unexpected(std::string("missing or bad field `cred_id`"));
  out.cred_id = std::move(*id);
  const Json* counter = member(*cred, "counter");
  // The range test comes before the narrowing below, which would otherwise wrap: 4294967296 would
  // turn into 0. A negative or fractional number is refused as well.
  if (counter == nullptr || !counter->is_number_unsigned() || counter->get<std::uint64_t>() > UINT32_MAX) {
    return std::unexpected(std::string("missing or bad field `counter`"));
  }
  out.counter = counter->get<std::uint32_t>();
  const Json* key_part = member(*cred, "cred");
  const Json* key = key_part ? member(*key_part, "key") : nullptr;
  if (key == nullptr) return std::unexpected(std::string("missing field `key`"));
  if (const Json* ec = member(*key, "EC_EC2")) {
    auto x = bytes(*ec, "x");
    auto y = bytes(*ec, "y");
    if (!x || !y) return std::unexpected(std::string("bad EC_EC2 key"));
    out.key = {CoseAlgorithm::ES256, std::move(*x), std::move(*y)};
  } else if (const Json* okp = member(*key, "EC_OKP")) {
    auto x = bytes(*okp, "x");
    if (!x) return std::unexpected(std::string("bad EC_OKP key"));
    out.key = {CoseAlgorithm::EdDSA, std::move(*x), {}};
  } else if (const Json* rsa = member(*key, "RSA")) {
    auto n = bytes(*rsa, "n");
    auto e = bytes(*rsa, "e");
    if (!n || !e) return std::unexpected(std::string("bad RSA key"));
    out.key = {CoseAlgorithm::RS256, std::move(*n), std::move(*e)};
  } else {
    return std::unexpected(std::string("unknown key type"));
  }
  if (const Json* transports = member(*cred, "transports"); transports != nullptr && transports->is_array()) {
    // Made present before the loop, so an empty stored array stays an empty list and does not
    // become "unknown".
    out.transports.emplace();
    for (const Json& t : *transports) {
      if (t.is_string()) out.transports->push_back(t.get<std::string>());
    }
  }
  out.user_verified = flag(*cred, "user_verified");
  out.backup_eligible = flag(*cred, "backup_eligible");
  out.backup_state = flag(*cred, "backup_state");
  if (const std::string* format = text_member(*cred, "attestation_format")) out.attestation_format = *format;
  return out;
}

// Merges a sign-in into the passkey. The counter never goes down, even when results are applied
// out of order: 7 and then 6 leaves 7. Eligibility for backup, once seen, stays; the backup state
// follows the result given last.
void apply_authentication(Passkey& passkey, const AuthenticationResult& result) {
  passkey.counter = std::max(passkey.counter, result.counter);
  passkey.backup_state = result.backup_state;
  passkey.backup_eligible = passkey.backup_eligible || result.backup_eligible;
}

// ------------------------------------------------------------ set-up

std::string PasskeyEngineBuildError::display() const {
  switch (kind) {
    case Kind::MissingRpId:
      return "passkey_rp_id is empty and could not be derived from passkey_rp_origin; set one of them in config.toml";
    case Kind::InvalidOrigin: return "invalid passkey_rp_origin: " + detail;
    case Kind::Webauthn: return "invalid passkey RP configuration: " + detail;
  }
  return detail;
}

std::expected<std::shared_ptr<PasskeyEngine>, PasskeyEngineBuildError> PasskeyEngine::create(
    std::string_view rp_id_text, std::string_view origin_text, std::string_view principal, Clock clock) {
  using Kind = PasskeyEngineBuildError::Kind;
  std::string rp_id(core::trim_white_space(rp_id_text));
  std::string origin(core::trim_white_space(origin_text));
  if (rp_id.empty()) {
    if (origin.empty()) return std::unexpected(PasskeyEngineBuildError{Kind::MissingRpId, {}});
    // This first parse only serves to derive the id. The origin is parsed again below, because
    // there it may also be the one made up from the id.
    auto parsed = boost::urls::parse_absolute_uri(origin);
    if (!parsed) return std::unexpected(PasskeyEngineBuildError{Kind::InvalidOrigin, parsed.error().message()});
    if (!parsed->has_authority() || parsed->host().empty()) {
      return std::unexpected(PasskeyEngineBuildError{Kind::MissingRpId, {}});
    }
    rp_id = parsed->host();
  } else if (origin.empty()) {
    origin = "http://" + rp_id;
  }
  auto parsed = boost::urls::parse_absolute_uri(origin);
  if (!parsed) return std::unexpected(PasskeyEngineBuildError{Kind::InvalidOrigin, parsed.error().message()});
  if (!parsed->has_authority() || parsed->host().empty()) {
    return std::unexpected(PasskeyEngineBuildError{Kind::InvalidOrigin, "the origin has no host"});
  }
  if (parsed->host_type() != boost::urls::host_type::name) {
    return std::unexpected(
        PasskeyEngineBuildError{Kind::Webauthn, "the origin's host must be a domain name, not an IP address"});
  }
  rp_id = core::ascii_lower(rp_id);
  const std::string host = core::ascii_lower(std::string(parsed->host()));
  // The dot in front matters: with the id "example.com", "login.example.com" is accepted but
  // "myexample.com" is not. Both sides are lower case by now, since the comparison is exact.
  if (host != rp_id && !host.ends_with("." + rp_id)) {
    return std::unexpected(PasskeyEngineBuildError{
        Kind::Webauthn, "the relying party id must be the origin's host or a parent domain of it"});
  }
  // The origin a browser reports: scheme, host and the port as written.
  std::string normalized = core::ascii_lower(std::string(parsed->scheme())) + "://" + host;
  if (parsed->has_port()) normalized += ":" + std::string(parsed->port());
  if (!clock) {
    clock = [] {
      const auto since = std::chrono::system_clock::now().time_since_epoch();
      const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
      return secs < 0 ? std::uint64_t{0} : static_cast<std::uint64_t>(secs);
    };
  }
  return std::shared_ptr<PasskeyEngine>(
      new PasskeyEngine(std::move(rp_id), std::move(normalized), std::string(principal), std::move(clock)));
}

// Whole seconds from the clock given to create, which lets a caller control expiry by supplying
// its own.
std::uint64_t PasskeyEngine::now_unix() const { return clock_(); }

// Sixteen raw bytes derived from the name alone: the same name gives the same handle on each call
// and after a restart, so nothing has to be stored. Renaming a user changes the handle.
std::string PasskeyEngine::user_handle(std::string_view user_name) {
  static const core::Uuid kNamespace = *core::Uuid::parse(kUserHandleNamespace);
  const core::Uuid handle = core::Uuid::new_v5(kNamespace, user_name);
  return std::string(reinterpret_cast<const char*>(handle.bytes().data()), handle.bytes().size());
}

// ------------------------------------------------------------ ceremonies

namespace {

// The client data of a ceremony answer, checked for its type, challenge and
// origin; answers its SHA-256 digest, which the signature covers.
std::expected<std::string, PasskeyError> checked_client_data(const Json& response, std::string_view type,
                                                             std::string_view challenge, std::string_view origin) {
  // The order of checks decides only which refusal is given. The raw bytes are kept beside the
  // parsed form because the digest must cover them exactly as the client sent them.
  auto raw = binary_member(response, "clientDataJSON", kMaxClientDataBytes);
  if (!raw) return raw;
  auto data = core::serde::parse_json_value(*raw);
  if (!data || !data->is_object()) return refused("Malformed client data");
  const std::string* got_type = text_member(*data, "type");
  // Keeps an answer made for one ceremony from serving the other: "webauthn.create" for
  // registration, "webauthn.get" for sign-in.
  if (got_type == nullptr || *got_type != type) return refused("The client data type does not match the ceremony");
  const std::string* got_challenge = text_member(*data, "challenge");
  // Starts as a failure, so a missing challenge and one that does not decode end in the same
  // refusal.
  std::expected<std::string, std::string> decoded = std::unexpected(std::string("missing"));
  if (got_challenge != nullptr) decoded = base64url_decode(*got_challenge);
  if (!decoded || !core::constant_time_equals(*decoded, challenge)) {
    return refused("The challenge does not match the ceremony");
  }
  const std::string* got_origin = text_member(*data, "origin");
  if (got_origin == nullptr || *got_origin != origin) {
    return refused("The client data origin does not match the relying party origin");
  }
  // Only an explicit true is refused; the member may be missing.
  if (const auto it = data->find("crossOrigin"); it != data->end() && it->is_boolean() && it->get<bool>()) {
    return refused("Cross-origin ceremonies are not accepted");
  }
  // Hashing a rewritten JSON could change spacing or key order, and the signature would no longer
  // match.
  return core::sha256_raw(*raw);
}

}  // namespace

std::expected<CeremonyStart, PasskeyError> PasskeyEngine::start_registration(std::string_view user_name,
                                                                             const std::vector<Passkey>& existing) {
  RegistrationCeremony ceremony;
  ceremony.challenge = core::random_bytes(kChallengeBytes);
  ceremony.user_name = std::string(user_name);
  Json exclude = Json::array();
  for (const Passkey& passkey : existing) {
    // The ids are kept on this side too, because the list sent to the browser is a request;
    // finish_registration checks the new credential against them again.
    ceremony.excluded.push_back(passkey.cred_id);
    exclude.push_back(descriptor(passkey));
  }
  Json params = Json::array();
  // In order of preference: ES256, EdDSA, RS256. These are the algorithms read_cose_key accepts,
  // and the two lists have to change together.
  for (int alg : {-7, -8, -257}) params.push_back(Json{{"type", "public-key"}, {"alg", alg}});
  // "userVerification" is "required" because read_auth_data refuses an answer without it. The
  // timeout is in milliseconds, while expires_at below counts the same span in seconds.
  Json options{
      {"rp", {{"name", kPasskeyRpName}, {"id", rp_id_}}},
      {"user", {{"id", base64url_encode(user_handle(user_name))}, {"name", user_name}, {"displayName", user_name}}},
      {"challenge", base64url_encode(ceremony.challenge)},
      {"pubKeyCredParams", params},
      {"timeout", kPasskeyCeremonySecs * 1000},
      {"excludeCredentials", exclude},
      {"authenticatorSelection",
       {{"residentKey", "discouraged"}, {"requireResidentKey", false}, {"userVerification", "required"}}},
      {"attestation", "none"},
      {"extensions", {{"credProps", true}}}};
  const std::uint64_t now = now_unix();
  ceremony.expires_at = now + kPasskeyCeremonySecs;
  std::string id = generate_session_token(static_cast<std::int64_t>(now)).token;
  {
    // Challenge, options and id are made before the lock is taken, which covers only the map.
    std::lock_guard lock(registration_lock_);
    prune(registration_states_, now);
    // The id is copied in as the key, so it can still be moved into the result below.
    registration_states_.insert_or_assign(id, std::move(ceremony));
  }
  return CeremonyStart{Json{{"publicKey", options}}, std::move(id)};
}

std::expected<Passkey, PasskeyError> PasskeyEngine::finish_registration(std::string_view ceremony_id,
                                                                        std::string_view user_name,
                                                                        const Json& credential) {
  std::optional<RegistrationCeremony> ceremony;
  {
    std::lock_guard lock(registration_lock_);
    // Extracted, not looked up: whatever the checks below decide, the ceremony is gone and a
    // second try needs a new start. Two calls with one id cannot both get it.
    if (auto node = registration_states_.extract(std::string(ceremony_id))) ceremony = std::move(node.mapped());
  }
  // The name must be the one the ceremony was started for, so a user cannot finish another's
  // registration. Expiry is tested again because pruning happens only at a start.
  if (!ceremony || ceremony->expires_at <= now_unix() || ceremony->user_name != user_name) return expired();

  auto raw_id = credential_raw_id(credential);
  if (!raw_id) return std::unexpected(raw_id.error());
  const Json* response = response_of(credential);
  if (response == nullptr) return refused("Malformed credential: missing response");
  auto client_hash = checked_client_data(*response, "webauthn.create", ceremony->challenge, origin_);
  if (!client_hash) return std::unexpected(client_hash.error());

  auto object_bytes = binary_member(*response, "attestationObject", kMaxCborBytes);
  if (!object_bytes) return std::unexpected(object_bytes.error());
  auto object = read_cbor(*object_bytes);
  if (!object) return refused("Attestation object: " + object.error());
  // find gives null on a value that is not a map, so an attestation object of another kind ends in
  // the "missing" refusal below.
  const CborValue* format = object->find("fmt");
  const CborValue* statement = object->find("attStmt");
  const CborValue* auth_data = object->find("authData");
  if (format == nullptr || format->kind != CborValue::Kind::Text || statement == nullptr ||
      statement->kind != CborValue::Kind::Map || auth_data == nullptr || auth_data->kind != CborValue::Kind::Bytes) {
    return refused("Attestation object: missing fmt, attStmt or authData");
  }
  // Passkeys are registered without attestation: the options ask for none,
  // and a statement could only be trusted against vendor roots kept here.
  if (format->bytes != "none" || !statement->members.empty()) {
    return refused("The attestation format is not accepted: " + format->bytes);
  }
  auto data = read_auth_data(auth_data->bytes, core::sha256_raw(rp_id_), true);
  if (!data) return std::unexpected(data.error());
  // The id inside the authenticator data must be the one the client named outside it; the passkey
  // is stored under the inner one.
  if (data->cred_id != *raw_id) return refused("The attested credential id does not match rawId");
  if (std::ranges::find(ceremony->excluded, data->cred_id) != ceremony->excluded.end()) {
    return refused("The authenticator is already registered");
  }
  auto key = read_cose_key(*data->cose);
  if (!key) return std::unexpected(key.error());

  Passkey passkey;
  passkey.cred_id = std::move(data->cred_id);
  passkey.key = std::move(*key);
  passkey.counter = data->counter;
  passkey.transports = read_transports(*response);
  // True at this point, since read_auth_data refuses data without the bit.
  passkey.user_verified = (data->flags & kFlagUserVerified) != 0;
  passkey.backup_eligible = (data->flags & kFlagBackupEligible) != 0;
  passkey.backup_state = (data->flags & kFlagBackupState) != 0;
  return passkey;
}

// Refuses an empty list, for which no answer could ever match. The passkeys are copied into the
// ceremony, so the finish works with keys and counters as they were at this moment.
std::expected<CeremonyStart, PasskeyError> PasskeyEngine::start_authentication(const std::vector<Passkey>& allowed) {
  if (allowed.empty()) return refused("No credentials were offered for authentication");
  AuthenticationCeremony ceremony;
  ceremony.challenge = core::random_bytes(kChallengeBytes);
  ceremony.allowed = allowed;
  Json allow = Json::array();
  for (const Passkey& passkey : allowed) allow.push_back(descriptor(passkey));
  Json options{{"challenge", base64url_encode(ceremony.challenge)},
               {"timeout", kPasskeyCeremonySecs * 1000},
               {"rpId", rp_id_},
               {"allowCredentials", allow},
               {"userVerification", "required"}};
  const std::uint64_t now = now_unix();
  ceremony.expires_at = now + kPasskeyCeremonySecs;
  std::string id = generate_session_token(static_cast<std::int64_t>(now)).token;
  {
    std::lock_guard lock(authentication_lock_);
    prune(authentication_states_, now);
    authentication_states_.insert_or_assign(id, std::move(ceremony));
  }
  return CeremonyStart{Json{{"publicKey", options}}, std::move(id)};
}

std::expected<AuthenticationResult, PasskeyError> PasskeyEngine::finish_authentication(std::string_view ceremony_id,
                                                                                       const Json& credential) {
  std::optional<AuthenticationCeremony> ceremony;
  {
    std::lock_guard lock(authentication_lock_);
    // Consumed before any check, as in finish_registration, so a signed answer cannot be used
    // twice.
    if (auto node = authentication_states_.extract(std::string(ceremony_id))) ceremony = std::move(node.mapped());
  }
  if (!ceremony || ceremony->expires_at <= now_unix()) return expired();

  auto raw_id = credential_raw_id(credential);
  if (!raw_id) return std::unexpected(raw_id.error());
  // Only passkeys offered at the start can answer. `stored` points into the local `ceremony` and
  // stays good until the return.
  const auto stored = std::ranges::find(ceremony->allowed, *raw_id, &Passkey::cred_id);
  if (stored == ceremony->allowed.end()) return refused(std::string(kCredentialNotFound));
  const Json* response = response_of(credential);
  if (response == nullptr) return refused("Malformed credential: missing response");
  auto client_hash = checked_client_data(*response, "webauthn.get", ceremony->challenge, origin_);
  if (!client_hash) return std::unexpected(client_hash.error());
  auto auth_bytes = binary_member(*response, "authenticatorData", kMaxCborBytes);
  if (!auth_bytes) return std::unexpected(auth_bytes.error());
  auto data = read_auth_data(*auth_bytes, core::sha256_raw(rp_id_), false);
  if (!data) return std::unexpected(data.error());
  auto signature = binary_member(*response, "signature", kMaxSignatureBytes);
  if (!signature) return std::unexpected(signature.error());
  // What the authenticator signed is its own data followed by the digest of the client data. The
  // bytes go in as received, so the flags and counter read from them are covered as well.
  if (!verify_assertion(stored->key, *auth_bytes + *client_hash, *signature)) {
    return refused("The assertion signature does not verify");
  }
  // Optional: a missing or empty handle passes. When given, it must be the handle of the principal
  // set in create, which matches a registration only if that was made under the same name.
  if (const std::string* handle = text_member(*response, "userHandle"); handle != nullptr && !handle->empty()) {
    auto decoded = base64url_decode(*handle);
    if (!decoded || *decoded != user_handle(principal_)) return refused("The user handle does not match");
  }
  // Tested after the signature, since an unsigned counter proves nothing. Zero on both sides means
  // the authenticator does not count, and passes. Otherwise it must grow: with 5 stored, 6 passes,
  // while 5 and 0 are refused.
  if ((data->counter != 0 || stored->counter != 0) && data->counter <= stored->counter) {
    return refused(std::string(kCounterWentBack));
  }
  // Nothing is stored here: the new counter takes effect only when the caller applies this result
  // to its passkey with apply_authentication.
  return AuthenticationResult{stored->cred_id, data->counter, (data->flags & kFlagUserVerified) != 0,
                              (data->flags & kFlagBackupState) != 0, (data->flags & kFlagBackupEligible) != 0};
}

}  // namespace corvexa::api
