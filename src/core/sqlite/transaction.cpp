#include "core/sqlite/transaction.h"

#include <utility>

namespace corvexa::core::sqlite {

namespace {

// Runs one transaction statement through the connection's statement cache,
// so that a transaction's own statements are not compiled on every use.
std::expected<void, Error> run_control(Connection& connection, std::string_view sql) {
  auto done = connection.execute(sql);
  if (!done) return std::unexpected(std::move(done.error()));
  return {};
}

}  // namespace

std::expected<Transaction, Error> Transaction::begin(Connection& connection, TransactionBehavior behavior) {
  const char* sql = "BEGIN DEFERRED";
  if (behavior == TransactionBehavior::Immediate) sql = "BEGIN IMMEDIATE";
  if (behavior == TransactionBehavior::Exclusive) sql = "BEGIN EXCLUSIVE";
  if (auto begun = run_control(connection, sql); !begun) return std::unexpected(std::move(begun.error()));
  return Transaction(connection);
}

Transaction::Transaction(Transaction&& other) noexcept
    : connection_(other.connection_), open_(std::exchange(other.open_, false)) {}

Transaction::~Transaction() {
  // Only roll back what is still open: a failed COMMIT may already have ended
  // the transaction, and ROLLBACK outside one is an error to ignore anyway.
  if (open_ && !connection_->autocommit()) (void)run_control(*connection_, "ROLLBACK");
}

std::expected<void, Error> Transaction::commit() {
  auto done = run_control(*connection_, "COMMIT");
  if (done) open_ = false;
  return done;
}

std::expected<void, Error> Transaction::rollback() {
  open_ = false;
  return run_control(*connection_, "ROLLBACK");
}

}  // namespace corvexa::core::sqlite
