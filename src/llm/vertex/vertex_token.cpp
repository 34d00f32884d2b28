#include "llm/vertex/vertex_token.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include <fmt/format.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include "core/env.h"
#include "core/text.h"
#include "llm/native/native_call.h"
#include "llm/openai/utf8_stream_decoder.h"

namespace corvexa::llm::vertex {
namespace {

namespace http = core::http;
using Clock = std::chrono::system_clock;

LlmError missing_key(std::string text) { return LlmError{LlmError::MissingApiKey{std::move(text)}}; }
LlmError parse_error(std::string text) { return LlmError{LlmError::Parse{std::move(text)}}; }

std::string openssl_reason() {
  const unsigned long code = ERR_get_error();
  if (code == 0) return "unknown OpenSSL failure";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  ERR_clear_error();
  return text;
}

// application/x-www-form-urlencoded: unreserved characters as they are,
// everything else as %XX.
std::string form_value(std::string_view text) {
  std::string out;
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += c;
    } else {
      out += fmt::format("%{:02X}", u);
    }
  }
  return out;
}

struct FdCloser {
  int fd = -1;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

// Runs `program args...` with no standard input and a scrubbed environment;
// answers the exit status and both outputs, or the failure's text. The child
// is killed at the time-out.
struct CommandResult {
  bool timed_out = false;
  int status = 0;
  std::string out;
  std::string err;
};

std::expected<CommandResult, std::string> run_command(const std::string& program, const std::vector<std::string>& args,
                                                      std::chrono::seconds timeout, bool& not_started) {
  int out_pipe[2];
  int err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return std::unexpected(std::string(std::strerror(errno)));
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
    return std::unexpected(std::string(std::strerror(errno)));
  }
  FdCloser out_read{out_pipe[0]}, err_read{err_pipe[0]};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  std::vector<std::string> argv_text{program};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text;
  for (const auto& [name, value] : core::child_environment()) env_text.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = ::posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (spawned != 0) {
    not_started = true;
    return std::unexpected(std::string(std::strerror(spawned)));
  }
  CommandResult result;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  pollfd fds[2] = {{out_read.fd, POLLIN, 0}, {err_read.fd, POLLIN, 0}};
  int open_fds = 2;
  while (open_fds > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result.timed_out = true;
      break;
    }
    if (::poll(fds, 2, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buffer[4096];
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n <= 0) {
        fds[i].fd = -1;
        --open_fds;
        continue;
      }
      std::string& into = i == 0 ? result.out : result.err;
      into.append(buffer, static_cast<std::size_t>(std::min<ssize_t>(n, kMaxCommandOutputBytes - into.size())));
    }
  }
  if (result.timed_out) ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.status = status;
  return result;
}

}  // namespace

std::string base64url(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = (static_cast<unsigned char>(bytes[i]) << 16) |
                            (static_cast<unsigned char>(bytes[i + 1]) << 8) | static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    std::uint32_t v = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    if (rest == 2) out += kAlphabet[(v >> 6) & 63];
  }
  return out;
}

std::expected<std::string, LlmError> encode_service_account_jwt(std::string_view private_key_pem, const Json& claims) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(private_key_pem.data(), static_cast<int>(private_key_pem.size())),
                                               &BIO_free);
  if (!bio) return std::unexpected(parse_error("Invalid service-account RSA private key: " + openssl_reason()));
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr),
                                                          &EVP_PKEY_free);
  if (!key || EVP_PKEY_base_id(key.get()) != EVP_PKEY_RSA) {
    return std::unexpected(parse_error("Invalid service-account RSA private key: " +
                                       (key ? std::string("not an RSA key") : openssl_reason())));
  }
  const Json header{{"typ", "JWT"}, {"alg", "RS256"}};
  const std::string signing_input = base64url(dump_json(header)) + "." + base64url(dump_json(claims));
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  std::size_t length = 0;
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), nullptr, &length, reinterpret_cast<const unsigned char*>(signing_input.data()),
                     signing_input.size()) != 1) {
    return std::unexpected(parse_error("Failed to sign service-account JWT: " + openssl_reason()));
  }
  std::string signature(length, '\0');
  if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                     reinterpret_cast<const unsigned char*>(signing_input.data()), signing_input.size()) != 1) {
    return std::unexpected(parse_error("Failed to sign service-account JWT: " + openssl_reason()));
  }
  signature.resize(length);
  return signing_input + "." + base64url(signature);
}

TokenManager::TokenManager(std::optional<Json> service_account, const http::HttpClient& client, std::string command)
    : service_account_(std::move(service_account)), client_(client), command_(std::move(command)) {}

