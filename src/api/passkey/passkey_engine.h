#pragma once

// The daemon's WebAuthn relying party for passkey sign-in to the dashboard.
// It builds the creation and request options, keeps each open ceremony (a
// challenge and what the answer is checked against) for 300 seconds, and
// checks the browser's answer: client data type, challenge and origin,
// relying-party id hash, user presence and verification, the attestation
// "none" and its COSE public key at registration, the signature over
// authenticator data and client data hash and the signature counter at
// sign-in. ES256, EdDSA and RS256 keys are accepted. Every passkey belongs to
// one principal, the dashboard user. Shared by the handlers; each ceremony
// map has its own lock, held only for the map operations, and a ceremony is
// removed by its first finish attempt, whatever the outcome.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/json.h"

namespace corvexa::api {

inline constexpr std::uint64_t kPasskeyCeremonySecs = 300;
inline constexpr std::string_view kPasskeyRpName = "Radur Ostrel";
// Bounds on what the browser sends, decoded.
inline constexpr std::size_t kMaxClientDataBytes = 4 * 1024;
inline constexpr std::size_t kMaxCredentialIdBytes = 1023;
inline constexpr std::size_t kMaxSignatureBytes = 1024;
inline constexpr std::size_t kMaxTransports = 8;

enum class CoseAlgorithm { ES256, EdDSA, RS256 };

struct CosePublicKey {
  CoseAlgorithm alg = CoseAlgorithm::ES256;
  std::string x;  // ES256: x; EdDSA: the key; RS256: the modulus
  std::string y;  // ES256: y; RS256: the exponent
};

// One registered passkey as it is stored (see passkey_to_json).
struct Passkey {
  std::string cred_id;  // raw bytes
  CosePublicKey key;
  std::uint32_t counter = 0;
  std::optional<std::vector<std::string>> transports;
  bool user_verified = false;
  bool backup_eligible = false;
  bool backup_state = false;
  std::string attestation_format = "none";
};

// The stored JSON text of a passkey, and the reading back of it.
std::string passkey_to_json(const Passkey& passkey);
std::expected<Passkey, std::string> passkey_from_json(std::string_view text);

// What a checked assertion tells about the credential.
struct AuthenticationResult {
  std::string cred_id;  // raw bytes
  std::uint32_t counter = 0;
  bool user_verified = false;
  bool backup_state = false;
  bool backup_eligible = false;
};

// Folds a sign-in into the stored passkey: the greater counter, the asserted
// backup state, backup eligibility once either side had it.
void apply_authentication(Passkey& passkey, const AuthenticationResult& result);

struct PasskeyError {
  enum class Kind { CeremonyExpired, Webauthn, CorruptCredential };
  Kind kind = Kind::Webauthn;
  std::string message;  // the relying party's text, or the decoding error
};

struct PasskeyEngineBuildError {
  enum class Kind { MissingRpId, InvalidOrigin, Webauthn };
  Kind kind = Kind::MissingRpId;
  std::string detail;
  std::string display() const;
};

// Options handed to the browser and the id of the ceremony they open.
struct CeremonyStart {
  Json options;  // {"publicKey": ...}
  std::string ceremony_id;
};

class PasskeyEngine {
 public:
  // Seconds since the epoch; replaceable for tests.
  using Clock = std::function<std::uint64_t()>;

  // The relying party for `rp_id` and `origin` (either may be empty and is
  // then derived from the other), owned by `principal`.
  static std::expected<std::shared_ptr<PasskeyEngine>, PasskeyEngineBuildError> create(std::string_view rp_id,
                                                                                       std::string_view origin,
                                                                                       std::string_view principal,
                                                                                       Clock clock = {});

  const std::string& principal() const { return principal_; }
  const std::string& rp_id() const { return rp_id_; }
  const std::string& origin() const { return origin_; }
  // The WebAuthn user id of `user_name`: its name-based UUID, as bytes.
  static std::string user_handle(std::string_view user_name);

  std::expected<CeremonyStart, PasskeyError> start_registration(std::string_view user_name,
                                                                const std::vector<Passkey>& existing);
  std::expected<Passkey, PasskeyError> finish_registration(std::string_view ceremony_id, std::string_view user_name,
                                                           const Json& credential);
  std::expected<CeremonyStart, PasskeyError> start_authentication(const std::vector<Passkey>& allowed);
  std::expected<AuthenticationResult, PasskeyError> finish_authentication(std::string_view ceremony_id,
                                                                          const Json& credential);

  std::uint64_t now_unix() const;

 private:
  struct RegistrationCeremony {
    std::string challenge;
    std::string user_name;
    std::vector<std::string> excluded;  // raw credential ids
    std::uint64_t expires_at = 0;
  };
  struct AuthenticationCeremony {
    std::string challenge;
    std::vector<Passkey> allowed;
    std::uint64_t expires_at = 0;
  };

  PasskeyEngine(std::string rp_id, std::string origin, std::string principal, Clock clock)
      : rp_id_(std::move(rp_id)), origin_(std::move(origin)), principal_(std::move(principal)),
        clock_(std::move(clock)) {}

  std::string rp_id_;
  std::string origin_;
  std::string principal_;
  Clock clock_;
  std::mutex registration_lock_;
  std::unordered_map<std::string, RegistrationCeremony> registration_states_;
  std::mutex authentication_lock_;
  std::unordered_map<std::string, AuthenticationCeremony> authentication_states_;
};

}  // namespace corvexa::api
