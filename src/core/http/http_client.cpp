/*
 * Sends HTTP requests through libcurl on the calling thread and answers the final response or a
 * classified error. HttpClient passes each call to Impl::perform, which fixes one deadline and
 * then loops over perform_once, with redirect_hop rewriting the request between rounds. Each round
 * borrows a Channel, lets configure set its options and drives the transfer, while on_header,
 * on_body and on_progress run inside that loop and record their findings in one Transfer.
 * perform_once then reads those flags to tell a transfer that was ended on purpose from one that
 * failed. Channels of a client share its DNS and TLS session caches, guarded by share_locks, and
 * the idle list is guarded by pool_mutex.
 */
#include "core/http/http_client.h"

#include "core/text.h"

#include "core/env.h"
#include "core/log.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <mutex>

#include <curl/curl.h>
#include <fmt/core.h>

namespace corvexa::core::http {

namespace {

// Connection sets kept for reuse once their request is done; more are closed.
constexpr std::size_t kMaxIdleChannels = 16;
// Longest single wait for network activity before the stop token and the
// deadline are checked again (a stop request also wakes the wait at once).
constexpr std::chrono::milliseconds kPollSlice{1000};

// Line ends are cut only at the back, because libcurl hands on_header each line with its CR LF
// still attached: " text/html\r\n" becomes "text/html".
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

// The Impl constructor calls this before its first other libcurl call. When several clients are
// built at once, call_once makes the later threads wait until the initialisation has finished.
void ensure_curl_global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// One multi handle with its easy handle. Under a multi handle the connection
// cache belongs to the multi handle, so keeping the pair together and lending
// it to one request at a time is what lets sequential requests reuse their
// connections. (libcurl's shared connection cache is not safe across threads.)
struct Channel {
  // Either handle is null when libcurl could not create it. perform_once checks both and drops
  // such a channel instead of returning it to the pool.
  CURLM* multi = curl_multi_init();
  CURL* easy = curl_easy_init();
  ~Channel() {
    // The easy handle goes first, then the multi handle, which takes the cached connections down
    // with it.
    if (easy) curl_easy_cleanup(easy);
    if (multi) curl_multi_cleanup(multi);
  }
};

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

// Adds a copy of `line` to the list; an empty list starts as null and gets its first node here. On
// failure libcurl leaves the old list as it was, so `list` still owns it and frees it later.
bool append(Slist& list, const std::string& line) {
  curl_slist* head = curl_slist_append(list.get(), line.c_str());
  if (head == nullptr) return false;
  (void)list.release();  // `head` is the same list, grown
  // The release above has to come first: reset on a list still owned would free the very nodes
  // that `head` points to.
  list.reset(head);
  return true;
}

// Other 3xx statuses, such as 300 and 304, are not hops and reach the caller as ordinary
// responses.
bool is_redirect_status(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// What the libcurl callbacks of one transfer work on.
struct Transfer {
  CURL* easy = nullptr;
  // Borrowed from the caller of perform, which blocks until the transfer is over.
  const StreamHandler* handler = nullptr;
  std::stop_token stop;
  bool follow_redirects = false;
  std::size_t max_body = kDefaultMaxBodyBytes;
  ResponseHead head;
  // Set by the first settle_head call, so that on_head runs at most once for a response.
  bool head_settled = false;
  std::optional<std::string> redirect_to;  // set when this response is a hop to follow
  std::size_t received = 0;                // decoded body bytes handed on
  bool receiver_stopped = false;
  bool too_large = false;

  // Reads the final head from libcurl once; decides whether it is a redirect
  // to follow (then nothing of it reaches the handler) and hands it on.
  void settle_head() {
    // on_body calls this at the first body bytes. A response without a body never gets there, so
    // perform_once calls it as well after the transfer, and the flag turns a second call into a
    // no-op.
    if (head_settled) return;
    head_settled = true;
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    head.status = static_cast<int>(status);
    if (follow_redirects && is_redirect_status(status)) {
      char* target = nullptr;
      // libcurl resolves the Location field to an absolute URL even though it does not follow it.
      // Without a usable Location there is no target, and the 3xx goes on to the handler like any
      // other response.
      if (curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &target) == CURLE_OK && target != nullptr) {
        // Copies the text, since the string libcurl answers belongs to the easy handle.
        redirect_to = target;
        return;
      }
    }
    long version = 0;
    curl_easy_getinfo(easy, CURLINFO_HTTP_VERSION, &version);
    switch (version) {
      case CURL_HTTP_VERSION_1_0: head.version = "HTTP/1.0"; break;
      case CURL_HTTP_VERSION_1_1: head.version = "HTTP/1.1"; break;
      case CURL_HTTP_VERSION_2_0: head.version = "HTTP/2"; break;
      case CURL_HTTP_VERSION_3: head.version = "HTTP/3"; break;
      // An unlisted version leaves head.version empty.
      default: break;
    }
    char* ip = nullptr;
    long port = 0;
    if (curl_easy_getinfo(easy, CURLINFO_PRIMARY_IP, &ip) == CURLE_OK && ip != nullptr && *ip != '\0') {
      curl_easy_getinfo(easy, CURLINFO_PRIMARY_PORT, &port);
      head.remote = fmt::format("{}:{}", ip, port);
    }
    if (handler->on_head) handler->on_head(head);
  }

  // The most body bytes this response may still hand on.
  std::size_t limit() const { return head.is_success() ? max_body : std::min(max_body, kMaxErrorBodyBytes); }
};

// Called by libcurl for each header line, the status line and the closing blank line included. The
// blank line has no colon and adds nothing. It answers the full size in every case, because a
// smaller number would abort the transfer.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    // A new status line: an interim or redirect response's fields are dropped.
    t->head.headers.clear();
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    t->head.headers.emplace_back(std::string(trim(line.substr(0, colon))),
                                 std::string(trim(line.substr(colon + 1))));
  }
  return size * count;
}

