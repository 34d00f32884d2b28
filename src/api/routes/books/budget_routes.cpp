/*
 * Answers reads and changes of spending limits at three scopes: global, per provider and per
 * agent. A global or provider change validates its whole body first, then holds the configuration
 * write lock while it copies the live budget, overlays the given keys, rewrites the configuration
 * file and reads the live values back for the audit entry. An agent change goes another way: it
 * sets the quota on the live agent, saves the agent's record, and puts the old quota back when the
 * save fails. Reads set the live limits beside spend queried from the usage store.
 */
#include "api/routes/books/budget_routes.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <set>

#include <fmt/format.h>

#include "api/errors/api_error.h"
#include "api/http/error_body.h"
#include "api/http/json_body.h"
#include "api/routes/books/quota_answer.h"
#include "api/routes/books/usage_routes.h"
#include "api/routes/radur/radur_helpers.h"
#include "core/json.h"
#include "core/log.h"
#include "core/serde/json_codec.h"
#include "core/serde/serde.h"
#include "core/text.h"
#include "core/toml/editor.h"
#include "kernel/api/audit_port.h"
#include "kernel/api/books_port.h"
#include "kernel/api/kernel_ports.h"
#include "kernel/api/radur_lookup_port.h"
#include "kernel/api/radur_settings_port.h"
#include "kernel/metering/metering_engine.h"
#include "memory/db/store_support.h"
#include "memory/memory_substrate.h"
#include "memory/usage/usage_export.h"
#include "memory/usage/usage_store.h"
#include "types/config/kernel_config.h"
#include "types/l10n/error_translator.h"

