// The Vertex AI driver and its tokens: the RS256 assertion of a service
// account checked with the account's public key, the token exchange and its
// cache against a scripted endpoint, tokens from the command-line tool, and
// the model calls with their retries.

#include <gtest/gtest.h>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include "core/base64.h"
#include "llm/native/native_call.h"
#include "llm/vertex/vertex_driver.h"
#include "llm/vertex/vertex_token.h"
#include "support/driver_stream.h"
#include "support/fake_gemini_server.h"
#include "support/scoped_home.h"
#include "support/temp_dir.h"
#include "support/write_file.h"

namespace corvexa::llm::vertex {
namespace {

using testing::FakeGeminiReply;
using testing::FakeGeminiServer;

// A fresh 2048-bit RSA key: its private PEM and the key itself.
struct TestKey {
  std::string pem;
  // The free function travels with the pointer, so a TestKey can be moved but not copied, and the
  // key is released once, with its last owner.
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key{nullptr, &EVP_PKEY_free};
};

TestKey make_key() {
  TestKey out;
  out.key.reset(EVP_RSA_gen(2048));
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
  PEM_write_bio_PrivateKey(bio.get(), out.key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  // The pointer handed out leads into the BIO's own buffer, so the bytes must be copied into `pem`
  // before `bio` goes out of scope.
  const long n = BIO_get_mem_data(bio.get(), &data);
  out.pem.assign(data, static_cast<std::size_t>(n));
  return out;
}

// Maps the URL alphabet back to the standard one and restores the padding that a JWT leaves out. A
// 2048-bit signature is 256 bytes, which encode to 342 characters; two `=` bring that to 344, a
// multiple of four.
std::string base64url_decode(std::string text) {
  for (char& c : text) c = c == '-' ? '+' : c == '_' ? '/' : c;
  while (text.size() % 4 != 0) text += '=';
  // Text that does not decode becomes an empty string, which cannot pass as a signature in
  // verifies().
  return core::base64_decode(text).value_or("");
}

bool verifies(EVP_PKEY* key, const std::string& jwt) {
  // The signature covers the header and payload in their encoded form, joined by the first dot.
  // Everything before the last dot is therefore checked as it stands, without decoding.
  const auto dot = jwt.rfind('.');
  const std::string input = jwt.substr(0, dot);
  const std::string signature = base64url_decode(jwt.substr(dot + 1));
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  // OpenSSL reports a mismatch as 0 and other errors possibly as negative values, so both results
  // are compared with 1 instead of being used as booleans.
  return EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key) == 1 &&
         EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                          reinterpret_cast<const unsigned char*>(input.data()), input.size()) == 1;
}

// The form field `name` of a urlencoded body, decoded.
std::string form_field(const std::string& body, const std::string& name) {
  // This is a plain text search, so `name` must not also be the tail of an earlier field's name.
  const auto at = body.find(name + "=");
  if (at == std::string::npos) return {};
  // For `a=xy&b=z` and the name `a` the length is 4 - 0 - 1 - 1 = 2, giving `xy`. In the last
  // field find() returns npos; the length is then huge and substr() cuts it at the end of the
  // body.
  std::string raw = body.substr(at + name.size() + 1, body.find('&', at) - at - name.size() - 1);
  std::string out;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    // Two characters must follow the percent sign: `%3A` becomes a colon, while a `%` too close to
    // the end is copied as it is. A plus sign is not turned into a space.
    if (raw[i] == '%' && i + 2 < raw.size()) {
      out += static_cast<char>(std::stoi(raw.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += raw[i];
    }
  }
  return out;
}

TEST(VertexToken, TheAssertionIsSignedByTheAccountsKey) {
  const TestKey key = make_key();
  const Json claims{{"iss", "a@b"}, {"aud", "https://x/token"}};
  auto jwt = encode_service_account_jwt(key.pem, claims);
  ASSERT_TRUE(jwt) << jwt.error().display();
  EXPECT_TRUE(verifies(key.key.get(), *jwt));
  const auto first_dot = jwt->find('.');
  EXPECT_EQ(Json::parse(base64url_decode(jwt->substr(0, first_dot))), Json({{"typ", "JWT"}, {"alg", "RS256"}}));
  // JWT segments carry no padding, so an equals sign anywhere in the token would be wrong.
  EXPECT_EQ(jwt->find('='), std::string::npos);
  // Text that is no PEM key has to come back as an error result the caller can show, not as an
  // exception.
  auto bad = encode_service_account_jwt("not a key", claims);
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().display().find("Invalid service-account RSA private key"), std::string::npos);
}

// One scripted server plays both the token endpoint and the model API. Replies must be queued in
// the order the driver asks for them: a token first, then one reply for each model request until a
// new token is needed.
struct Endpoint {
  FakeGeminiServer server;
  TestKey key = make_key();

