/*
 * Gathers one turn's database writes and audit entries into a unit that is either committed or
 * dropped. open() takes the audit batch, the connection, the transaction and the thread pin in
 * that order. commit(), abandon(), the destructor and a failed open() all end in release(), after
 * which the object can be opened again.
 */
#include "memory/db/turn_commit.h"

#include "core/log.h"
#include "core/sqlite/transaction.h"
#include "memory/db/store_support.h"

namespace corvexa::memory {

using types::CorvexaError;

TurnCommit::TurnCommit(std::shared_ptr<ConnectionPool> pool, AuditLog* audit)
    : pool_(std::move(pool)), audit_(audit) {}

TurnCommit::~TurnCommit() { abandon(); }

std::expected<void, CorvexaError> TurnCommit::open() {
  if (is_open()) return {};
  if (!pool_) return std::unexpected(CorvexaError::memory_msg("no database"));
  if (audit_) batch_ = audit_->begin_batch();
  auto c = pool_->get();
  if (!c) {
    release();
    return std::unexpected(CorvexaError::memory_msg(c.error().display()));
  }
  connection_.emplace(std::move(*c));
  auto tx = core::sqlite::Transaction::begin(**connection_, core::sqlite::TransactionBehavior::Immediate);
  if (!tx) {
    release();
    return std::unexpected(memory_error(std::move(tx.error())));
  }
  transaction_.emplace(std::move(*tx));
  pin_.emplace(*pool_, *connection_);
  return {};
}

std::expected<void, CorvexaError> TurnCommit::commit() {
  if (!is_open()) return {};
  auto committed = transaction_->commit();
  if (!committed) {
    release();
    return std::unexpected(memory_error(std::move(committed.error())));
  }
  if (batch_) batch_->publish();
  release();
  return {};
}

void TurnCommit::abandon() { release(); }

void TurnCommit::release() {
  // The pin and the transaction both rest on the connection, so they end before it goes back; the
  // batch goes last because it was taken first.
  pin_.reset();
  transaction_.reset();  // rolls back what was not committed
  connection_.reset();
  batch_.reset();
}

}  // namespace corvexa::memory