// Answering less than the size given ends the transfer (CURLE_WRITE_ERROR);
// the flags set here say why.
size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  // perform_once looks at the stop token before anything else, so the write error this causes is
  // reported as Cancelled.
  if (t->stop.stop_requested()) return 0;
  t->settle_head();
  if (t->redirect_to) return 0;  // a hop's body is not read
  std::string_view chunk(data, size * count);
  // This cannot wrap below zero: the status, and with it the limit, is fixed by settle_head, and
  // no chunk larger than `room` is ever counted in full. With the 65,536-byte error cap and 60,000
  // bytes received, room is 5,536; a chunk of 16,384 is then cut to 5,536 and marks the body as
  // truncated. A body of exactly the limit passes unmarked.
  const std::size_t room = t->limit() - t->received;
  bool cut = false;
  if (chunk.size() > room) {
    if (t->head.is_success()) {
      t->too_large = true;
      return 0;
    }
    // An error body is kept up to its cap and the rest left unread.
    chunk = chunk.substr(0, room);
    t->head.body_truncated = true;
    cut = true;
  }
  t->received += chunk.size();
  // Without an on_chunk the body is still counted against the limit and then discarded. An empty
  // chunk, left when the cap was already reached, is not handed on.
  if (!chunk.empty() && t->handler->on_chunk && !t->handler->on_chunk(chunk)) {
    t->receiver_stopped = true;
    return 0;
  }
  // After a cut the kept part has been delivered, so 0 ends the transfer here; perform_once
  // accepts that write error because body_truncated is set.
  return cut ? 0 : size * count;
}

// A non-zero answer aborts the transfer. This lets a stop request take effect while no body bytes
// arrive, for instance during connecting or while waiting for the head. libcurl calls it only
// because configure sets CURLOPT_NOPROGRESS to 0.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Transfer*>(user)->stop.stop_requested() ? 1 : 0;
}

