/*
 * Plays an OpenID Connect provider by handing answer() to a FakeOpenAiServer as its handler for
 * unscripted requests. The issuer comes from that server's port, and the endpoint URLs are built
 * on the issuer. Tokens are normally signed with the last entry of keys_, the same one jwks()
 * publishes, so a rotation changes both together. mutex_ guards the keys, the userinfo and the
 * scripted answers; it is not recursive, so a method holding it must not call another that locks
 * it.
 */
#include "support/fake_oidc_provider.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <stdexcept>

namespace corvexa::testing {

namespace {

// Base64 with the URL alphabet and no "=" padding, as JWTs and JWKs require. At most 13 bits are
// pending at a time, so older bits may shift out of the buffer unharmed. "Ma" gives 16 bits: two
// full groups, "TW", then 4 left over, which are padded with two zero bits to make "E".
std::string b64url(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  unsigned buffer = 0;
  int bits = 0;
  for (const char c : bytes) {
    buffer = buffer << 8 | static_cast<unsigned char>(c);
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out.push_back(kAlphabet[(buffer >> bits) & 63]);
    }
  }
  if (bits > 0) out.push_back(kAlphabet[(buffer << (6 - bits)) & 63]);
  return out;
}

std::string bignum_param(EVP_PKEY* key, const char* name) {
  // Must start as null: OpenSSL then allocates the number, and this function has to free it.
  BIGNUM* bn = nullptr;
  if (EVP_PKEY_get_bn_param(key, name, &bn) != 1) throw std::runtime_error("RSA key parameter unreadable");
  std::string bytes(static_cast<std::size_t>(BN_num_bytes(bn)), '\0');
  BN_bn2bin(bn, reinterpret_cast<unsigned char*>(bytes.data()));
  BN_free(bn);
  return bytes;
}

}  // namespace

