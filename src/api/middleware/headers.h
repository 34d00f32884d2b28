#pragma once

// Fixed response headers: the browser-security set stamped on every answer,
// and API-version negotiation through the "Accept" media type
// "application/vnd.corvexa.<version>+json". Both layers are stateless.

#include <optional>
#include <string_view>

#include "api/middleware/pipeline.h"

namespace corvexa::api {

inline constexpr std::string_view kApiVersion = "v1";

// The content security policy of every answer. Scripts come from the server
// itself, and the one inline script allowed is the sign-in page's, by its
// digest: the dashboard start page carries none.
std::string_view content_security_policy();

Middleware security_headers_layer();

// The version a media range of `accept` asks for, or nothing: the first range
// of the form "application/vnd.corvexa.<version>+json" (parameters ignored;
// the prefix compared case-sensitively; the version is the text up to the
// last "+").
std::optional<std::string_view> requested_version_from_accept_header(std::string_view accept);

// Refuses with 406 a request under the unversioned mount that asks for a
// version other than v1; stamps "x-api-version" on everything else.
Middleware api_version_layer();

}  // namespace corvexa::api
