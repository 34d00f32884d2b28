#pragma once

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <span>
#include <string_view>

#include "core/sqlite/connection.h"
#include "memory/migration/runner.h"

// The steps of the schema ladder, one per version. Internal to the migration
// runner; exposed for its tests.
namespace corvexa::memory::migration {

using StepResult = std::expected<void, core::sqlite::Error>;

// One version of the ladder: either a fixed batch of statements or a routine.
// A step runs inside the transaction the runner opened for it and never
// begins, commits or rolls back, nor writes the header or its audit row (the
// runner writes both in the same transaction).
struct Step {
  std::uint32_t version;
  std::string_view description;  // the text of its `migrations` row
  std::string_view batch;        // run when `apply` is null
  StepResult (*apply)(core::sqlite::Connection&) = nullptr;
};

// Versions 1 to kCurrentSchemaVersion, in order (index i holds version i + 1).
std::span<const Step> ladder_steps();

// Adds a column with `alter_sql` when `table` lacks it; answers whether it
// added it.
std::expected<bool, core::sqlite::Error> add_column_if_missing(core::sqlite::Connection& connection,
                                                               std::string_view table, std::string_view column,
                                                               std::string_view alter_sql);

// One column that a step adds when its table lacks it.
struct ColumnAdd {
  std::string_view table;
  std::string_view column;
  std::string_view alter_sql;  // the ALTER TABLE ... ADD COLUMN statement
};

// Adds each missing column in order, then runs `batch` (which may be empty)
// whether or not a column was added.
StepResult ensure_columns(core::sqlite::Connection& connection, std::initializer_list<ColumnAdd> columns,
                          std::string_view batch = {});

// The routines of the versions that are not plain batches.
StepResult migrate_v2(core::sqlite::Connection&);
StepResult migrate_v3(core::sqlite::Connection&);
StepResult migrate_v6(core::sqlite::Connection&);
StepResult migrate_v10(core::sqlite::Connection&);
StepResult migrate_v13(core::sqlite::Connection&);
StepResult migrate_v14(core::sqlite::Connection&);
StepResult migrate_v15(core::sqlite::Connection&);
StepResult migrate_v16(core::sqlite::Connection&);
StepResult migrate_v17(core::sqlite::Connection&);
StepResult migrate_v18(core::sqlite::Connection&);
StepResult migrate_v19(core::sqlite::Connection&);
StepResult migrate_v20(core::sqlite::Connection&);
StepResult migrate_v21(core::sqlite::Connection&);
StepResult migrate_v22(core::sqlite::Connection&);
StepResult migrate_v23(core::sqlite::Connection&);
StepResult migrate_v24(core::sqlite::Connection&);
StepResult migrate_v25(core::sqlite::Connection&);
StepResult migrate_v26(core::sqlite::Connection&);
StepResult migrate_v27(core::sqlite::Connection&);
StepResult migrate_v28(core::sqlite::Connection&);
StepResult migrate_v29(core::sqlite::Connection&);
StepResult migrate_v30(core::sqlite::Connection&);
StepResult migrate_v31(core::sqlite::Connection&);
StepResult migrate_v32(core::sqlite::Connection&);
StepResult migrate_v33(core::sqlite::Connection&);
StepResult migrate_v34(core::sqlite::Connection&);
StepResult migrate_v35(core::sqlite::Connection&);
StepResult migrate_v36(core::sqlite::Connection&);
StepResult migrate_v37(core::sqlite::Connection&);
StepResult migrate_v38(core::sqlite::Connection&);
StepResult migrate_v39(core::sqlite::Connection&);
StepResult migrate_v40(core::sqlite::Connection&);
StepResult migrate_v42(core::sqlite::Connection&);
StepResult migrate_v43(core::sqlite::Connection&);
StepResult migrate_v44(core::sqlite::Connection&);
StepResult migrate_v45(core::sqlite::Connection&);
StepResult migrate_v46(core::sqlite::Connection&);
StepResult migrate_v47(core::sqlite::Connection&);
StepResult migrate_v48(core::sqlite::Connection&);
StepResult migrate_v49(core::sqlite::Connection&);
StepResult migrate_v50(core::sqlite::Connection&);
StepResult migrate_v51(core::sqlite::Connection&);
StepResult migrate_v52(core::sqlite::Connection&);
StepResult migrate_v53(core::sqlite::Connection&);
StepResult migrate_v54(core::sqlite::Connection&);
StepResult migrate_v55(core::sqlite::Connection&);
StepResult migrate_v56(core::sqlite::Connection&);
StepResult migrate_v57(core::sqlite::Connection&);
StepResult migrate_v58(core::sqlite::Connection&);
StepResult migrate_v59(core::sqlite::Connection&);
StepResult migrate_v60(core::sqlite::Connection&);
StepResult migrate_v61(core::sqlite::Connection&);
StepResult migrate_v62(core::sqlite::Connection&);
StepResult migrate_v63(core::sqlite::Connection&);
StepResult migrate_v64(core::sqlite::Connection&);
StepResult migrate_v65(core::sqlite::Connection&);
StepResult migrate_v66(core::sqlite::Connection&);
StepResult migrate_v67(core::sqlite::Connection&);
StepResult migrate_v68(core::sqlite::Connection&);
StepResult migrate_v69(core::sqlite::Connection&);
StepResult migrate_v70(core::sqlite::Connection&);
StepResult migrate_v71(core::sqlite::Connection&);
StepResult migrate_v72(core::sqlite::Connection&);
StepResult migrate_v73(core::sqlite::Connection&);
StepResult migrate_v74(core::sqlite::Connection&);
StepResult migrate_v75(core::sqlite::Connection&);

// The fixed batches of the inline versions.
extern const std::string_view kSchemaV1;
extern const std::string_view kSchemaV4;
extern const std::string_view kSchemaV5;
extern const std::string_view kSchemaV7;
extern const std::string_view kSchemaV8;
extern const std::string_view kSchemaV9;
extern const std::string_view kSchemaV11;
extern const std::string_view kSchemaV12;
extern const std::string_view kSchemaV41;

}  // namespace corvexa::memory::migration
