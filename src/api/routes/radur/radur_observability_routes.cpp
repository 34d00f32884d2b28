/*
 * Answers read-only questions about one agent from the usage ledger, the audit log, the kernel's
 * record of its last turn and the store of ephemeral runs. The events and ephemeral-runs handlers
 * parse the id themselves and refuse with fixed English texts, while metrics, logs and traces go
 * through visible_radur and refuse with translated ones. Either way the caller's access is checked
 * before any of these sources is read. A missing ledger, audit log or connection pool ends the
 * request with kernel_unavailable, except that metrics goes on without a ledger. Handlers keep
 * nothing between requests; the shared state is only read through its ports.
 */
#include "api/routes/radur/radur_observability_routes.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <limits>
#include <string>

#include "api/errors/api_error.h"
#include "api/http/error_body.h"
#include "api/http/json_body.h"
#include "api/http/query_string.h"
#include "api/routes/radur/radur_helpers.h"
#include "core/serde/serde.h"
#include "core/text.h"
#include "kernel/api/books_port.h"
#include "kernel/api/kernel_ports.h"
#include "kernel/api/radur_lookup_port.h"
#include "kernel/api/session_port.h"
#include "memory/audit/audit_log.h"
#include "memory/ephemeral_run_store.h"
#include "memory/usage/usage_store.h"
#include "types/l10n/error_translator.h"

