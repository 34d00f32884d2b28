#include "api/oauth/state_token.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <ctime>

#include "api/oauth/jwt_validation.h"
#include "core/digest.h"
#include "core/env.h"
#include "core/serde/serde.h"
#include "core/utf8.h"
#include "core/uuid.h"

namespace corvexa::api {

namespace {

std::string hmac_raw(std::string_view key, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
       data.size(), out, &length);
  return std::string(reinterpret_cast<char*>(out), length);
}

std::int64_t unix_now() { return std::max<std::int64_t>(0, static_cast<std::int64_t>(std::time(nullptr))); }

}  // namespace

const std::string& state_signing_key() {
  // Made once, even when the first requests race for it.
  static const std::string key = [] {
    std::optional<std::string> configured = core::env_get("CORVEXA_STATE_SECRET");
    if (configured && core::utf8_valid(*configured)) return *configured;
    return core::Uuid::new_v4().to_string();
  }();
  return key;
}

std::string sign_state_json(std::string_view json, std::string_view key) {
  const std::string encoded = base64url_encode(json);
  return encoded + "." + base64url_encode(hmac_raw(key, encoded));
}

std::string sign_state_token(const OAuthStatePayload& payload, std::string_view key) {
  return sign_state_json(serde::to_json(payload), key);
}

std::expected<OAuthStatePayload, std::string> verify_state_token(std::string_view token, std::string_view key,
                                                                 std::int64_t now) {
  const std::size_t dot = token.find('.');
  if (dot == std::string_view::npos || token.find('.', dot + 1) != std::string_view::npos) {
    return std::unexpected(std::string("Invalid state format"));
  }
  const std::string_view encoded = token.substr(0, dot);
  const std::string expected_mac = hmac_raw(key, encoded);
  auto mac = base64url_decode(token.substr(dot + 1));
  if (!mac) return std::unexpected(std::string("Invalid state signature encoding"));
  if (mac->size() != 32 || !core::constant_time_equals(*mac, expected_mac)) {
    return std::unexpected(std::string("State signature verification failed"));
  }
  auto bytes = base64url_decode(encoded);
  if (!bytes) return std::unexpected(std::string("Invalid state payload encoding"));
  auto payload = serde::from_json<OAuthStatePayload>(*bytes);
  if (!payload) return std::unexpected(std::string("Invalid state payload JSON"));
  const std::int64_t issued = payload->ts > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX
                                                                                  : static_cast<std::int64_t>(payload->ts);
  const std::int64_t age = now > issued ? now - issued : 0;
  if (age > kStateTokenLifetimeSecs) return std::unexpected(std::string("State token expired"));
  return std::move(*payload);
}

std::expected<OAuthStatePayload, std::string> verify_state_token(std::string_view token) {
  return verify_state_token(token, state_signing_key(), unix_now());
}

std::string new_code_verifier() {
  const core::Uuid first = core::Uuid::new_v4();
  const core::Uuid second = core::Uuid::new_v4();
  std::string bytes(reinterpret_cast<const char*>(first.bytes().data()), 16);
  bytes.append(reinterpret_cast<const char*>(second.bytes().data()), 16);
  return base64url_encode(bytes);
}

std::string code_challenge_of(std::string_view verifier) { return base64url_encode(core::sha256_raw(verifier)); }

}  // namespace corvexa::api
