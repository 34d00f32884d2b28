#pragma once

// AuditLog: the daemon's one audit trail. It keeps a window of the newest
// entries in memory, writes every new entry to the `audit_entries` table in
// the same step that chains it, and keeps an anchor file (row count and tip
// hash) beside the database, so that a table rewritten behind the daemon's
// back is noticed at boot and by the integrity check.
//
// The anchor is not rewritten per append: a background flusher writes the
// newest tip at most kAnchorFlushInterval after an append, and retention, the
// integrity check and closing the log write it at once. A crash can therefore
// leave the anchor up to one interval behind the table. Boot accepts such an
// anchor only when it names a row of the chain (the table grew past it and
// the row at its count carries its hash) and then advances it; entries
// appended in that last interval before a crash are chained but were never
// witnessed by the file. A table shorter than its anchor, or an anchor hash
// that is not in the chain, is a mismatch as before.
//
// Threading: shared by reference; any thread may call any operation.
// Recording holds the window lock and then the tip lock across the whole
// database transaction and the anchor rewrite, so the appends of one process
// are strictly serial; a second process on the same database is serialised
// by SQLite's write lock and chained onto by the tail check. Lock order:
// window, tip, chain anchor.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "core/time.h"
#include "memory/audit/audit_entry.h"
#include "memory/db/connection_pool.h"
#include "types/config/books/audit.h"

namespace corvexa::memory {

// What an anchor file holds.
struct AuditAnchor {
  std::uint64_t rows = 0;
  std::string hash;
};
// No file (or a blank first line), the anchor, or why it could not be read.
using AnchorRead = std::variant<std::monostate, AuditAnchor, std::string>;

// What one retention trim removed from the head of the trail.
struct TrimReport {
  std::uint64_t total_dropped = 0;
  // Removed entries per action name, names in byte order.
  std::map<std::string, std::uint64_t> dropped_by_action;
  // The hash of the last removed entry: where verification now starts.
  std::optional<std::string> new_chain_anchor;

  bool empty() const { return total_dropped == 0; }
};

// How long an appended entry may wait before the anchor file names it.
inline constexpr std::chrono::milliseconds kAnchorFlushInterval{1000};

class AuditLog {
 public:
  // A window with no database: entries are chained in memory only.
  static std::unique_ptr<AuditLog> in_memory();
  // Reads the whole table back into the window and checks it. Never fails: a
  // problem of the reload is logged and kept (verify_integrity then fails),
  // and the log stays in memory only for the life of the process.
  static std::unique_ptr<AuditLog> with_db(std::shared_ptr<ConnectionPool> pool);
  // with_db, then compares the anchor file at `anchor_path` with the table's
  // tip, or creates it when missing. A different or corrupt anchor is logged
  // and left as it is.
  static std::unique_ptr<AuditLog> with_db_anchored(std::shared_ptr<ConnectionPool> pool,
                                                    std::filesystem::path anchor_path);

  AuditLog(const AuditLog&) = delete;
  AuditLog& operator=(const AuditLog&) = delete;
  // Stops the anchor flusher and writes the newest anchor.
  ~AuditLog();

  // Writes the anchor file now when an append has moved the tip since the
  // last write; a failure is logged. Blocking (one atomic file write).
  void flush_anchor() const;

  // The configured window cap (0: not configured); set by the owner before
  // the log is shared.
  void set_max_in_memory(std::size_t cap) { max_in_memory_ = cap; }

  // Appends one entry and answers its hash. Never reports an error: when the
  // entry could not be made durable it answers the hash the entry would have
  // had, and the chain does not advance (the failure is logged and counted).
  std::string record_with_context(std::string radur_id, AuditAction action, std::string detail, std::string outcome,
                                  std::optional<core::Uuid> user_id = std::nullopt,
                                  std::optional<std::string> channel = std::nullopt);
  std::string record(std::string radur_id, AuditAction action, std::string detail, std::string outcome) {
    return record_with_context(std::move(radur_id), action, std::move(detail), std::move(outcome));
  }