namespace corvexa::api::routes::radur {
namespace {

using types::l10n::ErrorTranslator;

// The state as its debug name (capitalised).
constexpr std::string_view kStateNames[] = {"Created", "Running", "Suspended", "Terminated", "Crashed"};

// A query value as an unsigned decimal (one leading "+" allowed) that fits
// `max`; none when absent, empty, unreadable or too large.
std::optional<std::uint64_t> unsigned_query(const std::optional<std::string>& text, std::uint64_t max) {
  // An absent and an unreadable value look the same to the callers, which both put their default
  // in place, so a bad number in the query is not refused with a 400.
  if (!text || text->empty()) return std::nullopt;
  std::string_view digits = *text;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // The whole text has to be consumed: "12x" stops at the x and gives none, and so do "-1" and a
  // second sign as in "++5". A number beyond 64 bits is reported through ec, one merely above the
  // caller's bound by the last test.
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || value > max) return std::nullopt;
  return value;
}

// The query's pairs (the framework's 400 for a malformed query).
std::expected<QueryString, HttpResponse> query_of(const HttpRequest& request) {
  // Callers run this before they look up the agent, so a malformed query is answered first,
  // whatever the id is.
  auto query = QueryString::parse(request.query);
  if (!query) return std::unexpected(plain_bad_request(query.error()));
  return std::move(*query);
}

// The agent the path names when the caller may see it: else the 400 or 404
// answer with the translated texts.
std::expected<AddressedRadur, HttpResponse> visible_radur(const AppState& state, const HttpRequest& request,
                                                          const ErrorTranslator& translator) {
  auto addressed = addressed_radur(state, request, translator, IdErrorForm::Plain);
  if (!addressed) return std::unexpected(std::move(addressed.error()));
  // The lookup says only that the agent exists, so the access check has to follow it. Handlers
  // that use this helper may rely on both having passed.
  if (!can_access_radur(*addressed->entry, request.user)) {
    return std::unexpected(plain_error(404, translator.t_args("api-error-agent-not-found")));
  }
  return addressed;
}

// JSON has no literal for NaN or infinity, so such a figure is sent as null instead of breaking
// the document.
Json number(double value) { return std::isfinite(value) ? Json(value) : Json(nullptr); }

// The checks run from cheap to costly: query, id, ports, agent and access, and only then the
// ledger. A hidden agent and a missing one share one condition, so the two answers cannot drift
// apart.
HttpResponse list_radur_events(const AppState& state, const HttpRequest& request) {
  auto query = query_of(request);
  if (!query) return std::move(query.error());
  const auto id = types::RadurId::parse(request.param("id").value_or(""));
  if (!id) return plain_error(400, "invalid agent id");
  const auto& ports = ports_of(state);
  if (!ports.agents || !ports.books) return kernel_unavailable();
  const auto entry = ports.agents->radur_entry(*id);
  if (!entry || !can_access_radur(*entry, request.user)) return plain_error(404, "radur not found");
  // A limit of 500 is cut to 200, and 0 stays 0. A value that does not fit 32 bits counts as
  // unreadable, so 5000000000 gives the default 30 and not the maximum. The final cast cannot lose
  // digits, since the minimum is at most 200.
  const std::uint32_t limit = static_cast<std::uint32_t>(std::min<std::uint64_t>(
      unsigned_query(query->text("limit"), std::numeric_limits<std::uint32_t>::max()).value_or(kDefaultEventRows),
      kMaxEventRows));
  const auto ledger = ports.books->usage_ledger();
  if (!ledger) return kernel_unavailable();
  // The id is written out again from its parsed form, so the ledger is asked with the same
  // spelling however the path wrote it.
  auto rows = ledger->recent_radur_events(id->to_string(), limit);
  if (!rows) return to_response(internal_scrub(rows.error()));
  Json events = Json::array();
  for (const auto& row : *rows) {
    Json out = Json::object();
    out["timestamp"] = row.timestamp;
    out["model"] = row.model;
    out["provider"] = row.provider;
    out["input_tokens"] = row.input_tokens;
    out["output_tokens"] = row.output_tokens;
    out["cost"] = number(row.cost);
    out["currency"] = row.currency;
    out["cost_usd"] = number(row.cost_usd);
    out["tool_calls"] = row.tool_calls;
    out["latency_ms"] = row.latency_ms;
    events.push_back(std::move(out));
  }
  return json_response(Json{{"events", std::move(events)}});
}

// The number of messages of the agent's current session; 0 when it is
// missing or cannot be read.
std::uint64_t message_count(const kernel::KernelPorts& ports, const types::SessionId& session) {
  // Without a session port the count falls back to 0, so the metrics answer still goes out.
  if (!ports.sessions) return 0;
  auto loaded = ports.sessions->load_session(session);
  // Two layers are tested: the load may fail, and a load that works may still find no session.
  // Only after both tests may the messages be reached.
  return loaded && *loaded ? (*loaded)->messages.size() : 0;
}

// Joins the agent's entry with usage, audit and session figures. Usage and the message count are
// optional and fall back to zeros, whereas an unreadable audit log ends the request, because
// error_count has no fallback.
HttpResponse radur_metrics(const AppState& state, const HttpRequest& request) {
  const ErrorTranslator translator(request.language);
  auto addressed = visible_radur(state, request, translator);
  if (!addressed) return std::move(addressed.error());
  const auto& entry = *addressed->entry;
  const auto& ports = *addressed->target.ports;
  const std::string id = entry.id.to_string();

  // Stays empty when there is no books port, no ledger or the read fails. Each use below must
  // therefore test it before reaching into it.
  std::optional<memory::UsageSummary> summary;
  if (const auto ledger = ports.books ? ports.books->usage_ledger() : std::nullopt) {
    if (auto read = ledger->query_summary_ranged(entry.id, memory::DateRange{})) summary = std::move(*read);
  }
  const auto audit = state.kernel->audit_log();
  if (!audit) return kernel_unavailable();
  // Errors are counted by the id as text, while the usage summary above is asked with the typed
  // id.
  auto errors = audit->count_radur_errors(id);
  if (!errors) return to_response(internal_scrub_text(errors.error()));
  // The cast drops the fraction, so an agent created 1.9 seconds ago shows 1.
  const auto uptime = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now() - entry.created_at);

