#include "api/oauth/userinfo_fetch.h"

#include "api/oauth/discovery_cache.h"
#include "core/http/proxied_client.h"
#include "core/serde/json_value.h"

namespace corvexa::api {

std::expected<Json, std::string> fetch_userinfo(const std::string& userinfo_url, std::string_view access_token) {
  const auto client = core::http::proxied_client();
  core::http::Request request;
  request.method = core::http::Method::Get;
  request.url = userinfo_url;
  request.headers = {{"Authorization", "Bearer " + std::string(access_token)}, {"Accept", "application/json"}};
  request.max_body_bytes = kMaxOidcDocumentBytes;
  auto response = client->send(request);
  if (!response) return std::unexpected("Userinfo fetch failed: " + response.error().display());
  if (!response->is_success()) {
    return std::unexpected("Userinfo endpoint returned HTTP " + std::to_string(response->status) + ": " +
                           response->body);
  }
  auto document = serde::parse_json_value(response->body);
  if (!document) return std::unexpected("Userinfo parse failed: " + document.error().display());
  return std::move(*document);
}

}  // namespace corvexa::api
