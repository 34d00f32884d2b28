#pragma once

// A fresh Ed25519 key pair made with OpenSSL, and signed-manifest envelopes
// built as an outside signer builds them (the signature over the 64-digit
// hash text). For tests only.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

typedef struct evp_pkey_st EVP_PKEY;

namespace corvexa::testing {

class Ed25519Signer {
 public:
  using Bytes = std::vector<std::uint8_t>;

  Ed25519Signer();

  Bytes public_key() const;
  // The public key as 64 lower-case hex digits (a trusted-signer entry).
  std::string public_hex() const;
  Bytes sign(std::string_view message) const;
  // {"manifest", "content_hash", "signature", "signer_public_key", "signer_id"}.
  Json envelope(std::string manifest, std::string signer_id = "release-bot") const;

 private:
  std::shared_ptr<EVP_PKEY> key_;
};

}  // namespace corvexa::testing
