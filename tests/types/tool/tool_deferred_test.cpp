// Decision traces and deferred tool executions: written keys and the
// object and positional readers.

#include "types/tool/tool_deferred.h"

#include <gtest/gtest.h>

#include "core/serde/serde.h"

namespace corvexa::types {
namespace {

// Pins the JSON written for decision traces and deferred executions, and what the readers of the
// latter accept. Whole strings are compared, so a renamed, reordered or added key fails. The
// object reader goes by key and the positional reader by place, and each has its own rule for what
// may be left out.
TEST(DecisionTrace, WritesAllTenKeys) {
  DecisionTrace t{"t1", "web_fetch", Json::object(), std::nullopt, false, 12, false, "ok", 2,
                  core::parse_rfc3339("2026-01-01T00:00:00Z").value()};
  EXPECT_EQ(serde::to_json(t),
            R"({"tool_use_id":"t1","tool_name":"web_fetch","input":{},"rationale":null,"recovered_from_text":false,)"
            R"("execution_ms":12,"is_error":false,"output_summary":"ok","iteration":2,)"
            R"("timestamp":"2026-01-01T00:00:00Z"})");
}

TEST(DeferredToolExecution, WrittenKeysAndReaders) {
  DeferredToolExecution d;
  d.radur_id = "r";
  d.tool_use_id = "u";
  d.tool_name = "t";
  d.input = Json::object();
  EXPECT_EQ(serde::to_json(d),
            R"({"radur_id":"r","tool_use_id":"u","tool_name":"t","input":{},"allowed_tools":null,"sender_id":null,)"
            R"("channel":null,"workspace_root":null})");
  d.force_human = true;
  // The key appears only when the flag is true; the default output above ends at workspace_root.
  EXPECT_NE(serde::to_json(d).find(R"("workspace_root":null,"force_human":true})"), std::string::npos);

  EXPECT_TRUE(serde::from_json<DeferredToolExecution>(
      R"({"radur_id":"r","tool_use_id":"u","tool_name":"t","input":{},"extra":1})"));
  // A missing input is an error, whereas the object above did without allowed_tools and the other
  // optional keys.
  auto no_input = serde::from_json<DeferredToolExecution>(R"({"radur_id":"r","tool_use_id":"u","tool_name":"t"})");
  ASSERT_FALSE(no_input);
  EXPECT_EQ(no_input.error().message, "missing field `input`");

  // Twelve of the fourteen places suffice, and the missing ones take their defaults. Eleven are
  // refused, although the object form gets by with four keys.
  auto twelve = serde::from_json<DeferredToolExecution>(
      R"(["r","u","t",{},null,null,null,null,null,null,null,"/w"])");
  ASSERT_TRUE(twelve) << twelve.error().message;
  EXPECT_FALSE(twelve->force_human || twelve->session_id);
  auto eleven = serde::from_json<DeferredToolExecution>(R"(["r","u","t",{},null,null,null,null,null,null,null])");
  ASSERT_FALSE(eleven);
  EXPECT_EQ(eleven.error().message, "invalid length 11, expected struct DeferredToolExecution with 14 elements");
}

}  // namespace
}  // namespace corvexa::types