namespace corvexa::api::routes::books {
namespace {

// Stands between the old and the new value in the three diff formatters below.
constexpr std::string_view kArrow = "\u2192";

// Refusal messages and audit diffs both go through this, so a cap is written the same way in
// either place.
std::string shown(double value) { return memory::shortest_decimal(value); }

// None for a request without a user; the audit entry is then recorded without a caller.
std::optional<core::Uuid> caller_id(const HttpRequest& request) {
  return request.user ? std::optional<core::Uuid>(request.user->user_id.uuid()) : std::nullopt;
}

// Global and provider changes are filed under "system", since they belong to no single agent;
// update_radur_budget writes its own entries under the agent's id. Without an audit port the entry
// is skipped and the request goes on.
void audit(const AppState& state, const HttpRequest& request, std::string detail, std::string_view outcome) {
  if (const auto& audit = radur::ports_of(state).audit) {
    audit->record_audit("system", memory::AuditAction::ConfigChange, std::move(detail), std::string(outcome),
                         caller_id(request), "api");
  }
}

// A cap of the body: none when the body is no object or holds no usable
// value; the refusal of a non-number or a negative, infinite or NaN one.
std::expected<std::optional<double>, HttpResponse> cap_of(const Json& body, std::string_view key,
                                                          std::string_view alias = {}) {
  // The result has two layers: the outer error is a finished 400 answer the handler returns as it
  // is, while an inner none means "leave this cap alone".
  if (!body.is_object()) return std::nullopt;
  auto found = body.find(key);
  // The alias counts only when the main key is missing altogether. A null under the main key still
  // hides it: {"max_hourly_usd": null, "hourly_limit": 5} changes nothing.
  if (found == body.end() && !alias.empty()) found = body.find(alias);
  if (found == body.end() || found->is_null()) return std::nullopt;
  if (!found->is_number()) {
    return std::unexpected(to_response(ApiErrorResponse::bad_request(
        fmt::format("{} must be a JSON number (got {})", key, dump_json(*found)))));
  }
  const double value = found->get<double>();
  // NaN compares false with everything, so the sign test alone would let it through. Zero passes
  // and is a value like others, not the same as an absent key.
  if (!std::isfinite(value) || value < 0.0) {
    return std::unexpected(to_response(ApiErrorResponse::bad_request(
        fmt::format("{} must be a finite, non-negative number (got {})", key, shown(value)))));
  }
  return value;
}

// A token count of the body: a JSON integer that fits 64 unsigned bits.
std::expected<std::optional<std::uint64_t>, HttpResponse> count_of(const Json& body, std::string_view key) {
  if (!body.is_object()) return std::nullopt;
  const auto found = body.find(key);
  if (found == body.end() || found->is_null()) return std::nullopt;
  // The type is tested, not just the value: 5 passes, while -5, 5.0 and "5" are refused, so the
  // conversion below can neither wrap nor cut off a fraction.
  if (!found->is_number_unsigned()) {
    return std::unexpected(to_response(ApiErrorResponse::bad_request(
        fmt::format("{} must be a non-negative integer (got {})", key, dump_json(*found)))));
  }
  return found->get<std::uint64_t>();
}

// "alert_threshold": a finite number in [0, 1].
std::expected<std::optional<double>, HttpResponse> threshold_of(const Json& body) {
  if (!body.is_object()) return std::nullopt;
  const auto found = body.find("alert_threshold");
  if (found == body.end() || found->is_null()) return std::nullopt;
  // Wraps a text as the 400 answer in the error layer, so each of the three checks below stays a
  // single return.
  const auto refuse = [](std::string text) { return std::unexpected(to_response(ApiErrorResponse::bad_request(std::move(text)))); };
  if (!found->is_number()) return refuse(fmt::format("alert_threshold must be a JSON number (got {})", dump_json(*found)));
  const double value = found->get<double>();
  // This has to come before the range test: both comparisons there are false for NaN, which would
  // then be accepted. The ends 0 and 1 are themselves allowed.
  if (!std::isfinite(value)) return refuse(fmt::format("alert_threshold must be a finite number (got {})", shown(value)));
  if (value < 0.0 || value > 1.0) return refuse(fmt::format("alert_threshold must be in [0.0, 1.0] (got {})", shown(value)));
  return value;
}

// The `[budget]` table as the file holds it: the record's keys in order,
// `providers` only when there are some.
core::serde::Value budget_table(const types::BudgetConfig& budget) {
  core::serde::Value table = core::serde::to_toml_value(budget);
  if (budget.providers.empty()) {
    auto& entries = table.as_map();
    // Keys in this map are general values, so each is checked to be a string before it is read as
    // one.
    std::erase_if(entries, [](const auto& entry) {
      return entry.first.is_string() && entry.first.as_string() == "providers";
    });
  }
  return table;
}

// Shared by the GET and by the end of a successful PUT, so a client gets the same shape from both.
// The cause of a failed query goes to the log alone; the client sees only a general message.
HttpResponse status_answer(kernel::BooksPort& books) {
  auto status = books.budget_status();
  if (!status) {
    core::log::event(core::log::Level::Warn, "Budget status query failed", {{"error", status.error().display()}});
    return to_response(ApiErrorResponse::internal("Internal server error"));
  }
  return json_response(core::serde::to_json_value(*status));
}

HttpResponse budget_status(const AppState& state) {
  const auto& books = radur::ports_of(state).books;
  if (!books) return radur::kernel_unavailable();
  return status_answer(*books);
}

// Every key is parsed and checked before the lock is taken, so a body with one bad value is
// refused whole: nothing is written, and other configuration writers are not held up by it.
HttpResponse update_budget(const AppState& state, const HttpRequest& request) {
  auto body = read_json_body<Json>(request);
  if (!body) return std::move(body.error());
  auto hourly = cap_of(*body, "max_hourly_usd", "hourly_limit");
  if (!hourly) return std::move(hourly.error());
  auto daily = cap_of(*body, "max_daily_usd", "daily_limit");
  if (!daily) return std::move(daily.error());
  auto monthly = cap_of(*body, "max_monthly_usd", "monthly_limit");
  if (!monthly) return std::move(monthly.error());
  auto threshold = threshold_of(*body);
  if (!threshold) return std::move(threshold.error());
  auto tokens = count_of(*body, "default_max_llm_tokens_per_hour");
  if (!tokens) return std::move(tokens.error());
  const auto& books = radur::ports_of(state).books;
  if (!books) return radur::kernel_unavailable();

  // Held from the read of the old budget to the read-back of the new one. Without it two requests
  // could start from the same old budget, and the later write would undo the earlier one's change.
  std::unique_lock lock(state.config_write_lock);
  const types::BudgetConfig before = books->budget_config();
  types::BudgetConfig after = before;
  // The first star opens the checked result, the second the optional inside it. With the body
  // {"daily_limit": 10} only max_daily_usd becomes 10 and the other four fields keep their values
  // from `before`; a given 0 counts as present and is stored.
  if (*hourly) after.max_hourly_usd = **hourly;
  if (*daily) after.max_daily_usd = **daily;
  if (*monthly) after.max_monthly_usd = **monthly;
  if (*threshold) after.alert_threshold = **threshold;
  if (*tokens) after.default_max_llm_tokens_per_hour = **tokens;
  // The file comes first: when it can't be written the function returns here, before the direct
  // update of the live caps below. The audit entry then shows the values that were attempted.
  if (auto persisted = persist_budget_locked(state, after); !persisted) {
    audit(state, request,
          fmt::format("global_budget update rejected ({}): attempted {}", persisted.error().display(),
                      fmt_global_budget_diff(before, after)),
          "error");
    return system::config_write_error_answer(persisted.error());
  }
  // The caps apply at once, whatever the reload mode lets the file do.
  books->update_budget_config([&after](types::BudgetConfig& budget) {
    // Just the five global fields are copied. The provider map is left as the kernel holds it, so
    // this step can't overwrite provider caps with the copy taken earlier.
    budget.max_hourly_usd = after.max_hourly_usd;
    budget.max_daily_usd = after.max_daily_usd;
    budget.max_monthly_usd = after.max_monthly_usd;
    budget.alert_threshold = after.alert_threshold;
    budget.default_max_llm_tokens_per_hour = after.default_max_llm_tokens_per_hour;
  });
  // Read back while the lock is still held, so that the audit line reports what is in force and
  // not a change by the next holder of the lock.
  const types::BudgetConfig live = books->budget_config();
  // The audit entry and the status query need no protection from other writers, so they run after
  // the release and don't make those wait.
  lock.unlock();
  audit(state, request, "global_budget updated: " + fmt_global_budget_diff(before, live), "ok");
  return status_answer(*books);
}

// The names of the providers used since the start of this month (UTC).
std::expected<std::vector<std::string>, types::CorvexaError> providers_used_this_month(const memory::UsageStore& store) {
  // The connection is borrowed from the store's pool and stays in use until the function returns,
  // as the statement below runs on it.
  auto conn = memory::borrow(*store.pool());
  if (!conn) return std::unexpected(std::move(conn.error()));
  // Timestamps are compared as text, which works as long as stored ones are UTC and share this
  // year-to-second layout. The modifiers apply from left to right: on the 17th, 'now' moves back
  // to the 1st at 00:00:00 of the same month.
  auto stmt = (*conn)->prepare(
      "SELECT DISTINCT provider FROM usage_events WHERE provider IS NOT NULL AND provider <> '' AND timestamp > "
      "strftime('%Y-%m-%dT%H:%M:%S', 'now', 'start of month') ORDER BY provider ASC");
  if (!stmt) return std::unexpected(memory::memory_error(std::move(stmt.error())));
  std::vector<std::string> out;
  for (;;) {
    // A step has three outcomes: an error, false once the rows are used up, or true with a row to
    // read. The error must be ruled out before the flag inside is looked at.
    auto row = stmt->step();
    if (!row) return std::unexpected(memory::memory_error(std::move(row.error())));
    if (!*row) break;
    auto name = stmt->get<std::string>(0);
    if (!name) return std::unexpected(memory::memory_error(std::move(name.error())));
    out.push_back(std::move(*name));
  }
  return out;
}

HttpResponse provider_budget_list(const AppState& state) {
  const auto& books = radur::ports_of(state).books;
  // The books port and its ledger can each be absent; both cases give the same kernel-unavailable
  // answer.
  const auto ledger = books ? books->usage_ledger() : std::nullopt;
  if (!ledger) return radur::kernel_unavailable();
  const memory::UsageStore& store = *ledger;
  const types::BudgetConfig budget = books->budget_config();
  // The set merges configured and used providers, drops duplicates and fixes the order of the
  // answer. With b and c configured and a and b used, the rows are a, b, c.
  std::set<std::string> names;
  for (const auto& [name, _] : budget.providers) names.insert(name);
  auto used = providers_used_this_month(store);
  if (!used) return usage_query_error(used.error());
  names.insert(used->begin(), used->end());
  // Indexed by name for the lookup in the loop. If a provider came up twice the first row would
  // stay, as emplace doesn't replace. An exhausted provider that is neither configured nor used
  // this month gets no row of its own.
  std::map<std::string, llm::ExhaustionSnapshotRow> exhausted;
  for (auto& row : books->provider_exhaustion()) exhausted.emplace(row.provider, row);

  Json rows = Json::array();
  for (const std::string& name : names) {
    const auto configured = budget.providers.find(name);
    // A provider that was used but has no entry is shown with the default caps; the "unconfigured"
    // flag tells it from one whose entry holds the same numbers.
    const types::ProviderBudget caps = configured != budget.providers.end() ? configured->second : types::ProviderBudget{};
    const auto hourly = store.query_provider_hourly(name);
    const auto daily = store.query_provider_daily(name);
    const auto monthly = store.query_provider_monthly(name);
    const auto tokens = store.query_provider_tokens_hourly(name);
    // One failed query ends the whole listing with an error, so a client never gets a row with a
    // missing spend that could be taken for zero.
    for (const auto* failed : {&hourly, &daily, &monthly}) {
      if (!*failed) return usage_query_error(failed->error());
    }
    if (!tokens) return usage_query_error(tokens.error());
    const auto mark = exhausted.find(name);
    Json row = Json::object();
    row["provider"] = name;
    row["unconfigured"] = configured == budget.providers.end();
    row["cap_hourly_usd"] = usage_number(caps.max_cost_per_hour_usd);
    row["cap_daily_usd"] = usage_number(caps.max_cost_per_day_usd);
    row["cap_monthly_usd"] = usage_number(caps.max_cost_per_month_usd);
    row["cap_tokens_per_hour"] = caps.max_tokens_per_hour;
    row["spend_hourly_usd"] = usage_number(*hourly);
    row["spend_daily_usd"] = usage_number(*daily);
    row["spend_monthly_usd"] = usage_number(*monthly);
    row["tokens_this_hour"] = *tokens;
    row["is_exhausted"] = mark != exhausted.end();
    row["exhaustion_reason"] = mark != exhausted.end() ? Json(std::string(llm::text_of(mark->second.reason))) : Json();
    // Null in two cases: the provider isn't exhausted, or it is but its mark carries no remaining
    // time. Clients have to look at "is_exhausted" to tell them apart.
    row["exhaustion_remaining_ms"] =
        mark != exhausted.end() && mark->second.remaining_ms ? Json(*mark->second.remaining_ms) : Json();
    rows.push_back(std::move(row));
  }
  Json out = Json::object();
  out["providers"] = std::move(rows);
  out["alert_threshold"] = usage_number(budget.alert_threshold);
  return json_response(out);
}

// Uses the same key names as the body of the provider PUT, with the provider's id added.
Json provider_caps_json(const std::string& id, const types::ProviderBudget& caps) {
  Json out = Json::object();
  out["provider"] = id;
  out["max_cost_per_hour_usd"] = usage_number(caps.max_cost_per_hour_usd);
  out["max_cost_per_day_usd"] = usage_number(caps.max_cost_per_day_usd);
  out["max_cost_per_month_usd"] = usage_number(caps.max_cost_per_month_usd);
  out["max_tokens_per_hour"] = caps.max_tokens_per_hour;
  return out;
}

HttpResponse update_provider_budget(const AppState& state, const HttpRequest& request) {
  // White space around the id is dropped before the lookup, so " x " and "x" address the same
  // entry, and an id of white space alone is refused as empty.
  const std::string id(core::trim_white_space(request.param("provider_id").value_or("")));
  if (id.empty()) return to_response(ApiErrorResponse::bad_request("provider_id must be a non-empty string"));
  auto body = read_json_body<Json>(request);
  if (!body) return std::move(body.error());
  auto hourly = cap_of(*body, "max_cost_per_hour_usd");
  if (!hourly) return std::move(hourly.error());
  auto daily = cap_of(*body, "max_cost_per_day_usd");
  if (!daily) return std::move(daily.error());
  auto monthly = cap_of(*body, "max_cost_per_month_usd");
  if (!monthly) return std::move(monthly.error());
  auto tokens = count_of(*body, "max_tokens_per_hour");
  if (!tokens) return std::move(tokens.error());
  const auto& books = radur::ports_of(state).books;
  if (!books) return radur::kernel_unavailable();

  // Covers reading the whole budget and writing it back. The file's table is replaced as a unit,
  // so a concurrent change to another provider or to the global caps would be lost without the
  // lock.
  std::unique_lock lock(state.config_write_lock);
  types::BudgetConfig budget = books->budget_config();
  // Kept optional and not filled with defaults, so the audit line can write "none" for a provider
  // that had no entry, and 0 for one whose cap was really 0.
  std::optional<types::ProviderBudget> before;
  if (const auto found = budget.providers.find(id); found != budget.providers.end()) before = found->second;
  types::ProviderBudget after = before.value_or(types::ProviderBudget{});
  if (*hourly) after.max_cost_per_hour_usd = **hourly;
  if (*daily) after.max_cost_per_day_usd = **daily;
  if (*monthly) after.max_cost_per_month_usd = **monthly;
  if (*tokens) after.max_tokens_per_hour = **tokens;
  // Creates the entry or replaces it. Even a body with none of the four keys adds a new provider
  // here, with default caps.
  budget.providers[id] = after;
  if (auto persisted = persist_budget_locked(state, budget); !persisted) {
    audit(state, request,
          fmt::format("provider_budget update rejected for {} ({}): attempted {}", id, persisted.error().display(),
                      fmt_provider_budget_diff(before, after)),
          "error");
    return system::config_write_error_answer(persisted.error());
  }
  // Unlike update_budget, this handler doesn't push the values into the kernel itself; it relies
  // on the reload after the rewrite. Answer and audit are therefore built from what the kernel
  // holds now, not from what was asked for.
  const types::BudgetConfig live_budget = books->budget_config();
  const auto found = live_budget.providers.find(id);
  // If the reloaded budget has no entry for the provider, default caps are reported.
  const types::ProviderBudget live = found != live_budget.providers.end() ? found->second : types::ProviderBudget{};
  lock.unlock();
  audit(state, request, fmt::format("provider_budget updated for {}: {}", id, fmt_provider_budget_diff(before, live)),
        "ok");
  return json_response(provider_caps_json(id, live));
}

// One text for the missing and the hidden agent in radur_budget_status, so the two answers can't
// drift apart.
constexpr std::string_view kRadurNotFound = "Radur not found";

HttpResponse radur_budget_status(const AppState& state, const HttpRequest& request) {
  const types::l10n::ErrorTranslator translator(request.language);
  auto target = radur::radur_target(state, request, translator);
  if (!target) return std::move(target.error());
  const auto entry = target->ports->agents->radur_entry(target->id);
  // A caller without access gets the same answer as for an agent that doesn't exist, so the reply
  // doesn't reveal which ids are taken. The check precedes the ledger lookup, so such a caller
  // sees the 404 even while the ledger is unavailable.
  if (!entry || !radur::can_access_radur(*entry, request.user)) {
    return to_response(ApiErrorResponse::not_found(std::string(kRadurNotFound)));
  }
  const auto& books = target->ports->books;
  const auto ledger = books ? books->usage_ledger() : std::nullopt;
  if (!ledger) return radur::kernel_unavailable();
  const memory::UsageStore& store = *ledger;
  const auto hourly = store.query_hourly(target->id);
  if (!hourly) return usage_query_error(hourly.error());
  const auto daily = store.query_daily(target->id);
  if (!daily) return usage_query_error(daily.error());
  const auto monthly = store.query_monthly(target->id);
  if (!monthly) return usage_query_error(monthly.error());
  const auto used = store.query_radur_tokens_hourly(target->id);
  if (!used) return usage_query_error(used.error());

  const types::ResourceQuota& quota = entry->manifest.resources;
  // An unset token limit is reported as 0, which makes it look the same as a limit of 0 in this
  // answer.
  const std::uint64_t limit = quota.max_llm_tokens_per_hour.value_or(0);
  Json tokens = Json::object();
  tokens["used"] = *used;
  tokens["limit"] = limit;
  // A ratio, not a percentage, and not held at 1: 250 tokens of 1000 give 0.25, 1500 of 1000 give
  // 1.5. The test for a limit above zero keeps the division from running with 0.
  tokens["pct"] = usage_number(limit > 0 ? static_cast<double>(*used) / static_cast<double>(limit) : 0.0);
  Json body = Json::object();
  body["radur_id"] = target->id.to_string();
  body["radur_name"] = entry->name;
  body["hourly"] = spend_window(*hourly, quota.max_cost_per_hour_usd);
  body["daily"] = spend_window(*daily, quota.max_cost_per_day_usd);
  body["monthly"] = spend_window(*monthly, quota.max_cost_per_month_usd);
  body["tokens"] = std::move(tokens);
  return json_response(body);
}

// A cost limit of the agent budget body: any JSON number; other values
// count as absent.
std::optional<double> number_at(const Json& body, std::string_view key) {
  // More lenient than cap_of: a value of the wrong type is passed over, not refused. The sign and
  // finiteness of a number are checked later by update_radur_budget.
  if (!body.is_object()) return std::nullopt;
  const auto found = body.find(key);
  if (found == body.end() || !found->is_number()) return std::nullopt;
  return found->get<double>();
}

HttpResponse update_radur_budget(const AppState& state, const HttpRequest& request) {
  const types::l10n::ErrorTranslator translator(request.language);
  auto target = radur::radur_target(state, request, translator);
  if (!target) return std::move(target.error());
  auto body = read_json_body<Json>(request);
  if (!body) return std::move(body.error());
  // The order hour, day, month matters: the values are picked out by index 0, 1 and 2 when the new
  // quota is built.
  const std::array<std::pair<std::string_view, std::optional<double>>, 3> costs = {{
      {"max_cost_per_hour_usd", number_at(*body, "max_cost_per_hour_usd")},
      {"max_cost_per_day_usd", number_at(*body, "max_cost_per_day_usd")},
      {"max_cost_per_month_usd", number_at(*body, "max_cost_per_month_usd")},
  }};
  std::optional<std::uint64_t> tokens;
  if (body->is_object()) {
    const auto found = body->find("max_llm_tokens_per_hour");
    // A negative, fractional or non-numeric token count is treated as absent, in line with how
    // number_at treats costs of the wrong type.
    if (found != body->end() && found->is_number_unsigned()) tokens = found->get<std::uint64_t>();
  }
  // Presence is judged before validity. {"max_cost_per_hour_usd": -1} counts as given and gets the
  // range message below, while {"max_cost_per_hour_usd": "5"} counts as nothing given and is
  // refused here.
  const bool any = tokens || std::any_of(costs.begin(), costs.end(), [](const auto& c) { return c.second.has_value(); });
  if (!any) {
    return to_response(ApiErrorResponse::bad_request(
        "Provide at least one of: max_cost_per_hour_usd, max_cost_per_day_usd, max_cost_per_month_usd, "
        "max_llm_tokens_per_hour"));
  }
  // All three costs are checked before the agent is touched, so a bad monthly value can't leave a
  // new hourly one behind.
  for (const auto& [key, value] : costs) {
    if (value && (!std::isfinite(*value) || *value < 0.0)) {
      return to_response(ApiErrorResponse::bad_request(
          fmt::format("{} must be a finite, non-negative number (got {})", key, shown(*value))));
    }
  }
  auto& agents = *target->ports->agents;
  auto& settings = *target->ports->settings;
  auto& audit_trail = *target->ports->audit;
  const auto entry = agents.radur_entry(target->id);
  if (!entry) return to_response(ApiErrorResponse::not_found(std::string(kRadurNotFound)));
  // A full copy taken before the change. It is the base for keys not given, the old side of the
  // audit line and the quota to return to if saving fails.
  const types::ResourceQuota prior = entry->manifest.resources;
  types::ResourceQuota next = prior;
  if (costs[0].second) next.max_cost_per_hour_usd = *costs[0].second;
  if (costs[1].second) next.max_cost_per_day_usd = *costs[1].second;
  if (costs[2].second) next.max_cost_per_month_usd = *costs[2].second;
  if (tokens) next.max_llm_tokens_per_hour = *tokens;
  // The live agent is changed first and its record saved after, so each later failure has to deal
  // with a quota already in force. A refusal here is answered as an unknown agent.
  if (auto set = settings.set_radur_resources(target->id, next); !set) {
    return to_response(ApiErrorResponse::not_found("Radur not found: " + target->id.to_string()));
  }
  // Read again after the change, so the audit line and the answer show the quota the agent holds.
  // The agent may also have gone in the meantime, which ends in the 404.
  const auto stored = agents.radur_entry(target->id);
  if (!stored) return to_response(ApiErrorResponse::not_found(std::string(kRadurNotFound)));
  const std::string id = target->id.to_string();
  const std::string change = fmt_radur_resources_diff(prior, stored->manifest.resources);
  // When saving fails the live quota goes back to `prior`, since otherwise the agent would run
  // under limits its stored record doesn't have. Should the restore fail too, its error is logged
  // as "rollback_error"; that field is empty when the restore worked.
  if (auto saved = settings.save_radur_record(target->id); !saved) {
    const auto restored = settings.set_radur_resources(target->id, prior);
    core::log::event(core::log::Level::Error, "Failed to persist agent budget; restored prior live quota",
                     {{"radur_id", id},
                      {"error", saved.error().display()},
                      {"rollback_error", restored ? std::string() : restored.error().display()}});
    audit_trail.record_audit(id, memory::AuditAction::ConfigChange,
                             fmt::format("radur_budget update failed for {}: attempted {}", id, change), "error",
                             caller_id(request), "api");
    return to_response(ApiErrorResponse::internal("Internal server error"));
  }
  audit_trail.record_audit(id, memory::AuditAction::ConfigChange,
                           fmt::format("radur_budget updated for {}: {}", id, change), "ok", caller_id(request), "api");
  HttpResponse response = quota_answer(stored->manifest.resources);
  response.radur_id = id;
  return response;
}

}  // namespace

// Token limits are optional here: going from no limit to 5000 is written "none→5000", while a
// limit set to 0 is written "0".
std::string fmt_radur_resources_diff(const types::ResourceQuota& before, const types::ResourceQuota& after) {
  const auto pair = [](const std::string& a, const std::string& b) { return a + std::string(kArrow) + b; };
  const auto tokens = [](const std::optional<std::uint64_t>& t) {
    return t ? std::to_string(*t) : std::string("none");
  };
  return fmt::format("hourly: {} daily: {} monthly: {} tokens/h: {}",
                     pair(shown(before.max_cost_per_hour_usd), shown(after.max_cost_per_hour_usd)),
                     pair(shown(before.max_cost_per_day_usd), shown(after.max_cost_per_day_usd)),
                     pair(shown(before.max_cost_per_month_usd), shown(after.max_cost_per_month_usd)),
                     pair(tokens(before.max_llm_tokens_per_hour), tokens(after.max_llm_tokens_per_hour)));
}

std::expected<void, system::ConfigWriteError> persist_budget_locked(const AppState& state, const types::BudgetConfig& budget) {
  // The callback only edits the document; reading, writing and reloading are left to
  // rewrite_config_locked, which also gets the callback's error.
  return system::rewrite_config_locked(state, [&](core::toml::Editor& editor) -> std::expected<void, system::ConfigWriteError> {
    const std::vector<std::string> key = {"budget"};
    const auto failed = [](const core::toml::Error& error) {
      return std::unexpected(system::ConfigWriteError{system::ConfigWriteError::Kind::Internal, "serialize budget: " + error.message});
    };
    // The old table is taken out before the new one is set, so a key the new table lacks, such as
    // a `providers` left out because it is empty, can't survive from the old one.
    if (auto removed = editor.remove(key); !removed) return failed(removed.error());
    if (auto set = editor.set(key, budget_table(budget), {.tables_as_headers = true, .array_element = std::nullopt}); !set) return failed(set.error());
    return {};
  });
}

// The provider map isn't part of the line, as update_budget leaves it alone. `after` may be the
// attempted budget or the live one, depending on whether the change went through.
std::string fmt_global_budget_diff(const types::BudgetConfig& before, const types::BudgetConfig& after) {
  const auto pair = [](const std::string& a, const std::string& b) { return a + std::string(kArrow) + b; };
  return fmt::format("hourly: {} daily: {} monthly: {} alert: {} tokens/h_default: {}",
                     pair(shown(before.max_hourly_usd), shown(after.max_hourly_usd)),
                     pair(shown(before.max_daily_usd), shown(after.max_daily_usd)),
                     pair(shown(before.max_monthly_usd), shown(after.max_monthly_usd)),
                     pair(shown(before.alert_threshold), shown(after.alert_threshold)),
                     pair(std::to_string(before.default_max_llm_tokens_per_hour),
                          std::to_string(after.default_max_llm_tokens_per_hour)));
}

std::string fmt_provider_budget_diff(const std::optional<types::ProviderBudget>& before,
                                     const types::ProviderBudget& after) {
  // The cap is chosen by a pointer to member, so one lambda serves the three costs and reads the
  // same field from both sides. A missing old entry gives "none" for each.
  const auto pair = [&](double types::ProviderBudget::*cap) {
    return (before ? shown((*before).*cap) : std::string("none")) + std::string(kArrow) + shown(after.*cap);
  };
  // Handled apart from `pair`, which takes only members of type double, whereas this is an integer
  // count.
  const std::string tokens_before = before ? std::to_string(before->max_tokens_per_hour) : std::string("none");
  return fmt::format("hourly: {} daily: {} monthly: {} tokens_hour: {}{}{}",
                     pair(&types::ProviderBudget::max_cost_per_hour_usd),
                     pair(&types::ProviderBudget::max_cost_per_day_usd),
                     pair(&types::ProviderBudget::max_cost_per_month_usd), tokens_before, kArrow,
                     after.max_tokens_per_hour);
}

// Each handler captures the shared pointer by value, so the state lives at least as long as the
// table's handlers do.
void register_budget_routes(HandlerTable& table, const std::shared_ptr<AppState>& state) {
  table.add("/budget", Method::Get, [state](HttpRequest&) { return budget_status(*state); });
  table.add("/budget", Method::Put, [state](HttpRequest& request) { return update_budget(*state, request); });
  table.add("/budget/providers", Method::Get, [state](HttpRequest&) { return provider_budget_list(*state); });
  // The name in braces has to stay equal to the one update_provider_budget asks request.param for;
  // otherwise the id comes out empty and each request is refused.
  table.add("/budget/providers/{provider_id}", Method::Put,
            [state](HttpRequest& request) { return update_provider_budget(*state, request); });
  table.add("/budget/agents/{id}", Method::Get,
            [state](HttpRequest& request) { return radur_budget_status(*state, request); });
  table.add("/budget/agents/{id}", Method::Put,
            [state](HttpRequest& request) { return update_radur_budget(*state, request); });
}

}  // namespace corvexa::api::routes::books
