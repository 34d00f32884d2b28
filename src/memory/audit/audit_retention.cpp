// Retention of the audit trail: cutting a head of old entries from the
// window and the table together, and moving the chain anchor so that what
// remains still verifies from its new first entry.

#include <algorithm>
#include <array>
#include <fmt/format.h>

#include "core/json.h"
#include "core/log.h"
#include "core/text.h"
#include "memory/audit/audit_log.h"

namespace corvexa::memory {

using Level = core::log::Level;

namespace {

constexpr std::int64_t kSecondsPerDay = 86'400;

// The texts of one retention kind, by AuditLog::Retention.
struct RetentionTexts {
  std::string_view no_connection;
  std::string_view delete_failed;
  std::string_view anchor_failed;
};
// Indexed by the enumerator's value, so the rows must stand in the order of AuditLog::Retention:
// the prune texts at 0, the trim texts at 1. Each text has one placeholder for the error and goes
// through fmt::runtime, so a wrong placeholder shows up only when the message is logged.
constexpr std::array<RetentionTexts, 2> kTexts = {{
    {"Audit prune could not acquire a DB connection ({}); keeping the in-memory window consistent with the DB \u2014 "
     "retrying on the next prune",
     "Audit prune DELETE failed ({}); keeping the in-memory window consistent with the DB \u2014 retrying on the "
     "next prune",
     "Failed to refresh audit anchor after prune: {}"},
    {"Audit trim could not acquire a DB connection ({}); keeping the in-memory window consistent with the DB \u2014 "
     "retrying on the next tick",
     "Audit trim DELETE failed ({}); keeping the in-memory window consistent with the DB \u2014 retrying on the next "
     "trim tick",
     "Failed to refresh audit anchor after trim: {}"},
}};

// `days` whole days before `now`, or none when that instant lies before the
// earliest representable time (then nothing can be older).
std::optional<core::Timestamp> days_before(core::Timestamp now, std::uint32_t days) {
  using std::chrono::seconds;
  // Taken in 64 bits: 30 days give 2,592,000 seconds, and an unsigned 32-bit product would wrap
  // beyond 49,710 days.
  const std::int64_t span = static_cast<std::int64_t>(days) * kSecondsPerDay;  // at most about 3.7e14
  const std::int64_t now_s = std::chrono::duration_cast<seconds>(now.time_since_epoch()).count();
  const std::int64_t min_s = std::chrono::duration_cast<seconds>(core::Timestamp::min().time_since_epoch()).count();
  if (now_s - span <= min_s + 1) return std::nullopt;
  return now - seconds(span);
}

}  // namespace

// Needs entries_mutex_ held and 1 <= n <= entries_.size(), since it reads entries_[n - 1] and
// entries_.back(). The database goes first: if no connection comes or the DELETE fails, it returns
// false with the window, the anchor and the row count untouched, so a later call can cut the same
// head again.
bool AuditLog::cut_head_locked(std::size_t n, Retention kind) {
  const RetentionTexts& texts = kTexts[static_cast<std::size_t>(kind)];
  // Copied now because the erase below destroys the entry it comes from. The last entry dropped
  // supplies the hash that the first entry kept is chained to.
  const std::string new_anchor = entries_[n - 1].hash;
  // Every row below the first entry kept goes, older rows the window no
  // longer holds included.
  const std::uint64_t cut_seq = n < entries_.size() ? entries_[n].seq : entries_.back().seq + 1;
  if (db_) {
    auto c = db_->get();
    if (!c) {
      core::log::event(Level::Error, fmt::format(fmt::runtime(texts.no_connection), c.error().display()));
      return false;
    }
    // With window sequences 5, 6, 7, 8 and n = 2 the bound is 7, so rows 5, 6 and anything older
    // go; with n = 4 it is 9. The cap keeps the cast to a signed integer from turning negative.
    auto deleted = (*c)->execute("DELETE FROM audit_entries WHERE seq < ?1",
                                 static_cast<std::int64_t>(std::min<std::uint64_t>(cut_seq, INT64_MAX)));
    if (!deleted) {
      core::log::event(Level::Error, fmt::format(fmt::runtime(texts.delete_failed), deleted.error().display()));
      return false;
    }
    const auto removed = static_cast<std::uint64_t>(std::max<std::int64_t>(*deleted, 0));
    // Never below zero, even if another writer's view of the count differs.
    std::uint64_t rows = durable_rows_.load();
    // A failed exchange reloads rows, so the difference is worked out afresh each round: 10 rows
    // less 4 give 6, 3 less 4 give 0.
    while (!durable_rows_.compare_exchange_weak(rows, rows > removed ? rows - removed : 0)) {
    }
  }
  {
    std::lock_guard anchor_lock(anchor_mutex_);
    chain_anchor_ = new_anchor == kGenesisHash ? std::nullopt : std::optional<std::string>(new_anchor);
  }
  // Must run before the erase, while back() still exists. An emptied window has no last entry to
  // count on from, so after dropping everything up to 8 the next number, 9, is kept here.
  if (n == entries_.size()) next_seq_when_empty_ = entries_.back().seq + 1;
  entries_.erase(entries_.begin(), entries_.begin() + static_cast<std::ptrdiff_t>(n));
  if (anchor_path_) {
    std::string tip;
    {
      std::lock_guard tip_lock(tip_mutex_);
      tip = tip_;
    }
    // A checkpoint: written now, and no older pending anchor lands after it.
    std::lock_guard file_lock(anchor_file_mutex_);
    pending_anchor_.reset();
    // The cut has already been made, so a failed file write is only logged and the call still
    // returns true.
    if (auto written = write_anchor(*anchor_path_, durable_rows_.load(), tip); !written) {
      core::log::event(Level::Warn, fmt::format(fmt::runtime(texts.anchor_failed), written.error()),
                       {{"path", core::quote_escaped(anchor_path_->string())}});
    }
  }
  return true;
}

// Counts the leading entries older than the cutoff and stops at the first that is not, so an older
// entry behind a newer one stays and the chain loses only its head. Zero days switches pruning
// off. The answer counts window entries, not deleted rows, and is also 0 when the cut fails.
std::size_t AuditLog::prune(std::uint32_t days) {
  if (days == 0) return 0;
  const auto cutoff_time = days_before(core::now_utc(), days);
  if (!cutoff_time) return 0;
  const std::string cutoff = core::format_rfc3339_offset(*cutoff_time);
  std::lock_guard lock(entries_mutex_);
  std::size_t n = 0;
  while (n < entries_.size() && entries_[n].timestamp < cutoff) ++n;
  if (n == 0) return 0;
  return cut_head_locked(n, Retention::Prune) ? n : 0;
}

TrimReport AuditLog::trim(const types::AuditRetentionConfig& policy, core::Timestamp now) {
  std::lock_guard lock(entries_mutex_);
  if (entries_.empty()) return {};
  const std::size_t cap = static_cast<std::size_t>(policy.max_in_memory_entries.value_or(0));
  // With 10 entries and a cap of 6 the cut starts at 4, whatever the age of those four. No cap, a
  // cap of 0 or one not exceeded starts it at 0.
  std::size_t cut = cap != 0 && cap < entries_.size() ? entries_.size() - cap : 0;
  const auto& rules = policy.retention_days_by_action;
  // Moves on from the capped cut and stops at the first entry with no rule, a 0-day rule, an
  // unreadable timestamp or an age still within its limit. Expired entries behind that one stay,
  // as removing them would leave a gap in the chain.
  for (; cut < entries_.size(); ++cut) {
    const AuditEntry& e = entries_[cut];
    auto rule = rules.find(std::string(audit_action_name(e.action)));
    if (rule == rules.end() || rule->second == 0) break;
    auto at = core::parse_rfc3339(e.timestamp);
    if (!at) break;
    auto limit = days_before(now, rule->second);
    if (!limit || !(*at < *limit)) break;
  }
  if (cut == 0) return {};
  TrimReport report;
  report.total_dropped = cut;
  // Counted before the cut, which erases the entries being counted.
  for (std::size_t i = 0; i < cut; ++i) ++report.dropped_by_action[std::string(audit_action_name(entries_[i].action))];
  report.new_chain_anchor = entries_[cut - 1].hash;
  // A failed cut discards the report, so the caller gets the same empty answer as when there was
  // nothing to trim.
  if (!cut_head_locked(cut, Retention::Trim)) return {};
  return report;
}

std::string trim_report_detail(const TrimReport& report) {
  Json by_action = Json::object();
  for (const auto& [action, count] : report.dropped_by_action) by_action[action] = count;
  Json detail = Json::object();
  detail["dropped_by_action"] = std::move(by_action);
  detail["total_dropped"] = report.total_dropped;
  detail["new_chain_anchor"] = report.new_chain_anchor ? Json(*report.new_chain_anchor) : Json(nullptr);
  return dump_json(detail);
}

// Meant for the result of trim: an empty report leaves no trace, while any other makes the trim
// itself an entry of the same trail.
void record_trim(AuditLog& log, const TrimReport& report) {
  if (report.empty()) return;
  log.record_with_context("system", AuditAction::RetentionTrim, trim_report_detail(report), "ok");
  std::string per_action = "{";
  for (const auto& [action, count] : report.dropped_by_action) {
    // A length of 1 means only the opening brace is there, so no comma goes before the first pair.
    if (per_action.size() > 1) per_action += ", ";
    per_action += fmt::format("{}: {}", core::quote_escaped(action), count);
  }
  per_action += '}';
  core::log::event(Level::Info,
                   fmt::format("Audit retention trim: dropped {} entries (per-action: {})", report.total_dropped,
                               per_action),
                   {{"total_dropped", report.total_dropped}});
}

}  // namespace corvexa::memory
