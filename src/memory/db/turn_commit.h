#pragma once

// TurnCommit: the one durable commit a turn ends with. A turn writes its new
// messages, its memory, its usage and its audit entry through several
// stores; between open() and commit() every write the turn's thread makes
// through the database pool joins one transaction, and the audit entries
// recorded meanwhile join the chain only once that transaction committed.
//
// Lock order, the same as every audit append: the audit log's append locks,
// then the database's write lock (BEGIN IMMEDIATE). Settlements of different
// turns therefore queue on the audit locks, not on SQLite's busy wait.
//
// Between open() and commit() the thread must not wait for another thread
// that writes to the database (it would wait for the write lock this
// settlement holds), and must make no call on the audit log but recording.
//
// What a crash loses: a settlement is one SQLite transaction, so a crash
// before its COMMIT loses all of that turn's rows together (the reply was
// not acknowledged yet), and one after it loses none of them. The audit
// anchor file still trails the table by up to its flush interval.
//
// Threading: one object per turn, used by the turn's thread only.

#include <expected>
#include <memory>
#include <optional>

#include "core/sqlite/transaction.h"
#include "memory/audit/audit_log.h"
#include "memory/db/connection_pool.h"
#include "types/error.h"

namespace corvexa::memory {

class TurnCommit {
 public:
  // Nothing is locked or begun yet. `audit` may be null (no trail).
  TurnCommit(std::shared_ptr<ConnectionPool> pool, AuditLog* audit);
  TurnCommit(const TurnCommit&) = delete;
  TurnCommit& operator=(const TurnCommit&) = delete;
  // Rolls back a settlement still open: none of its rows stay, and its
  // audit entries never join the chain.
  ~TurnCommit();

  // Blocking: takes the audit append locks, borrows a connection and begins
  // the transaction. Opening an open settlement does nothing. On failure
  // nothing is held and the turn's writes go through one by one as without
  // a settlement.
  std::expected<void, types::CorvexaError> open();
  bool is_open() const { return transaction_.has_value(); }

  // Commits an open settlement, then moves the audit chain on to the
  // entries recorded in it, and lets go of everything. When the commit
  // fails, everything is rolled back and the chain does not move. Nothing to
  // do (success) when it was never opened.
  std::expected<void, types::CorvexaError> commit();
  // Rolls an open settlement back now.
  void abandon();

 private:
  void release();

  // Constant after construction.
  std::shared_ptr<ConnectionPool> pool_;
  AuditLog* audit_;
  // Held while open, released in the reverse order of taking.
  std::unique_ptr<AuditLog::AppendBatch> batch_;
  std::optional<PooledConnection> connection_;
  std::optional<ThreadPin> pin_;
  std::optional<core::sqlite::Transaction> transaction_;
};

}  // namespace corvexa::memory
