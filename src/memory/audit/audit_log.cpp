/*
 * Chains audit entries by hash, stores them in SQLite and keeps a bounded window of them in
 * memory. An append picks the next seq and previous hash under the window and tip locks, writes
 * the row in an immediate transaction, and only then moves the window, tip and row count. The new
 * tip then goes to a background thread that writes the anchor file. At boot the table is loaded
 * first and the anchor file is compared with it afterwards, before the flusher starts.
 * Verification walks the window from the hash that precedes its first entry and then compares the
 * result with the file.
 */
#include "memory/audit/audit_log.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <charconv>
#include <fmt/format.h>
#include <system_error>

#include "core/fs.h"
#include "core/log.h"
#include "core/metrics.h"
#include "core/sqlite/transaction.h"
#include "core/text.h"
#include "core/time.h"

namespace corvexa::memory {

namespace fs = std::filesystem;
using Level = core::log::Level;
using core::sqlite::Connection;
using core::sqlite::Statement;

namespace {

// The order is a contract: row_to_entry reads these columns by position and append_durable binds
// its ten values in the same order. Moving or adding a name means changing both.
constexpr std::string_view kColumns = "seq, timestamp, radur_id, action, detail, outcome, user_id, channel, prev_hash, hash";
// The window's bound when no cap is configured.
constexpr std::size_t kDefaultHighWater = 10'000;

// The entry of the current row, by column position.
std::expected<AuditEntry, std::string> row_to_entry(const Statement& s) {
  AuditEntry e;
  auto seq = s.get<std::int64_t>(0);
  if (!seq) return std::unexpected(seq.error().display());
  // SQLite integers are signed. Without this test a stored -1 would turn into 18446744073709551615
  // in the cast below and upset the ascending seq order that entries_since searches by.
  if (*seq < 0) return std::unexpected(fmt::format("out of range integral type conversion attempted on column 0: {}", *seq));
  e.seq = static_cast<std::uint64_t>(*seq);
  auto action_text = s.get<std::string>(3);
  if (!action_text) return std::unexpected(action_text.error().display());
  auto action = parse_audit_action(*action_text);
  if (!action) return std::unexpected("conversion error on column 3: " + action.error().display());
  e.action = *action;
  auto user = s.get<std::optional<std::string>>(6);
  if (!user) return std::unexpected(user.error().display());
  // A user id that is not a UUID reads as no user, not as a fault.
  if (*user) {
    if (auto id = core::Uuid::parse(**user)) e.user_id = *id;
  }
  auto channel = s.get<std::optional<std::string>>(7);
  if (!channel) return std::unexpected(channel.error().display());
  e.channel = std::move(*channel);
  // The two arrays pair up by index, so e.detail is filled from column 4 and e.hash from column 9.
  // A new text column needs an element at the same place in both.
  std::string* texts[] = {&e.timestamp, &e.radur_id, &e.detail, &e.outcome, &e.prev_hash, &e.hash};
  constexpr int kTextColumns[] = {1, 2, 4, 5, 8, 9};
  for (std::size_t i = 0; i < std::size(kTextColumns); ++i) {
    auto value = s.get<std::string>(kTextColumns[i]);
    if (!value) return std::unexpected(value.error().display());
    *texts[i] = std::move(*value);
  }
  return e;
}

// Turns a previous hash into the form chain_anchor_ uses, where no value stands for the genesis
// hash. Readers undo it with value_or(kGenesisHash).
std::optional<std::string> anchor_of(std::string_view hash) {
  if (hash == kGenesisHash) return std::nullopt;
  return std::string(hash);
}

std::string path_debug(const fs::path& p) { return core::quote_escaped(p.string()); }

}  // namespace

// What replaces the in-memory state when the table's tail is not the one this process expected.
// The row count is read before the pending entry is inserted, so adopt_locked still has to add one
// for it.
struct AuditLog::Reconcile {
  std::deque<AuditEntry> window;
  std::optional<std::string> chain_anchor;
  std::uint64_t durable_rows = 0;
};

struct AuditLog::AppendOutcome {
  // Set when the entry was written; otherwise `hash` is that of the entry
  // that was not.
  std::optional<AuditEntry> written;
  std::string hash;
  std::optional<Reconcile> reconcile;
};

std::unique_ptr<AuditLog> AuditLog::in_memory() { return std::unique_ptr<AuditLog>(new AuditLog()); }

// Nothing else can reach the log yet, so the reload fills the guarded members without taking their
// locks.
std::unique_ptr<AuditLog> AuditLog::with_db(std::shared_ptr<ConnectionPool> pool) {
  std::unique_ptr<AuditLog> log(new AuditLog());
  log->db_ = std::move(pool);
  log->load_from_db();
  return log;
}

std::unique_ptr<AuditLog> AuditLog::with_db_anchored(std::shared_ptr<ConnectionPool> pool, fs::path anchor_path) {
  auto log = with_db(std::move(pool));
  // Set only after with_db has returned, so the integrity check inside the reload covers the chain
  // alone. The comparison with the file is left to check_anchor_at_boot, which can still create or
  // advance it. The flusher needs the path too and does not start without it.
  log->anchor_path_ = std::move(anchor_path);
  log->check_anchor_at_boot();
  log->start_anchor_flusher();
  return log;
}

AuditLog::~AuditLog() {
  // The thread is joined before the final flush and before any member goes away, because it uses
  // the mutex, the path and the pending anchor. The flush after it writes whatever is still
  // pending and does nothing when the thread has already written it.
  if (anchor_flusher_.joinable()) {
    anchor_flusher_.request_stop();
    anchor_flusher_.join();
  }
  flush_anchor();
}

void AuditLog::start_anchor_flusher() {
  if (!db_ || !anchor_path_) return;
  anchor_flusher_ = std::jthread([this](std::stop_token stop) {
    std::unique_lock lock(anchor_file_mutex_);
    // On a stop request this wait returns the predicate's value, so an anchor still pending is
    // written once more and the loop ends when none is left. The timed wait below has a predicate
    // that stays false, so it lasts the full interval unless a stop cuts it short. Appends at 0,
    // 300 and 900 ms thus lead to one write at about 1000 ms, naming the third.
    while (anchor_wakeup_.wait(lock, stop, [&] { return pending_anchor_.has_value(); })) {
      // Appends that follow within the interval share one write.
      (void)anchor_wakeup_.wait_for(lock, stop, kAnchorFlushInterval, [] { return false; });
      // flush_anchor locks the same mutex, which is not recursive, so holding it here would
      // deadlock.
      lock.unlock();
      flush_anchor();
      lock.lock();
    }
  });
}

void AuditLog::publish_anchor(std::uint64_t rows, std::string hash, AnchorWrite when) {
  if (!db_ || !anchor_path_) return;
  {
    std::lock_guard lock(anchor_file_mutex_);
    // Overwrites an anchor that is still waiting. Only the newest matters, since its row count and
    // hash cover the entries before it.
    pending_anchor_ = AuditAnchor{rows, std::move(hash)};
  }
  if (when == AnchorWrite::Now) {
    flush_anchor();
  } else {
    anchor_wakeup_.notify_one();
  }
}

void AuditLog::flush_anchor() const {
  if (!anchor_path_) return;
  std::lock_guard lock(anchor_file_mutex_);
  if (!pending_anchor_) return;
  const AuditAnchor anchor = std::move(*pending_anchor_);
  // Cleared before the write, so a failed write is logged once and not repeated by the flusher.
  // The next published anchor brings the next attempt.
  pending_anchor_.reset();
  if (auto written = write_anchor(*anchor_path_, anchor.rows, anchor.hash); !written) {
    core::log::event(Level::Warn,
                     fmt::format("Failed to update audit anchor (entry still persisted): {}", written.error()),
                     {{"path", *anchor_path_}});
  }
}

// Looks up the row the anchor names by its position: with 10 rows and an anchor of 7, entries_[6]
// must carry the anchor's hash. That works only while the window holds the whole table, hence the
// size test. An anchor of 0 rows names the hash before the first row instead. It reads guarded
// members without locks, which suits its use at boot.
bool AuditLog::anchor_is_behind_chain(const AuditAnchor& anchor) const {
  const std::uint64_t rows = durable_rows_.load();
  if (anchor.rows >= rows || entries_.size() != rows) return false;
  if (anchor.rows == 0) return anchor.hash == chain_anchor_.value_or(std::string(kGenesisHash));
  return entries_[static_cast<std::size_t>(anchor.rows - 1)].hash == anchor.hash;
}

// Reads rows in seq order, so the last one decoded gives the tip. A malformed row is logged and
// skipped while the rest still load, but the first error is kept and ends durable appends for this
// process.
void AuditLog::load_from_db() {
  std::optional<std::string> error;
  std::uint64_t rows = 0;
  auto c = db_->get();
  if (!c) {
    error = "failed to acquire audit database connection: " + c.error().display();
  } else {
    auto stmt = (*c)->prepare(fmt::format("SELECT {} FROM audit_entries ORDER BY seq ASC", kColumns));
    if (!stmt) {
      error = "failed to prepare audit reload query: " + stmt.error().display();
    } else {
      for (;;) {
        auto row = stmt->step();
        if (row && !*row) break;
        std::expected<AuditEntry, std::string> entry =
            row ? row_to_entry(*stmt) : std::unexpected(row.error().display());
        // A failure on the first step means the query itself did not run, so it is reported as
        // such and no row is counted. A later failure goes through the malformed-row path below
        // and then ends the loop.
        if (!row && rows == 0) {
          error = "failed to query audit rows: " + row.error().display();
          break;
        }
        if (entry) {
          tip_ = entry->hash;
          entries_.push_back(std::move(*entry));
        } else {
          core::log::event(Level::Error, "Audit reload skipped a malformed row",
                           {{"error", entry.error()}, {"row_index", rows}});
          if (!error) error = fmt::format("failed to decode audit row at ordered index {}: {}", rows, entry.error());
        }
        // Counts rows that failed to decode too, so the logged index is the position in the
        // ordered table and not in the window.
        ++rows;
        if (!row) break;  // a cursor that failed cannot go on
      }
    }
  }
  // After retention the first remaining row points at a removed one. Taking its prev_hash as the
  // base lets the rest verify; a base fixed at genesis would report a break at the first row.
  if (!entries_.empty()) chain_anchor_ = anchor_of(entries_.front().prev_hash);
  if (error) {
    core::log::event(Level::Error, "Audit database reload was incomplete; durable appends are disabled for this process",
                     {{"error", *error}});
    load_error_ = std::move(error);
    // Without a pool, append_locked takes its memory-only path. Later entries are still chained
    // and answered, but no row is added behind one that could not be read.
    db_.reset();
  }
  durable_rows_ = rows;
  if (entries_.empty() && !load_error_) return;
  // With a reload error this fails at once, so the warning below follows the error logged above.
  if (auto ok = verify_integrity()) {
    core::log::event(Level::Info, fmt::format("Audit trail loaded: {} entries, chain integrity OK", entries_.size()));
  } else {
    core::log::event(
        Level::Warn,
        fmt::format("Audit trail integrity check failed on boot: {}. Run `corvexa security verify` to inspect; if you "
                    "accept the loss of pre-break forensic value (typical in dev), `corvexa security audit-reset` "
                    "truncates the chain and re-anchors at zero. DO NOT run reset in compliance / production "
                    "environments.",
                    ok.error()));
  }
}

void AuditLog::check_anchor_at_boot() {
  const auto& path = *anchor_path_;
  // A pool is missing here only when the reload failed. The tip may then come from a partial read,
  // and an anchor written from it would replace the file's record of the full table.
  if (!db_) {
    core::log::event(Level::Error,
                     "Audit anchor verification and initialization skipped because database reload was incomplete",
                     {{"path", path}});
    return;
  }
  auto anchor = read_anchor(path);
  if (std::holds_alternative<std::monostate>(anchor)) {
    // The reload was complete at this point, so the window holds every table row and its size is
    // the durable row count.
    if (auto written = write_anchor(path, entries_.size(), tip_)) {
      core::log::event(Level::Info, "Audit anchor file initialised", {{"path", path}, {"seq", entries_.size()}});
    } else {
      core::log::event(Level::Warn,
                       fmt::format("Failed to initialise audit anchor {}: {}", path_debug(path), written.error()));
    }
  } else if (const auto* reason = std::get_if<std::string>(&anchor)) {
    core::log::event(Level::Error,
                     fmt::format("Audit anchor at {} is corrupt ({}); refusing to overwrite it until an operator "
                                 "inspects / removes the file \u2014 `/api/audit/verify` will fail until resolved",
                                 path_debug(path), *reason));
  } else if (const auto& a = std::get<AuditAnchor>(anchor); a.rows == 0 && entries_.empty() && durable_rows_ == 0) {
    // Retention removed every row: the anchor alone keeps the hash the chain
    // continues from, so the next entry links to what came before.
    if (a.hash != tip_) {
      // Both move together: the next entry takes tip_ as its prev_hash, and verification starts
      // from chain_anchor_. Changing one alone would make that entry look like a break.
      tip_ = a.hash;
      chain_anchor_ = anchor_of(a.hash);
      core::log::event(Level::Info, "Audit trail is empty after retention; continuing the chain from its anchor",
                       {{"path", path}, {"tip", a.hash}});
    }
  } else if (a.hash != tip_ && anchor_is_behind_chain(a)) {
    core::log::event(Level::Info, "Audit anchor behind the trail after an unclean stop; advanced to the tip",
                     {{"path", path}, {"anchor_seq", a.rows}, {"db_seq", entries_.size()}});
    // Written directly because the flusher has not started yet. With an anchor of 7 and a table of
    // 10 rows, the file now names row 10.
    if (auto written = write_anchor(path, durable_rows_.load(), tip_); !written) {
      core::log::event(Level::Warn,
                       fmt::format("Failed to update audit anchor (entry still persisted): {}", written.error()),
                       {{"path", path}});
    }
  } else if (a.hash != tip_) {
    core::log::event(
        Level::Error,
        "Audit anchor MISMATCH on boot \u2014 SQLite audit_entries may have been rewritten; `/api/audit/verify` will "
        "fail until the database and anchor agree again. Inspect with `corvexa security verify`; if you accept the "
        "loss of pre-break forensic value (typical in dev), `corvexa security audit-reset` truncates the chain and "
        "re-anchors at zero. DO NOT run reset in compliance / production environments.",
        {{"anchor_seq", a.rows}, {"anchor_hash", a.hash}, {"db_seq", entries_.size()}, {"db_tip", tip_}});
  }
}

// The mark is one and a half times the configured cap: a cap of 1000 gives 1500, and a cap of 1
// gives 3 / 2 = 1. The product saturates at SIZE_MAX before it is halved, so a huge cap cannot
// wrap round to a small window.
std::size_t AuditLog::high_water() const {
  if (max_in_memory_ == 0) return kDefaultHighWater;
  const std::size_t tripled =
      max_in_memory_ > SIZE_MAX / 3 ? SIZE_MAX : max_in_memory_ * 3;
  return std::max<std::size_t>(tripled / 2, 1);
}

namespace {
// The batch open on this thread, if any (one per thread at a time).
thread_local AuditLog::AppendBatch* t_batch = nullptr;
}  // namespace

AuditLog::AppendBatch::AppendBatch(AuditLog& log)
    : log_(log), entries_lock_(log.entries_mutex_), tip_lock_(log.tip_mutex_) {
  // Tells record_with_context on this thread that the append locks are already held. Without the
  // mark it would lock the same mutexes again and deadlock.
  t_batch = this;
}

// Must run on the thread that made the batch: the mark is per thread, so another thread would not
// clear it, and a mutex has to be unlocked by the thread that locked it. The locks are released as
// the members go, tip first and then window.
AuditLog::AppendBatch::~AppendBatch() {
  if (t_batch == this) t_batch = nullptr;
}

std::unique_ptr<AuditLog::AppendBatch> AuditLog::begin_batch() {
  return std::unique_ptr<AppendBatch>(new AppendBatch(*this));
}

// Adopts the entries in the order they were recorded, which is the order of their hashes in the
// chain. The locks stay held until the batch is destroyed, and entries recorded after this call
// chain from the new tip.
void AuditLog::AppendBatch::publish() {
  for (auto& entry : staged_) log_.adopt_locked(std::move(entry));
  staged_.clear();
}

std::string AuditLog::record_with_context(std::string radur_id, AuditAction action, std::string detail,
                                          std::string outcome, std::optional<core::Uuid> user_id,
                                          std::optional<std::string> channel) {
  // Taken before waiting for the locks, so entries from competing threads can be chained in a
  // different order than their timestamps suggest. The seq is what gives the chain's order.
  std::string timestamp = core::format_rfc3339_offset(core::now_utc());
  NewEntry e{std::move(timestamp), std::move(radur_id), action, std::move(detail), std::move(outcome),
             std::move(user_id), std::move(channel)};
  // A batch on a different log does not count here; this log then takes its own locks as usual.
  // Within a batch, the previous entry is the last staged one, since tip_ does not move until
  // publish(). If the window ends at seq 41, two batched entries take 42 and 43, the second linked
  // to the first one's hash.
  if (t_batch && &t_batch->log_ == this) {
    auto& staged = t_batch->staged_;
    const std::uint64_t seq = !staged.empty()      ? staged.back().seq + 1
                              : entries_.empty() ? next_seq_when_empty_
                                                 : entries_.back().seq + 1;
    auto written = append_locked(seq, staged.empty() ? tip_ : staged.back().hash, std::move(e));
    // Nothing is staged on failure, so the next entry of the batch tries the same seq and previous
    // hash again.
    if (!written.entry) return written.hash;
    staged.push_back(std::move(*written.entry));
    return written.hash;
  }
  std::lock_guard entries_lock(entries_mutex_);
  std::lock_guard tip_lock(tip_mutex_);
  const std::uint64_t seq = entries_.empty() ? next_seq_when_empty_ : entries_.back().seq + 1;
  auto written = append_locked(seq, tip_, std::move(e));
  if (written.entry) adopt_locked(std::move(*written.entry));
  return written.hash;
}

AuditLog::Written AuditLog::append_locked(std::uint64_t seq, std::string prev, NewEntry e) {
  if (!db_) {
    AuditEntry entry = build_entry(seq, std::move(e.timestamp), std::move(e.radur_id), e.action, std::move(e.detail),
                                   std::move(e.outcome), e.user_id, std::move(e.channel), std::move(prev));
    std::string hash = entry.hash;
    return {std::move(entry), std::move(hash)};
  }
  auto c = db_->get();
  if (!c) {
    core::metrics::increment_counter("corvexa_memory_pool_get_failed_total", {{"store", "audit"}, {"op", "record"}});
    core::log::event(Level::Error,
                     fmt::format("Audit DB pool get failed ({}); chain NOT advanced.", c.error().display()),
                     {{"seq", seq}});
    // Hashes the same fields the stored entry would have had, so the caller still gets an answer
    // while the window, tip and row count stay as they are.
    return {std::nullopt, compute_entry_hash({seq, e.timestamp, e.radur_id, e.action, e.detail, e.outcome,
                                              e.user_id ? &*e.user_id : nullptr, e.channel ? &*e.channel : nullptr,
                                              prev})};
  }
  auto out = append_durable(**c, seq, prev, e.timestamp, e.radur_id, e.action, e.detail, e.outcome, e.user_id,
                            e.channel);
  if (!out.written) return {std::nullopt, std::move(out.hash)};
  if (out.reconcile) {
    // Another writer's rows are now part of the window, which ends at the entry this one was
    // chained to. The stored count excludes the new row: a table that held 12 rows gives 12 here
    // and 13 once adopt_locked has run.
    entries_ = std::move(out.reconcile->window);
    {
      std::lock_guard anchor_lock(anchor_mutex_);
      chain_anchor_ = std::move(out.reconcile->chain_anchor);
    }
    durable_rows_.store(out.reconcile->durable_rows);
  }
  return {std::move(*out.written), std::move(out.hash)};
}

void AuditLog::adopt_locked(AuditEntry entry) {
  std::string hash = entry.hash;
  entries_.push_back(std::move(entry));
  tip_ = hash;
  // The row is already committed when this runs, so the count follows the table. The cut below
  // removes entries from memory only and leaves the count alone.
  if (db_) durable_rows_.fetch_add(1);

  // Cut with hysteresis: only past the mark, and then down to 90 % of it.
  const std::size_t mark = high_water();
  if (entries_.size() > mark) {
    // With a mark of 1500, the 1501st entry drops 1501 - (1500 - 150) = 151 and leaves 1350. The
    // next cut is then about 150 appends away instead of happening on each one.
    const std::size_t drop = entries_.size() - (mark - mark / 10);
    {
      std::lock_guard anchor_lock(anchor_mutex_);
      // Read before the erase, while the last dropped entry still exists. The first kept entry has
      // this hash as its prev_hash, so verification of the shortened window must start from it.
      chain_anchor_ = entries_[drop - 1].hash;
    }
    entries_.erase(entries_.begin(), entries_.begin() + static_cast<std::ptrdiff_t>(drop));
  }
  publish_anchor(durable_rows_.load(), std::move(hash), AnchorWrite::Later);
}

AuditLog::AppendOutcome AuditLog::append_durable(Connection& c, std::uint64_t seq, const std::string& prev,
                                                 const std::string& timestamp, const std::string& radur_id,
                                                 AuditAction action, const std::string& detail,
                                                 const std::string& outcome, const std::optional<core::Uuid>& user_id,
                                                 const std::optional<std::string>& channel) {
  auto not_persisted = [&](std::uint64_t s, const std::string& p) {
    return AppendOutcome{std::nullopt,
                         compute_entry_hash({s, timestamp, radur_id, action, detail, outcome,
                                             user_id ? &*user_id : nullptr, channel ? &*channel : nullptr, p}),
                         std::nullopt};
  };
  // An immediate transaction takes SQLite's write lock at BEGIN. No other process can then add a
  // row between the tail read and the insert, which would give two rows the same predecessor.
  auto tx = core::sqlite::Transaction::begin(c, core::sqlite::TransactionBehavior::Immediate);
  if (!tx) {
    core::log::event(Level::Error, "Audit DB BEGIN IMMEDIATE failed; chain NOT advanced.",
                     {{"seq", seq}, {"error", tx.error().display()}});
    return not_persisted(seq, prev);
  }
  std::uint64_t write_seq = seq;
  std::string write_prev = prev;
  std::optional<Reconcile> reconcile;
  {
    auto tail = c.prepare("SELECT seq, hash FROM audit_entries ORDER BY seq DESC LIMIT 1");
    auto row = tail ? tail->step() : std::expected<bool, core::sqlite::Error>(std::unexpected(tail.error()));
    std::optional<std::pair<std::int64_t, std::string>> found;
    if (row && *row) {
      auto s = tail->get<std::int64_t>(0);
      auto h = tail->get<std::string>(1);
      if (!s) row = std::unexpected(s.error());
      else if (!h) row = std::unexpected(h.error());
      else found.emplace(*s, std::move(*h));
    }
    if (!row) {
      core::log::event(Level::Error, "Audit tail read failed; chain NOT advanced.",
                       {{"seq", seq}, {"error", row.error().display()}});
      return not_persisted(seq, prev);
    }
    // An empty table keeps the caller's seq and hash. That is how the chain goes on after
    // retention has removed every row.
    if (found) {
      const auto& [tail_seq, tail_hash] = *found;
      if (tail_seq < 0) {
        core::log::event(Level::Error, "Audit tail row carries a negative seq; chain NOT advanced.",
                         {{"tail_seq", tail_seq}});
        return not_persisted(seq, prev);
      }
      // If this process expected to write 42 but another has stored 42 and 43, the tail is 43 and
      // the entry becomes 44, linked to the hash of 43. The hash is compared as well, because a
      // rewritten tail can keep its seq.
      const auto durable_next = static_cast<std::uint64_t>(tail_seq) + 1;
      if (durable_next != seq || tail_hash != prev) {
        core::log::event(Level::Warn,
                         "Audit chain tail moved underneath this process \u2014 another writer holds the same "
                         "database. Chaining onto the durable tail and re-reading the in-memory window.",
                         {{"expected_seq", seq},
                          {"durable_seq", durable_next},
                          {"expected_prev", prev},
                          {"durable_prev", tail_hash}});
        write_seq = durable_next;
        write_prev = tail_hash;
        // Read inside the transaction and before the insert, so the window ends at the old tail
        // and the new entry is not in it twice after adoption.
        reconcile = read_reconcile_window(c, tail_hash);
      }
    }
  }
  AuditEntry entry = build_entry(write_seq, timestamp, radur_id, action, detail, outcome, user_id, channel, write_prev);
  std::optional<std::string> user_text;
  if (entry.user_id) user_text = entry.user_id->to_string();
  auto inserted = c.execute(fmt::format("INSERT INTO audit_entries ({}) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)",
                                        kColumns),
                            static_cast<std::int64_t>(entry.seq), entry.timestamp, entry.radur_id,
                            audit_action_name(entry.action), entry.detail, entry.outcome, user_text, entry.channel,
                            entry.prev_hash, entry.hash);
  std::expected<void, core::sqlite::Error> committed;
  // committed starts out as success and is assigned only when the insert worked. That is why the
  // test below looks at both, and why the error text comes from whichever step failed.
  if (inserted) committed = tx->commit();
  if (!inserted || !committed) {
    (void)tx->rollback();
    const auto error = inserted ? committed.error().display() : inserted.error().display();
    core::log::event(Level::Error,
                     "Audit DB INSERT failed; chain NOT advanced. Entry dropped to preserve on-disk chain integrity. "
                     "Investigate disk space, permissions, or DB state.",
                     {{"seq", entry.seq},
                      {"radur_id", entry.radur_id},
                      {"action", audit_action_name(entry.action)},
                      {"error", error}});
    // The re-read window is dropped along with the entry, so a failed insert leaves the in-memory
    // chain as it was. The next append finds the moved tail again.
    return AppendOutcome{std::nullopt, entry.hash, std::nullopt};
  }
  std::string hash = entry.hash;
  return AppendOutcome{std::move(entry), std::move(hash), std::move(reconcile)};
}

AuditLog::Reconcile AuditLog::read_reconcile_window(Connection& c, const std::string& tail_hash) {
  auto read = [&]() -> std::expected<std::pair<std::deque<AuditEntry>, std::uint64_t>, std::string> {
    auto stmt = c.prepare(fmt::format("SELECT {} FROM audit_entries ORDER BY seq DESC LIMIT ?1", kColumns));
    if (!stmt) return std::unexpected(stmt.error().display());
    // SQLite binds signed 64-bit values, and a negative LIMIT means no limit at all, so a very
    // large mark is clamped instead of wrapping.
    if (auto bound = stmt->bind(1, static_cast<std::int64_t>(std::min<std::size_t>(high_water(), INT64_MAX)));
        !bound) {
      return std::unexpected(bound.error().display());
    }
    std::deque<AuditEntry> window;
    for (;;) {
      auto row = stmt->step();
      if (!row) return std::unexpected(row.error().display());
      if (!*row) break;
      auto entry = row_to_entry(*stmt);
      if (!entry) return std::unexpected(std::move(entry.error()));
      // The query runs newest first so that LIMIT keeps the newest rows; pushing each to the front
      // restores ascending seq order.
      window.push_front(std::move(*entry));
    }
    auto count = c.query_row<std::int64_t>("SELECT COUNT(*) FROM audit_entries");
    if (!count) return std::unexpected(count.error().display());
    return std::pair{std::move(window), static_cast<std::uint64_t>(std::max<std::int64_t>(*count, 0))};
  };
  auto got = read();
  if (!got) {
    core::log::event(Level::Warn,
                     "Audit window re-read failed; continuing with an empty in-memory window anchored at the durable "
                     "tail. The rows are still on disk and reload on the next boot.",
                     {{"error", got.error()}});
    // An empty window based on the durable tail still verifies, because the entry about to be
    // adopted has that tail as its prev_hash. The row count stays at the last value this process
    // knew.
    return Reconcile{{}, anchor_of(tail_hash), durable_rows_.load()};
  }
  auto& [window, rows] = *got;
  if (tail_hash != kGenesisHash && (window.empty() || window.back().hash != tail_hash)) {
    core::log::event(Level::Warn, "Audit window re-read did not end at the durable tail; using an empty window.");
    window.clear();
  }
  auto anchor = window.empty() ? anchor_of(tail_hash) : anchor_of(window.front().prev_hash);
  return Reconcile{std::move(window), std::move(anchor), rows};
}

std::string AuditLog::tip_hash() const {
  std::lock_guard lock(tip_mutex_);
  return tip_;
}

std::size_t AuditLog::len() const {
  std::lock_guard lock(entries_mutex_);
  return entries_.size();
}

std::vector<AuditEntry> AuditLog::recent(std::size_t n) const {
  std::lock_guard lock(entries_mutex_);
  // With 5 entries and n = 2 the copy starts at index 3. The comparison comes first because the
  // unsigned subtraction would wrap when n is larger than the window.
  const std::size_t from = entries_.size() > n ? entries_.size() - n : 0;
  return {entries_.begin() + static_cast<std::ptrdiff_t>(from), entries_.end()};
}

std::pair<std::vector<AuditEntry>, std::uint64_t> AuditLog::retained_snapshot() const {
  // Appends change the window and the row count under this lock, so the pair belongs to one
  // moment.
  std::lock_guard lock(entries_mutex_);
  return {{entries_.begin(), entries_.end()}, durable_rows_.load()};
}

std::vector<AuditEntry> AuditLog::entries_since(std::uint64_t seq) const {
  std::lock_guard lock(entries_mutex_);
  // A binary search, which relies on the window being in ascending seq order. An entry whose seq
  // equals the argument is left out, so a caller can pass the last seq it has seen.
  auto from = std::upper_bound(entries_.begin(), entries_.end(), seq,
                               [](std::uint64_t s, const AuditEntry& e) { return s < e.seq; });
  return {from, entries_.end()};
}

std::expected<std::uint64_t, std::string> AuditLog::count_radur_errors(std::string_view radur_id) const {
  if (!db_) {
    std::lock_guard lock(entries_mutex_);
    // Without a database only entries still in the window are counted, so the number can fall when
    // old ones are cut. The comparison is case-sensitive here: an outcome of "OK" counts as an
    // error.
    return static_cast<std::uint64_t>(std::count_if(entries_.begin(), entries_.end(), [&](const AuditEntry& e) {
      return e.radur_id == radur_id && e.outcome != "ok" && e.outcome != "success";
    }));
  }
  auto c = db_->get();
  if (!c) return std::unexpected("failed to acquire audit database connection: " + c.error().display());
  auto count = (*c)->query_row<std::int64_t>(
      "SELECT COUNT(*) FROM audit_entries WHERE radur_id = ?1 AND outcome != 'ok' AND outcome != 'success'",
      radur_id);
  if (!count) return std::unexpected("failed to count agent audit errors: " + count.error().display());
  if (*count < 0) return std::unexpected(std::string("radur audit error count was negative"));
  return static_cast<std::uint64_t>(*count);
}

std::expected<std::vector<AuditEntry>, std::string> AuditLog::query_radur_entries(std::string_view radur_id,
                                                                                 std::optional<std::string> outcome,
                                                                                 std::uint64_t limit,
                                                                                 std::uint64_t offset) const {
  std::vector<AuditEntry> out;
  if (!db_) {
    std::lock_guard lock(entries_mutex_);
    std::uint64_t skipped = 0;
    for (auto it = entries_.rbegin(); it != entries_.rend() && out.size() < limit; ++it) {
      if (it->radur_id != radur_id) continue;
      if (outcome && !core::ascii_iequals(it->outcome, *outcome)) continue;
      // Counts matches only, after both filters. With an offset of 2 the first two matches see 0
      // and 1 and are passed over, and the third is returned.
      if (skipped++ < offset) continue;
      out.push_back(*it);
    }
    return out;
  }
  auto c = db_->get();
  if (!c) return std::unexpected("failed to acquire audit database connection: " + c.error().display());
  if (offset > static_cast<std::uint64_t>(INT64_MAX)) {
    return std::unexpected(std::string("radur audit offset exceeds SQLite range"));
  }
  // The limit can be clamped because no table holds that many rows, and a negative value would
  // mean no limit to SQLite. A too large offset is refused above instead.
  const auto sql_limit = static_cast<std::int64_t>(std::min<std::uint64_t>(limit, INT64_MAX));
  auto stmt = (*c)->prepare(
      outcome ? fmt::format("SELECT {} FROM audit_entries WHERE radur_id = ?1 AND outcome = ?2 COLLATE NOCASE ORDER BY "
                            "timestamp DESC, seq DESC LIMIT ?3 OFFSET ?4",
                            kColumns)
              : fmt::format("SELECT {} FROM audit_entries WHERE radur_id = ?1 ORDER BY timestamp DESC, seq DESC LIMIT "
                            "?2 OFFSET ?3",
                            kColumns));
  if (!stmt) return std::unexpected("failed to prepare agent audit query: " + stmt.error().display());
  // The outcome filter shifts the later placeholders by one, so each argument list has to follow
  // the numbering of its own query text.
  auto bound = outcome ? stmt->bind_all(radur_id, *outcome, sql_limit, static_cast<std::int64_t>(offset))
                       : stmt->bind_all(radur_id, sql_limit, static_cast<std::int64_t>(offset));
  if (!bound) return std::unexpected("failed to query agent audit entries: " + bound.error().display());
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::unexpected("failed to query agent audit entries: " + row.error().display());
    if (!*row) break;
    auto entry = row_to_entry(*stmt);
    // One malformed row fails the whole query here, unlike the reload, which skips it and goes on.
    if (!entry) return std::unexpected("failed to decode agent audit entry: " + entry.error());
    out.push_back(std::move(*entry));
  }
  return out;
}