  // The append locks held for one commit that carries other rows too. While
  // a batch lives, the entries its thread records are written into the
  // transaction that thread has open on the log's pool (the connection
  // pinned to it) and wait in the batch; publish(), called once that
  // transaction committed, makes them the chain's tip. A batch that goes
  // away unpublished leaves the chain as it was: its rows went with the
  // transaction that was rolled back. Other threads' appends, and reads of
  // the window, wait for the batch to go. Take the batch before the
  // transaction's BEGIN (the lock order of every append: these locks, then
  // the database's write lock), and make no other call on this log from the
  // batch's thread but record and record_with_context while it lives.
  class AppendBatch {
   public:
    AppendBatch(const AppendBatch&) = delete;
    AppendBatch& operator=(const AppendBatch&) = delete;
    ~AppendBatch();
    void publish();

   private:
    friend class AuditLog;
    explicit AppendBatch(AuditLog& log);
    AuditLog& log_;
    std::unique_lock<std::mutex> entries_lock_;
    std::unique_lock<std::mutex> tip_lock_;
    std::vector<AuditEntry> staged_;
  };
  // Blocking: waits for the append locks. One batch per thread at a time.
  std::unique_ptr<AppendBatch> begin_batch();

  // Reads of the window; copies, no database access.
  std::string tip_hash() const;
  std::size_t len() const;
  // The newest `n` entries, oldest first.
  std::vector<AuditEntry> recent(std::size_t n) const;
  // Every window entry and the durable row count.
  std::pair<std::vector<AuditEntry>, std::uint64_t> retained_snapshot() const;
  // The window entries whose seq is greater than `seq`, oldest first.
  std::vector<AuditEntry> entries_since(std::uint64_t seq) const;
  std::uint64_t durable_rows() const { return durable_rows_.load(); }
  // The anchor file the log was opened with, or none.
  const std::optional<std::filesystem::path>& anchor_path() const { return anchor_path_; }

  // The number of an agent's entries whose outcome is neither "ok" nor
  // "success" (from the table when the log has one), or an error text.
  std::expected<std::uint64_t, std::string> count_radur_errors(std::string_view radur_id) const;
  // An agent's entries, newest first, optionally only those whose outcome
  // equals `outcome` ignoring ASCII case; `offset` entries skipped, at most
  // `limit` returned.
  std::expected<std::vector<AuditEntry>, std::string> query_radur_entries(std::string_view radur_id,
                                                                         std::optional<std::string> outcome,
                                                                         std::uint64_t limit,
                                                                         std::uint64_t offset) const;

  // Retention. Both cut only a head of the trail (the window's oldest
  // entries and every table row below the first one kept), then move the
  // chain anchor to the hash of the last removed entry and rewrite the
  // anchor file, so what remains still verifies. A database failure changes
  // nothing anywhere (logged; the next run tries again).
  //
  // prune removes the leading entries whose timestamp is older than `days`
  // days before now and answers how many window entries went (0 for 0 days,
  // nothing old enough, or a failure).
  std::size_t prune(std::uint32_t days);
  // trim removes the oldest entries beyond `policy`'s cap on retained
  // entries, then, walking on, each entry whose action has a rule in
  // `retention_days_by_action` and that is older than that many days before
  // `now`; the walk stops at the first entry that stays. Answers what went
  // (empty after a failure).
  TrimReport trim(const types::AuditRetentionConfig& policy, core::Timestamp now);

  // Checks the window's chain from its anchor, then (with an anchor file)
  // that the file names the durable row count and the window's tip. Read
  // only; the error is one text.
  std::expected<void, std::string> verify_integrity() const;

  // Reads an anchor file: one line, the row count, white space, 64 hex digits.
  static AnchorRead read_anchor(const std::filesystem::path& path);
  // Replaces the anchor file with "<rows> <hash>\n" (atomically), creating
  // its folder when missing.
  static std::expected<void, std::string> write_anchor(const std::filesystem::path& path, std::uint64_t rows,
                                                      std::string_view hash);