// Sorts libcurl's result codes into the kinds callers act on. The connect time-out, the low-speed
// limit and the total time limit all arrive as CURLE_OPERATION_TIMEDOUT and so share Timeout.
// Write errors provoked by on_body are sorted out in perform_once beforehand, since here they
// would fall to Transfer.
HttpErrorKind kind_of(CURLcode code) {
  switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
    case CURLE_BAD_FUNCTION_ARGUMENT:
      return HttpErrorKind::InvalidRequest;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
      return HttpErrorKind::Connect;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_PROXY:
      return HttpErrorKind::Proxy;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
      return HttpErrorKind::Tls;
    case CURLE_OPERATION_TIMEDOUT:
      return HttpErrorKind::Timeout;
    case CURLE_ABORTED_BY_CALLBACK:
      return HttpErrorKind::Cancelled;
    default:
      return HttpErrorKind::Transfer;
  }
}

bool is_https(std::string_view url) { return url.size() >= 8 && core::ascii_iequals(url.substr(0, 8), "https://"); }

bool is_token_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Refuses what would let a header value smuggle a second header or request:
// a name that is not an HTTP token, a value holding CR, LF or NUL. The error
// names the field but never shows its value.
std::optional<HttpError> check_headers(const Headers& headers) {
  for (const auto& [name, value] : headers) {
    // all_of answers true for an empty name, hence the separate test. As the name is checked
    // before the value, the error text below can only quote a name made of token characters.
    if (name.empty() || !std::ranges::all_of(name, is_token_char)) {
      return HttpError{HttpErrorKind::InvalidRequest, "a header name is not an HTTP token"};
    }
    // The length 3 is given explicitly, because a view built from the bare literal would end at
    // the NUL and leave it out of the search.
    if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
      return HttpError{HttpErrorKind::InvalidRequest, fmt::format("the value of header {} holds CR, LF or NUL", name)};
    }
  }
  return std::nullopt;
}

// Scheme, host and port of an absolute URL, lower-cased where case does not
// count; none when the URL cannot be read.
struct Origin {
  std::string scheme;
  std::string host;
  std::string port;
  bool operator==(const Origin&) const = default;
};

