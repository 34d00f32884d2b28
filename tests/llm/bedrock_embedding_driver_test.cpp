// The Bedrock embedding driver: its AWS Signature Version 4 against vectors
// worked out independently, its credentials and region from the
// environment, and its exchanges with a fake runtime endpoint.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/time.h"
#include "llm/embedding/bedrock_embedding_driver.h"
#include "llm/embedding/embedding_factory.h"
#include "support/fake_openai_server.h"
#include "support/scoped_env.h"

namespace corvexa::llm::embedding {
namespace {

using testing::FakeOpenAiServer;
using testing::ScopedEnv;

constexpr std::string_view kAccessKey = "AKIDEXAMPLE";
constexpr std::string_view kSecretKey = "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY";
constexpr std::string_view kTitan = "amazon.titan-embed-text-v2:0";

AwsCredentials credentials(std::optional<std::string> token = std::nullopt) {
  AwsCredentials out;
  out.access_key_id = WipedSecret(std::string(kAccessKey));
  out.secret_access_key = WipedSecret(std::string(kSecretKey));
  if (token) out.session_token = WipedSecret(std::move(*token));
  return out;
}

core::Timestamp at(std::string_view rfc3339) { return core::parse_rfc3339(rfc3339).value(); }

TEST(BedrockSigning, InvokePathAndSignatureMatchTheReferenceVectors) {
  EXPECT_EQ(bedrock_invoke_path(kTitan), "/model/amazon.titan-embed-text-v2%3A0/invoke");
  EXPECT_EQ(bedrock_invoke_path("a b/c~d_e"), "/model/a%20b%2Fc~d_e/invoke");

  const std::string host = "bedrock-runtime.eu-central-1.amazonaws.com";
  const std::string body = R"({"inputText":"hello"})";
  const std::string scope = "AKIDEXAMPLE/20260102/eu-central-1/bedrock/aws4_request";
  struct Case {
    std::optional<std::string> token;
    std::string authorization;
  };
  const Case cases[] = {
      {std::nullopt, "AWS4-HMAC-SHA256 Credential=" + scope +
                         ", SignedHeaders=content-type;host;x-amz-content-sha256;x-amz-date, "
                         "Signature=8a919f01cbb417842f2c56bc0a4091dc7739c9f14ee837fd3b228103938cc905"},
      {"TOKEN123", "AWS4-HMAC-SHA256 Credential=" + scope +
                       ", SignedHeaders=content-type;host;x-amz-content-sha256;x-amz-date;x-amz-security-token, "
                       "Signature=c9c95a09ba665e1092205bb53f71e2bdc6ac9ff5e6892726ca748947b85eb302"},
  };
  for (const Case& c : cases) {
    const SignedBedrockRequest signed_request = sign_bedrock_request(
        credentials(c.token), "eu-central-1", host, bedrock_invoke_path(kTitan), body, at("2026-01-02T03:04:05.9Z"));
    EXPECT_EQ(signed_request.amz_date, "20260102T030405Z");
    EXPECT_EQ(signed_request.payload_hash, "f0bfe64650594de57d7069c7308b526dccb71b73901f1ee0fda8bb8dff7481c6");
    EXPECT_EQ(signed_request.authorization, c.authorization);
  }
  // Another second is another signature.
  EXPECT_NE(sign_bedrock_request(credentials(), "eu-central-1", host, "/p", body, at("2026-01-02T03:04:05Z")).authorization,
            sign_bedrock_request(credentials(), "eu-central-1", host, "/p", body, at("2026-01-02T03:04:06Z")).authorization);
}

TEST(BedrockEmbeddingDriver, CredentialsAndRegionComeFromTheEnvironment) {
  {
    ScopedEnv env{{"AWS_ACCESS_KEY_ID", std::nullopt}, {"AWS_SECRET_ACCESS_KEY", "s"}};
    auto driver = BedrockEmbeddingDriver::create(kTitan, std::nullopt, std::nullopt);
    ASSERT_FALSE(driver);
    EXPECT_EQ(driver.error().display(), "Missing API key: AWS_ACCESS_KEY_ID not set");
  }
  {
    ScopedEnv env{{"AWS_ACCESS_KEY_ID", "a"}, {"AWS_SECRET_ACCESS_KEY", std::nullopt}};
    auto driver = create_embedding_driver("bedrock", std::string(kTitan), "", std::string("eu-central-1"), std::nullopt);
    ASSERT_FALSE(driver);
    EXPECT_EQ(driver.error().display(), "Missing API key: AWS_SECRET_ACCESS_KEY not set");
  }
  ScopedEnv env{{"AWS_ACCESS_KEY_ID", ""}, {"AWS_SECRET_ACCESS_KEY", "s"}, {"AWS_REGION", std::nullopt}};
  struct Case {
    std::optional<std::string> base_url;  // the factory's region slot
    std::optional<std::string> aws_region;
    std::string region;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, "us-east-1"},
      {std::string(), "ap-south-1", "ap-south-1"},
      {std::string("eu-central-1"), "ap-south-1", "eu-central-1"},
  };
  for (const Case& c : cases) {
    ScopedEnv region{{"AWS_REGION", c.aws_region}};
    auto driver = create_embedding_driver("bedrock", std::string(kTitan), "", c.base_url, std::nullopt);
    ASSERT_TRUE(driver) << driver.error().display();
    const auto* bedrock = dynamic_cast<const BedrockEmbeddingDriver*>(driver->get());
    ASSERT_NE(bedrock, nullptr);
    EXPECT_EQ(bedrock->region(), c.region);
    EXPECT_EQ(bedrock->dimensions(), 1024u);
  }
  auto overridden = create_embedding_driver("bedrock", std::string(kTitan), "", std::nullopt, 8);
  ASSERT_TRUE(overridden);
  EXPECT_EQ((*overridden)->dimensions(), 8u);
}

class BedrockExchange : public ::testing::Test {
 protected:
  std::shared_ptr<BedrockEmbeddingDriver> driver(std::optional<std::string_view> token = std::nullopt) {
    ScopedEnv env{{"AWS_ACCESS_KEY_ID", kAccessKey}, {"AWS_SECRET_ACCESS_KEY", kSecretKey}, {"AWS_SESSION_TOKEN", token}};
    auto made = BedrockEmbeddingDriver::create(kTitan, std::string("eu-west-3"), std::nullopt,
                                               "http://127.0.0.1:" + std::to_string(server_.port()) + "/");
    EXPECT_TRUE(made) << made.error().display();
    return made ? *made : nullptr;
  }
  FakeOpenAiServer server_;
};

// One signed request per text, in order; the headers sent are the ones signed.
TEST_F(BedrockExchange, EachTextIsOneSignedRequest) {
  server_.enqueue_json(Json{{"embedding", {0.5, 1}}, {"inputTextTokenCount", 2}});
  server_.enqueue_json(Json{{"embedding", {2}}});
  const auto bedrock = driver("TOKEN123");
  ASSERT_TRUE(bedrock);
  const std::vector<std::string_view> texts = {"first", "second"};
  auto vectors = bedrock->embed(texts);
  ASSERT_TRUE(vectors) << vectors.error().display();
  EXPECT_EQ(*vectors, (Vectors{{0.5f, 1.0f}, {2.0f}}));

  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  for (std::size_t i = 0; i < requests.size(); ++i) {
    const auto& request = requests[i];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/model/amazon.titan-embed-text-v2%3A0/invoke");
    EXPECT_EQ(request.body, (Json{{"inputText", std::string(texts[i])}}.dump()));
    EXPECT_EQ(request.header("content-type"), "application/json");
    EXPECT_EQ(request.header("host"), "127.0.0.1");
    EXPECT_EQ(request.header("x-amz-security-token"), "TOKEN123");
    const std::string amz_date = request.header("x-amz-date").value_or("");
    ASSERT_EQ(amz_date.size(), 16u);
    const std::string iso = amz_date.substr(0, 4) + "-" + amz_date.substr(4, 2) + "-" + amz_date.substr(6, 2) + "T" +
                            amz_date.substr(9, 2) + ":" + amz_date.substr(11, 2) + ":" + amz_date.substr(13, 2) + "Z";
    const SignedBedrockRequest expected = sign_bedrock_request(
        credentials("TOKEN123"), "eu-west-3", "127.0.0.1", request.target, request.body, at(iso));
    EXPECT_EQ(request.header("x-amz-content-sha256"), expected.payload_hash);
    EXPECT_EQ(request.header("authorization"), expected.authorization);
  }

  // Without a session token nothing of one is sent.
  server_.enqueue_json(Json{{"embedding", {1}}});
  ASSERT_TRUE(driver()->embed_one("x"));
  EXPECT_FALSE(server_.requests().back().header("x-amz-security-token"));
  EXPECT_NE(server_.requests().back().header("authorization")->find("x-amz-date, Signature="), std::string::npos);
}

TEST_F(BedrockExchange, AFailedTextEndsTheCall) {
  const auto bedrock = driver();
  ASSERT_TRUE(bedrock);
  EXPECT_EQ(bedrock->embed({}).value(), Vectors{});
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_EQ(bedrock->embed_image({}).error().display(), "Unsupported: Image embeddings not supported by this driver");

  server_.enqueue_json(Json{{"embedding", {1}}});
  server_.enqueue_status(400, R"({"message":"bad input"})");
  const std::vector<std::string_view> three = {"a", "b", "c"};
  auto failed = bedrock->embed(three);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), EmbeddingError::api(400, R"({"message":"bad input"})"));
  EXPECT_EQ(server_.requests().size(), 2u);

  struct Case {
    Json body;
    EmbeddingErrorKind kind;
  };
  const Case unreadable[] = {
      {Json{{"vector", {1}}}, EmbeddingErrorKind::Parse},
      {Json{{"embedding", "1"}}, EmbeddingErrorKind::Parse},
      {Json{{"embedding", {1, "x"}}}, EmbeddingErrorKind::Parse},
      {Json::array(), EmbeddingErrorKind::Parse},
  };
  for (const Case& c : unreadable) {
    server_.enqueue_json(c.body);
    auto answer = bedrock->embed_one("x");
    ASSERT_FALSE(answer) << c.body.dump();
    EXPECT_EQ(answer.error().kind, c.kind) << c.body.dump();
  }
}

}  // namespace
}  // namespace corvexa::llm::embedding
