#include "core/sqlite/transaction.h"

#include <utility>

namespace corvexa::core::sqlite {

std::expected<Transaction, Error> Transaction::begin(Connection& connection, TransactionBehavior behavior) {
  const char* sql = "BEGIN DEFERRED";
  if (behavior == TransactionBehavior::Immediate) sql = "BEGIN IMMEDIATE";
  if (behavior == TransactionBehavior::Exclusive) sql = "BEGIN EXCLUSIVE";
  if (auto begun = connection.execute_batch(sql); !begun) return std::unexpected(std::move(begun.error()));
  return Transaction(connection);
}

Transaction::Transaction(Transaction&& other) noexcept
    : connection_(other.connection_), open_(std::exchange(other.open_, false)) {}

Transaction::~Transaction() {
  // Only roll back what is still open: a failed COMMIT may already have ended
  // the transaction, and ROLLBACK outside one is an error to ignore anyway.
  if (open_ && !connection_->autocommit()) (void)connection_->execute_batch("ROLLBACK");
}

std::expected<void, Error> Transaction::commit() {
  auto done = connection_->execute_batch("COMMIT");
  if (done) open_ = false;
  return done;
}

std::expected<void, Error> Transaction::rollback() {
  open_ = false;
  return connection_->execute_batch("ROLLBACK");
}

}  // namespace corvexa::core::sqlite
