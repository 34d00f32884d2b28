/*
 * Builds Error values from SQLite result codes and renders them as text.
 */
#include "core/sqlite/error.h"

#include <sqlite3.h>

#include <fmt/core.h>

namespace corvexa::core::sqlite {

Error Error::from_connection(sqlite3* db, int rc) {
  // The low byte is the kind: extended code 261, SQLITE_BUSY_RECOVERY, gives 261 & 0xff = 5,
  // SQLITE_BUSY.
  if (db == nullptr) return Error(rc & 0xff, rc, std::string(sqlite3_errstr(rc)));
  const int extended = sqlite3_extended_errcode(db);
  return Error(rc & 0xff, extended, std::string(sqlite3_errmsg(db)));
}

std::string Error::display() const {
  if (message_) return *message_;
  return sqlite3_errstr(code_);
}

std::string Error::debug() const {
  return fmt::format("Error {{ code: {}, extended_code: {}, message: {} }}", code_, extended_code_,
                     message_ ? fmt::format("Some(\"{}\")", *message_) : std::string("None"));
}

}  // namespace corvexa::core::sqlite
