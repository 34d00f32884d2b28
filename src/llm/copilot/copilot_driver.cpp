#include "llm/copilot/copilot_driver.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/http/proxied_client.h"
#include "core/http/status_text.h"
#include "core/log.h"
#include "core/serde/json_value.h"
#include "core/text.h"
#include "core/utf8.h"
#include "llm/openai/openai_driver.h"

namespace corvexa::llm::copilot {
namespace {

using Level = core::log::Level;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kExchangeFailed = "Copilot token exchange failed: ";
constexpr std::string_view kEndpointSegment = "proxy-ep=";

void wipe(std::string& secret) { std::fill(secret.begin(), secret.end(), '\0'); }

}  // namespace

std::optional<std::string> copilot_token_endpoint(std::string_view token) {
  std::optional<std::string> endpoint;
  while (true) {
    const std::size_t end = token.find(';');
    const std::string_view segment = core::trim_white_space(token.substr(0, end));
    if (segment.starts_with(kEndpointSegment)) endpoint = std::string(segment.substr(kEndpointSegment.size()));
    if (end == std::string_view::npos) break;
    token.remove_prefix(end + 1);
  }
  return endpoint;
}

CopilotDriver::CopilotDriver(const CopilotInputs& inputs, std::string github_api, std::string default_base_url)
    : github_token_(inputs.access_token),
      github_api_(std::move(github_api)),
      default_base_url_(std::move(default_base_url)),
      emit_caller_trace_headers_(inputs.emit_caller_trace_headers) {}

CopilotDriver::~CopilotDriver() {
  wipe(github_token_);
  if (token_) wipe(token_->token);
}

std::expected<CopilotDriver::Exchanged, std::string> CopilotDriver::exchange(const std::stop_token& stop) const {
  core::http::ClientOptions options = core::http::proxied_client_builder();
  options.default_timeout = kCopilotExchangeTimeout;
  const core::http::HttpClient client(options);
  core::log::event(Level::Debug, "Exchanging GitHub token for Copilot API token");
  core::http::Request request;
  request.url = github_api_ + "/copilot_internal/v2/token";
  request.headers = {{"Authorization", "token " + github_token_}, {"Accept", "application/json"},
                     {"User-Agent", "Corvexa/1.0"}};
  request.deadline = Clock::now() + kCopilotExchangeTimeout;
  auto reply = client.send(request, stop);
  if (!reply) return std::unexpected(reply.error().display());
  if (!reply->is_success()) {
    return std::unexpected(
        fmt::format("Copilot token exchange returned {}: {}", core::http::status_with_reason(reply->status), core::utf8_repaired(reply->body)));
  }
  auto json = core::serde::parse_json_value(reply->body);
  if (!json) return std::unexpected("Failed to parse Copilot token response: " + json.error().display());
  const auto token = json->is_object() ? json->find("token") : json->end();
  if (!json->is_object() || token == json->end() || !token->is_string()) {
    return std::unexpected(std::string("Missing 'token' field in Copilot response"));
  }
  std::int64_t expires = 0;
  if (const auto at = json->find("expires_at"); at != json->end() && at->is_number_integer()) {
    expires = at->get<std::int64_t>();
  }
  const std::int64_t now =
      std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(
                                    std::chrono::system_clock::now().time_since_epoch())
                                    .count());
  const std::int64_t left = expires > now ? expires - now : 0;
  Exchanged out{token->get<std::string>(), std::max(std::chrono::seconds(left), kCopilotMinimumLifetime),
                default_base_url_};
  if (auto endpoint = copilot_token_endpoint(out.token)) {
    if (endpoint->starts_with("https://")) {
      out.endpoint = std::move(*endpoint);
    } else {
      core::log::event(Level::Warn, "Copilot proxy-ep is not HTTPS, using default",
                       {{"url", core::log::redact_url(*endpoint)}});
    }
  }
  return out;
}

std::expected<CopilotDriver::Token, LlmError> CopilotDriver::ensure_token(const std::stop_token& stop) {
  {
    std::lock_guard lock(token_mutex_);
    if (token_ && token_->expires_at > Clock::now() + kCopilotTokenMargin) return *token_;
  }
  core::log::event(Level::Debug, "Copilot token expired or missing, exchanging...");
  auto exchanged = exchange(stop);
  if (!exchanged) return std::unexpected(LlmError::api(401, std::string(kExchangeFailed) + exchanged.error()));
  Token fresh{std::move(exchanged->token), std::move(exchanged->endpoint), Clock::now() + exchanged->lifetime};
  std::lock_guard lock(token_mutex_);
  if (token_) wipe(token_->token);
  token_ = fresh;
  return fresh;
}

std::shared_ptr<LlmDriver> CopilotDriver::inner_driver(const Token& token) {
  const std::string base_url = token.base_url.empty() ? default_base_url_ : token.base_url;
  std::lock_guard lock(inner_mutex_);
  if (inner_ && inner_->first.token == token.token && inner_->first.base_url == base_url) return inner_->second;
  auto options = openai::OpenAIDriverOptions::with_proxy_and_timeout(base_url, std::nullopt, std::nullopt);
  options.extra_headers = {{"Editor-Version", "vscode/1.96.0"},
                           {"Editor-Plugin-Version", "copilot/1.250.0"},
                           {"Copilot-Integration-Id", "vscode-chat"}};
  options.emit_caller_trace_headers = emit_caller_trace_headers_;
  options.provider_name = "github-copilot";
  std::shared_ptr<LlmDriver> driver = openai::OpenAIDriver::create(token.token, std::move(options));
  if (inner_) wipe(inner_->first.token);
  inner_.emplace(Token{token.token, base_url, token.expires_at}, driver);
  return driver;
}

CompletionResult CopilotDriver::complete(CompletionRequest request) {
  auto token = ensure_token(request.stop);
  if (!token) return std::unexpected(std::move(token.error()));
  return inner_driver(*token)->complete(std::move(request));
}

CompletionResult CopilotDriver::stream(CompletionRequest request, StreamSender events) {
  auto token = ensure_token(request.stop);
  if (!token) return std::unexpected(std::move(token.error()));
  return inner_driver(*token)->stream(std::move(request), std::move(events));
}

DriverResult make_copilot_driver(const CopilotInputs& inputs) { return std::make_shared<CopilotDriver>(inputs); }

}  // namespace corvexa::llm::copilot
