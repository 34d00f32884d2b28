#pragma once

// Embeddings through the AWS Bedrock runtime's model-invoke operation: one
// POST "/model/{model}/invoke" per text with {"inputText": text}, each
// signed just before it is sent with AWS Signature Version 4
// ("AWS4-HMAC-SHA256") from the AWS credentials of the environment; the
// answer's "embedding" array. Texts of one call go strictly one after
// another; any failure ends the call and drops the vectors already made.

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/http/http_client.h"
#include "core/time.h"
#include "llm/embedding/embedding_driver.h"

namespace corvexa::llm::embedding {

// The region used when neither the caller nor AWS_REGION names one.
inline constexpr std::string_view kBedrockDefaultRegion = "us-east-1";
inline constexpr std::string_view kBedrockService = "bedrock";

// "/model/{model}/invoke" with every byte of the model that is not an ASCII
// letter, digit, "-", ".", "_" or "~" written as "%" and two upper-case hex
// digits ("amazon.titan-embed-text-v2:0" holds "%3A").
std::string bedrock_invoke_path(std::string_view model);

// The AWS credentials a request is signed with.
struct AwsCredentials {
  WipedSecret access_key_id;
  WipedSecret secret_access_key;
  std::optional<WipedSecret> session_token;
};

// What signing one request gives: the headers that carry it.
struct SignedBedrockRequest {
  std::string authorization;  // "AWS4-HMAC-SHA256 Credential=..., SignedHeaders=..., Signature=..."
  std::string amz_date;       // "%Y%m%dT%H%M%SZ" of `at`
  std::string payload_hash;   // SHA-256 of the body, lower-case hex
};

// Signs a POST of the JSON `body` to `invoke_path` (once encoded; the
// canonical URI encodes it again) on `host` at the instant `at`, in the
// credential scope {date}/{region}/bedrock/aws4_request. The headers signed
// are content-type, host, x-amz-content-sha256, x-amz-date and, with a
// session token, x-amz-security-token. Pure.
SignedBedrockRequest sign_bedrock_request(const AwsCredentials& credentials, std::string_view region,
                                          std::string_view host, std::string_view invoke_path, std::string_view body,
                                          core::Timestamp at);

class BedrockEmbeddingDriver final : public EmbeddingDriver {
 public:
  // Reads AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY (MissingApiKey
  // "AWS_ACCESS_KEY_ID not set" / "AWS_SECRET_ACCESS_KEY not set" when unset;
  // an empty value is accepted) and AWS_SESSION_TOKEN when set. The region is
  // `region` when given, else AWS_REGION, else kBedrockDefaultRegion; the
  // dimension `dimensions` when given, else inferred from the model. No I/O.
  // `endpoint` replaces the regional runtime endpoint (scheme and
  // authority, no path) for a caller that must reach another server.
  static std::expected<std::shared_ptr<BedrockEmbeddingDriver>, EmbeddingError> create(
      std::string_view model, std::optional<std::string> region, std::optional<std::size_t> dimensions,
      std::optional<std::string> endpoint = std::nullopt);

  // Transport failure: Http; any status but 200: Api with the body; an
  // answer without a numeric "embedding" array: Parse.
  std::expected<Vectors, EmbeddingError> embed(std::span<const std::string_view> texts) const override;
  std::size_t dimensions() const override { return dims_; }
  const std::string& region() const { return region_; }
  const std::string& model() const { return model_; }

  BedrockEmbeddingDriver(std::string model, std::string region, AwsCredentials credentials, std::size_t dims,
                         std::string endpoint);

 private:
  // Constant after construction.
  std::string region_;
  std::string model_;
  AwsCredentials credentials_;
  std::shared_ptr<const core::http::HttpClient> client_;
  std::size_t dims_;
  std::string endpoint_;  // scheme and authority
};

}  // namespace corvexa::llm::embedding
