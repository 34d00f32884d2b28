/*
 * Streams the audit trail to administrators as server-sent events that go on until the server asks
 * for a stop. logs_stream checks the request and returns a response whose body is an
 * AuditTailStream; each call of its next() then yields one event or a keep-alive. The stream
 * begins with the latest entries and afterwards asks for those past the last sequence number it
 * has looked at. Level and filter are lower-cased once in the handler, and the matching code
 * relies on that.
 */
#include "api/routes/books/log_stream_routes.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

#include "api/http/query_string.h"
#include "api/routes/books/audit_routes.h"
#include "core/json.h"
#include "core/log.h"
#include "core/text.h"
#include "memory/audit/audit_log.h"

namespace corvexa::api::routes::books {

namespace {

using Clock = std::chrono::steady_clock;

// Kept below kMaxQueuedEvents: next() polls only with an empty queue, so a full backlog of 200
// fits without being cut short.
constexpr std::size_t kBacklogEntries = 200;
constexpr std::chrono::seconds kPollInterval{1};
constexpr std::chrono::seconds kKeepAliveInterval{15};
// Events waiting for the client; a poll stops adding once this many wait.
constexpr std::size_t kMaxQueuedEvents = 256;

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && core::ascii_iequals(text.substr(0, prefix.size()), prefix);
}

// The size test must come first: for a shorter text the unsigned subtraction would wrap and substr
// would throw.
bool ends_with_ignoring_case(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && core::ascii_iequals(text.substr(text.size() - suffix.size()), suffix);
}

bool head_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The stream's body: each call waits for the next event (polling the trail
// once a second) or for a keep-alive. Called by the server from one thread
// at a time.
class AuditTailStream final : public BodyStream {
 public:
  AuditTailStream(std::shared_ptr<memory::AuditLog> log, std::string level, std::string filter)
      : log_(std::move(log)), level_(std::move(level)), filter_(std::move(filter)) {}

  std::optional<std::string> next(std::stop_token stop) override {
    // Measured anew in each call, so the keep-alive interval counts from when the client began
    // waiting for this event.
    const auto silent_since = Clock::now();
    while (queued_.empty()) {
      if (stop.stop_requested()) return std::nullopt;
      // The first poll skips the wait, so a new client gets the backlog at once.
      if (!first_poll_) {
        if (!sleep_for(kPollInterval, stop)) return std::nullopt;
      }
      first_poll_ = false;
      poll();
      // Entries that the filters drop leave the queue empty and count as silence. A line starting
      // with a colon is a comment in this format, so clients ignore it while the connection stays
      // in use.
      if (queued_.empty() && Clock::now() - silent_since >= kKeepAliveInterval) return std::string(": ping\n\n");
    }
    std::string event = std::move(queued_.front());
    queued_.pop_front();
    return event;
  }

 private:
  // False when the stream is to end.
  static bool sleep_for(std::chrono::seconds duration, const std::stop_token& stop) {
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    // The predicate never holds, so the wait ends only at the timeout or on a stop request, and
    // spurious wake-ups go back to sleep. The stop token then tells the two apart.
    return !wake.wait_for(lock, stop, duration, [] { return false; }) && !stop.stop_requested();
  }

  void poll() {
    const std::vector<memory::AuditEntry> batch = backlog_ ? log_->recent(kBacklogEntries) : log_->entries_since(last_seq_);
    for (const auto& entry : batch) {
      // Leaves before last_seq_ moves on, so the rest is fetched again by a later poll. Of 300 new
      // matching entries, 256 are queued now and 44 follow once the queue has drained. This needs
      // batches in rising order of sequence number.
      if (queued_.size() >= kMaxQueuedEvents) break;
      // Advanced before the filters run, so a rejected entry isn't looked at again.
      last_seq_ = entry.seq;
      const std::string_view level = audit_entry_level(entry);
      if (!level_.empty() && level_ != level) continue;
      const std::string_view action = memory::audit_action_name(entry.action);
      // A match in the action name, the detail or the agent id is enough.
      if (!filter_.empty() && core::ascii_lower(action).find(filter_) == std::string::npos &&
          !contains_lowercase_filter(entry.detail, filter_) && !contains_lowercase_filter(entry.radur_id, filter_)) {
        continue;
      }
      Json payload = Json::object();
      payload["seq"] = entry.seq;
      payload["timestamp"] = entry.timestamp;
      payload["radur_id"] = entry.radur_id;
      payload["action"] = action;
      payload["detail"] = entry.detail;
      payload["outcome"] = entry.outcome;
      payload["level"] = level;
      payload["hash"] = entry.hash;
      queued_.push_back("data: " + dump_json(payload) + "\n\n");
    }
    // While the trail is still empty the next poll asks for recent entries again, since last_seq_
    // holds no real position yet.
    if (!batch.empty()) backlog_ = false;
  }

