#pragma once

#include <optional>
#include <string>

struct sqlite3;

namespace corvexa::core::sqlite {

// A failed SQLite call: the primary result code (the kind, such as
// SQLITE_BUSY), the extended result code, and the message SQLite gave for it,
// when there is one. Our own refusals carry a kind of SQLite's and a message
// of ours with extended code 0. A plain value, safe to move between threads.
class Error {
 public:
  Error(int code, int extended_code, std::optional<std::string> message)
      : code_(code), extended_code_(extended_code), message_(std::move(message)) {}

  // The error of the last failed call on `db` that returned `rc`; the message
  // is the connection's error text. `db` may be null (an open that could not
  // allocate a handle), then the message is the code's generic text.
  static Error from_connection(sqlite3* db, int rc);

  // The kind, the primary result code (the low byte of the extended code).
  int code() const { return code_; }
  int extended_code() const { return extended_code_; }
  const std::optional<std::string>& message() const { return message_; }

  // The message when there is one, else SQLite's generic text for the code,
  // such as "database is locked".
  std::string display() const;
  // Error { code: 5, extended_code: 5, message: Some("database is locked") }
  std::string debug() const;

  friend bool operator==(const Error&, const Error&) = default;

 private:
  int code_;
  int extended_code_;
  std::optional<std::string> message_;
};

}  // namespace corvexa::core::sqlite
