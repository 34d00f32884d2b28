#pragma once

// Minisign key files and signature files made as the minisign tool makes
// them (prehashed "ED" signatures), with a fresh Ed25519 key. For tests only.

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
  std::string key_id_ = std::string("\x01\x23\x45\x67\x89\xab\xcd\xef", 8);
  Ed25519Signer key_;
};

}  // namespace corvexa::testing