std::expected<void, std::string> AuditLog::verify_integrity() const {
  // Brings the file up to date first; otherwise an entry still waiting for the flusher would show
  // as a mismatch. It runs before the window lock is taken, so that lock is not held during this
  // file write.
  flush_anchor();
  {
    std::lock_guard lock(load_error_mutex_);
    if (load_error_) return std::unexpected("audit trail was only partially loaded: " + *load_error_);
  }
  std::lock_guard lock(entries_mutex_);
  std::string base;
  {
    std::lock_guard anchor_lock(anchor_mutex_);
    base = chain_anchor_.value_or(std::string(kGenesisHash));
  }
  std::vector<AuditEntry> run(entries_.begin(), entries_.end());
  auto tip = check_run(run, base);
  if (!tip) return std::unexpected(std::move(tip.error()));
  if (!anchor_path_) return {};
  auto anchor = read_anchor(*anchor_path_);
  // A missing file is an error here although boot creates one. Otherwise deleting the anchor while
  // the process runs would be enough to pass the check.
  if (std::holds_alternative<std::monostate>(anchor)) {
    return std::unexpected(fmt::format(
        "audit anchor file {} is missing \u2014 cannot verify tip integrity against external witness",
        path_debug(*anchor_path_)));
  }
  if (const auto* reason = std::get_if<std::string>(&anchor)) return std::unexpected("audit anchor unreadable: " + *reason);
  const auto& a = std::get<AuditAnchor>(anchor);
  const auto rows = durable_rows_.load();
  // Both parts must agree: the count reveals added or removed rows, the hash reveals changed
  // content. A window cut does not disturb this, since the count is that of the table and the
  // newest entry stays in the window.
  if (a.rows != rows || a.hash != *tip) {
    return std::unexpected(fmt::format("audit anchor mismatch: anchor says seq={} tip={} but DB has rows={} tip={}",
                                       a.rows, a.hash, rows, *tip));
  }
  return {};
}