std::optional<Origin> origin_of(const std::string& url) {
  CURLU* handle = curl_url();
  if (handle == nullptr) return std::nullopt;
  std::optional<Origin> origin;
  if (curl_url_set(handle, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    char* scheme = nullptr;
    char* host = nullptr;
    char* port = nullptr;
    if (curl_url_get(handle, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(handle, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
        curl_url_get(handle, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
      origin = Origin{core::ascii_lower(scheme), core::ascii_lower(host), port};
    }
    // A failed lookup leaves its pointer null, which curl_free ignores, so the parts read before
    // the failure are still freed.
    curl_free(scheme);
    curl_free(host);
    curl_free(port);
  }
  curl_url_cleanup(handle);
  return origin;
}

// The substring tests are deliberately wide: "X-Auth-Token" matches, and so does
// "Idempotency-Key". A match only costs the field on a hop to another origin.
bool is_credential_header(std::string_view name) {
  static constexpr std::string_view kNames[] = {"authorization", "proxy-authorization", "cookie", "api-key",
                                                "x-api-key"};
  const std::string lower = core::ascii_lower(name);
  if (std::ranges::find(kNames, lower) != std::end(kNames)) return true;
  return lower.find("token") != std::string::npos || lower.find("secret") != std::string::npos ||
         lower.find("key") != std::string::npos;
}

// These fields describe a body, so redirect_hop removes them together with it when a hop turns
// into a GET.
bool is_body_header(std::string_view name) {
  return core::ascii_iequals(name, "content-type") || core::ascii_iequals(name, "content-length") ||
         core::ascii_iequals(name, "content-encoding");
}

HttpError redirect_refused(std::string detail) { return HttpError{HttpErrorKind::Redirect, std::move(detail)}; }

}  // namespace

std::optional<HttpError> redirect_hop(Request& request, const std::string& target, int status,
                                      const RedirectPolicy& policy) {
  const auto from = origin_of(request.url);
  const auto to = origin_of(target);
  // Also turns away any scheme besides http and https before allow_hop is asked, so that callback
  // sees only URLs of these two.
  if (!from || !to || (to->scheme != "http" && to->scheme != "https")) {
    return redirect_refused("the redirect target is not an http or https URL");
  }
  if (from->scheme == "https" && to->scheme == "http") {
    return redirect_refused("a redirect from https to http is not followed");
  }
  if (policy.allow_hop && !policy.allow_hop(target)) {
    return redirect_refused("the redirect target address is not allowed");
  }
  const bool same_origin = *from == *to;
  const bool to_get = status == 303 || ((status == 301 || status == 302) && request.method == Method::Post);
  if (to_get) {
    // A HEAD stays a HEAD after a 303, so that it does not begin to fetch a body.
    if (request.method != Method::Head) request.method = Method::Get;
    request.body.clear();
    std::erase_if(request.headers, [](const auto& field) { return is_body_header(field.first); });
  } else if (!request.body.empty() && !same_origin) {
    // Applies to whichever method carries a body, DELETE included. With an empty body, or within
    // the same origin, the hop goes on with its method unchanged.
    return redirect_refused("a redirect would re-send the request body to another origin");
  }
  if (!same_origin) {
    std::erase_if(request.headers, [](const auto& field) { return is_credential_header(field.first); });
  }
  request.url = target;
  return std::nullopt;
}

namespace {

}  // namespace

// Each answer views a string literal and is therefore NUL-terminated, which configure relies on
// when it passes data() to libcurl. The last return is reached only by a value outside the enum.
std::string_view method_name(Method method) {
  switch (method) {
    case Method::Get: return "GET";
    case Method::Post: return "POST";
    case Method::Put: return "PUT";
    case Method::Patch: return "PATCH";
    case Method::Delete: return "DELETE";
    case Method::Head: return "HEAD";
  }
  return "GET";
}

// The view points into `headers` and is valid only while that list is neither changed nor
// destroyed.
std::optional<std::string_view> find_header(const Headers& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (core::ascii_iequals(key, name)) return value;
  }
  return std::nullopt;
}

std::string HttpError::display() const {
  std::string_view what;
  switch (kind) {
    case HttpErrorKind::InvalidRequest: what = "invalid request"; break;
    case HttpErrorKind::Connect: what = "connection failed"; break;
    case HttpErrorKind::Proxy: what = "proxy error"; break;
    case HttpErrorKind::Tls: what = "TLS error"; break;
    case HttpErrorKind::Timeout: what = "request timed out"; break;
    case HttpErrorKind::Cancelled: what = "request cancelled"; break;
    case HttpErrorKind::Stopped: what = "response stopped by its receiver"; break;
    case HttpErrorKind::Transfer: what = "transfer failed"; break;
    case HttpErrorKind::TooLarge: what = "response body too large"; break;
    case HttpErrorKind::Redirect: what = "redirect refused"; break;
  }
  // Leaves out the colon when there is nothing to explain: Cancelled without detail reads "request
  // cancelled", while Timeout with one reads "request timed out: the deadline passed".
  if (detail.empty()) return std::string(what);
  return fmt::format("{}: {}", what, detail);
}

struct HttpClient::Impl {
  ClientOptions options;
  CURLSH* share = nullptr;
  // One mutex for each kind of shared data, indexed by the kind libcurl passes in, so DNS lookups
  // and TLS session lookups do not block each other.
  std::array<std::mutex, CURL_LOCK_DATA_LAST> share_locks;
  std::mutex pool_mutex;
  // Guarded by pool_mutex. It holds only channels that are not lent out.
  std::vector<std::unique_ptr<Channel>> idle;

  explicit Impl(ClientOptions opts) : options(std::move(opts)) {
    ensure_curl_global_init();
    // DNS answers and TLS sessions are shared by every channel of the client.
    share = curl_share_init();
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    // libcurl keeps this address for the lock callbacks, so an Impl must not move; HttpClient
    // holds it behind a unique_ptr for its whole life.
    curl_share_setopt(share, CURLSHOPT_USERDATA, this);
    // The access kind is ignored: shared reads take the mutex exclusively as well.
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, +[](CURL*, curl_lock_data data, curl_lock_access, void* user) {
      static_cast<Impl*>(user)->share_locks[data].lock();
    });
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, +[](CURL*, curl_lock_data data, void* user) {
      static_cast<Impl*>(user)->share_locks[data].unlock();
    });
  }

  ~Impl() {
    // The easy handles are attached to the share object, and libcurl refuses to clean up a share
    // still in use, so the channels must go first. For the same reason no request may be running
    // when the client is destroyed.
    idle.clear();
    curl_share_cleanup(share);
  }

  // Takes the channel returned last, whose connections are the least likely to have gone stale.
  // With none idle it builds a new one outside the lock, so the number lent out is not capped.
  std::unique_ptr<Channel> acquire() {
    {
      std::lock_guard lock(pool_mutex);
      if (!idle.empty()) {
        auto channel = std::move(idle.back());
        idle.pop_back();
        return channel;
      }
    }
    return std::make_unique<Channel>();
  }

  void release(std::unique_ptr<Channel> channel) {
    std::lock_guard lock(pool_mutex);
    // When the list is full the parameter keeps the channel, and its destructor closes the
    // connections.
    if (idle.size() < kMaxIdleChannels) idle.push_back(std::move(channel));
  }

  // Sets every option of one transfer. Options are always set, proxies
  // included, so nothing falls back to libcurl's reading of the environment.
  CURLcode configure(CURL* e, const Request& req, Transfer& t, curl_slist* headers, curl_slist* pins, char* errbuf,
                     std::optional<std::chrono::milliseconds> remaining) const {
    using std::chrono::duration_cast;
    using std::chrono::seconds;
    const auto& o = options;
    std::string proxy;
    std::string no_proxy;
    // The choice is made from the URL of the current hop, so a redirect from http to https changes
    // to the https proxy. The strings may be local because libcurl copies string options.
    if (o.proxy_override) {
      proxy = *o.proxy_override;
    } else {
      proxy = (is_https(req.url) ? o.proxy.https_proxy : o.proxy.http_proxy).value_or("");
      no_proxy = o.proxy.no_proxy.value_or("");
    }
    // libcurl takes this limit in whole seconds and reads 0 as no limit, so it is rounded up and
    // kept at 1 or more: 1500 ms gives (1500 + 999) / 1000 = 2, and 0 ms gives 1.
    const long read_secs = std::max<long>(1, static_cast<long>((o.read_timeout.count() + 999) / 1000));

    CURLcode rc = CURLE_OK;
    // Keeps the first failure and skips the options after it, so one check at the end is enough.
    auto set = [&](CURLoption opt, auto value) {
      if (rc == CURLE_OK) rc = curl_easy_setopt(e, opt, value);
    };
    set(CURLOPT_ERRORBUFFER, errbuf);
    set(CURLOPT_URL, req.url.c_str());
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_SHARE, share);
    set(CURLOPT_USERAGENT, o.user_agent.c_str());
    set(CURLOPT_PROXY, proxy.c_str());
    set(CURLOPT_NOPROXY, no_proxy.c_str());
    set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(o.connect_timeout.count()));
    set(CURLOPT_LOW_SPEED_LIMIT, 1L);
    set(CURLOPT_LOW_SPEED_TIME, read_secs);
    // A value of 0 would mean no limit at all to libcurl, hence the floor of 1 ms.
    if (remaining) set(CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<long long>(1, remaining->count())));
    set(CURLOPT_MAXAGE_CONN, static_cast<long>(o.idle_timeout.count()));
    set(CURLOPT_TCP_KEEPALIVE, 1L);
    set(CURLOPT_TCP_KEEPIDLE, static_cast<long>(o.tcp_keepalive.count()));
    set(CURLOPT_TCP_KEEPINTVL, static_cast<long>(o.tcp_keepalive.count()));
    // Redirects are followed by perform(), one checked hop at a time.
    set(CURLOPT_FOLLOWLOCATION, 0L);
    set(CURLOPT_ACCEPT_ENCODING, "");
    if (o.ca_bundle_path) set(CURLOPT_CAINFO, o.ca_bundle_path->c_str());
    set(CURLOPT_HTTPHEADER, headers);
    if (pins != nullptr) set(CURLOPT_RESOLVE, pins);
    switch (req.method) {
      case Method::Get: set(CURLOPT_HTTPGET, 1L); break;
      case Method::Head: set(CURLOPT_NOBODY, 1L); break;
      default:
        // CURLOPT_CUSTOMREQUEST changes only the method name on the wire; the body itself still
        // travels by way of the POST options below.
        if (req.method != Method::Post) set(CURLOPT_CUSTOMREQUEST, method_name(req.method).data());
        // A DELETE without a body sets no POST options, while an empty POST, PUT or PATCH still
        // sends a body of length 0. CURLOPT_POSTFIELDS is not copied, so req.body must stay
        // unchanged until the transfer ends. The explicit size lets it hold NUL bytes.
        if (req.method != Method::Delete || !req.body.empty()) {
          set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
          set(CURLOPT_POSTFIELDS, req.body.data());
        }
        break;
    }
    set(CURLOPT_HEADERFUNCTION, &on_header);
    set(CURLOPT_HEADERDATA, &t);
    set(CURLOPT_WRITEFUNCTION, &on_body);
    set(CURLOPT_WRITEDATA, &t);
    set(CURLOPT_XFERINFOFUNCTION, &on_progress);
    set(CURLOPT_XFERINFODATA, &t);
    set(CURLOPT_NOPROGRESS, 0L);
    return rc;
  }

  // Sends `req`, following redirects one checked hop at a time when the
  // client's policy asks for it.
  std::expected<ResponseHead, HttpError> perform(const Request& req, const StreamHandler& handler,
                                                 std::stop_token stop) {
    // One check covers all hops, because redirect_hop only removes header fields.
    if (auto refused = check_headers(req.headers)) return std::unexpected(std::move(*refused));
    std::optional<Clock::time_point> deadline = req.deadline;
    // Fixed once before the loop, so all hops draw on the same budget: with 30 seconds and two
    // hops of 10 seconds each, the third has 10 left.
    if (!deadline && options.default_timeout) deadline = Clock::now() + *options.default_timeout;
    std::optional<Request> hop;  // the request of the current hop, once it differs from `req`
    for (std::size_t hops = 0;; ++hops) {
      const Request& current = hop ? *hop : req;
      std::optional<std::string> redirect_to;
      long status = 0;
      auto head = perform_once(current, handler, stop, deadline, redirect_to, status);
      // A target is set only when the client has a redirect policy, which is what makes
      // dereferencing options.redirects below valid.
      if (!head || !redirect_to) return head;
      // The first request is not a hop, so a limit of 5 allows six exchanges; a redirect in the
      // sixth answer is refused.
      if (hops == kMaxRedirectHops) {
        return std::unexpected(redirect_refused(fmt::format("more than {} redirects", kMaxRedirectHops)));
      }
      // The request, body included, is copied only once a redirect really has to be followed.
      if (!hop) hop = req;
      if (auto refused = redirect_hop(*hop, *redirect_to, static_cast<int>(status), *options.redirects)) {
        // From the second hop on, `current` is the object redirect_hop works on. The URL is
        // replaced only when the hop is accepted, so "from" still names the redirecting address.
        log::event(log::Level::Warn, "http redirect refused",
                   {{"from", log::redact_url(current.url)}, {"to", log::redact_url(*redirect_to)},
                    {"error", refused->display()}});
        return std::unexpected(std::move(*refused));
      }
    }
  }

  std::expected<ResponseHead, HttpError> perform_once(const Request& req, const StreamHandler& handler,
                                                      std::stop_token stop, std::optional<Clock::time_point> deadline,
                                                      std::optional<std::string>& redirect_to, long& status) {
    const auto cancelled = std::unexpected(HttpError{HttpErrorKind::Cancelled, {}});
    if (stop.stop_requested()) return cancelled;
    std::optional<std::chrono::milliseconds> remaining;
    if (deadline) {
      // Rounding up keeps a remainder of 0.4 ms as 1 ms, so only a deadline that has really been
      // reached fails here.
      remaining = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
      if (remaining->count() <= 0) {
        return std::unexpected(HttpError{HttpErrorKind::Timeout, "the deadline passed before sending"});
      }
    }

    Slist headers;
    bool has_expect = false;
    // Remembers the first failed append; the && then skips the later ones, and a single test after
    // both lists reports it.
    bool appended = true;
    for (const auto& [name, value] : req.headers) {
      has_expect = has_expect || core::ascii_iequals(name, "expect");
      // "Name;" is libcurl's spelling of a field sent with an empty value.
      appended = appended && append(headers, value.empty() ? name + ";" : name + ": " + value);
    }
    // No "Expect: 100-continue" round trip before larger bodies.
    if (!has_expect) appended = appended && append(headers, "Expect:");
    Slist pins;
    for (const std::string& pin : req.pinned_addresses) appended = appended && append(pins, pin);
    if (!appended) return std::unexpected(HttpError{HttpErrorKind::InvalidRequest, "out of memory"});

    std::unique_ptr<Channel> channel = acquire();
    if (channel->multi == nullptr || channel->easy == nullptr) {
      return std::unexpected(HttpError{HttpErrorKind::InvalidRequest, "libcurl handles could not be created"});
    }
    CURL* e = channel->easy;
    CURLM* m = channel->multi;
    // Clears what the previous request set, such as its method, body and callback pointers, but
    // keeps open connections. Without it a GET after a HEAD would inherit CURLOPT_NOBODY.
    curl_easy_reset(e);
    Transfer t;
    t.easy = e;
    t.handler = &handler;
    t.stop = stop;
    t.follow_redirects = options.redirects.has_value();
    t.max_body = req.max_body_bytes.value_or(options.max_body_bytes);
    // Zeroed so that an empty first character means libcurl gave no text of its own.
    std::array<char, CURL_ERROR_SIZE> errbuf{};
    if (CURLcode rc = configure(e, req, t, headers.get(), pins.get(), errbuf.data(), remaining); rc != CURLE_OK) {
      release(std::move(channel));
      return std::unexpected(HttpError{HttpErrorKind::InvalidRequest, curl_easy_strerror(rc)});
    }

    // Stays empty when the transfer never finished, which the error branch at the end uses to
    // recognise a passed deadline.
    std::optional<CURLcode> result;
    CURLMcode mc = curl_multi_add_handle(m, e);
    if (mc == CURLM_OK) {
      // curl_multi_wakeup may be called from another thread, so a stop request cuts the poll
      // short. The callback is unregistered at the end of this block, and its destructor waits for
      // a running call.
      std::stop_callback wake(stop, [m] { curl_multi_wakeup(m); });
      int running = 1;
      while (mc == CURLM_OK) {
        mc = curl_multi_perform(m, &running);
        // Checked before the deadline, so a transfer that has just finished counts as finished
        // even if time ran out meanwhile.
        if (mc != CURLM_OK || running == 0 || stop.stop_requested()) break;
        auto slice = kPollSlice;
        if (deadline) {
          const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
          if (left.count() <= 0) break;
          // With 250 ms left the poll lasts at most 250 ms instead of the full second.
          slice = std::min(slice, left);
        }
        mc = curl_multi_poll(m, nullptr, 0, static_cast<int>(slice.count()), nullptr);
      }
      int queued = 0;
      // The result has to be read before the handle is removed, because removal discards its
      // pending message.
      while (CURLMsg* msg = curl_multi_info_read(m, &queued)) {
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == e) result = msg->data.result;
      }
      // Removing an unfinished transfer closes its connection rather than
      // returning it to the cache.
      curl_multi_remove_handle(m, e);
    }
    release(std::move(channel));

    // Cancellation outranks every other outcome, even a response that arrived in full.
    if (stop.stop_requested()) return cancelled;
    // The receiver's refusal and an oversized body both surface from libcurl as a plain write
    // error, so the flags are read before the result code.
    if (t.receiver_stopped) return std::unexpected(HttpError{HttpErrorKind::Stopped, {}});
    if (t.too_large) {
      return std::unexpected(HttpError{HttpErrorKind::TooLarge, fmt::format("more than {} bytes", t.max_body)});
    }
    // These two write errors are intended: a hop's body was skipped, or an error body reached its
    // cap. Both count as a usable response.
    const bool ended_by_us = result == CURLE_WRITE_ERROR && (t.redirect_to || t.head.body_truncated);
    if (result == CURLE_OK || ended_by_us) {
      t.settle_head();
      status = t.head.status;
      redirect_to = std::move(t.redirect_to);
      return std::move(t.head);
    }
    HttpError error;
    if (result) {
      error.kind = kind_of(*result);
      // The error buffer usually says more than the generic text for the code, so it is preferred
      // when filled.
      error.detail = errbuf[0] != '\0' ? std::string(errbuf.data()) : curl_easy_strerror(*result);
    } else if (mc != CURLM_OK) {
      // The kind stays Transfer, the default of HttpError.
      error.detail = curl_multi_strerror(mc);
    } else {
      // With stop requests answered above and no multi error, the deadline check in the loop is
      // the remaining way to end without a result.
      error = {HttpErrorKind::Timeout, "the deadline passed"};
    }
    log::event(log::Level::Debug, "http exchange failed",
               {{"method", method_name(req.method)}, {"error", error.display()}});
    return std::unexpected(std::move(error));
  }
};