 private:
  AuditLog() = default;
  struct Reconcile;
  struct AppendOutcome;

  std::size_t high_water() const;
  // An entry's own fields, before it is chained.
  struct NewEntry {
    std::string timestamp;
    std::string radur_id;
    AuditAction action;
    std::string detail;
    std::string outcome;
    std::optional<core::Uuid> user_id;
    std::optional<std::string> channel;
  };
  // The entry written (none when it could not be made durable) and its hash.
  struct Written {
    std::optional<AuditEntry> entry;
    std::string hash;
  };
  // Writes the entry chained after `seq` - 1 / `prev`; the caller holds the
  // window and tip locks. The chain itself does not move (adopt_locked).
  Written append_locked(std::uint64_t seq, std::string prev, NewEntry e);
  // Makes a written entry the tip: window, row count, cut, anchor.
  void adopt_locked(AuditEntry entry);
  AppendOutcome append_durable(core::sqlite::Connection& c, std::uint64_t seq, const std::string& prev,
                               const std::string& timestamp, const std::string& radur_id, AuditAction action,
                               const std::string& detail, const std::string& outcome,
                               const std::optional<core::Uuid>& user_id, const std::optional<std::string>& channel);
  Reconcile read_reconcile_window(core::sqlite::Connection& c, const std::string& tail_hash);
  void load_from_db();
  enum class Retention : std::uint8_t { Prune, Trim };
  // Removes the first `n` window entries (and the rows below the first kept
  // one) for `kind`; the caller holds the window lock. False when the
  // database refused, in which case nothing changed.
  bool cut_head_locked(std::size_t n, Retention kind);
  void check_anchor_at_boot();
  // True when an anchor behind the table names a row of the loaded chain:
  // the mark an unclean stop leaves between two flushes.
  bool anchor_is_behind_chain(const AuditAnchor& anchor) const;
  // Makes `rows`/`hash` the anchor to write: now, or by the flusher.
  enum class AnchorWrite : std::uint8_t { Now, Later };
  void publish_anchor(std::uint64_t rows, std::string hash, AnchorWrite when);
  void start_anchor_flusher();

  // Constant once the log is shared.
  std::optional<std::filesystem::path> anchor_path_;
  std::shared_ptr<ConnectionPool> db_;  // null: in memory only
  std::size_t max_in_memory_ = 0;

  mutable std::mutex entries_mutex_;
  std::deque<AuditEntry> entries_;  // guarded by entries_mutex_
  // The seq the next entry takes when the window is empty: one past the
  // last entry retention removed, so seqs never go back within a process.
  std::uint64_t next_seq_when_empty_ = 0;  // guarded by entries_mutex_
  mutable std::mutex tip_mutex_;
  std::string tip_{kGenesisHash};  // guarded by tip_mutex_
  mutable std::mutex anchor_mutex_;
  std::optional<std::string> chain_anchor_;  // guarded by anchor_mutex_; none: genesis
  std::atomic<std::uint64_t> durable_rows_{0};
  mutable std::mutex load_error_mutex_;
  std::optional<std::string> load_error_;  // guarded by load_error_mutex_
  // The anchor not yet written; the mutex is also held across each write so
  // that an older anchor never lands after a newer one.
  mutable std::mutex anchor_file_mutex_;
  mutable std::optional<AuditAnchor> pending_anchor_;  // guarded by anchor_file_mutex_
  std::condition_variable_any anchor_wakeup_;
  std::jthread anchor_flusher_;  // last: stopped before the members it reads
};

// The detail of the trail's own record of a trim: compact JSON with
// "dropped_by_action", "total_dropped" and "new_chain_anchor", in that order.
std::string trim_report_detail(const TrimReport& report);

// Appends the RetentionTrim entry for a non-empty `report` (agent "system",
// outcome "ok") and logs the trim; does nothing for an empty one.
void record_trim(AuditLog& log, const TrimReport& report);

}  // namespace corvexa::memory
