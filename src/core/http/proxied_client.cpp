/*
 * Keeps one process-wide proxy section and turns it into client options and clients. init_proxy
 * stores the section; proxied_client_builder copies it out, has resolve_proxy fill the gaps, and
 * drops proxy URLs that fail to parse. The section is read when options are built, so a later
 * init_proxy shows only in options built after it. direct_client_builder and
 * proxied_client_with_override bypass both the section and the environment.
 */
#include "core/http/proxied_client.h"

#include <mutex>
#include <shared_mutex>

#include "core/env.h"
#include "core/log.h"

namespace corvexa::core::http {

namespace {

using core::log::Level;

struct GlobalProxy {
  std::shared_mutex mutex;
  std::optional<ProxyConfig> section;  // guarded by mutex; none until the first init_proxy
};

GlobalProxy& global_proxy() {
  // Constructed on first use; the language runs that once even when threads race here.
  static GlobalProxy g;
  return g;
}

bool present(const std::optional<std::string>& value) { return value && !value->empty(); }

// Exports one proxy value under its two names, when its scheme is usable.
void export_proxy(const std::optional<std::string>& value, std::string_view upper, std::string_view lower,
                  std::string_view warning) {
  if (!present(value)) return;
  if (!is_valid_proxy_url(*value)) {
    core::log::event(Level::Warn, std::string(warning) + redact_proxy_url(*value));
    return;
  }
  core::env_set(upper, *value);
  core::env_set(lower, *value);
}

// An absent value passes through silently; a present one that fails the check is logged and
// becomes absent.
std::optional<std::string> usable(std::optional<std::string> value, std::string_view warning) {
  if (!value || !proxy_url_problem(*value)) return value;
  core::log::event(Level::Warn, std::string(warning) + redact_proxy_url(*value));
  return std::nullopt;
}

}  // namespace

void init_proxy(ProxyConfig section) {
  GlobalProxy& g = global_proxy();
  std::unique_lock lock(g.mutex);
  // The test, the export and the store below share one exclusive lock, so of two racing first
  // calls only one exports.
  if (!g.section) {
    export_proxy(section.http_proxy, "HTTP_PROXY", "http_proxy",
                 "http_proxy has invalid scheme (expected http://, https://, socks5://, or socks5h://): ");
    export_proxy(section.https_proxy, "HTTPS_PROXY", "https_proxy",
                 "https_proxy has invalid scheme (expected http://, https://, socks5://, or socks5h://): ");
    if (present(section.no_proxy)) {
      core::env_set("NO_PROXY", *section.no_proxy);
      core::env_set("no_proxy", *section.no_proxy);
    }
  }
  g.section = std::move(section);
}

ProxyConfig stored_proxy_section() {
  GlobalProxy& g = global_proxy();
  std::shared_lock lock(g.mutex);
  // The returned copy is made before the lock is released, so callers never hold a reference into
  // the shared section.
  return g.section.value_or(ProxyConfig{});
}

ClientOptions build_http_client(const ProxyConfig& configured) {
  ProxyConfig resolved = resolve_proxy(configured, core::env_get);
  ClientOptions options;
  // The check comes after resolving, so values taken from the environment are vetted like
  // configured ones.
  options.proxy.http_proxy = usable(std::move(resolved.http_proxy), "invalid HTTP proxy URL: ");
  options.proxy.https_proxy = usable(std::move(resolved.https_proxy), "invalid HTTPS proxy URL: ");
  options.proxy.no_proxy = std::move(resolved.no_proxy);
  return options;
}

ClientOptions proxied_client_builder() { return build_http_client(stored_proxy_section()); }

std::unique_ptr<HttpClient> proxied_client() { return std::make_unique<HttpClient>(proxied_client_builder()); }

std::unique_ptr<HttpClient> proxied_client_fallback() {
  ClientOptions options = proxied_client_builder();
  options.default_timeout = kFallbackClientTimeout;
  return std::make_unique<HttpClient>(std::move(options));
}

std::unique_ptr<HttpClient> oauth_client() {
  ClientOptions options = proxied_client_builder();
  options.redirects.reset();
  return std::make_unique<HttpClient>(std::move(options));
}

ClientOptions direct_client_builder() { return ClientOptions{}; }

std::expected<std::unique_ptr<HttpClient>, HttpError> proxied_client_with_override(std::string_view proxy_url) {
  const std::string url(proxy_url);
  // Where usable logs and lets the scheme go direct, a bad URL is an error here: the caller asked
  // for this proxy and must not silently lose it.
  if (auto problem = proxy_url_problem(url)) {
    return std::unexpected(HttpError{HttpErrorKind::InvalidRequest, *problem});
  }
  ClientOptions options;
  options.proxy_override = url;
  return std::make_unique<HttpClient>(std::move(options));
}

}  // namespace corvexa::core::http