AnchorRead AuditLog::read_anchor(const fs::path& path) {
  auto text = core::read_file(path);
  if (!text) {
    // Only a file that does not exist counts as missing. Other read errors become a reason text,
    // so boot leaves the file alone instead of writing a new anchor over it.
    if (text.error().code() == std::errc::no_such_file_or_directory) return std::monostate{};
    return "cannot read audit anchor: " + text.error().display();
  }
  std::string_view line(*text);
  line = line.substr(0, line.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  line = core::trim_white_space(line);
  if (line.empty()) return std::monostate{};
  const auto is_space = [](char ch) { return std::isspace(static_cast<unsigned char>(ch)) != 0; };
  const auto split = std::find_if(line.begin(), line.end(), is_space);
  std::string_view count_text(line.begin(), split);
  if (split == line.end()) return std::string("anchor file has no hash column");
  std::string_view hash = core::trim_white_space(std::string_view(split, line.end()));
  if (hash.empty()) return std::string("anchor file has no hash column");
  // from_chars does not accept a leading plus sign, so "+12" is reduced to "12" first. A lone "+"
  // leaves an empty text, which is reported below.
  if (count_text.starts_with('+')) count_text.remove_prefix(1);
  std::uint64_t rows = 0;
  auto [end, ec] = std::from_chars(count_text.data(), count_text.data() + count_text.size(), rows);
  // The whole text has to be used up: "12x" parses as 12 but stops before the x and is refused. A
  // minus sign is refused too, since the target is unsigned.
  if (ec != std::errc() || end != count_text.data() + count_text.size() || count_text.empty()) {
    const char* why = ec == std::errc::result_out_of_range ? "number too large to fit in target type"
                      : count_text.empty()                 ? "cannot parse integer from empty string"
                                                           : "invalid digit found in string";
    return fmt::format("anchor seq is not a u64: {}", why);
  }
  if (hash.size() != 64 ||
      !std::all_of(hash.begin(), hash.end(), [](char ch) { return std::isxdigit(static_cast<unsigned char>(ch)); })) {
    return "anchor hash is not 64 hex chars: " + core::quote_escaped(hash);
  }
  return AuditAnchor{rows, std::string(hash)};
}

std::expected<void, std::string> AuditLog::write_anchor(const fs::path& path, std::uint64_t rows,
                                                       std::string_view hash) {
  if (path.has_parent_path()) {
    std::error_code ignored;
    // A failure here is not reported on its own. If the folder is really missing, the write below
    // fails and gives the reason.
    fs::create_directories(path.parent_path(), ignored);
  }
  // The replacement is atomic, so a crash during the write leaves either the old anchor or the
  // complete new one, not half a line that boot would report as corrupt.
  auto written = core::atomic_write(path, fmt::format("{} {}\n", rows, hash));
  if (!written) return std::unexpected(written.error().display());
  return {};
}

}  // namespace corvexa::memory
