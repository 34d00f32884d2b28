/*
 * Builds minisign public key and signature texts around one Ed25519 key. Both embed the same
 * key_id_, which ties a signature to its key.
 */
#include "support/minisign_signer.h"

#include "core/base64.h"
#include "core/digest.h"
#include "core/uuid.h"

namespace corvexa::testing {

namespace {

std::string text_of(const Ed25519Signer::Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

}  // namespace

std::string MinisignSigner::random_key_id() {
  // The id is the first 8 of the UUID's 16 bytes.
  const auto bytes = core::Uuid::new_v4().bytes();
  return std::string(reinterpret_cast<const char*>(bytes.data()), 8);
}

std::string MinisignSigner::public_key_file() const {
  return "untrusted comment: minisign public key\n" +
         core::base64_encode("Ed" + key_id_ + text_of(key_.public_key())) + "\n";
}

std::string MinisignSigner::sign(std::string_view data, std::string_view trusted_comment) const {
  // What gets signed is the raw BLAKE2b-512 digest, not the data itself.
  const std::string signature = text_of(key_.sign(core::blake2b512_raw(data)));
  // The second signature covers the first plus the trusted comment, so changing either one
  // invalidates it.
  const std::string global = text_of(key_.sign(signature + std::string(trusted_comment)));
  return "untrusted comment: signature from minisign secret key\n" + core::base64_encode("ED" + key_id_ + signature) +
         "\ntrusted comment: " + std::string(trusted_comment) + "\n" + core::base64_encode(global) + "\n";
}

}  // namespace corvexa::testing