std::string query_value(const std::string& url, const std::string& key) {
  // The leading "?" or "&" keeps a search for "state" from matching inside a longer name such as
  // "xstate".
  std::size_t at = url.find("?" + key + "=");
  if (at == std::string::npos) at = url.find("&" + key + "=");
  if (at == std::string::npos) return {};
  // The 2 covers the delimiter and the "=". With no later "&", the length below is huge and substr
  // stops at the end of the url.
  const std::size_t start = at + key.size() + 2;
  const std::string raw = url.substr(start, url.find('&', start) - start);
  std::string out;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    // "a%2Fb+c" becomes "a/b c". An escape cut short at the end is copied as it stands, while one
    // whose first digit is not hexadecimal makes stoi throw.
    if (raw[i] == '%' && i + 2 < raw.size()) {
      out.push_back(static_cast<char>(std::stoi(raw.substr(i + 1, 2), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(raw[i] == '+' ? ' ' : raw[i]);
    }
  }
  return out;
}

// Owns its EVP_PKEY and frees it on destruction, so keys are held through unique_ptr and not
// copied.
struct FakeOidcProvider::Key {
  std::string kid;
  EVP_PKEY* pkey = nullptr;
  explicit Key(std::string id) : kid(std::move(id)), pkey(EVP_RSA_gen(2048)) {
    if (pkey == nullptr) throw std::runtime_error("RSA key generation failed");
  }
  ~Key() { EVP_PKEY_free(pkey); }
  Json jwk() const {
    return Json{{"kty", "RSA"}, {"kid", kid}, {"use", "sig"}, {"alg", "RS256"},
                {"n", b64url(bignum_param(pkey, OSSL_PKEY_PARAM_RSA_N))},
                {"e", b64url(bignum_param(pkey, OSSL_PKEY_PARAM_RSA_E))}};
  }
  std::string sign(std::string_view data) const {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    std::size_t length = 0;
    std::string out;
    // The first EVP_DigestSign call has no output buffer and only reports the size needed; the
    // second writes the signature. If the setup or the sizing fails, the result stays empty.
    if (EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, pkey) == 1 &&
        EVP_DigestSign(ctx, nullptr, &length, reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1) {
      out.resize(length);
      EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(out.data()), &length,
                     reinterpret_cast<const unsigned char*>(data.data()), data.size());
      out.resize(length);
    }
    EVP_MD_CTX_free(ctx);
    return out;
  }
};

FakeOidcProvider::FakeOidcProvider() {
  keys_.push_back(std::make_unique<Key>("key-1"));
  // Shares its id with the first published key, so until a rotation a token signed with it names a
  // known key and fails on the signature, not on the lookup.
  stranger_ = std::make_unique<Key>("key-1");
  server_.serve_embeddings(false);
  server_.serve_unscripted([this](const RecordedRequest& request) { return answer(request); });
}

// Defaulted here because unique_ptr needs the complete Key to destroy it, and the header only
// declares that type.
FakeOidcProvider::~FakeOidcProvider() = default;

std::string FakeOidcProvider::issuer() const { return "http://127.0.0.1:" + std::to_string(server_.port()); }
std::string FakeOidcProvider::jwks_uri() const { return issuer() + "/jwks"; }
std::string FakeOidcProvider::userinfo_url() const { return issuer() + "/userinfo"; }

types::OidcProvider FakeOidcProvider::provider_entry(std::string id, std::string client_id) const {
  types::OidcProvider entry;
  entry.id = std::move(id);
  entry.issuer_url = issuer();
  entry.client_id = std::move(client_id);
  return entry;
}

std::string FakeOidcProvider::token_url() const { return issuer() + "/token"; }

void FakeOidcProvider::set_answer(std::string path, int status, Json body) {
  std::lock_guard lock(mutex_);
  answers_[std::move(path)] = {status, std::move(body)};
}

std::vector<RecordedRequest> FakeOidcProvider::requests_to(std::string_view path) const {
  std::vector<RecordedRequest> out;
  for (RecordedRequest& request : server_.requests()) {
    if (request.path == path) out.push_back(std::move(request));
  }
  return out;
}

std::string FakeOidcProvider::current_kid() const {
  std::lock_guard lock(mutex_);
  return keys_.back()->kid;
}

std::string FakeOidcProvider::sign(const Json& claims, const FakeTokenOptions& options) const {
  std::lock_guard lock(mutex_);
  const Key& key = options.stranger_key ? *stranger_ : *keys_.back();
  // options.alg changes only this text; the signature is still RS256, so a test can make the
  // header disagree with it.
  Json header{{"alg", options.alg}, {"typ", "JWT"}};
  // omit_kid wins over a given kid. key.kid is read directly because current_kid() would lock
  // mutex_ again.
  if (!options.omit_kid) header["kid"] = options.kid.value_or(key.kid);
  const std::string signed_part = b64url(header.dump()) + "." + b64url(claims.dump());
  return signed_part + "." + b64url(key.sign(signed_part));
}

void FakeOidcProvider::rotate_key() {
  std::lock_guard lock(mutex_);
  // Old keys stay in the vector, so the count keeps growing and ids do not repeat: the first
  // rotation makes "key-2".
  keys_.push_back(std::make_unique<Key>("key-" + std::to_string(keys_.size() + 1)));
}

Json FakeOidcProvider::jwks() const {
  std::lock_guard lock(mutex_);
  return Json{{"keys", Json::array({keys_.back()->jwk()})}};
}

void FakeOidcProvider::set_userinfo(std::string access_token, Json document) {
  std::lock_guard lock(mutex_);
  userinfo_token_ = std::move(access_token);
  userinfo_ = std::move(document);
}

FakeOpenAiServer::Reply FakeOidcProvider::answer(const RecordedRequest& request) const {
  const std::string base = issuer();
  if (request.path == "/.well-known/openid-configuration") {
    return FakeOpenAiServer::json_reply(200, Json{{"issuer", base},
                                                  {"authorization_endpoint", base + "/authorize"},
                                                  {"token_endpoint", base + "/token"},
                                                  {"userinfo_endpoint", base + "/userinfo"},
                                                  {"jwks_uri", base + "/jwks"},
                                                  {"id_token_signing_alg_values_supported", {"RS256"}}});
  }
  // Answered before mutex_ is taken here, since jwks() locks it itself.
  if (request.path == "/jwks") return FakeOpenAiServer::json_reply(200, jwks());
  {
    std::lock_guard lock(mutex_);
    // Looked up ahead of the userinfo branch, so an answer set for "/userinfo" replaces the token
    // check. Discovery and "/jwks" are handled earlier and cannot be replaced this way.
    if (const auto it = answers_.find(request.path); it != answers_.end()) {
      return FakeOpenAiServer::json_reply(it->second.first, it->second.second);
    }
  }
  if (request.path == "/userinfo") {
    std::lock_guard lock(mutex_);
    // The emptiness test keeps a bare "Bearer " header from matching before set_userinfo has been
    // called.
    if (!userinfo_token_.empty() && request.header("authorization") == "Bearer " + userinfo_token_) {
      return FakeOpenAiServer::json_reply(200, userinfo_);
    }
    return FakeOpenAiServer::json_reply(401, Json{{"error", "invalid_token"}});
  }
  return FakeOpenAiServer::json_reply(404, Json{{"error", "not_found"}});
}

}  // namespace corvexa::testing
