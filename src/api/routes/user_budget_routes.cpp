#include "api/routes/user_budget_routes.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <optional>
#include <string>

#include "api/errors/api_error.h"
#include "api/http/error_body.h"
#include "api/http/json_body.h"
#include "api/http/query_string.h"
#include "api/routes/radur_helpers.h"
#include "api/routes/usage_routes.h"
#include "core/json.h"
#include "kernel/api/kernel_api.h"
#include "memory/memory_substrate.h"
#include "memory/store_support.h"
#include "memory/usage/usage_store.h"
#include "types/config/kernel_config.h"

namespace corvexa::api::routes {
namespace {

// Nothing for an admin or owner; else the 403 (audited).
std::optional<HttpResponse> require_admin_for_user_budget(const AppState& state, const HttpRequest& request) {
  const auto& caller = request.user;
  if (caller && caller->role >= types::UserRole::Admin) return std::nullopt;
  if (const auto kernel = state.kernel->kernel_api()) {
    kernel->record_audit("system", memory::AuditAction::PermissionDenied,
                         caller ? "user budget endpoint denied for role " + std::string(types::role_name(caller->role))
                                : std::string("user budget endpoint denied for anonymous caller"),
                         "denied", caller ? std::optional<core::Uuid>(caller->user_id.uuid()) : std::nullopt, "api");
  }
  return to_response(ApiErrorResponse::forbidden(
      caller ? "Admin role required for user budget access"
             : "Authenticated Admin role required for user budget access (configure an admin api_key)"));
}

// "limit": an unsigned 32-bit decimal (a leading "+" allowed), clamped to
// 1..1000; 25 when absent or unreadable.
std::uint32_t ranking_limit(const HttpRequest& request) {
  const auto query = QueryString::parse(request.query);
  const auto text = query ? query->text("limit") : std::nullopt;
  if (!text || text->empty()) return kDefaultUserRankingRows;
  std::string_view digits = *text;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) return kDefaultUserRankingRows;
  return std::clamp<std::uint32_t>(value, 1, kMaxUserRankingRows);
}

Json limits_json(const types::UserBudgetConfig& budget) {
  Json out = Json::object();
  out["max_hourly_usd"] = usage_number(budget.max_hourly_usd);
  out["max_daily_usd"] = usage_number(budget.max_daily_usd);
  out["max_monthly_usd"] = usage_number(budget.max_monthly_usd);
  out["alert_threshold"] = usage_number(budget.alert_threshold);
  return out;
}

HttpResponse user_budget_ranking(const AppState& state, const HttpRequest& request) {
  if (auto refused = require_admin_for_user_budget(state, request)) return std::move(*refused);
  const std::uint32_t limit = ranking_limit(request);
  const auto kernel = state.kernel->kernel_api();
  if (!kernel || !kernel->memory_substrate()) return kernel_unavailable();
  auto conn = memory::borrow(*kernel->memory_substrate()->pool());
  if (!conn) return to_response(internal_scrub_text(conn.error().display()));
  auto stmt = (*conn)->prepare(
      "SELECT user_id, COALESCE(SUM(CASE WHEN timestamp > strftime('%Y-%m-%dT%H:%M:%S', 'now', '-1 hour') THEN "
      "cost_usd ELSE 0 END), 0.0) AS hourly, COALESCE(SUM(CASE WHEN timestamp > strftime('%Y-%m-%dT%H:%M:%S', "
      "'now', 'start of day') THEN cost_usd ELSE 0 END), 0.0) AS daily, COALESCE(SUM(CASE WHEN timestamp > "
      "strftime('%Y-%m-%dT%H:%M:%S', 'now', 'start of month') THEN cost_usd ELSE 0 END), 0.0) AS monthly, COUNT(*) "
      "AS calls FROM usage_events WHERE user_id IS NOT NULL GROUP BY user_id ORDER BY daily DESC, monthly DESC "
      "LIMIT ?1");
  if (!stmt) return to_response(internal_scrub_text(stmt.error().display()));
  if (auto bound = stmt->bind_all(static_cast<std::int64_t>(limit)); !bound) {
    return to_response(internal_scrub_text(bound.error().display()));
  }
  // The configured names and budgets by user id; the last row of an id wins.
  const auto config = state.kernel->config_ref();
  std::map<std::string, std::string> names;
  std::map<std::string, types::UserBudgetConfig> budgets;
  for (const auto& user : config->users) {
    const std::string id = types::UserId::from_name(user.name).to_string();
    names[id] = user.name;
    if (user.budget) budgets[id] = *user.budget;
  }
  Json users = Json::array();
  for (;;) {
    auto row = stmt->step();
    if (!row) return to_response(internal_scrub_text(row.error().display()));
    if (!*row) break;
    auto id = stmt->get<std::string>(0);
    auto hourly = stmt->get<double>(1);
    auto daily = stmt->get<double>(2);
    auto monthly = stmt->get<double>(3);
    auto calls = stmt->get<std::int64_t>(4);
    if (!id || !hourly || !daily || !monthly || !calls) return to_response(internal_scrub_text("unreadable ranking row"));
    Json out = Json::object();
    out["user_id"] = *id;
    const auto name = names.find(*id);
    out["name"] = name != names.end() ? Json(name->second) : Json(nullptr);
    out["hourly_cost_usd"] = usage_number(*hourly);
    out["daily_cost_usd"] = usage_number(*daily);
    out["monthly_cost_usd"] = usage_number(*monthly);
    out["call_count"] = *calls;
    const auto budget = budgets.find(*id);
    out["limits"] = budget != budgets.end() ? limits_json(budget->second) : Json(nullptr);
    users.push_back(std::move(out));
  }
  const std::size_t total = users.size();
  Json body = Json::object();
  body["users"] = std::move(users);
  body["total"] = total;
  body["limit"] = limit;
  return json_response(body);
}

// The path text as a user id: a UUID as it stands, else the id of the name.
types::UserId user_id_of(std::string_view text) {
  if (auto parsed = types::UserId::parse(text)) return *parsed;
  return types::UserId::from_name(text);
}

HttpResponse user_budget_detail(const AppState& state, const HttpRequest& request) {
  if (auto refused = require_admin_for_user_budget(state, request)) return std::move(*refused);
  const types::UserId id = user_id_of(request.param("user_id").value_or(""));
  const auto config = state.kernel->config_ref();
  const auto user = std::find_if(config->users.begin(), config->users.end(),
                                 [&](const types::UserConfig& u) { return types::UserId::from_name(u.name) == id; });
  if (user == config->users.end()) return to_response(ApiErrorResponse::not_found("user not found"));
  const auto kernel = state.kernel->kernel_api();
  if (!kernel || !kernel->memory_substrate()) return kernel_unavailable();
  const memory::UsageStore store(kernel->memory_substrate()->pool());
  const auto hourly = store.query_user_hourly(id);
  if (!hourly) return usage_query_error(hourly.error());
  const auto daily = store.query_user_daily(id);
  if (!daily) return usage_query_error(daily.error());
  const auto monthly = store.query_user_monthly(id);
  if (!monthly) return usage_query_error(monthly.error());

  const types::UserBudgetConfig none{0.0, 0.0, 0.0, 0.8};
  const types::UserBudgetConfig& budget = user->budget ? *user->budget : none;
  const double ratios[] = {budget.max_hourly_usd > 0 ? *hourly / budget.max_hourly_usd : 0.0,
                           budget.max_daily_usd > 0 ? *daily / budget.max_daily_usd : 0.0,
                           budget.max_monthly_usd > 0 ? *monthly / budget.max_monthly_usd : 0.0};
  const bool breach = std::any_of(std::begin(ratios), std::end(ratios),
                                  [&](double pct) { return pct >= budget.alert_threshold; });
  const auto* role = user->other.find("role");
  Json body = Json::object();
  body["user_id"] = id.to_string();
  body["name"] = user->name;
  body["role"] = role != nullptr && role->is_string() ? Json(role->as_string()) : Json(nullptr);
  body["hourly"] = spend_window(*hourly, user->budget ? budget.max_hourly_usd : 0.0);
  body["daily"] = spend_window(*daily, user->budget ? budget.max_daily_usd : 0.0);
  body["monthly"] = spend_window(*monthly, user->budget ? budget.max_monthly_usd : 0.0);
  body["alert_threshold"] = usage_number(budget.alert_threshold);
  body["alert_breach"] = breach;
  body["enforced"] = user->budget.has_value();
  return json_response(body);
}

}  // namespace

void register_user_budget_routes(HandlerTable& table, const std::shared_ptr<AppState>& state) {
  table.add("/budget/users", Method::Get, [state](HttpRequest& request) { return user_budget_ranking(*state, request); });
  table.add("/budget/users/{user_id}", Method::Get,
            [state](HttpRequest& request) { return user_budget_detail(*state, request); });
}

}  // namespace corvexa::api::routes
