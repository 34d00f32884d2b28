/*
 * Turns each vector store call into one JSON request and its answer into typed results. Every
 * operation builds its body as text, sends it through `exchange` and gets either a 2xx response or
 * a finished error. `search` and `get_embeddings` then parse the body and check its shape field by
 * field, so a malformed answer becomes an error value and not an exception. Nothing is retried or
 * cached, and one bad element fails the whole call.
 */
#include "memory/knowledge/http_vector_store.h"

#include <chrono>
#include <utility>

#include <fmt/format.h>

#include "core/http/proxied_client.h"
#include "core/http/status_text.h"
#include "core/json.h"
#include "core/serde/serde.h"

namespace corvexa::memory {

namespace http = core::http;
using types::CorvexaError;

namespace {

// Default for a whole request; none of the operations here sets its own, so it bounds how long a
// caller's thread can be held.
constexpr std::chrono::seconds kRequestTimeout{30};
constexpr std::chrono::seconds kConnectTimeout{10};

// Starts from the shared proxy-aware options and overrides only the two timeouts and the body
// limit. The limit belongs to the client, so it also covers the answers to insert and delete and
// the bodies of failed requests.
std::shared_ptr<http::HttpClient> vector_client() {
  http::ClientOptions options = http::proxied_client_builder();
  options.connect_timeout = kConnectTimeout;
  options.default_timeout = kRequestTimeout;
  options.max_body_bytes = kVectorResponseMaxBytes;
  return std::make_shared<http::HttpClient>(std::move(options));
}

// Sends one JSON request; a 2xx answer is returned, anything else is the
// operation's error text.
std::expected<http::Response, CorvexaError> exchange(const http::HttpClient& client, http::Method method,
                                                     std::string url, std::string body, std::string_view operation) {
  http::Request request;
  request.method = method;
  request.url = std::move(url);
  request.headers.emplace_back("Content-Type", "application/json");
  request.body = std::move(body);
  auto response = client.send(request);
  if (!response) {
    // The size limit gets its own message because the generic transport text would not tell the
    // operator which limit was hit.
    if (response.error().kind == http::HttpErrorKind::TooLarge) {
      return std::unexpected(CorvexaError::internal(
          fmt::format("HTTP vector response too large: exceeds max {} bytes (server omitted or misreported "
                      "Content-Length)",
                      kVectorResponseMaxBytes)));
    }
    return std::unexpected(
        CorvexaError::internal(fmt::format("HTTP vector {}: {}", operation, response.error().display())));
  }
  // The service's body is copied into the error text, since that is where it explains a refusal;
  // the text can therefore be as long as the body limit allows.
  if (!response->is_success()) {
    return std::unexpected(CorvexaError::internal(fmt::format(
        "HTTP vector {} returned {}: {}", operation, http::status_with_reason(response->status), response->body)));
  }
  return std::move(*response);
}

// The JSON parser throws on malformed text, an empty body included. The exception is caught here
// so that callers see only `std::expected`, with the operation named in the message.
std::expected<Json, CorvexaError> parse_answer(std::string_view body, std::string_view operation) {
  try {
    return Json::parse(body);
  } catch (const std::exception& e) {
    return std::unexpected(CorvexaError::internal(fmt::format("HTTP vector {} parse: {}", operation, e.what())));
  }
}

// Accepts an array of numbers and narrows each to 32 bits. An empty array is a valid, empty
// vector; the length is not compared with anything, so a caller that needs a certain dimension
// must check it.
std::expected<std::vector<float>, std::string> read_vector(const Json& value) {
  if (!value.is_array()) return std::unexpected(std::string("a vector is not an array"));
  std::vector<float> out;
  out.reserve(value.size());
  for (const Json& x : value) {
    if (!x.is_number()) return std::unexpected(std::string("a vector element is not a number"));
    out.push_back(x.get<float>());
  }
  return out;
}

// Requires `id`, `payload` and `score` with the right JSON type; a field of the wrong type is
// reported as missing, like an absent one. Other unknown fields are ignored. The messages carry no
// operation name, which the caller adds.
std::expected<types::VectorSearchResult, std::string> read_hit(const Json& item) {
  if (!item.is_object()) return std::unexpected(std::string("a search result is not an object"));
  types::VectorSearchResult hit;
  const auto id = item.find("id");
  if (id == item.end() || !id->is_string()) return std::unexpected(std::string("missing field `id`"));
  const auto payload = item.find("payload");
  if (payload == item.end() || !payload->is_string()) return std::unexpected(std::string("missing field `payload`"));
  const auto score = item.find("score");
  if (score == item.end() || !score->is_number()) return std::unexpected(std::string("missing field `score`"));
  hit.id = id->get<std::string>();
  hit.payload = payload->get<std::string>();
  hit.score = score->get<float>();
  // `metadata` is optional: absent and null both leave the map empty, while any other non-object
  // value is an error.
  if (const auto metadata = item.find("metadata"); metadata != item.end() && !metadata->is_null()) {
    if (!metadata->is_object()) return std::unexpected(std::string("`metadata` is not an object"));
    for (const auto& [key, value] : metadata->items()) hit.metadata[key] = value;
  }
  return hit;
}

}  // namespace

// The slashes are stripped once here so that `url` can put exactly one between base and path. A
// base made only of slashes ends up empty.
HttpVectorStore::HttpVectorStore(std::string_view base_url) : client_(vector_client()) {
  while (!base_url.empty() && base_url.back() == '/') base_url.remove_suffix(1);
  base_url_ = std::string(base_url);
}

// A base given as "b//" and the path "/insert" give "b/insert". The path is not percent-encoded,
// so it must already be valid in a URL; the operations here pass fixed names.
std::string HttpVectorStore::url(std::string_view path) const {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  return fmt::format("{}/{}", base_url_, path);
}

// Each value passes through the JSON writer before it is placed in the template, which quotes and
// escapes it; the doubled braces are literal ones for the formatter. Putting raw text into a slot
// would break the body as soon as it held a quote.
std::expected<void, CorvexaError> HttpVectorStore::insert(std::string_view id, std::span<const float> embedding,
                                                          std::string_view payload,
                                                          const types::MemoryMetadata& metadata) {
  // Floats are written in their shortest 32-bit form by the record writer.
  const std::string body = fmt::format(R"({{"id":{},"embedding":{},"payload":{},"metadata":{}}})",
                                       serde::to_json(std::string(id)),
                                       serde::to_json(std::vector<float>(embedding.begin(), embedding.end())),
                                       serde::to_json(std::string(payload)), serde::to_json(metadata));
  // Only the status decides success; the body of a 2xx answer is not looked at.
  auto sent = exchange(*client_, http::Method::Post, url("insert"), body, "insert");
  if (!sent) return std::unexpected(std::move(sent.error()));
  return {};
}

// The hits come back in the order the service sent them. They are neither sorted nor cut to
// `limit` here, so both depend on the service.
std::expected<std::vector<types::VectorSearchResult>, CorvexaError> HttpVectorStore::search(
    std::span<const float> query, std::size_t limit, const std::optional<types::MemoryFilter>& filter) {
  // The object is left open so that the filter can be added as a further member. Without one and
  // with a limit of 5 the body ends in `"limit":5}`, and no `filter` key is sent at all, not even
  // as null.
  std::string body = fmt::format(R"({{"query_embedding":{},"limit":{})",
                                 serde::to_json(std::vector<float>(query.begin(), query.end())), limit);
  if (filter) body += fmt::format(R"(,"filter":{})", serde::to_json(*filter));
  body += '}';
  auto sent = exchange(*client_, http::Method::Post, url("search"), std::move(body), "search");
  if (!sent) return std::unexpected(std::move(sent.error()));
  auto parsed = parse_answer(sent->body, "search");
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  if (!parsed->is_array()) {
    return std::unexpected(CorvexaError::internal("HTTP vector search parse: the answer is not an array"));
  }
  std::vector<types::VectorSearchResult> hits;
  hits.reserve(parsed->size());
  for (const Json& item : *parsed) {
    auto hit = read_hit(item);
    // A single malformed hit discards those already read, so a caller never takes a partial list
    // for a complete one.
    if (!hit) return std::unexpected(CorvexaError::internal(fmt::format("HTTP vector search parse: {}", hit.error())));
    hits.push_back(std::move(*hit));
  }
  return hits;
}

// The id travels in a JSON body of the DELETE request and not in the path, so it needs no URL
// escaping. An id the service does not know is an error only if the service answers with a status
// outside 2xx.
std::expected<void, CorvexaError> HttpVectorStore::remove(std::string_view id) {
  const std::string body = fmt::format(R"({{"id":{}}})", serde::to_json(std::string(id)));
  auto sent = exchange(*client_, http::Method::Delete, url("delete"), body, "delete");
  if (!sent) return std::unexpected(std::move(sent.error()));
  return {};
}

std::expected<std::map<std::string, std::vector<float>>, CorvexaError> HttpVectorStore::get_embeddings(
    std::span<const std::string> ids) {
  std::map<std::string, std::vector<float>> out;
  // No ids means no request: the empty map is returned even when the service is down.
  if (ids.empty()) return out;
  const std::string body =
      fmt::format(R"({{"ids":{}}})", serde::to_json(std::vector<std::string>(ids.begin(), ids.end())));
  auto sent = exchange(*client_, http::Method::Post, url("get_embeddings"), body, "get_embeddings");
  if (!sent) return std::unexpected(std::move(sent.error()));
  auto parsed = parse_answer(sent->body, "get_embeddings");
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  if (!parsed->is_object()) {
    return std::unexpected(CorvexaError::internal("HTTP vector get_embeddings parse: the answer is not an object"));
  }
  // The keys are taken from the answer and not matched against `ids`. An id the service leaves out
  // is simply absent from the map, so callers must look ids up and not assume one entry for each.
  for (const auto& [key, value] : parsed->items()) {
    auto vector = read_vector(value);
    if (!vector) {
      return std::unexpected(
          CorvexaError::internal(fmt::format("HTTP vector get_embeddings parse: {}", vector.error())));
    }
    out[key] = std::move(*vector);
  }
  return out;
}

}  // namespace corvexa::memory