  const std::shared_ptr<memory::AuditLog> log_;
  const std::string level_;
  const std::string filter_;
  std::deque<std::string> queued_;
  std::uint64_t last_seq_ = 0;
  bool backlog_ = true;
  bool first_poll_ = true;
};

HttpResponse logs_stream(const AppState& state, const HttpRequest& request) {
  auto query = QueryString::parse(request.query);
  if (!query) return plain_bad_request(query.error());
  if (auto refused = require_admin(state, request)) return std::move(*refused);
  auto log = state.kernel->audit_log();
  if (!log) return make_response(503, R"({"error":"Service unavailable"})", "application/json");
  HttpResponse response = make_response(200, {}, "text/event-stream");
  response.headers.set("Cache-Control", "no-cache");
  response.stream = std::make_shared<AuditTailStream>(std::move(log), core::ascii_lower(query->text("level").value_or("")),
                                                      core::to_lower(query->text("filter").value_or("")));
  return response;
}

}  // namespace

std::string_view audit_entry_level(const memory::AuditEntry& entry) {
  // Leading white space of any script goes; the view trim_white_space
  // answers points into the outcome, so the rest of it keeps its end.
  const std::string_view full = entry.outcome;
  const std::string_view trimmed = core::trim_white_space(full);
  // The offset is computed only for a non-empty view, as an empty one need not point into the
  // outcome.
  const std::string_view outcome =
      trimmed.empty() ? trimmed : full.substr(static_cast<std::size_t>(trimmed.data() - full.data()));
  std::size_t head_length = 0;
  while (head_length < outcome.size() && head_char(outcome[head_length])) ++head_length;
  // Suffixes are tested on the first word alone: "tool_failed: timeout" has the head "tool_failed"
  // and is an error, while "ok, tool_failed" has the head "ok" and isn't caught here.
  const std::string_view head = outcome.substr(0, head_length);
  for (const std::string_view prefix : {"error", "fail", "denied"}) {
    if (starts_with_ignoring_case(outcome, prefix)) return "error";
  }
  for (const std::string_view suffix : {"_failed", "_error", "_denied"}) {
    if (ends_with_ignoring_case(head, suffix)) return "error";
  }
  if (starts_with_ignoring_case(outcome, "warn")) return "warn";
  if (starts_with_ignoring_case(outcome, "debug")) return "debug";
  // The action decides only when the outcome's wording didn't, so a denied permission whose
  // outcome starts with "warn" stays "warn".
  if (entry.action == memory::AuditAction::PermissionDenied || entry.action == memory::AuditAction::BudgetExceeded) {
    return "error";
  }
  return "info";
}

bool contains_lowercase_filter(std::string_view text, std::string_view filter) {
  if (filter.empty()) return true;
  // An ASCII filter is compared in place, without a lower-cased copy of the text. Other filters
  // need full case mapping, and `filter` must already be lower-case for that search to match.
  const bool ascii = std::all_of(filter.begin(), filter.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii) {
    if (filter.size() > text.size()) return false;
    for (std::size_t i = 0; i + filter.size() <= text.size(); ++i) {
      if (core::ascii_iequals(text.substr(i, filter.size()), filter)) return true;
    }
    return false;
  }
  return core::to_lower(text).find(filter) != std::string::npos;
}

void register_log_stream_routes(HandlerTable& table, const std::shared_ptr<AppState>& state) {
  table.add("/logs/stream", Method::Get, [state](HttpRequest& request) { return logs_stream(*state, request); });
}

}  // namespace corvexa::api::routes::books