HttpClient::HttpClient(ClientOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}

// Defined here because destroying the unique_ptr needs the complete Impl, which the header only
// declares.
HttpClient::~HttpClient() = default;

const ClientOptions& HttpClient::options() const { return impl_->options; }

std::expected<Response, HttpError> HttpClient::send(const Request& request, std::stop_token stop) const {
  Response response;
  // The receiver always answers true, so send does not fail with Stopped. Bodies of followed
  // redirects never reach it, which leaves only the final body in `response`; on failure the part
  // collected so far is discarded.
  StreamHandler collect{.on_head = nullptr, .on_chunk = [&response](std::string_view chunk) {
                          response.body.append(chunk);
                          return true;
                        }};
  auto head = impl_->perform(request, collect, std::move(stop));
  if (!head) return std::unexpected(std::move(head.error()));
  // Assigns only the head part of the response, leaving the collected body in place.
  static_cast<ResponseHead&>(response) = std::move(*head);
  return response;
}

std::expected<ResponseHead, HttpError> HttpClient::send_streaming(const Request& request,
                                                                  const StreamHandler& handler,
                                                                  std::stop_token stop) const {
  return impl_->perform(request, handler, std::move(stop));
}

bool warn_if_tls_key_log_set() {
  constexpr std::string_view kName = "SSLKEYLOGFILE";
  auto file = env_get(kName);
  // libcurl reads the process environment itself, whatever the overlay says.
  if (!file) {
    // Asked only when env_get finds nothing, so the overlay's path is the one logged when both are
    // set.
    if (const char* process = std::getenv(std::string(kName).c_str())) file = process;
  }
  if (!file) return false;
  log::event(log::Level::Warn,
             "SSLKEYLOGFILE is set: the TLS session keys of every connection are written to that file, "
             "and anyone who can read it can decrypt the traffic",
             {{"path", *file}});
  return true;
}

}  // namespace corvexa::core::http
