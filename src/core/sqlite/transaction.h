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
//
// Begun on a connection that is already inside a transaction, it is a
// savepoint of that one: commit() releases the savepoint (its work becomes
// part of the enclosing transaction, durable only when that one commits),
// and a rollback undoes its own work alone. The behaviour is then moot: the
// enclosing transaction already holds its locks.
class Transaction {
 public:
  static std::expected<Transaction, Error> begin(Connection& connection,
                                                 TransactionBehavior behavior = TransactionBehavior::Deferred);

  Transaction(Transaction&& other) noexcept;
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction();

  // COMMIT (a nested one: RELEASE). On failure the transaction is rolled
  // back when the object goes away.
  std::expected<void, Error> commit();
  // ROLLBACK now; answers its error, if any.
  std::expected<void, Error> rollback();

  Connection& connection() const { return *connection_; }
  Connection* operator->() const { return connection_; }

 private:
  Transaction(Connection& connection, bool nested) : connection_(&connection), nested_(nested) {}

  Connection* connection_;
  bool open_ = true;
  bool nested_ = false;  // a savepoint inside an enclosing transaction
};

}  // namespace corvexa::core::sqlite
