/*
 * Serves the audit trail to administrators as a filtered query, a list of recent entries, an
 * integrity check and a file download. Query and export share selected_entries, which parses the
 * request, checks the role and picks matching entries from a snapshot of the log; they differ in
 * limits and output form. The recent and verify handlers ask the log directly. Downloads are built
 * in full as a queue of chunks before the answer is returned, then handed out piece by piece. A
 * kernel without an audit log leads to a 503 once the caller has passed the role check.
 */
#include "api/routes/books/audit_routes.h"

#include <algorithm>
#include <charconv>
#include <deque>

#include <fmt/format.h>

#include "api/errors/api_error.h"
#include "api/http/error_body.h"
#include "api/http/json_body.h"
#include "core/text.h"
#include "memory/audit/audit_log.h"
#include "types/identity/ids.h"
#include "types/identity/user_role.h"

namespace corvexa::api::routes::books {

namespace {

using memory::AuditEntry;

// Each route pairs a default, used when the client names no number, with a cap that larger
// requests are cut to.
constexpr std::uint32_t kQueryDefaultLimit = 200;
constexpr std::uint32_t kQueryMaxLimit = 5000;
constexpr std::uint32_t kExportDefaultLimit = 5000;
constexpr std::uint32_t kExportMaxLimit = 50000;
constexpr std::uint64_t kRecentDefaultCount = 50;
constexpr std::uint64_t kRecentMaxCount = 1000;
constexpr std::string_view kCsvHeader = "seq,timestamp,radur_id,action,detail,outcome,user_id,channel,hash,prev_hash\n";
constexpr std::string_view kEmptyTrailWarning = "Audit log is empty \u2014 no events have been recorded yet";
// Carries for downloads what the query route reports as "history_truncated" in its body.
constexpr std::string_view kHistoryHeader = "x-corvexa-audit-history-truncated";

// The uniform error body with only the message: 403 or 400.
HttpResponse error_answer(unsigned status, std::string message) {
  // Any status other than 403 turns into a bad request, so a new status needs its own branch here.
  return to_response(status == 403 ? ApiErrorResponse::forbidden(std::move(message))
                                   : ApiErrorResponse::bad_request(std::move(message)));
}

// Three outcomes: an absent key is a success holding nullopt, a valid text a success holding the
// time, and a bad text the error message. Dumping the value as JSON puts it in quotes and escapes
// control characters before it enters the message.
std::expected<std::optional<core::Timestamp>, std::string> parse_bound(std::string_view key,
                                                                      const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  auto parsed = core::parse_rfc3339(*value);
  if (!parsed) {
    return std::unexpected(
        fmt::format("invalid RFC-3339 timestamp for `{}` ({}): {}", key, Json(*value).dump(), parsed.error().display()));
  }
  return *parsed;
}

// An entry without a user gives empty text, which becomes an empty CSV field and is also what
// apply_filter compares with.
std::string user_text(const AuditEntry& entry) { return entry.user_id ? entry.user_id->to_string() : std::string(); }

Json optional_text(const std::optional<std::string>& value) { return value ? Json(*value) : Json(); }

// The recent list leaves `full` false and so omits the user and the channel. The JSON export adds
// "prev_hash" itself, on top of the full form.
Json entry_object(const AuditEntry& entry, bool full) {
  Json out = Json::object();
  out["seq"] = entry.seq;
  out["timestamp"] = entry.timestamp;
  out["radur_id"] = entry.radur_id;
  out["action"] = memory::audit_action_name(entry.action);
  out["detail"] = entry.detail;
  out["outcome"] = entry.outcome;
  if (full) {
    out["user_id"] = entry.user_id ? Json(entry.user_id->to_string()) : Json();
    out["channel"] = optional_text(entry.channel);
  }
  out["hash"] = entry.hash;
  return out;
}

// The entries of the retained window that match, newest first, cut after
// `limit`; the number that matched; whether older history is missing.
struct Selection {
  std::vector<AuditEntry> entries;
  std::size_t matched = 0;
  bool history_truncated = false;
};

// Works on its own copy of the window, so filtering and reversing leave the log untouched. With
// 300 matches and a limit of 200, `matched` is 300 and `entries` holds the newest 200.
Selection select_entries(const memory::AuditLog& log, const AuditFilter& filter, const AuditTimeBounds& bounds,
                         std::uint32_t limit) {
  auto [window, durable] = log.retained_snapshot();
  // Taken before filtering, because the truncation flag compares it with the durable count. The
  // filtered size would report missing history whenever the filter dropped an entry.
  const std::size_t retained = window.size();
  // Derived once for the whole window, so that a name given as "user" can match entries that carry
  // an id.
  const auto derived = types::derived_filter_user_id(filter.user);
  std::erase_if(window, [&](const AuditEntry& entry) { return !apply_filter(entry, filter, bounds, derived); });
  Selection out;
  out.matched = window.size();
  // Reversing must precede the cut: resize drops the tail, which would otherwise be the newest
  // entries.
  std::reverse(window.begin(), window.end());
  if (window.size() > limit) window.resize(limit);
  out.entries = std::move(window);
  // With 1200 durable entries and 1000 retained this is true, whether or not the missing 200 would
  // have matched the filter.
  out.history_truncated = durable > retained;
  return out;
}

// Under the query's limits, an absent limit gives 200, 0 gives 1, 50 stays 50 and 9000 becomes
// 5000.
std::uint32_t fixed_limit(const std::optional<std::uint32_t>& limit, std::uint32_t fallback, std::uint32_t cap) {
  if (!limit) return fallback;
  if (*limit == 0) return 1;
  return std::min(*limit, cap);
}

// A body prepared in full, handed out one chunk per call.
class PreparedChunks final : public BodyStream {
 public:
  explicit PreparedChunks(std::deque<std::string> chunks) : chunks_(std::move(chunks)) {}
  // The end of the body is signalled by nullopt. The stop token goes unused because there is
  // nothing to wait for, and each chunk leaves the queue as it is handed over.
  std::optional<std::string> next(std::stop_token) override {
    if (chunks_.empty()) return std::nullopt;
    std::string chunk = std::move(chunks_.front());
    chunks_.pop_front();
    return chunk;
  }

