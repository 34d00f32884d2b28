#include "api/oauth/sso_identity.h"

#include "core/json.h"
#include "core/text.h"

namespace corvexa::api {

namespace {

// A claim trimmed of white space; nothing when absent or blank.
std::optional<std::string> trimmed_claim(const std::optional<std::string>& claim) {
  if (!claim) return std::nullopt;
  const std::string_view text = core::trim_white_space(*claim);
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

bool iequals_opt(const std::optional<std::string>& a, std::string_view b) { return a && core::ascii_iequals(*a, b); }

const std::string* binding_of(const types::UserConfig& user, const char* kind) {
  const auto it = user.channel_bindings.find(kind);
  return it == user.channel_bindings.end() ? nullptr : &it->second;
}

}  // namespace

std::expected<SsoIdentity, std::string> map_sso_identity(std::string_view dashboard_user,
                                                         const std::vector<types::UserConfig>& users,
                                                         const std::vector<std::string>& allowed_subs,
                                                         const IdTokenClaims& claims) {
  const std::string subject(core::trim_white_space(claims.sub));
  if (subject.empty()) return std::unexpected(std::string("empty sub"));
  const std::optional<std::string> preferred = trimmed_claim(claims.preferred_username);
  const std::optional<std::string> email = trimmed_claim(claims.email);

  // A subject binding wins over every name match, wherever it stands.
  for (const types::UserConfig& user : users) {
    const std::string* bound = binding_of(user, "ostrel");
    if (bound == nullptr) bound = binding_of(user, "oidc");
    if (bound != nullptr && *bound == subject) return SsoIdentity{user.name, user.role};
  }
  for (const types::UserConfig& user : users) {
    bool matched = iequals_opt(preferred, user.name) || iequals_opt(email, user.name);
    if (!matched && email) {
      for (const auto& [kind, value] : user.channel_bindings) {
        if (core::ascii_iequals(*email, value)) matched = true;
      }
    }
    if (matched) return SsoIdentity{user.name, user.role};
  }

  const std::string name = preferred ? *preferred : email ? *email : subject;
  const bool listed = std::find(allowed_subs.begin(), allowed_subs.end(), subject) != allowed_subs.end();
  if (users.empty()) {
    const std::string_view operator_name = core::trim_white_space(dashboard_user);
    bool is_operator = false;
    if (!operator_name.empty()) {
      is_operator = iequals_opt(preferred, operator_name) || iequals_opt(email, operator_name) ||
                    (email && core::ascii_iequals(std::string_view(*email).substr(0, email->find('@')), operator_name));
    }
    if (is_operator || listed) return SsoIdentity{name, "owner"};
  } else if (listed) {
    return SsoIdentity{name, "user"};
  }
  return std::unexpected(std::string("identity is not registered on this instance"));
}

std::string sso_completion_page(std::string_view session_token) {
  const std::string data = nlohmann::ordered_json{{"ok", true}, {"token", session_token}}.dump();
  return "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><meta name=\"robots\" "
         "content=\"noindex\"><title>Signing in\u2026</title></head><body><script type=\"application/json\" "
         "id=\"sso-session\">" +
         data + "</script><script src=\"/api/auth/sso-complete.js\"></script></body></html>";
}

std::string_view sso_completion_script() {
  return R"JS((function () {
  var element = document.getElementById("sso-session");
  if (!element) {
    window.location.replace("/");
    return;
  }
  var data;
  try {
    data = JSON.parse(element.textContent || "{}");
  } catch (e) {
    data = {};
  }
  if (data && data.token) {
    try {
      window.localStorage.setItem("corvexa-api-key", data.token);
    } catch (e) {}
  }
  window.location.replace("/");
})();
)JS";
}

}  // namespace corvexa::api