  const std::uint64_t input = summary ? summary->total_input_tokens : 0;
  const std::uint64_t output = summary ? summary->total_output_tokens : 0;
  Json body = Json::object();
  body["radur_id"] = id;
  body["name"] = entry.name;
  // The enum's numeric value is the index, so kStateNames has to keep the enum's order and gain a
  // name with each new state; a value past its end would read outside the array.
  body["state"] = kStateNames[static_cast<std::size_t>(entry.state)];
  // The system clock can be set back, which would put created_at in the future; the clamp then
  // shows 0 and not a negative uptime.
  body["uptime_secs"] = std::max<std::int64_t>(uptime.count(), 0);
  body["message_count"] = message_count(ports, entry.session_id);
  // The scheduler keeps no per-agent usage window, so the session figures
  // are those of no record.
  body["token_usage"] = Json{{"session_tokens", 0},
                             {"total_input_tokens", input},
                             {"total_output_tokens", output},
                             {"total_tokens", input + output}};
  body["tool_calls"] = Json{{"session_tool_calls", 0}, {"total_tool_calls", summary ? summary->total_tool_calls : 0}};
  // Without a summary this is 0 while "cost" below is null, which is how a client can tell missing
  // usage data from an agent that spent nothing.
  body["cost_usd"] = number(summary ? summary->total_cost_usd : 0.0);
  body["cost"] = summary ? core::serde::to_json_value(summary->costs) : Json(nullptr);
  body["call_count"] = summary ? summary->call_count : 0;
  body["error_count"] = *errors;
  body["avg_response_time_ms"] = nullptr;
  return json_response(body);
}

// Answers one page of audit entries. Filter, page size and offset are handed to the audit query,
// so only the page itself is turned into JSON here.
HttpResponse radur_logs(const AppState& state, const HttpRequest& request) {
  auto query = query_of(request);
  if (!query) return std::move(query.error());
  const ErrorTranslator translator(request.language);
  auto addressed = visible_radur(state, request, translator);
  if (!addressed) return std::move(addressed.error());
  const std::string id = addressed->entry->id.to_string();
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  // Without n the page holds 100 entries, n=5000 gives 1000 and n=0 is passed on as 0.
  const std::uint64_t n = std::min(unsigned_query(query->text("n"), max).value_or(kDefaultLogEntries), kMaxLogEntries);
  // The offset has no cap other than the 64-bit range, and an unreadable one starts at the first
  // entry.
  const std::uint64_t offset = unsigned_query(query->text("offset"), max).value_or(0);
  std::optional<std::string> level;
  // An empty "level=" counts as no filter. Other values are lowered first, so "ERROR" and "error"
  // ask the audit log for the same thing.
  if (auto text = query->text("level"); text && !text->empty()) level = core::ascii_lower(*text);
  const auto audit = state.kernel->audit_log();
  if (!audit) return kernel_unavailable();
  auto entries = audit->query_radur_entries(id, level, n, offset);
  if (!entries) return to_response(internal_scrub_text(entries.error()));
  Json logs = Json::array();
  for (const auto& entry : *entries) {
    Json out = Json::object();
    out["seq"] = entry.seq;
    out["timestamp"] = entry.timestamp;
    out["action"] = memory::audit_action_name(entry.action);
    out["detail"] = entry.detail;
    out["outcome"] = entry.outcome;
    logs.push_back(std::move(out));
  }
  Json body = Json::object();
  body["radur_id"] = id;
  // This is the number of entries on the page, not of those that match. It has to be taken before
  // logs is moved into the body below.
  body["count"] = logs.size();
  body["offset"] = offset;
  body["logs"] = std::move(logs);
  return json_response(body);
}

// The traces are passed on in their own serialised form, so a change to the trace type's
// serialisation changes this answer too.
HttpResponse get_radur_traces(const AppState& state, const HttpRequest& request) {
  const ErrorTranslator translator(request.language);
  auto addressed = visible_radur(state, request, translator);
  if (!addressed) return std::move(addressed.error());
  const auto traces = addressed->target.ports->agents->last_turn_traces(addressed->entry->id);
  return json_response(Json{{"traces", core::serde::to_json_value(traces)}});
}