 private:
  std::deque<std::string> chunks_;
};

// The response body stays empty since the content comes from the stream. The truncation flag
// travels as a header because the body is the file itself.
HttpResponse download(std::deque<std::string> chunks, std::string_view type, std::string_view file, bool truncated) {
  HttpResponse response = make_response(200, {}, type);
  response.headers.set("Content-Disposition", fmt::format("attachment; filename=\"{}\"", file));
  response.headers.set(kHistoryHeader, truncated ? "true" : "false");
  response.stream = std::make_shared<PreparedChunks>(std::move(chunks));
  return response;
}

HttpResponse stream_csv(std::vector<AuditEntry> entries, bool truncated) {
  std::deque<std::string> chunks;
  chunks.emplace_back(kCsvHeader);
  for (auto& entry : entries) {
    // The argument order must match the columns of kCsvHeader. The sequence number and the user id
    // go in unescaped; the text fields pass through csv_escape.
    chunks.push_back(fmt::format("{},{},{},{},{},{},{},{},{},{}\n", entry.seq, csv_escape(entry.timestamp),
                                 csv_escape(entry.radur_id), csv_escape(memory::audit_action_name(entry.action)),
                                 csv_escape(entry.detail), csv_escape(entry.outcome), user_text(entry),
                                 entry.channel ? csv_escape(*entry.channel) : std::string(), csv_escape(entry.hash),
                                 csv_escape(entry.prev_hash)));
    // Frees the entry's strings once its row exists, so a large export does not hold every entry
    // twice.
    entry = AuditEntry{};
  }
  return download(std::move(chunks), "text/csv; charset=utf-8", "audit.csv", truncated);
}

HttpResponse stream_json(std::vector<AuditEntry> entries, bool truncated) {
  std::deque<std::string> chunks;
  chunks.emplace_back("[");
  bool first = true;
  for (auto& entry : entries) {
    Json object = entry_object(entry, true);
    object["prev_hash"] = entry.prev_hash;
    // The comma leads each object after the first, so no trailing comma can appear; an empty
    // selection yields "[" and "]", a valid empty array.
    std::string chunk = first ? std::string() : std::string(",");
    chunk += dump_json(object);
    chunks.push_back(std::move(chunk));
    first = false;
    entry = AuditEntry{};
  }
  chunks.emplace_back("]");
  return download(std::move(chunks), "application/json", "audit.json", truncated);
}

// May be null, so each handler tests the result before use. The shared pointer keeps the log alive
// for the rest of the request.
std::shared_ptr<memory::AuditLog> audit_log_of(const AppState& state) { return state.kernel->audit_log(); }

HttpResponse no_log() {
  return to_response(ApiErrorResponse::make(503, "service_unavailable", std::string(kServiceUnavailable)));
}

// The steps the query and the export share: the query string, the access
// rule, the time bounds, then the selection under the limit rule of
// `fallback` and `cap`; or the answer that stops the request.
struct Selected {
  // Kept because the export still has to read "format" from it after the selection.
  QueryString query;
  Selection selection;
  // The limit after defaulting and capping, which the query reports back to the client.
  std::uint32_t limit = 0;
};
// The order decides who sees which error: a malformed query string or "limit" is refused before
// the role check, while bad timestamps are reported to administrators alone. The log is read last,
// after every check has passed.
std::expected<Selected, HttpResponse> selected_entries(const AppState& state, const HttpRequest& request,
                                                       std::uint32_t fallback, std::uint32_t cap) {
  auto query = QueryString::parse(request.query);
  if (!query) return std::unexpected(plain_bad_request(query.error()));
  auto filter = read_audit_filter(*query);
  if (!filter) return std::unexpected(plain_bad_request(filter.error()));
  if (auto refused = require_admin(state, request)) return std::unexpected(std::move(*refused));
  auto bounds = parse_time_bounds(*filter);
  if (!bounds) return std::unexpected(error_answer(400, bounds.error()));
  const auto log = audit_log_of(state);
  if (!log) return std::unexpected(no_log());
  const std::uint32_t limit = fixed_limit(filter->limit, fallback, cap);
  return Selected{std::move(*query), select_entries(*log, *filter, *bounds, limit), limit};
}

HttpResponse audit_query(const AppState& state, const HttpRequest& request) {
  auto selected = selected_entries(state, request, kQueryDefaultLimit, kQueryMaxLimit);
  if (!selected) return std::move(selected.error());
  const Selection& picked = selected->selection;
  const std::uint32_t limit = selected->limit;
  Json items = Json::array();
  for (const auto& entry : picked.entries) items.push_back(entry_object(entry, true));
  Json body = Json::object();
  body["items"] = std::move(items);
  // Counts all matches in the retained window, not the items returned, so a total above the limit
  // tells the client that the list was cut.
  body["total"] = picked.matched;
  body["offset"] = 0;
  body["limit"] = limit;
  body["history_truncated"] = picked.history_truncated;
  return json_response(body);
}

// "n" as an unsigned decimal (an optional leading "+"), else the default.
std::uint64_t recent_count(const QueryString& query) {
  const auto text = query.text("n");
  std::uint64_t count = kRecentDefaultCount;
  if (text && !text->empty()) {
    std::string_view digits = *text;
    if (digits.starts_with('+')) digits.remove_prefix(1);
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // The whole text must be a number that fits: "+7" gives 7, while "12x", "-1", a lone "+" and
    // an overflowing value keep the default of 50. Afterwards 5000 is cut to 1000, and 0 stays 0.
    if (!digits.empty() && error == std::errc() && end == digits.data() + digits.size()) count = value;
  }
  return std::min(count, kRecentMaxCount);
}

HttpResponse audit_recent(const AppState& state, const HttpRequest& request) {
  auto query = QueryString::parse(request.query);
  if (!query) return plain_bad_request(query.error());
  if (auto refused = require_admin(state, request)) return std::move(*refused);
  const auto log = audit_log_of(state);
  if (!log) return no_log();
  const std::uint64_t count = recent_count(*query);
  Json items = Json::array();
  for (const auto& entry : log->recent(count)) items.push_back(entry_object(entry, false));
  Json body = Json::object();
  body["items"] = std::move(items);
  // The length the log reports, which can exceed the number of items; "limit" below is the count
  // after capping.
  body["total"] = log->len();
  body["offset"] = 0;
  body["limit"] = count;
  body["tip_hash"] = log->tip_hash();
  return json_response(body);
}

// A failed verification is a normal answer with "valid" false and the reason in "error", so
// clients must read the body instead of relying on the status. "anchor_status" follows the overall
// result: with an anchor path it is "ok" or "error", without one "none" in both cases.
HttpResponse audit_verify(const AppState& state, const HttpRequest& request) {
  if (auto refused = require_admin(state, request)) return std::move(*refused);
  const auto log = audit_log_of(state);
  if (!log) return no_log();
  const std::size_t entries = log->len();
  const auto& anchor = log->anchor_path();
  const Json anchor_path = anchor ? Json(anchor->string()) : Json();
  Json body = Json::object();
  if (auto verified = log->verify_integrity(); verified) {
    body["valid"] = true;
    body["entries"] = entries;
    body["tip_hash"] = log->tip_hash();
    body["anchor_enabled"] = anchor.has_value();
    body["anchor_path"] = anchor_path;
    body["anchor_status"] = anchor ? "ok" : "none";
    // An empty trail passes verification, so the warning keeps "valid" from being read as proof
    // that events were recorded.
    if (entries == 0) body["warning"] = kEmptyTrailWarning;
  } else {
    body["valid"] = false;
    body["error"] = verified.error();
    body["entries"] = entries;
    body["anchor_enabled"] = anchor.has_value();
    body["anchor_path"] = anchor_path;
    body["anchor_status"] = anchor ? "error" : "none";
  }
  return json_response(body);
}

HttpResponse audit_export(const AppState& state, const HttpRequest& request) {
  auto selected = selected_entries(state, request, kExportDefaultLimit, kExportMaxLimit);
  if (!selected) return std::move(selected.error());
  Selection& picked = selected->selection;
  // A missing format means JSON. The match is exact, so "CSV" in capitals is refused.
  const std::string format = selected->query.text("format").value_or("json");
  if (format == "json") return stream_json(std::move(picked.entries), picked.history_truncated);
  if (format == "csv") return stream_csv(std::move(picked.entries), picked.history_truncated);
  return error_answer(400, "Unsupported format: " + format);
}

}  // namespace

// Returning nullopt admits the caller. `detail` is the text for the trail, `message` the one for
// the client.
std::optional<HttpResponse> require_admin(const AppState& state, const HttpRequest& request) {
  std::string detail;
  std::string message;
  std::optional<core::Uuid> user;
  // Tested first, so a caller admitted without credentials is refused even if the request also
  // carries a user.
  if (request.trust.no_auth_caller) {
    detail = "audit endpoint denied for trusted no-auth caller";
    message = "Admin credential required for audit access";
  } else if (!request.user) {
    detail = "audit endpoint denied for anonymous caller";
    message = "Authenticated Admin role required for audit access (configure an admin api_key)";
  } else if (request.user->role >= types::UserRole::Admin) {
    return std::nullopt;
  } else {
    detail = "audit endpoint denied for role " + std::string(types::role_name(request.user->role));
    message = "Admin role required for audit access";
    user = request.user->user_id.uuid();
  }
  // Without a log the refusal is still answered, just not recorded. The user id is filled in for
  // an authenticated caller of too low a role and stays empty in the other two cases.
  if (const auto log = state.kernel->audit_log()) {
    log->record_with_context("system", memory::AuditAction::PermissionDenied, std::move(detail), "denied", user,
                             std::string("api"));
  }
  return error_answer(403, std::move(message));
}

std::expected<AuditFilter, std::string> read_audit_filter(const QueryString& query) {
  AuditFilter filter;
  filter.user = query.text("user");
  filter.action = query.text("action");
  filter.radur = query.text("radur");
  filter.channel = query.text("channel");
  filter.from = query.text("from");
  filter.to = query.text("to");
  auto limit = query.u32("limit");
  // Outer and inner result differ: an unreadable number is an error, while an absent "limit"
  // succeeds with an empty optional that fixed_limit later replaces.
  if (!limit) return std::unexpected(limit.error());
  filter.limit = *limit;
  return filter;
}

// The order of the two bounds is not checked; a "from" later than "to" parses well and then
// matches no entry.
std::expected<AuditTimeBounds, std::string> parse_time_bounds(const AuditFilter& filter) {
  auto from = parse_bound("from", filter.from);
  if (!from) return std::unexpected(from.error());
  auto to = parse_bound("to", filter.to);
  if (!to) return std::unexpected(to.error());
  return AuditTimeBounds{*from, *to};
}

bool apply_filter(const AuditEntry& entry, const AuditFilter& filter, const AuditTimeBounds& bounds,
                  const std::optional<std::string>& derived_user) {
  if (filter.user) {
    const std::string text = user_text(entry);
    // Either form is enough: the text as given, for a caller who sent an id, or the id derived
    // from it, for one who sent a name.
    if (text != *filter.user && (!derived_user || text != *derived_user)) return false;
  }
  // Action names ignore ASCII case; the radur and channel filters below compare exactly, and an
  // entry without a channel fails every channel filter.
  if (filter.action && !core::ascii_iequals(memory::audit_action_name(entry.action), *filter.action)) return false;
  if (filter.radur && entry.radur_id != *filter.radur) return false;
  if (filter.channel && (!entry.channel || *entry.channel != *filter.channel)) return false;
  if (bounds.from || bounds.to) {
    // Parsed just when a bound is given. An entry whose timestamp cannot be read is then left out,
    // though it still appears in a query without bounds.
    const auto stamp = core::parse_rfc3339(entry.timestamp);
    if (!stamp) return false;
    if (bounds.from && *stamp < *bounds.from) return false;
    if (bounds.to && *stamp > *bounds.to) return false;
  }
  return true;
}

std::string csv_escape(std::string_view text) {
  if (text.empty()) return {};
  const auto quoted = [&](bool formula) {
    std::string out = formula ? "\"'" : "\"";
    for (const char c : text) {
      if (c == '"') out += '"';
      out += c;
    }
    out += '"';
    return out;
  };
  const char first = text.front();
  // Checked before the separators because the formula form also quotes and doubles quotes, so
  // "=a,b" is covered in one pass. Spreadsheets may run a cell with such a start; the apostrophe
  // turns =1+1 into "'=1+1", which reads as text. Negative numbers such as -5 get it too.
  if (first == '\t' || first == '\r' || first == '+' || first == '-' || first == '=' || first == '@') return quoted(true);
  // Here a,b becomes "a,b" and say "hi" becomes "say ""hi""", each inner quote doubled as CSV
  // readers expect.
  if (text.find_first_of(",\"\n\r") != std::string_view::npos) return quoted(false);
  return std::string(text);
}

// Each lambda holds its own copy of the shared pointer, so the state outlives this call for as
// long as the table keeps the handlers.
void register_audit_routes(HandlerTable& table, const std::shared_ptr<AppState>& state) {
  table.add("/audit/query", Method::Get, [state](HttpRequest& request) { return audit_query(*state, request); });
  table.add("/audit/recent", Method::Get, [state](HttpRequest& request) { return audit_recent(*state, request); });
  table.add("/audit/verify", Method::Get, [state](HttpRequest& request) { return audit_verify(*state, request); });
  table.add("/audit/export", Method::Get, [state](HttpRequest& request) { return audit_export(*state, request); });
}

}  // namespace corvexa::api::routes::books
