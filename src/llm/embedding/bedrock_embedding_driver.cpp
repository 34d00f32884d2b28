/*
 * Turns texts into vectors by sending one signed HTTP POST per text. create() reads the
 * credentials from the environment and fixes region, endpoint and dimension; embed() builds the
 * URL once, checks its host, then for each text dumps a JSON body, signs it, sends it and parses
 * the answer. The signing helpers are free functions without shared state, so a signature depends
 * on their arguments alone. Body, host, path and headers must reach the client exactly as they
 * were signed, because the service recomputes the signature from what it receives.
 */
#include "llm/embedding/bedrock_embedding_driver.h"

#include <cctype>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "core/digest.h"
#include "core/env.h"
#include "core/http/proxied_client.h"
#include "core/json.h"
#include "core/log.h"
#include "core/serde/json_value.h"
#include "llm/embedding/openai_embedding_driver.h"

namespace corvexa::llm::embedding {

namespace {

constexpr std::string_view kAlgorithm = "AWS4-HMAC-SHA256";
constexpr std::string_view kKeyPrefix = "AWS4";
// Ends the credential scope and is also the last input of the key chain, so both uses must stay
// the same text.
constexpr std::string_view kTerminator = "aws4_request";
// Names in lower case and alphabetical order, as Signature Version 4 demands. They must match,
// name for name, the header lines that sign_bedrock_request builds.
constexpr std::string_view kSignedHeaders = "content-type;host;x-amz-content-sha256;x-amz-date";
constexpr std::string_view kSignedHeadersWithToken =
    "content-type;host;x-amz-content-sha256;x-amz-date;x-amz-security-token";

// Spelled out as ASCII ranges rather than std::isalnum, so the locale can't change which bytes are
// left bare and with them the signed path.
bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

std::string percent_encode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Read as unsigned char so that a byte above 0x7F prints as two hex digits: 0xC3 becomes "%C3"
  // and not a negative number.
  for (const unsigned char c : text) {
    if (unreserved(c)) {
      out += static_cast<char>(c);
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

std::string_view path_of(std::string_view url) {
  const std::size_t scheme = url.find("://");
  const std::size_t slash = url.find('/', scheme == std::string_view::npos ? 0 : scheme + 3);
  return slash == std::string_view::npos ? std::string_view("/") : url.substr(slash);
}

// The host of an "http(s)://host[:port]/path" URL, without the port. Only
// letters, digits, "-" and "." make a host here, so a region or endpoint
// text can never name user information or another authority.
std::expected<std::string, EmbeddingError> host_of(std::string_view url) {
  std::string_view rest;
  if (url.starts_with("https://")) {
    rest = url.substr(8);
  } else if (url.starts_with("http://")) {
    rest = url.substr(7);
  } else {
    return std::unexpected(EmbeddingError::http("relative URL without a base"));
  }
  const std::string_view authority = rest.substr(0, rest.find('/'));
  // Cut at the first colon, so "localhost:9000" gives "localhost"; without a colon the whole
  // authority is the host.
  const std::string_view host = authority.substr(0, authority.find(':'));
  if (host.empty()) return std::unexpected(EmbeddingError::http("no host in Bedrock URL"));
  for (const unsigned char c : host) {
    if (!(std::isalnum(c) || c == '-' || c == '.')) {
      return std::unexpected(EmbeddingError::http(fmt::format("invalid host in Bedrock URL: {}", url)));
    }
  }
  // A longer authority means a colon followed the host, and the + 1 steps over it. The digit check
  // also stops "a:b@c", whose host part "a" passes the loop above although the real host would be
  // "c".
  if (authority.size() > host.size()) {
    const std::string_view port = authority.substr(host.size() + 1);
    if (port.empty() || port.find_first_not_of("0123456789") != std::string_view::npos) {
      return std::unexpected(EmbeddingError::http(fmt::format("invalid port in Bedrock URL: {}", url)));
    }
  }
  return std::string(host);
}

std::expected<std::vector<float>, EmbeddingError> parse_bedrock_embedding(std::string_view body) {
  auto parsed = core::serde::parse_json_value(body);
  if (!parsed) return std::unexpected(EmbeddingError::parse(parsed.error().display()));
  // Checked before embedding_field, so an array or a bare number ends as a parse error here.
  if (!parsed->is_object()) return std::unexpected(EmbeddingError::parse("the answer is not a JSON object"));
  return embedding_field(*parsed);
}

std::string regional_endpoint(std::string_view region) {
  return fmt::format("https://bedrock-runtime.{}.amazonaws.com", region);
}

}  // namespace

std::string bedrock_invoke_path(std::string_view model) { return fmt::format("/model/{}/invoke", percent_encode(model)); }

SignedBedrockRequest sign_bedrock_request(const AwsCredentials& credentials, std::string_view region,
                                          std::string_view host, std::string_view invoke_path, std::string_view body,
                                          core::Timestamp at) {
  // Cut to whole seconds, since fmt prints a fraction for %S on finer clocks. Date and time both
  // come from this one value, so the scope's day can't differ from the timestamp's day around
  // midnight.
  const auto second = std::chrono::floor<std::chrono::seconds>(at);
  const std::string date = fmt::format("{:%Y%m%d}", second);
  SignedBedrockRequest signed_request;
  signed_request.amz_date = fmt::format("{:%Y%m%dT%H%M%SZ}", second);
  // Covers the exact bytes of `body`; the caller has to send that same string, not a second dump
  // of the JSON.
  signed_request.payload_hash = core::sha256_hex(body);

  const bool with_token = credentials.session_token.has_value();
  std::string headers = fmt::format("content-type:application/json\nhost:{}\nx-amz-content-sha256:{}\nx-amz-date:{}\n",
                                    host, signed_request.payload_hash, signed_request.amz_date);
  // The token line goes last because x-amz-security-token sorts after x-amz-date; the list of
  // signed names switches along with it.
  if (with_token) headers += fmt::format("x-amz-security-token:{}\n", credentials.session_token->view());
  const std::string_view signed_headers = with_token ? kSignedHeadersWithToken : kSignedHeaders;

  // Every "%" of the once-encoded path becomes "%25": unreserved bytes are
  // unchanged by a second pass, so encoding each segment again is the same.
  std::string canonical_uri;
  // For example "v2%3A0" becomes "v2%253A0"; slashes stay as they are.
  for (const char c : invoke_path) canonical_uri += c == '%' ? std::string("%25") : std::string(1, c);
  // The empty line after the URI is the query string, which these requests don't have. `headers`
  // already ends in a newline, so the one after it makes the blank line the format requires before
  // the signed names.
  const std::string canonical_request =
      fmt::format("POST\n{}\n\n{}\n{}\n{}", canonical_uri, headers, signed_headers, signed_request.payload_hash);
  const std::string scope = fmt::format("{}/{}/{}/{}", date, region, kBedrockService, kTerminator);
  const std::string string_to_sign =
      fmt::format("{}\n{}\n{}\n{}", kAlgorithm, signed_request.amz_date, scope, core::sha256_hex(canonical_request));

  // Every key derived from the secret is wiped when it goes.
  std::string prefixed(kKeyPrefix);
  prefixed += credentials.secret_access_key.view();
  const WipedSecret key(std::move(prefixed));
  // Each step keys the next HMAC with the raw bytes of the one before, not with hex. The order
  // date, region, service, terminator must equal the order in `scope`, or the service derives
  // another key. Only the final signature is hex.
  const WipedSecret date_key(core::hmac_sha256_raw(key.view(), date));
  const WipedSecret region_key(core::hmac_sha256_raw(date_key.view(), region));
  const WipedSecret service_key(core::hmac_sha256_raw(region_key.view(), kBedrockService));
  const WipedSecret signing_key(core::hmac_sha256_raw(service_key.view(), kTerminator));
  const std::string signature = core::hmac_sha256_hex(signing_key.view(), string_to_sign);

  signed_request.authorization =
      fmt::format("{} Credential={}/{}, SignedHeaders={}, Signature={}", kAlgorithm,
                  credentials.access_key_id.view(), scope, signed_headers, signature);
  return signed_request;
}

// Public because std::make_shared in create() needs it. It checks nothing: `endpoint` must arrive
// without a trailing slash.
BedrockEmbeddingDriver::BedrockEmbeddingDriver(std::string model, std::string region, AwsCredentials credentials,
                                               std::size_t dims, std::string endpoint)
    : region_(std::move(region)),
      model_(std::move(model)),
      credentials_(std::move(credentials)),
      client_(core::http::proxied_client()),
      dims_(dims),
      endpoint_(std::move(endpoint)) {}

std::expected<std::shared_ptr<BedrockEmbeddingDriver>, EmbeddingError> BedrockEmbeddingDriver::create(
    std::string_view model, std::optional<std::string> region, std::optional<std::size_t> dimensions,
    std::optional<std::string> endpoint) {
  // Looked up first, so when both variables are unset the error names this one.
  auto access_key = core::env_get("AWS_ACCESS_KEY_ID");
  if (!access_key) return std::unexpected(EmbeddingError::missing_key("AWS_ACCESS_KEY_ID not set"));
  AwsCredentials credentials;
  credentials.access_key_id = WipedSecret(std::move(*access_key));
  auto secret = core::env_get("AWS_SECRET_ACCESS_KEY");
  if (!secret) return std::unexpected(EmbeddingError::missing_key("AWS_SECRET_ACCESS_KEY not set"));
  credentials.secret_access_key = WipedSecret(std::move(*secret));
  if (auto token = core::env_get("AWS_SESSION_TOKEN")) credentials.session_token = WipedSecret(std::move(*token));
  std::string chosen_region =
      region ? std::move(*region) : core::env_get("AWS_REGION").value_or(std::string(kBedrockDefaultRegion));
  std::string base = endpoint ? std::move(*endpoint) : regional_endpoint(chosen_region);
  while (base.ends_with('/')) base.pop_back();
  return std::make_shared<BedrockEmbeddingDriver>(std::string(model), std::move(chosen_region),
                                                  std::move(credentials), dimensions.value_or(infer_dimensions(model)),
                                                  std::move(base));
}

std::expected<Vectors, EmbeddingError> BedrockEmbeddingDriver::embed(std::span<const std::string_view> texts) const {
  // Answers without building the URL, so a bad endpoint goes unnoticed until there is a text to
  // embed.
  if (texts.empty()) return Vectors{};
  const std::string url = endpoint_ + bedrock_invoke_path(model_);
  auto host = host_of(url);
  if (!host) return std::unexpected(std::move(host.error()));
  // Taken from the URL that is really sent, so the signed path and the requested path come from
  // one string.
  const std::string path(path_of(url));
  Vectors out;
  out.reserve(texts.size());
  for (const std::string_view text : texts) {
    Json payload = Json::object();
    payload["inputText"] = std::string(text);
    std::string body = dump_json(payload);
    // Signed inside the loop because the payload hash differs per text and the timestamp should be
    // that of the sending.
    const SignedBedrockRequest signed_request =
        sign_bedrock_request(credentials_, region_, *host, path, body, core::now_utc());
    core::http::Request request;
    request.method = core::http::Method::Post;
    request.url = url;
    // These values must equal the ones in the signed header lines; the capitals don't matter, as
    // HTTP header names ignore case. Adding a header to the signature means changing both places.
    request.headers.emplace_back("Content-Type", "application/json");
    request.headers.emplace_back("Host", *host);
    request.headers.emplace_back("X-Amz-Date", signed_request.amz_date);
    request.headers.emplace_back("X-Amz-Content-Sha256", signed_request.payload_hash);
    request.headers.emplace_back("Authorization", signed_request.authorization);
    if (credentials_.session_token) {
      request.headers.emplace_back("X-Amz-Security-Token", std::string(credentials_.session_token->view()));
    }
    // Moved only now, after signing has read it; signed_request holds its own strings.
    request.body = std::move(body);
    auto response = client_->send(request);
    if (!response) return std::unexpected(EmbeddingError::http(response.error().display()));
    if (response->status != 200) {
      return std::unexpected(EmbeddingError::api(static_cast<std::uint16_t>(response->status), response->body));
    }
    auto vector = parse_bedrock_embedding(response->body);
    if (!vector) return std::unexpected(std::move(vector.error()));
    // Appended in input order, so out[i] belongs to texts[i].
    out.push_back(std::move(*vector));
  }
  // The size logged is that of the first vector received, not the configured dims_.
  core::log::event(core::log::Level::Debug, fmt::format("Bedrock embedded {} texts (dims={})", out.size(),
                                                        out.empty() ? std::size_t{0} : out.front().size()));
  return out;
}

}  // namespace corvexa::llm::embedding
