#pragma once
// The one way outbound HTTP clients are built, so that proxies, the
// User-Radur and the connection time-outs are the same everywhere. The
// process keeps one proxy configuration, set from the `[proxy]` section when
// the kernel boots and replaced when a reload applies a changed section.
//
// The process environment is never written: the first init_proxy exports the
// section into the core/env overlay, which every lookup (and every child
// process's environment) consults. Any thread may build clients at any time;
// the stored section is guarded by a reader-writer lock held only while it is
// copied or replaced.

#include <expected>
#include <memory>
#include <string_view>

#include "core/http/http_client.h"
#include "core/http/proxy.h"

namespace corvexa::core::http {

// The total request time-out of proxied_client_fallback.
inline constexpr std::chrono::seconds kFallbackClientTimeout{300};

// Stores `section` as the process's proxy configuration (unchanged, values
// that fail the scheme check included). The first call also exports it to the
// environment overlay: a valid http_proxy as "HTTP_PROXY" and "http_proxy", a
// valid https_proxy as "HTTPS_PROXY" and "https_proxy", no_proxy as
// "NO_PROXY" and "no_proxy"; an invalid scheme is logged with its
// credentials redacted and not exported. Later calls only replace the stored
// section.
void init_proxy(ProxyConfig section);

// The section the last init_proxy stored; all absent before the first.
ProxyConfig stored_proxy_section();

// Client options with the fixed settings and the proxies of `configured`,
// each missing value filled from the environment (see resolve_proxy). A
// value the client's URL parser refuses is logged ("invalid HTTP proxy URL: "
// or "invalid HTTPS proxy URL: " plus the redacted value) and left out: that
// scheme goes direct.
ClientOptions build_http_client(const ProxyConfig& configured);

// build_http_client of the stored section.
ClientOptions proxied_client_builder();
std::unique_ptr<HttpClient> proxied_client();
// proxied_client with a total request time-out of kFallbackClientTimeout.
std::unique_ptr<HttpClient> proxied_client_fallback();
// proxied_client that answers redirects instead of following them.
std::unique_ptr<HttpClient> oauth_client();
// The fixed settings and no proxy at all, whatever the section or the
// environment say: for callers that pin their own DNS answers.
ClientOptions direct_client_builder();
// A client that sends every request through `proxy_url`, whatever its
// scheme and with no bypass list; neither the stored section nor the
// environment is read. An unusable URL answers InvalidRequest.
std::expected<std::unique_ptr<HttpClient>, HttpError> proxied_client_with_override(std::string_view proxy_url);

}  // namespace corvexa::core::http
