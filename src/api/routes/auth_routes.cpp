/*
 * Ends dashboard sessions: a logout gathers the tokens the request carries, revokes them, and
 * answers 200 with expired cookies even when it found no token, so a browser holding a stale
 * cookie still drops it.
 */
#include "api/routes/auth_routes.h"

#include <algorithm>

#include "api/auth/session_store.h"
#include "core/text.h"

namespace corvexa::api::routes {

namespace {

constexpr std::string_view kCookieName = "corvexa_session=";

// The tokens a logout names, each once.
std::vector<std::string> candidate_tokens(const HttpRequest& request) {
  std::vector<std::string> tokens;
  const auto add = [&](std::string_view token) {
    if (std::find(tokens.begin(), tokens.end(), token) == tokens.end()) tokens.emplace_back(token);
  };
  if (const auto cookie = request.headers.get("cookie"); cookie && is_visible_ascii(*cookie)) {
    std::string_view rest = *cookie;
    while (true) {
      const std::size_t end = rest.find(';');
      // For the last item `end` is npos, and substr then takes the whole remainder.
      const std::string_view item = core::trim_white_space(rest.substr(0, end));
      if (item.starts_with(kCookieName)) {
        add(item.substr(kCookieName.size()));
        // The first session cookie wins; later ones of the same name are ignored.
        break;
      }
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end + 1);
    }
  }
  if (const auto auth = request.headers.get("authorization");
      auth && is_visible_ascii(*auth) && auth->starts_with("Bearer ")) {
    // Skips the 7 characters of "Bearer ", matched above with exact case.
    add(auth->substr(7));
  }
  if (const auto key = request.headers.get("x-api-key"); key && is_visible_ascii(*key)) add(*key);
  return tokens;
}

}  // namespace

// Browsers tell cookies apart by path as well as name, so expiring the one at "/" would leave a
// "/dashboard" cookie alive.
std::vector<std::pair<std::string, std::string>> session_cookie_headers(std::string cookie) {
  return {{"set-cookie", std::move(cookie)},
          {"set-cookie", "corvexa_session=; Path=/dashboard; HttpOnly; SameSite=Lax; Max-Age=0"},
          {"set-cookie", "corvexa_session=; Path=/dashboard; HttpOnly; SameSite=Lax; Secure; Max-Age=0"}};
}

HttpResponse dashboard_logout(const AppState& state, const HttpRequest& request) {
  const std::vector<std::string> tokens = candidate_tokens(request);
  if (!tokens.empty()) revoke_dashboard_sessions(*state.dashboard_sessions, state.kernel->home_dir(), tokens);
  HttpResponse response = make_response(200, R"({"ok":true})", "application/json");
  for (auto& [name, value] :
       session_cookie_headers("corvexa_session=; Path=/; HttpOnly; SameSite=Lax; Secure; Max-Age=0")) {
    response.headers.add(name, value);
  }
  return response;
}

void register_auth_routes(HandlerTable& table, const std::shared_ptr<AppState>& state) {
  // The lambda copies the shared pointer, which keeps the state alive as long as the handler.
  table.add("/auth/logout", Method::Post, [state](HttpRequest& request) { return dashboard_logout(*state, request); });
}

}  // namespace corvexa::api::routes