std::expected<std::string, LlmError> TokenManager::get_token() {
  if (cached_ && cached_->expires_at > Clock::now() + kRefreshMargin) return cached_->access_token;
  auto fresh = service_account_ ? token_from_service_account() : token_from_command();
  if (!fresh) return std::unexpected(std::move(fresh.error()));
  cached_ = *std::move(fresh);
  return cached_->access_token;
}

void TokenManager::forget(const std::string& rejected) {
  if (cached_ && cached_->access_token == rejected) cached_.reset();
}

std::expected<CachedToken, LlmError> TokenManager::token_from_service_account() const {
  const Json& key = *service_account_;
  const std::string* email = native::string_member(key, "client_email");
  if (!email) return std::unexpected(missing_key("client_email missing in SA key"));
  const std::string* pem = native::string_member(key, "private_key");
  if (!pem) return std::unexpected(missing_key("private_key missing in SA key"));
  const std::string* uri = native::string_member(key, "token_uri");
  const std::string endpoint = uri ? *uri : std::string(kDefaultTokenEndpoint);
  const auto now = Clock::now();
  const std::int64_t iat = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  Json claims = Json::object();
  claims["iss"] = *email;
  claims["scope"] = kCloudPlatformScope;
  claims["aud"] = endpoint;
  claims["iat"] = iat;
  claims["exp"] = iat + kJwtLifetime.count();
  auto jwt = encode_service_account_jwt(*pem, claims);
  if (!jwt) return std::unexpected(std::move(jwt.error()));
  http::Request request;
  request.method = http::Method::Post;
  request.url = endpoint;
  request.headers.emplace_back("content-type", "application/x-www-form-urlencoded");
  request.body = "grant_type=" + form_value(kJwtBearerGrant) + "&assertion=" + form_value(*jwt);
  request.deadline = http::Clock::now() + kCommandTimeout;
  request.max_body_bytes = native::kMaxErrorBodyBytes;
  auto response = client_.send(request);
  if (!response) return std::unexpected(native::http_error("OAuth2 token request failed: " + response.error().display()));
  if (!response->is_success()) {
    return std::unexpected(LlmError::api(static_cast<std::uint16_t>(response->status),
                                         "OAuth2 token exchange failed: " + openai::valid_utf8(response->body)));
  }
  auto parsed = native::read_json(response->body);
  if (!parsed) return std::unexpected(parse_error(parsed.error()));
  const std::string* token = native::string_member(*parsed, "access_token");
  if (!token) return std::unexpected(parse_error("Missing access_token in response"));
  std::chrono::seconds lifetime = kDefaultTokenLifetime;
  if (const Json* expires = native::member(*parsed, "expires_in"); expires && expires->is_number_integer()) {
    // A lifetime past a year is held to a year: the expiry time must stay
    // representable, and no real token lives that long.
    constexpr std::int64_t kMaxLifetime = 365LL * 24 * 3600;
    lifetime = std::chrono::seconds(std::clamp<std::int64_t>(expires->get<std::int64_t>(), 0, kMaxLifetime));
  }
  return CachedToken{*token, now + lifetime};
}

std::expected<CachedToken, LlmError> TokenManager::token_from_command() const {
  bool not_started = false;
  auto ran = run_command(command_, {"auth", "print-access-token"}, kCommandTimeout, not_started);
  if (!ran && not_started) {
    return std::unexpected(missing_key("Failed to run `gcloud auth print-access-token`: " + ran.error() +
                                       ". Set VERTEX_AI_SERVICE_ACCOUNT_JSON or install gcloud CLI."));
  }
  if (!ran) return std::unexpected(missing_key("`gcloud auth print-access-token` failed: " + ran.error()));
  if (ran->timed_out) {
    return std::unexpected(missing_key(fmt::format(
        "`gcloud auth print-access-token` did not finish within {}s; run it manually to check for a reauthentication "
        "prompt, or set VERTEX_AI_SERVICE_ACCOUNT_JSON.",
        kCommandTimeout.count())));
  }
  if (!WIFEXITED(ran->status) || WEXITSTATUS(ran->status) != 0) {
    return std::unexpected(missing_key("gcloud auth failed: " + openai::valid_utf8(ran->err)));
  }
  const std::string token(core::trim_white_space(openai::valid_utf8(ran->out)));
  if (token.empty()) return std::unexpected(missing_key("gcloud returned empty access token"));
  return CachedToken{token, Clock::now() + kCommandTokenLifetime};
}

}  // namespace corvexa::llm::vertex
