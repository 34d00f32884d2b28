#pragma once

// What the HTTP transports of the MCP client share: the check of a server
// URL before it is contacted, and the header lines of an entry with their
// credential placeholders filled in. Pure functions of their inputs and the
// daemon's environment (core/env); any thread.

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/http/http_client.h"

namespace corvexa::runtime::mcp {

// Nothing when `url` may be contacted: it parses, is http or https, carries
// no user name or password, and its host is not a link-local, 0.0.0.0/8 or
// cloud-metadata address (loopback and private networks are allowed: MCP
// servers often run beside the daemon). Else "SSRF: {label} URL rejected — {reason}".
std::optional<std::string> check_ssrf(std::string_view url, std::string_view label);

// True when the URL's host is "localhost" (any case) or a loopback address.
bool is_local_url(std::string_view url);

// The header lines with every "${NAME}" replaced by the value the entry's
// environment list gives NAME (NAME=value, or a bare NAME read from the
// daemon), or the first failure's text.
std::expected<std::vector<std::string>, std::string> resolve_header_templates(std::span<const std::string> headers,
                                                                             std::span<const std::string> env);

// The header lines as request headers: each split at its first colon and
// trimmed; a line without a colon, or whose name or value is not valid in
// HTTP, is left out; a later line replaces an earlier one of the same name.
core::http::Headers header_map(std::span<const std::string> lines);

// Sets "authorization: Bearer <token>" in place of any earlier
// authorization header; false (and nothing set) when the token cannot be
// sent in a header.
bool put_bearer_token(core::http::Headers& headers, std::string_view token);

}  // namespace corvexa::runtime::mcp
