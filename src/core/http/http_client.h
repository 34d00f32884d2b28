#pragma once

#include "core/http/proxy.h"

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvexa::core::http {

using Clock = std::chrono::steady_clock;

enum class Method { Get, Post, Put, Patch, Delete, Head };

// The name of a method as sent on the wire ("GET", "POST", ...).
std::string_view method_name(Method method);

// Header fields in the order given or received; names keep their spelling.
using Headers = std::vector<std::pair<std::string, std::string>>;

// The first value of the field `name` (compared without ASCII case), or none.
std::optional<std::string_view> find_header(const Headers& headers, std::string_view name);

// One request. The body is sent as it is (set a content-type header for it);
// a GET or HEAD carries no body. Header names must be HTTP tokens and values
// must hold no CR, LF or NUL: the client refuses the request otherwise.
struct Request {
  Method method = Method::Get;
  std::string url{};
  Headers headers{};
  std::string body{};
  // When set, the whole exchange (connect, send and the full response body,
  // streamed or not) must end by this instant, else it fails with a time-out.
  // Without one the client's `default_timeout` applies, when it has one.
  std::optional<Clock::time_point> deadline{};
  // The largest body accepted, in decoded bytes; the client's
  // `max_body_bytes` when absent. A longer body fails with TooLarge.
  std::optional<std::size_t> max_body_bytes{};
  // Name resolutions fixed for this request, each "host:port:address[,...]"
  // (SsrfResolution::pin): the connection goes only to those addresses.
  std::vector<std::string> pinned_addresses{};
};

// The largest response body a client reads when its caller sets no other,
// counted in decoded bytes (after gzip, brotli or zstd), so a small compressed
// reply cannot grow without bound in memory.
inline constexpr std::size_t kDefaultMaxBodyBytes = 32 * 1024 * 1024;
// The longest body of a response whose status is not 2xx that is kept (and so
// can reach a log line or an error text); the rest is not read.
inline constexpr std::size_t kMaxErrorBodyBytes = 64 * 1024;
// The most redirects one request follows, where its client follows any.
inline constexpr std::size_t kMaxRedirectHops = 5;

// The status line and header fields of the final response (after redirects).
struct ResponseHead {
  int status = 0;
  Headers headers{};
  std::string version{};  // "HTTP/1.1", "HTTP/2", ...
  std::string remote{};   // peer address as "ip:port", empty when unknown
  // True when the body of a non-2xx response was cut at kMaxErrorBodyBytes.
  bool body_truncated = false;

  std::optional<std::string_view> header(std::string_view name) const {
    return find_header(headers, name);
  }
  bool is_success() const { return status >= 200 && status <= 299; }
};

// A whole response: its head and its body, read to the end.
struct Response : ResponseHead {
  std::string body{};
};

// Why an exchange failed before a complete response was had. A response with
// any status, 4xx and 5xx included, is not an error.
enum class HttpErrorKind {
  InvalidRequest,  // the URL or an option was refused before anything was sent
  Connect,         // name resolution or the TCP connection failed
  Proxy,           // the proxy could not be resolved or refused the tunnel
  Tls,             // handshake or certificate verification failed
  Timeout,         // the deadline, the connect time-out or the read time-out passed
  Cancelled,       // the caller's stop token asked to stop
  Stopped,         // the streaming receiver answered false
  Transfer,        // the connection failed while sending or receiving
  TooLarge,        // the response body passed the largest size accepted
  Redirect,        // a redirect was refused (see RedirectPolicy)
};

struct HttpError {
  HttpErrorKind kind = HttpErrorKind::Transfer;
  std::string detail{};  // libcurl's explanation, when it gave one

  // "connection failed: <detail>", "request timed out: <detail>",
  // "request cancelled", "TLS error: <detail>", ... Never holds header values
  // or the request body.
  std::string display() const;
};

// Whether and where a client follows redirects (301, 302, 303, 307, 308).
// Each hop is checked before it is sent: at most kMaxRedirectHops hops; never
// from https to http; `allow_hop` (when set) must accept the absolute target
// URL, so a caller can refuse private or unexpected addresses; when the origin
// (scheme, host, port) changes, credential headers (Authorization, Cookie,
// api-key, x-api-key and any name holding "token", "secret" or "key") are
// dropped; a 303, and a 301 or 302 answering a POST, continue as a GET
// without the body; a 307 or 308 that would re-send a body to another origin
// is refused. A refused hop fails the request with HttpErrorKind::Redirect.
struct RedirectPolicy {
  std::function<bool(std::string_view url)> allow_hop{};
};

// Turns `request` into the next hop to `target` (an absolute URL) after a
// redirect answered with `status`, applying the rules of RedirectPolicy, or
// answers the refusal (HttpErrorKind::Redirect) and leaves `request` in an
// unspecified state. The hop count is the caller's.
std::optional<HttpError> redirect_hop(Request& request, const std::string& target, int status,
                                      const RedirectPolicy& policy);

// Settings shared by every request of one client.
struct ClientOptions {
  // Proxies for this client; empty values mean direct connections. The
  // process environment is never consulted: fill this from core/env (for
  // example with resolve_proxy(config, core::env_get)).
  ProxyConfig proxy{};
  // When set, every request goes through this proxy whatever its scheme, with
  // no bypass list, and `proxy` is ignored.
  std::optional<std::string> proxy_override{};
  std::string user_agent = "corvexa/2026.11.18";
  std::chrono::milliseconds connect_timeout = std::chrono::seconds(30);
  // Longest wait for the next bytes of a response.
  std::chrono::milliseconds read_timeout = std::chrono::seconds(300);
  // Applies to a request without its own deadline; none means unbounded.
  std::optional<std::chrono::milliseconds> default_timeout{};
  // Pooled connections idle longer than this are not reused.
  std::chrono::seconds idle_timeout = std::chrono::seconds(30);
  std::chrono::seconds tcp_keepalive = std::chrono::seconds(30);
  // Redirects are answered as they are (the 3xx response) unless this is set.
  std::optional<RedirectPolicy> redirects{};
  // The largest response body accepted, in decoded bytes (see Request).
  std::size_t max_body_bytes = kDefaultMaxBodyBytes;
  // A PEM bundle of trusted roots in place of the system store, when set.
  std::optional<std::string> ca_bundle_path{};
};

// Receives a streamed response. `on_head` (optional) is called once with the
// final head before the first body bytes, or at the end for an empty body.
// `on_chunk` is called with each fragment of the body as it arrives, in order;
// answering false stops the transfer and send_streaming fails with
// HttpErrorKind::Stopped. Both run on the calling thread.
struct StreamHandler {
  std::function<void(const ResponseHead&)> on_head{};
  std::function<bool(std::string_view)> on_chunk{};
};

// An HTTP/1.1 and HTTP/2 client on libcurl that reuses connections across
// requests. One client may be used from any number of threads at once; each
// request runs on the calling thread and borrows a pooled connection set, so
// sequential requests to one host reuse one connection.
class HttpClient {
 public:
  explicit HttpClient(ClientOptions options = {});
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Sends `request` and reads the whole response. Fails with Cancelled as soon
  // as `stop` is requested (also before anything was sent).
  std::expected<Response, HttpError> send(const Request& request, std::stop_token stop = {}) const;

  // Sends `request` and hands the body to `handler` as it arrives, for
  // Server-Sent Events and other long bodies. Answers the head once the body
  // has ended. Cancellation and deadlines as for send().
  std::expected<ResponseHead, HttpError> send_streaming(const Request& request,
                                                        const StreamHandler& handler,
                                                        std::stop_token stop = {}) const;

  const ClientOptions& options() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// libcurl's TLS library writes the session keys of every connection to the
// file named by SSLKEYLOGFILE, which anyone who can read that file then uses
// to decrypt the traffic (API keys included). Logs a warning naming the file
// when the variable is set, in the overlay or the process environment, and
// answers whether it did. The daemon calls it once at start-up.
bool warn_if_tls_key_log_set();

}  // namespace corvexa::core::http