  Json account() const {
    return {{"type", "service_account"},
            {"client_email", "bot@project.iam"},
            {"private_key", key.pem},
            {"token_uri", server.root_url() + "/token"},
            {"project_id", "p1"}};
  }
  // The lifetime is taken as Json so that a test can send a fraction such as 3599.5 as well as a
  // whole number.
  void enqueue_token(std::string token, Json expires_in = 3600) {
    server.enqueue_json({{"access_token", std::move(token)}, {"expires_in", std::move(expires_in)}});
  }
};

std::shared_ptr<VertexAiDriver> driver_for(const Endpoint& endpoint, std::uint32_t retries = 0,
                                           std::string region = "europe-west4") {
  VertexOptions options;
  options.project_id = "p1";
  options.region = std::move(region);
  options.service_account = endpoint.account();
  options.max_retries = retries;
  // One millisecond keeps the retry tests quick.
  options.retry_base_delay = std::chrono::milliseconds(1);
  options.endpoint_root = endpoint.server.root_url();
  return VertexAiDriver::create(std::move(options));
}

CompletionRequest hello() {
  CompletionRequest r;
  // The provider prefix is part of the request's model name but must not reach the URL, as the
  // targets checked below show.
  r.model = "vertex-ai/gemini-2.5-pro";
  r.sampling.max_tokens = 64;
  r.messages = std::vector<types::Message>{types::Message::user("Hi")};
  return r;
}

TEST(VertexDriver, ServiceAccountTokensAreExchangedCachedAndDroppedWhenRejected) {
  Endpoint endpoint;
  // A fractional lifetime has to be accepted, and the token still cached, or the second call would
  // use up a scripted reply on another exchange.
  endpoint.enqueue_token("tok-1", 3599.5);
  endpoint.server.enqueue_reply(FakeGeminiReply{"first"});
  endpoint.server.enqueue_reply(FakeGeminiReply{"second"});
  auto driver = driver_for(endpoint);
  auto first = driver->complete(hello());
  ASSERT_TRUE(first) << first.error().display();
  EXPECT_EQ(first->text(), "first");
  // The streaming call goes through the same driver, so it shares the token that the plain call
  // fetched.
  auto second = testing::run_stream(*driver, hello());
  ASSERT_TRUE(second.result) << second.result.error().display();
  EXPECT_EQ(second.result->text(), "second");

  auto requests = endpoint.server.requests();
  ASSERT_EQ(requests.size(), 3u);  // one token exchange for both calls
  EXPECT_EQ(requests[0].path, "/token");
  EXPECT_EQ(form_field(requests[0].body, "grant_type"), kJwtBearerGrant);
  const std::string assertion = form_field(requests[0].body, "assertion");
  EXPECT_TRUE(verifies(endpoint.key.key.get(), assertion));
  // The payload lies between the two dots. In `aa.bbb.cc` they are at 2 and 6, so the length is 6
  // - 2 - 1 = 3.
  const std::string payload = assertion.substr(assertion.find('.') + 1, assertion.rfind('.') - assertion.find('.') - 1);
  const Json claims = Json::parse(base64url_decode(payload));
  EXPECT_EQ(claims["aud"], endpoint.server.root_url() + "/token");
  EXPECT_EQ(claims["scope"], kCloudPlatformScope);
  EXPECT_EQ(claims["exp"].get<std::int64_t>() - claims["iat"].get<std::int64_t>(), 3600);
  EXPECT_EQ(requests[1].target,
            "/v1/projects/p1/locations/europe-west4/publishers/google/models/gemini-2.5-pro:generateContent");
  EXPECT_EQ(requests[1].header("authorization"), "Bearer tok-1");
  EXPECT_EQ(requests[2].target,
            "/v1/projects/p1/locations/europe-west4/publishers/google/models/gemini-2.5-pro:streamGenerateContent?alt=sse");

  // A rejected token leaves the cache; the next call exchanges anew.
  endpoint.server.enqueue(FakeGeminiServer::json_reply(401, {{"error", {{"message", "expired"}, {"status", "UNAUTHENTICATED"}}}}));
  auto rejected = driver->complete(hello());
  ASSERT_FALSE(rejected);
  EXPECT_EQ(rejected.error(), LlmError{LlmError::AuthenticationFailed{"UNAUTHENTICATED: expired"}});
  // The order of these two replies is part of the check: a driver still holding tok-1 would send
  // its model request first and receive the token JSON as the answer.
  endpoint.enqueue_token("tok-2");
  endpoint.server.enqueue_reply(FakeGeminiReply{"third"});
  ASSERT_TRUE(driver->complete(hello()));
  requests = endpoint.server.requests();
  EXPECT_EQ(requests.back().header("authorization"), "Bearer tok-2");
}

TEST(VertexDriver, LimitsAreRetriedAndReportedWithTheLastWait) {
  struct Row {
    std::string label;
    int status;
    std::uint32_t retries;
    LlmError expected;
  };
  // The wait reported is the one for the last attempt. With no retries that is 1000 ms; with two
  // retries the last attempt has index 2 and the wait is 4000 ms, the value retry_after_signal()
  // gives for 2 when there is no header. The 500 row allows two retries to show that they are not
  // used.
  const std::vector<Row> rows = {
      {"three 429s", 429, 2, LlmError{LlmError::RateLimited{4000, std::nullopt}}},
      {"503 at once", 503, 0, LlmError{LlmError::Overloaded{1000}}},
      {"500 is not retried", 500, 2, LlmError::api(500, "INTERNAL: boom")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    Endpoint endpoint;
    endpoint.enqueue_token("tok");
    // The bound is inclusive because the first attempt comes on top of the retries: two retries
    // need three replies. In the 500 row two of them stay unused.
    for (std::uint32_t i = 0; i <= row.retries; ++i) endpoint.server.enqueue_error(row.status, "boom", "INTERNAL");
    auto result = driver_for(endpoint, row.retries)->complete(hello());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), row.expected) << result.error().display();
    // One request is the token exchange, which is not a model call.
    const std::size_t model_requests = endpoint.server.requests().size() - 1;
    EXPECT_EQ(model_requests, row.status == 500 ? 1u : row.retries + 1);
  }
}

