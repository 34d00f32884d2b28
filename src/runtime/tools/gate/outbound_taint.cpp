#include "runtime/tools/gate/outbound_taint.h"

#include <algorithm>
#include <array>
#include <set>

#include "core/log.h"
#include "core/text.h"

namespace corvexa::runtime::tools::gate {

namespace {

constexpr std::array<std::string_view, 13> kSecretKeyNames = {
    "api_key", "apikey",   "api-key",  "authorization", "proxy-authorization", "access_token", "refresh_token",
    "token",   "secret",   "password", "passwd",        "bearer",              "x-api-key"};
constexpr std::array<std::string_view, 8> kCredentialHeaders = {
    "authorization", "proxy-authorization", "x-api-key", "api-key", "apikey", "x-auth-token", "cookie", "set-cookie"};

// The violation of `value` as a secret reaching `sink`, logged; none when
// the sink lets secrets through.
std::optional<std::string> secret_violation(std::string_view value, const types::TaintSink& sink) {
  const types::TaintedValue tainted{std::string(value), {types::TaintLabel::Secret}, "llm_tool_call"};
  auto checked = tainted.check_sink(sink);
  if (checked) return std::nullopt;
  std::string violation = checked.error().display();
  core::log::event(core::log::Level::Warn, "Outbound taint check failed",
                   {{"sink", sink.name}, {"violation", violation}});
  return violation;
}

// `text` with "+" as a space and percent escapes decoded (bad escapes kept).
std::string form_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto hex = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

bool url_carries_secret(std::string_view url) {
  const std::string lower = core::ascii_lower(url);
  if (lower.find("authorization:") != std::string::npos) return true;
  for (std::string_view name : kSecretKeyNames) {
    if (lower.find(std::string(name) + "=") != std::string::npos) return true;
  }
  // Query keys, decoded: "?%61pi%5Fkey=..." names api_key as well.
  const std::size_t query = url.find('?');
  if (query == std::string_view::npos) return false;
  std::string_view rest = url.substr(query + 1);
  rest = rest.substr(0, rest.find('#'));
  while (!rest.empty()) {
    const std::size_t amp = rest.find('&');
    const std::string_view pair = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    const std::string key = core::ascii_lower(form_decode(pair.substr(0, pair.find('='))));
    for (std::string_view name : kSecretKeyNames) {
      if (key.find(name) != std::string::npos) return true;
    }
  }
  return false;
}

}  // namespace

std::optional<std::string> check_taint_net_fetch(std::string_view url) {
  if (!url_carries_secret(url)) return std::nullopt;
  return secret_violation(url, types::TaintSink::net_fetch());
}

std::optional<std::string> check_taint_outbound_header(std::string_view name, std::string_view value,
                                                       const types::TaintSink& sink) {
  const std::string key = core::ascii_lower(core::trim_white_space(name));
  const auto named = [&](std::string_view entry) { return entry == key; };
  if (std::any_of(kCredentialHeaders.begin(), kCredentialHeaders.end(), named) ||
      std::any_of(kSecretKeyNames.begin(), kSecretKeyNames.end(), named)) {
    return secret_violation(value, sink);
  }
  return check_taint_outbound_text(value, sink);
}

std::optional<std::string> check_taint_outbound_text(std::string_view text, const types::TaintSink& sink) {
  // Only the secret rules: personal data in an outbound text is the privacy
  // filter's business, not a refusal.
  static const std::set<types::TaintRuleId> kSkipPersonalData = {
      types::TaintRuleId::PiiEmail, types::TaintRuleId::PiiPhone, types::TaintRuleId::PiiCreditCard,
      types::TaintRuleId::PiiSsn};
  const auto rules = types::detect_outbound_text_violation_rules_with_skip(text, sink, kSkipPersonalData);
  if (rules.empty()) return std::nullopt;
  return secret_violation(text, sink);
}

}  // namespace corvexa::runtime::tools::gate