// Keeps the same keys in each run: an optional text that is absent becomes null and is not left
// out, so clients can read the fields without testing for them.
Json run_view(const memory::EphemeralRunRow& row) {
  const auto or_null = [](const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); };
  Json out = Json::object();
  out["id"] = row.id;
  out["label"] = row.label;
  out["worker_name"] = row.worker_name;
  out["radur_type"] = or_null(row.radur_type);
  out["task"] = row.task;
  out["response"] = row.response;
  out["status"] = row.status;
  out["truncated"] = row.truncated;
  out["error"] = or_null(row.error);
  out["provider"] = row.provider;
  out["model"] = row.model;
  out["iterations"] = row.iterations;
  out["tool_calls"] = row.tool_calls;
  out["input_tokens"] = row.input_tokens;
  out["output_tokens"] = row.output_tokens;
  out["cost_usd"] = number(row.cost_usd);
  out["latency_ms"] = row.latency_ms;
  out["started_at"] = row.started_at;
  out["finished_at"] = row.finished_at;
  return out;
}

// Lists the runs that name this agent as their parent, together with totals. Access is decided on
// the parent's entry; the runs have no check of their own here.
HttpResponse list_radur_ephemeral_runs(const AppState& state, const HttpRequest& request) {
  auto query = query_of(request);
  if (!query) return std::move(query.error());
  const auto id = types::RadurId::parse(request.param("id").value_or(""));
  if (!id) return plain_error(400, "invalid agent id");
  const auto& ports = ports_of(state);
  if (!ports.agents) return kernel_unavailable();
  const auto entry = ports.agents->radur_entry(*id);
  if (!entry || !can_access_radur(*entry, request.user)) return plain_error(404, "radur not found");
  // Bounds and fallback are those of the events view: 500 becomes 200, and an unreadable limit
  // becomes 30.
  const std::uint32_t limit = static_cast<std::uint32_t>(std::min<std::uint64_t>(
      unsigned_query(query->text("limit"), std::numeric_limits<std::uint32_t>::max()).value_or(kDefaultEventRows),
      kMaxEventRows));
  const auto pool = state.kernel->connection_pool();
  if (!pool) return kernel_unavailable();
  const memory::EphemeralRunStore store(pool);
  const std::string parent = id->to_string();
  auto rows = store.list_for_parent(parent, limit);
  if (!rows) return to_response(internal_scrub(rows.error()));
  // The rollup is a second read that takes no limit, so its totals need not equal the sum of the
  // rows listed. If it fails, the rows already read are dropped and the request is answered with
  // the error.
  auto rollup = store.rollup_for_parent(parent);
  if (!rollup) return to_response(internal_scrub(rollup.error()));
  // The store's sums are signed. A plain cast would turn -1 into 18446744073709551615, so
  // negatives are raised to 0 first.
  const auto count = [](std::int64_t v) { return static_cast<std::uint64_t>(std::max<std::int64_t>(v, 0)); };
  Json runs = Json::array();
  for (const auto& row : *rows) runs.push_back(run_view(row));
  Json totals = Json::object();
  totals["runs"] = count(rollup->runs);
  totals["failed"] = count(rollup->failed);
  totals["cost_usd"] = number(rollup->cost_usd);
  totals["input_tokens"] = count(rollup->input_tokens);
  totals["output_tokens"] = count(rollup->output_tokens);
  Json body = Json::object();
  body["runs"] = std::move(runs);
  body["rollup"] = std::move(totals);
  return json_response(body);
}

}  // namespace

// Each stored handler holds its own copy of the shared pointer, which keeps the state alive for as
// long as the table can call it.
void register_radur_observability_routes(HandlerTable& table, const std::shared_ptr<AppState>& state) {
  const auto add = [&](std::string_view path, HttpResponse (*handler)(const AppState&, const HttpRequest&)) {
    table.add(path, Method::Get, [state, handler](HttpRequest& request) { return handler(*state, request); });
  };
  add("/agents/{id}/events", list_radur_events);
  add("/agents/{id}/metrics", radur_metrics);
  add("/agents/{id}/logs", radur_logs);
  add("/agents/{id}/traces", get_radur_traces);
  add("/agents/{id}/ephemeral-runs", list_radur_ephemeral_runs);
}

}  // namespace corvexa::api::routes::radur
