// A single-sign-on bearer token checked the way every request carrying one
// is checked (`validate_jwt_cached`: the header read, the key set taken from
// the cache, the key chosen by id, the RS256 signature, the claims read and
// their times, issuer and audience compared), beside the bare OpenSSL
// verification of the same signature with a key made once. The key set comes
// from the test support's OpenID provider on loopback and is fetched once,
// before timing. Report the cached check over the bare one as a ratio.
#include <benchmark/benchmark.h>

#include <openssl/evp.h>

#include <ctime>
#include <stdexcept>
#include <string>

#include "api/oauth/jwt_validation.h"
#include "api/oauth/public_keys.h"
#include "support/fake_oidc_provider.h"

namespace {

using corvexa::Json;

constexpr std::string_view kAudience = "bench-client";

struct Fixture {
  corvexa::testing::FakeOidcProvider provider;
  std::string token;
  std::string signed_part;
  std::string signature;
  corvexa::api::PublicKey key;

  Fixture() {
    const auto now = static_cast<std::int64_t>(std::time(nullptr));
    token = provider.sign(Json{{"sub", "user-7"},
                               {"iss", provider.issuer()},
                               {"aud", std::string(kAudience)},
                               {"email", "seven@example.test"},
                               {"groups", Json::array({"staff", "ops"})},
                               {"iat", now},
                               {"exp", now + 24 * 3600}});
    signed_part = token.substr(0, token.rfind('.'));
    auto raw = corvexa::api::base64url_decode(token.substr(token.rfind('.') + 1));
    if (!raw) throw std::runtime_error("signature unreadable");
    signature = std::move(*raw);
    const Json jwk = provider.jwks()["keys"][0];
    auto n = corvexa::api::base64url_decode(jwk["n"].get<std::string>());
    auto e = corvexa::api::base64url_decode(jwk["e"].get<std::string>());
    if (!n || !e) throw std::runtime_error("key components unreadable");
    auto made = corvexa::api::rsa_public_key(*n, *e);
    if (!made) throw std::runtime_error(made.error());
    key = std::move(*made);
    // The one fetch of the key set; every timed check reads the cache.
    if (!corvexa::api::validate_jwt_cached(token, provider.jwks_uri(), kAudience, provider.issuer())) {
      throw std::runtime_error("the token does not validate");
    }
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_ValidateCachedToken(benchmark::State& state) {
  Fixture& f = fixture();
  const std::string jwks = f.provider.jwks_uri();
  const std::string issuer = f.provider.issuer();
  for (auto _ : state) {
    auto claims = corvexa::api::validate_jwt_cached(f.token, jwks, kAudience, issuer);
    if (!claims) state.SkipWithError(claims.error().c_str());
    benchmark::DoNotOptimize(claims);
  }
}
BENCHMARK(BM_ValidateCachedToken)->Unit(benchmark::kMicrosecond);

void BM_BareRs256Verify(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    bool ok = EVP_DigestVerifyInit(context, nullptr, EVP_sha256(), nullptr, f.key.get()) == 1 &&
              EVP_DigestVerify(context, reinterpret_cast<const unsigned char*>(f.signature.data()),
                               f.signature.size(), reinterpret_cast<const unsigned char*>(f.signed_part.data()),
                               f.signed_part.size()) == 1;
    EVP_MD_CTX_free(context);
    if (!ok) state.SkipWithError("bare verification failed");
    benchmark::DoNotOptimize(ok);
  }
}
BENCHMARK(BM_BareRs256Verify)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
