// The tool contract records: the constructors of results, the statuses' flags
// and read forms, and the JSON forms of definitions and results.

#include "types/tool/tool.h"

#include <gtest/gtest.h>

#include "core/serde/serde.h"
#include "support/hex.h"

namespace corvexa::types {
namespace {

using testing::unhex;
using S = ToolExecutionStatus;

// The error flag and the soft flag are independent, and the rows cover all four combinations:
// Completed has neither, Expired is only an error, Skipped is only soft, and Denied is both.
// Neither flag can therefore be worked out from the other.
TEST(ToolResult, WithStatusTakesTheErrorFlagFromTheStatus) {
  struct Case {
    S status;
    bool is_error;
    bool soft;
    std::string_view debug;
    std::string_view json;
  };
  // The loop checks only the rows listed here, so a new status goes untested until it gets its own
  // row.
  const Case cases[] = {
      {S::Completed, false, false, "Completed",
       R"({"tool_use_id":"t","content":"c","is_error":false,"status":"completed"})"},
      {S::Error, true, false, "Error", R"({"tool_use_id":"t","content":"c","is_error":true,"status":"error"})"},
      {S::WaitingApproval, false, false, "WaitingApproval",
       R"({"tool_use_id":"t","content":"c","is_error":false,"status":"waiting_approval"})"},
      {S::Denied, true, true, "Denied", R"({"tool_use_id":"t","content":"c","is_error":true,"status":"denied"})"},
      {S::Expired, true, false, "Expired", R"({"tool_use_id":"t","content":"c","is_error":true,"status":"expired"})"},
      {S::ModifyAndRetry, true, true, "ModifyAndRetry",
       R"({"tool_use_id":"t","content":"c","is_error":true,"status":"modify_and_retry"})"},
      {S::Skipped, false, true, "Skipped", R"({"tool_use_id":"t","content":"c","is_error":false,"status":"skipped"})"},
  };
  // EXPECT_EQ does not stop the loop, so the streamed debug name tells which row failed.
  for (const auto& c : cases) {
    const ToolResult r = ToolResult::with_status("t", "c", c.status);
    EXPECT_EQ(r.is_error, c.is_error) << c.debug;
    EXPECT_EQ(r.status, c.status) << c.debug;
    EXPECT_EQ(is_soft_outcome(c.status), c.soft) << c.debug;
    EXPECT_EQ(display_name(c.status), c.debug);
    // The comparison is on exact text, so it also fixes the key order and shows that unset
    // optional fields write no key.
    EXPECT_EQ(serde::to_json(r), c.json);
  }
  // A default-constructed result must equal an empty success: Completed, no error flag, and no
  // companion fields set.
  EXPECT_EQ(ToolResult{}, ToolResult::ok("", ""));
}

TEST(ToolResult, ConstructorsFillOnlyTheirFields) {
  const ToolResult ok = ToolResult::ok("t1", "done");
  // The braces fill the fields by position, so reordering the members of ToolResult would break
  // this line. Comparing whole objects also catches a constructor that sets one of the four
  // trailing companions.
  EXPECT_EQ(ok, (ToolResult{"t1", "done", false, S::Completed, {}, {}, {}, {}}));
  const ToolResult error = ToolResult::error("t1", "no such file");
  EXPECT_EQ(error, (ToolResult{"t1", "no such file", true, S::Error, {}, {}, {}, {}}));

  const ToolResult parked = ToolResult::waiting_approval("t1", "r9", "shell_exec");
  // The escaped bytes are the UTF-8 form of an em dash. The space after \x94 ends the escape; a
  // hex digit there would be read as part of it.
  EXPECT_EQ(parked.content,
            "Tool 'shell_exec' requires human approval. Request submitted (ID: r9). "
            "Continue with other tasks \xE2\x80\x94 you will be notified when resolved.");
  EXPECT_EQ(parked.tool_use_id, "t1");
  EXPECT_FALSE(parked.is_error);
  EXPECT_EQ(parked.status, S::WaitingApproval);
  EXPECT_EQ(parked.approval_request_id, "r9");
  EXPECT_EQ(parked.tool_name, "shell_exec");
  EXPECT_EQ(parked.owner_notice, std::nullopt);
  EXPECT_EQ(parked.loaded_tool, std::nullopt);
}

TEST(ToolResult, JsonLeavesOutAbsentCompanionsAndKeepsTheirOrder) {
  ToolResult notice = ToolResult::ok("t", "sent");
  notice.owner_notice = "tell the owner";
  EXPECT_EQ(serde::to_json(notice),
            R"({"tool_use_id":"t","content":"sent","is_error":false,"status":"completed",)"
            R"("owner_notice":"tell the owner"})");

  ToolResult all = ToolResult::waiting_approval("t", "r", "web_fetch");
  all.content = "x";
  all.owner_notice = "n";
  // With this last companion set, the expected text fixes their order: approval_request_id,
  // tool_name, owner_notice, loaded_tool.
  all.loaded_tool = ToolDefinition{"web_fetch", "Fetch a URL", Json::parse(R"({"type":"object","required":["url"]})")};
  EXPECT_EQ(serde::to_json(all),
            R"({"tool_use_id":"t","content":"x","is_error":false,"status":"waiting_approval",)"
            R"("approval_request_id":"r","tool_name":"web_fetch","owner_notice":"n",)"
            R"("loaded_tool":{"name":"web_fetch","description":"Fetch a URL",)"
            R"("input_schema":{"type":"object","required":["url"]}}})");
  // The JSON value the API answers with has the same keys in the same order.
  EXPECT_EQ(serde::to_json_value(all).dump(), Json::parse(serde::to_json(all)).dump());
}

TEST(ToolDefinition, WritesAllThreeKeysAndKeepsTheSchemaAsGiven) {
  // Unlike the optional fields of a result, an empty description and a null schema are still
  // written out.
  const ToolDefinition bare{"noop", "", Json(nullptr)};
  EXPECT_EQ(serde::to_json(bare), R"({"name":"noop","description":"","input_schema":null})");

  // Property "z" stands before "a" on purpose: a writer that sorted keys would swap them and fail
  // the text comparison.
  const ToolDefinition def{"file_read", "Read a file",
                           Json::parse(R"({"type":"object","properties":{"z":{"type":"string"},"a":{}}})")};
  const std::string text = serde::to_json(def);
  EXPECT_EQ(text, R"({"name":"file_read","description":"Read a file",)"
                  R"("input_schema":{"type":"object","properties":{"z":{"type":"string"},"a":{}}}})");
  auto back = serde::from_json<ToolDefinition>(text);
  // ASSERT leaves the test on failure, so the dereference below never touches an empty result.
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_EQ(*back, def);
  // Leaving the schema out is an error, which keeps a missing key distinct from the explicit null
  // written for `bare`.
  EXPECT_EQ(serde::from_json<ToolDefinition>(R"({"name":"a","description":"b"})").error().message,
            "missing field `input_schema`");
}

// The status as the content-block reader sees it, from JSON text.
std::string read_status_json(std::string_view text) {
  // Success and failure share one string so that a single table column can hold both. The status
  // `error` reads as plain "error", while a failure has a colon and message after it.
  auto s = serde::from_json<S>(text);
  return s ? std::string(serde::name_of(*s)) : "error: " + s.error().message;
}

// Takes the bytes as hex text, where spaces only group them for the reader.
std::string read_status_msgpack(std::string_view hex) {
  auto s = serde::from_msgpack<S>(unhex(hex));
  return s ? std::string(serde::name_of(*s)) : "error: " + s.error().message;
}

TEST(ToolExecutionStatus, ReadsNamesExactlyAndRefusesOtherForms) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  // A status may be a bare string or a map with one key and a null value. Matching is
  // case-sensitive, so "Completed" is refused.
  const Case json[] = {
      {R"("completed")", "completed"},
      {R"("modify_and_retry")", "modify_and_retry"},
      {R"({"skipped": null})", "skipped"},
      {R"("Completed")",
       "error: unknown variant `Completed`, expected one of `completed`, `error`, `waiting_approval`, `denied`, "
       "`expired`, `modify_and_retry`, `skipped`"},
      {R"({"denied": null, "error": null})", "error: invalid value: map, expected map with a single key"},
      {"true", "error: invalid type: boolean `true`, expected string or map"},
  };
  for (const auto& c : json) EXPECT_EQ(read_status_json(c.in), c.out) << c.in;

  // The leading byte selects the form: a7 is a 7-byte string, c4 07 a 7-byte binary, 81 and 82
  // maps of one and two entries, c0 nil. A bare integer is a zero-based index, from completed at 0
  // to skipped at 6, so 07 is the first one refused. Inserting a status before the end would shift
  // the later indexes.
  const Case msgpack[] = {
      {"a7 736b6970706564", "skipped"},           // "skipped"
      {"c4 07 657870697265 64", "expired"},       // bin "expired"
      {"06", "skipped"},                          // position 6
      {"81 a6 64656e696564 c0", "denied"},        // {"denied": nil}
      {"07", "error: invalid value: integer `7`, expected variant index 0 <= i < 7"},
      {"82 a6 64656e696564 c0 a5 6572726f72 c0", "error: invalid value: map, expected map with a single key"},
  };
  for (const auto& c : msgpack) EXPECT_EQ(read_status_msgpack(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace corvexa::types
