#pragma once

#include <expected>

#include "core/sqlite/connection.h"
#include "core/sqlite/error.h"

namespace corvexa::core::sqlite {

// How a transaction takes its locks.
enum class TransactionBehavior {
  Deferred,   // BEGIN DEFERRED: locks taken by the first read or write
  Immediate,  // BEGIN IMMEDIATE: the write lock taken at once
  Exclusive,  // BEGIN EXCLUSIVE
};

// An open transaction on a borrowed connection. It is rolled back when the
// object goes away without commit() (an error path drops it), so every early
// return undoes its work. Used by the connection's one thread; the connection
// must outlive it.
class Transaction {
 public:
  static std::expected<Transaction, Error> begin(Connection& connection,
                                                 TransactionBehavior behavior = TransactionBehavior::Deferred);

  Transaction(Transaction&& other) noexcept;
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction();

  // COMMIT. On failure the transaction is rolled back when the object goes away.
  std::expected<void, Error> commit();
  // ROLLBACK now; answers its error, if any.
  std::expected<void, Error> rollback();

  Connection& connection() const { return *connection_; }
  Connection* operator->() const { return connection_; }

 private:
  explicit Transaction(Connection& connection) : connection_(&connection) {}

  Connection* connection_;
  bool open_ = true;
};

}  // namespace corvexa::core::sqlite
