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

// The one savepoint name: savepoints nest by position, so the innermost
// open one is always the one a nested transaction ends.
constexpr std::string_view kSavepoint = "SAVEPOINT corvexa_nested";
constexpr std::string_view kRelease = "RELEASE corvexa_nested";
constexpr std::string_view kRollbackTo = "ROLLBACK TO corvexa_nested";

}  // namespace

std::expected<Transaction, Error> Transaction::begin(Connection& connection, TransactionBehavior behavior) {
  if (!connection.autocommit()) {
    if (auto begun = run_control(connection, kSavepoint); !begun) return std::unexpected(std::move(begun.error()));
    return Transaction(connection, true);
  }
  const char* sql = "BEGIN DEFERRED";
  if (behavior == TransactionBehavior::Immediate) sql = "BEGIN IMMEDIATE";
  if (behavior == TransactionBehavior::Exclusive) sql = "BEGIN EXCLUSIVE";
  if (auto begun = run_control(connection, sql); !begun) return std::unexpected(std::move(begun.error()));
  return Transaction(connection, false);
}

Transaction::Transaction(Transaction&& other) noexcept
    : connection_(other.connection_), open_(std::exchange(other.open_, false)), nested_(other.nested_) {}

Transaction::~Transaction() {
  // Only roll back what is still open: a failed COMMIT may already have ended
  // the transaction, and ROLLBACK outside one is an error to ignore anyway.
  if (open_ && !connection_->autocommit()) (void)rollback();
}

std::expected<void, Error> Transaction::commit() {
  auto done = run_control(*connection_, nested_ ? kRelease : "COMMIT");
  if (done) open_ = false;
  return done;
}

std::expected<void, Error> Transaction::rollback() {
  open_ = false;
  if (!nested_) return run_control(*connection_, "ROLLBACK");
  // ROLLBACK TO keeps the savepoint open; the release then ends it.
  auto undone = run_control(*connection_, kRollbackTo);
  auto released = run_control(*connection_, kRelease);
  return undone ? released : undone;
}

}  // namespace corvexa::core::sqlite