TEST(VertexToken, CommandLineTokensAndTheirFailures) {
  testing::TempDir dir;
  struct Row {
    std::string label;
    std::string script;  // empty: no such program
    std::optional<std::string> token;
    std::string error_start;
  };
  const std::vector<Row> rows = {
      {"token with a newline", "#!/bin/sh\necho tok-cli\n", "tok-cli", ""},
      {"failed sign-in", "#!/bin/sh\necho 'reauth needed' >&2\nexit 1\n", std::nullopt, "gcloud auth failed: reauth needed"},
      {"empty output", "#!/bin/sh\nexit 0\n", std::nullopt, "gcloud returned empty access token"},
      {"not installed", "", std::nullopt, "Failed to run `gcloud auth print-access-token`"},
  };
  auto client = core::http::HttpClient();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    SCOPED_TRACE(row.label);
    // Each row has its own path, so the row without a script names a program that was never
    // written.
    const auto program = dir.path() / ("gcloud-" + std::to_string(i));
    if (!row.script.empty()) {
      testing::write_file(program, row.script);
      // The script is started as a program, so it needs its execute bit.
      std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    }
    // Without a service account the manager gets its token from the command-line program named
    // here.
    TokenManager tokens(std::nullopt, client, program.string());
    auto got = tokens.get_token();
    if (row.token) {
      ASSERT_TRUE(got) << got.error().display();
      EXPECT_EQ(*got, *row.token);
    } else {
      ASSERT_FALSE(got);
      // Each failure arrives as MissingApiKey. The pointer is asserted first because the next
      // check dereferences it.
      ASSERT_NE(got.error().get_if<LlmError::MissingApiKey>(), nullptr);
      EXPECT_TRUE(got.error().get_if<LlmError::MissingApiKey>()->message.starts_with(row.error_start))
          << got.error().display();
    }
  }
}

// No endpoint root is set, so the public host names are built; nothing is sent to them. A region
// appears in both the host and the path, while `global` appears in the path alone.
TEST(VertexDriver, UrlsFollowTheRegion) {
  VertexOptions options;
  options.project_id = "P";
  options.region = "global";
  auto global = VertexAiDriver::create(options);
  EXPECT_EQ(global->endpoint_url("M", false),
            "https://aiplatform.googleapis.com/v1/projects/P/locations/global/publishers/google/models/M:generateContent");
  options.region = "us-east5";
  auto regional = VertexAiDriver::create(options);
  EXPECT_EQ(regional->endpoint_url("vertex-ai/M", true),
            "https://us-east5-aiplatform.googleapis.com/v1/projects/P/locations/us-east5/publishers/google/models/"
            "M:streamGenerateContent?alt=sse");
  // Without a header the wait follows from the attempt number; a retry-after of 30 seconds takes
  // its place and is converted to 30000 ms.
  EXPECT_EQ(retry_after_signal({}, 2).second, 4000u);
  EXPECT_EQ(retry_after_signal({{"retry-after", "30"}}, 2).second, 30000u);
}

}  // namespace
}  // namespace corvexa::llm::vertex
