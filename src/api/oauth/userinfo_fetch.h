#pragma once

// The provider's userinfo document for an access token. Blocking.

#include <expected>
#include <string>
#include <string_view>

#include "core/json.h"

namespace corvexa::api {

// GET `userinfo_url` with the token as a bearer credential: the document
// (any JSON value), or "Userinfo fetch failed: ...", "Userinfo endpoint
// returned HTTP <status>: <body>", "Userinfo parse failed: ...". The token
// never appears in a failure text.
std::expected<Json, std::string> fetch_userinfo(const std::string& userinfo_url, std::string_view access_token);

}  // namespace corvexa::api
