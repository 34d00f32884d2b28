#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/sqlite/connection.h"

namespace corvexa::testing {

// Every row of a query whose columns are all TEXT or NULL ("NULL"), one
// string per row with the columns joined by " | ".
inline std::vector<std::string> dump(core::sqlite::Connection& db, std::string_view sql) {
  std::vector<std::string> rows;
  auto stmt = db.prepare(sql);
  EXPECT_TRUE(stmt) << (stmt ? "" : stmt.error().display());
  if (!stmt) return rows;
  while (stmt->step().value_or(false)) {
    std::string row;
    for (int i = 0; i < stmt->column_count(); ++i) {
      if (i > 0) row += " | ";
      auto text = stmt->get<std::optional<std::string>>(i);
      EXPECT_TRUE(text) << text.error().display();
      row += text && *text ? **text : "NULL";
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// The whole schema as SQLite keeps it.
inline std::vector<std::string> schema_of(core::sqlite::Connection& db) {
  return dump(db, "SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY type, name");
}

// The audit rows with their times.
inline std::vector<std::string> migrations_of(core::sqlite::Connection& db) {
  return dump(db, "SELECT CAST(version AS TEXT), applied_at, description FROM migrations ORDER BY version");
}

}  // namespace corvexa::testing
