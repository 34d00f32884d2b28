#pragma once

// Minisign key files and signature files made as the minisign tool makes
// them (prehashed "ED" signatures), with a fresh Ed25519 key and a random key
// id. For tests only.

#include <string>
#include <string_view>

#include "support/ed25519_signer.h"

namespace corvexa::testing {

class MinisignSigner {
 public:
  // The public key file's text.
  std::string public_key_file() const;
  // The signature file's text for `data`.
  std::string sign(std::string_view data, std::string_view trusted_comment = "timestamp:0\tfile:package") const;

 private:
  std::string key_id_ = random_key_id();
  static std::string random_key_id();
  Ed25519Signer key_;
};

}  // namespace corvexa::testing
