/*
 * Answers an admin's questions about per-user spend and changes per-user budgets. Each handler
 * first passes the role gate, so a refused caller learns nothing about users or the ledger. Reads
 * join two sources by user id: the usage ledger supplies spend, and the kernel configuration
 * supplies names and limits, with the id of a configured user derived from the name. Writes check
 * the body in full, edit the user's entry through persist_users, and are audited only once that
 * write has succeeded.
 */
#include "api/routes/books/user_budget_routes.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <map>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "api/errors/api_error.h"
#include "api/http/error_body.h"
#include "api/http/json_body.h"
#include "api/http/query_string.h"
#include "api/routes/books/usage_routes.h"
#include "api/routes/radur/identity_sections.h"
#include "api/routes/radur/radur_helpers.h"
#include "core/json.h"
#include "core/serde/serde.h"
#include "kernel/api/audit_port.h"
#include "kernel/api/books_port.h"
#include "kernel/api/kernel_ports.h"
#include "memory/db/store_support.h"
#include "memory/memory_substrate.h"
#include "memory/usage/usage_export.h"
#include "memory/usage/usage_store.h"
#include "types/config/kernel_config.h"

namespace corvexa::api::routes::books {
namespace {

// Nothing for an admin or owner; else the 403 (audited).
std::optional<HttpResponse> require_admin_for_user_budget(const AppState& state, const HttpRequest& request) {
  // Relies on the order of UserRole: a role that compares at or above Admin passes, so a new role
  // has to take its place in that order with this gate in mind.
  const auto& caller = request.user;
  if (caller && caller->role >= types::UserRole::Admin) return std::nullopt;
  if (const auto& audit = state.kernel->ports().audit) {
    audit->record_audit("system", memory::AuditAction::PermissionDenied,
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
  // from_chars takes no plus sign itself, so one is stripped here: "+50" gives 50, while "++50"
  // still fails and gives 25.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // The whole text has to be consumed. "12abc" stops early, "-5" is no unsigned number and
  // "4294967296" overflows, so each gives 25. Readable numbers are then clamped: "0" gives 1 and
  // "5000" gives 1000.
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

// Lets the ledger do the ranking, then joins the configured names and budgets to its rows in
// memory. A user with no ledger event is missing from the answer even when configured, and an id
// known only to the ledger still gets a row.
HttpResponse user_budget_ranking(const AppState& state, const HttpRequest& request) {
  if (auto refused = require_admin_for_user_budget(state, request)) return std::move(*refused);
  const std::uint32_t limit = ranking_limit(request);
  const auto& books = state.kernel->ports().books;
  const auto ledger = books ? books->usage_ledger() : std::nullopt;
  if (!ledger) return radur::kernel_unavailable();
  auto conn = memory::borrow(*ledger->pool());
  if (!conn) return to_response(internal_scrub_text(conn.error().display()));
  // The hourly sum covers a rolling 60 minutes, while the daily and monthly sums start at UTC
  // midnight and at the first of the month. Timestamps are compared as text, which works only
  // while stored ones begin with the same YYYY-MM-DDTHH:MM:SS layout. No time filter stands in the
  // WHERE clause, so calls counts a user's events over the entire ledger, and users with no recent
  // spend can still appear.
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
    // A step gives an error, true for a row, or false at the end. An error part way drops the rows
    // gathered so far.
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
    // Null marks an id with ledger events but no configured user, for example after a rename,
    // since the id follows the name.
    out["name"] = name != names.end() ? Json(name->second) : Json(nullptr);
    out["hourly_cost_usd"] = usage_number(*hourly);
    out["daily_cost_usd"] = usage_number(*daily);
    out["monthly_cost_usd"] = usage_number(*monthly);
    out["call_count"] = *calls;
    const auto budget = budgets.find(*id);
    out["limits"] = budget != budgets.end() ? limits_json(budget->second) : Json(nullptr);
    users.push_back(std::move(out));
  }
  // Counts the rows of this answer, so it is at most the limit and says nothing of how many users
  // the ledger holds. It is taken before the array is moved into the body.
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

// Looks the user up in the configuration before touching the ledger: an id with spend but no
// configured user gets 404, and so does an unknown name, even when no ledger is available.
HttpResponse user_budget_detail(const AppState& state, const HttpRequest& request) {
  if (auto refused = require_admin_for_user_budget(state, request)) return std::move(*refused);
  const types::UserId id = user_id_of(request.param("user_id").value_or(""));
  const auto config = state.kernel->config_ref();
  // The iterator points into the configuration snapshot, so config has to stay alive for as long
  // as user and budget are used.
  const auto user = std::find_if(config->users.begin(), config->users.end(),
                                 [&](const types::UserConfig& u) { return types::UserId::from_name(u.name) == id; });
  if (user == config->users.end()) return to_response(ApiErrorResponse::not_found("user not found"));
  const auto& books = state.kernel->ports().books;
  const auto ledger = books ? books->usage_ledger() : std::nullopt;
  if (!ledger) return radur::kernel_unavailable();
  const memory::UsageStore& store = *ledger;
  const auto hourly = store.query_user_hourly(id);
  if (!hourly) return usage_query_error(hourly.error());
  const auto daily = store.query_user_daily(id);
  if (!daily) return usage_query_error(daily.error());
  const auto monthly = store.query_user_monthly(id);
  if (!monthly) return usage_query_error(monthly.error());

  // Stands in for a user without a budget: zero limits make every ratio 0, which stays below the
  // 0.8 threshold, so no breach is reported.
  const types::UserBudgetConfig none{0.0, 0.0, 0.0, 0.8};
  const types::UserBudgetConfig& budget = user->budget ? *user->budget : none;
  const double ratios[] = {budget.max_hourly_usd > 0 ? *hourly / budget.max_hourly_usd : 0.0,
                           budget.max_daily_usd > 0 ? *daily / budget.max_daily_usd : 0.0,
                           budget.max_monthly_usd > 0 ? *monthly / budget.max_monthly_usd : 0.0};
  // One window at or over the threshold is enough. Spend of 4.50 against an hourly limit of 5.00
  // gives 0.9, a breach at 0.8; spend of exactly 4.00 gives 0.8 and counts as well.
  const bool breach = std::any_of(std::begin(ratios), std::end(ratios),
                                  [&](double pct) { return pct >= budget.alert_threshold; });
  Json body = Json::object();
  body["user_id"] = id.to_string();
  body["name"] = user->name;
  body["role"] = user->role;
  body["hourly"] = spend_window(*hourly, user->budget ? budget.max_hourly_usd : 0.0);
  body["daily"] = spend_window(*daily, user->budget ? budget.max_daily_usd : 0.0);
  body["monthly"] = spend_window(*monthly, user->budget ? budget.max_monthly_usd : 0.0);
  body["alert_threshold"] = usage_number(budget.alert_threshold);
  body["alert_breach"] = breach;
  // Tells whether a budget is configured, not whether a limit is above zero: a budget of three
  // zeros reports true.
  body["enforced"] = user->budget.has_value();
  return json_response(body);
}

// The four keys of a full replacement, in the order they are checked.
constexpr std::array<std::string_view, 4> kBudgetKeys = {"max_hourly_usd", "max_daily_usd", "max_monthly_usd",
                                                         "alert_threshold"};

std::string shown(double value) { return memory::shortest_decimal(value); }

HttpResponse bad_request(std::string message) { return to_response(ApiErrorResponse::bad_request(std::move(message))); }

// The new budget of a PUT body: every key present and a JSON number first,
// then the windows finite and not negative, then the threshold within 0..1.
std::expected<types::UserBudgetConfig, HttpResponse> budget_of(const Json& body) {
  // Filled in the order of kBudgetKeys, so slots 0 to 2 are the windows and slot 3 the threshold.
  // Reordering the keys would shift the checks and the result below.
  std::array<double, kBudgetKeys.size()> values{};
  for (std::size_t i = 0; i < kBudgetKeys.size(); ++i) {
    const std::string key(kBudgetKeys[i]);
    const auto found = body.is_object() ? body.find(key) : body.end();
    if (found == body.end()) {
      return std::unexpected(bad_request(key + " is required (PUT is a full replacement, not a patch)"));
    }
    if (!found->is_number()) {
      return std::unexpected(bad_request(fmt::format("{} must be a JSON number (got {})", key, dump_json(*found))));
    }
    values[i] = found->get<double>();
  }
  // Runs after the loop above has finished, so a body with a negative hourly limit and no
  // alert_threshold is refused for the missing key.
  for (std::size_t i = 0; i < 3; ++i) {
    if (!std::isfinite(values[i]) || values[i] < 0.0) {
      return std::unexpected(bad_request(
          fmt::format("{} must be a finite, non-negative number (got {})", kBudgetKeys[i], shown(values[i]))));
    }
  }
  const double threshold = values[3];
  // Both ends are allowed. The threshold is a fraction of the limit, so 0.8 means 80 percent and a
  // body that sends 80 is refused.
  if (!std::isfinite(threshold) || threshold < 0.0 || threshold > 1.0) {
    return std::unexpected(bad_request(fmt::format("alert_threshold must be in 0.0..=1.0 (got {})", shown(threshold))));
  }
  return types::UserBudgetConfig{values[0], values[1], values[2], threshold};
}

// Sets (or, with none, removes) the budget of the user the path names,
// writes it into config.toml and audits it as `verb`.
std::expected<void, HttpResponse> write_user_budget(const AppState& state, const HttpRequest& request,
                                                    std::optional<types::UserBudgetConfig> next,
                                                    std::string_view verb) {
  const std::string path_text(request.param("user_id").value_or(""));
  const types::UserId id = user_id_of(path_text);
  const auto matches = [&](const types::UserConfig& user) { return types::UserId::from_name(user.name) == id; };
  std::optional<types::UserBudgetConfig> prior;
  {
    // Takes the old budget for the audit text from a configuration snapshot. The inner scope
    // releases the snapshot before persist_users changes the configuration.
    const auto config = state.kernel->config_ref();
    const auto user = std::find_if(config->users.begin(), config->users.end(), matches);
    if (user != config->users.end()) prior = user->budget;
  }
  const std::optional<core::Uuid> caller =
      request.user ? std::optional<core::Uuid>(request.user->user_id.uuid()) : std::nullopt;
  auto persisted = radur::persist_users(state, caller, "users updated",
                                 [&](std::vector<types::UserConfig>& users) -> std::expected<void, system::ConfigWriteError> {
                                   // Edits the list that is about to be written, which need not
                                   // equal the snapshot read above, so the user is searched for
                                   // again and may be missing by now. An empty next clears the
                                   // budget.
                                   const auto user = std::find_if(users.begin(), users.end(), matches);
                                   if (user == users.end()) {
                                     return std::unexpected(system::ConfigWriteError{system::ConfigWriteError::Kind::NotFound,
                                                                             "no user matches '" + path_text + "'"});
                                   }
                                   user->budget = next;
                                   return {};
                                 });
  // Returning here keeps a failed write out of the audit log.
  if (!persisted) return std::unexpected(system::config_write_error_answer(persisted.error()));
  if (const auto& audit = state.kernel->ports().audit) {
    audit->record_audit("system", memory::AuditAction::ConfigChange,
                         fmt::format("user_budget {} for {}: {}", verb, path_text, fmt_user_budget_diff(prior, next)),
                         "ok", caller, "api");
  }
  return {};
}

HttpResponse update_user_budget(const AppState& state, const HttpRequest& request) {
  if (auto refused = require_admin_for_user_budget(state, request)) return std::move(*refused);
  auto body = read_json_body<Json>(request);
  if (!body) return std::move(body.error());
  auto budget = budget_of(*body);
  if (!budget) return std::move(budget.error());
  if (auto written = write_user_budget(state, request, *budget, "updated"); !written) return std::move(written.error());
  return json_response(core::serde::to_json_value(*budget));
}

// Shares the write path of the PUT with an empty budget. Clearing a user who has no budget is not
// refused: it is written, audited and answered with 204 like any other.
HttpResponse delete_user_budget(const AppState& state, const HttpRequest& request) {
  if (auto refused = require_admin_for_user_budget(state, request)) return std::move(*refused);
  if (auto written = write_user_budget(state, request, std::nullopt, "cleared"); !written) {
    return std::move(written.error());
  }
  HttpResponse out;
  out.status = 204;
  return out;
}

}  // namespace

// Each handler holds its own copy of the shared pointer, so the state lives as long as the table
// keeps the handler.
void register_user_budget_routes(HandlerTable& table, const std::shared_ptr<AppState>& state) {
  table.add("/budget/users", Method::Get, [state](HttpRequest& request) { return user_budget_ranking(*state, request); });
  table.add("/budget/users/{user_id}", Method::Get,
            [state](HttpRequest& request) { return user_budget_detail(*state, request); });
  table.add("/budget/users/{user_id}", Method::Put,
            [state](HttpRequest& request) { return update_user_budget(*state, request); });
  table.add("/budget/users/{user_id}", Method::Delete,
            [state](HttpRequest& request) { return delete_user_budget(*state, request); });
}

// Renders each of the four figures as old value, arrow, new value. Removing a budget of 0.5, 2.5,
// 20.5 and 0.8 gives "hourly: 0.5→none daily: 2.5→none monthly: 20.5→none alert: 0.8→none".
std::string fmt_user_budget_diff(const std::optional<types::UserBudgetConfig>& before,
                                 const std::optional<types::UserBudgetConfig>& after) {
  const auto side = [](const std::optional<types::UserBudgetConfig>& budget, double types::UserBudgetConfig::*limit) {
    return budget ? shown((*budget).*limit) : std::string("none");
  };
  const auto pair = [&](double types::UserBudgetConfig::*limit) {
    return side(before, limit) + "\u2192" + side(after, limit);
  };
  return fmt::format("hourly: {} daily: {} monthly: {} alert: {}", pair(&types::UserBudgetConfig::max_hourly_usd),
                     pair(&types::UserBudgetConfig::max_daily_usd), pair(&types::UserBudgetConfig::max_monthly_usd),
                     pair(&types::UserBudgetConfig::alert_threshold));
}

}  // namespace corvexa::api::routes::books
