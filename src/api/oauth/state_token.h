#pragma once

// The signed state token of a single-sign-on login: the provider, the
// nonce, the PKCE verifier and the callback URI of one login, signed with
// HMAC-SHA256 so that the server keeps nothing per login. A token verifies
// for ten minutes, in any process sharing the signing key.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "core/serde/describe.h"

namespace corvexa::api {

inline constexpr std::int64_t kStateTokenLifetimeSecs = 600;

struct OAuthStatePayload {
  std::string provider;
  std::string nonce;
  std::uint64_t ts = 0;
  std::string code_verifier;
  std::string redirect_uri;
};

constexpr auto serde_describe(serde::Tag<OAuthStatePayload>) {
  using serde::field;
  using R = OAuthStatePayload;
  return serde::record<R>("OAuthStatePayload", field("provider", &R::provider), field("nonce", &R::nonce),
                          field("ts", &R::ts), field("code_verifier", &R::code_verifier),
                          field("redirect_uri", &R::redirect_uri));
}

// The key state tokens are signed with: CORVEXA_STATE_SECRET as it stands,
// else a random value made once per process.
const std::string& state_signing_key();

// The token of `payload` signed with `key`.
std::string sign_state_token(const OAuthStatePayload& payload, std::string_view key);
// The token of the payload text `json` as it stands, signed with `key`.
std::string sign_state_json(std::string_view json, std::string_view key);

// The payload of `token` when `key` signed it within the last ten minutes
// (at the Unix time `now`); else "Invalid state format", "Invalid state
// signature encoding", "State signature verification failed", "Invalid state
// payload encoding", "Invalid state payload JSON" or "State token expired".
// The payload is read only after the signature has been checked.
std::expected<OAuthStatePayload, std::string> verify_state_token(std::string_view token, std::string_view key,
                                                                 std::int64_t now);
std::expected<OAuthStatePayload, std::string> verify_state_token(std::string_view token);

// A PKCE verifier (43 characters) and its S256 challenge.
std::string new_code_verifier();
std::string code_challenge_of(std::string_view verifier);

}  // namespace corvexa::api
