#include "api/oauth/public_keys.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

namespace corvexa::api {

namespace {

PublicKey pkey_from_params(const char* type, OSSL_PARAM* params) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr);
  EVP_PKEY* key = nullptr;
  if (ctx != nullptr && EVP_PKEY_fromdata_init(ctx) == 1) {
    if (EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_PUBLIC_KEY, params) != 1) key = nullptr;
  }
  EVP_PKEY_CTX_free(ctx);
  return PublicKey(key);
}

const unsigned char* bytes_of(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }

}  // namespace

void PublicKeyFree::operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }

std::expected<PublicKey, std::string> rsa_public_key(std::string_view n, std::string_view e) {
  BIGNUM* bn_n = BN_bin2bn(bytes_of(n), static_cast<int>(n.size()), nullptr);
  BIGNUM* bn_e = BN_bin2bn(bytes_of(e), static_cast<int>(e.size()), nullptr);
  OSSL_PARAM_BLD* build = OSSL_PARAM_BLD_new();
  OSSL_PARAM* params = nullptr;
  if (bn_n != nullptr && bn_e != nullptr && build != nullptr &&
      OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_N, bn_n) == 1 &&
      OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_E, bn_e) == 1) {
    params = OSSL_PARAM_BLD_to_param(build);
  }
  PublicKey key = params != nullptr ? pkey_from_params("RSA", params) : nullptr;
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(build);
  BN_free(bn_n);
  BN_free(bn_e);
  if (!key) return std::unexpected(std::string("Invalid RSA key components: not a usable RSA public key"));
  return key;
}

std::expected<PublicKey, std::string> ec_public_key(EcCurve curve, std::string_view x, std::string_view y) {
  const char* group = curve == EcCurve::P256 ? "prime256v1" : "secp384r1";
  const std::size_t size = curve == EcCurve::P256 ? 32 : 48;
  if (x.size() != size || y.size() != size) {
    return std::unexpected(std::string("Invalid EC key components: coordinates of the wrong length"));
  }
  std::string point = "\x04" + std::string(x) + std::string(y);
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, const_cast<char*>(group), 0),
      OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size()),
      OSSL_PARAM_construct_end(),
  };
  PublicKey key = pkey_from_params("EC", params);
  if (!key) return std::unexpected(std::string("Invalid EC key components: not a point of the curve"));
  return key;
}

std::expected<PublicKey, std::string> ed25519_public_key(std::string_view x) {
  EVP_PKEY* key = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, bytes_of(x), x.size());
  if (key == nullptr) return std::unexpected(std::string("Invalid Ed25519 key component: not a 32-byte key"));
  return PublicKey(key);
}

bool signature_verifies(EVP_PKEY* key, SignatureDigest digest, std::string_view data, std::string_view signature) {
  const EVP_MD* md = nullptr;
  switch (digest) {
    case SignatureDigest::None: break;
    case SignatureDigest::Sha256: md = EVP_sha256(); break;
    case SignatureDigest::Sha384: md = EVP_sha384(); break;
    case SignatureDigest::Sha512: md = EVP_sha512(); break;
  }
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  const bool ok = ctx != nullptr && key != nullptr && EVP_DigestVerifyInit(ctx, nullptr, md, nullptr, key) == 1 &&
                  EVP_DigestVerify(ctx, bytes_of(signature), signature.size(), bytes_of(data), data.size()) == 1;
  EVP_MD_CTX_free(ctx);
  return ok;
}

}  // namespace corvexa::api
