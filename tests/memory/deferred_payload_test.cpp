// A tool call parked for approval survives a restart: its payload, stored in
// the pending approval's row, reads back equal from a reopened database.

#include <gtest/gtest.h>

#include "core/serde/serde.h"
#include "memory/db/database.h"
#include "support/temp_dir.h"
#include "types/tool/tool_deferred.h"

namespace corvexa::memory {
namespace {

TEST(DeferredPayload, ReadsBackEqualAfterReopening) {
  testing::TempDir dir;
  const auto path = dir / "corvexa.db";
  types::DeferredToolExecution call;
  call.radur_id = types::RadurId::random().to_string();
  call.tool_use_id = "toolu_1";
  call.tool_name = "shell_exec";
  // Nested values of different kinds, an integer, a fraction and a null, must keep their types
  // through the JSON text.
  call.input = Json::parse(R"({"command":"ls -la","cwd":"/tmp","n":[1,2.5,null]})");
  call.allowed_tools = std::vector<std::string>{"shell_exec", "file_read"};
  call.allowed_env_vars = std::vector<std::string>{"PATH"};
  // Optional fields are filled with values unlike their defaults, so one dropped in serialisation
  // comes back different and breaks the final comparison.
  call.exec_policy = types::ExecPolicy{};
  call.exec_policy->allowed_commands = {"ls"};
  call.sender_id = "12345";
  call.channel = "telegram";
  call.workspace_root = "/srv/work space/agent";
  call.force_human = true;
  call.session_id = types::SessionId::random();
  {
    // The block ends the first pool and its connection before the second opens, so the payload
    // must come from the file.
    auto pool = open_database(path, 1);
    ASSERT_TRUE(pool) << pool.error().display();
    auto c = (*pool)->get();
    ASSERT_TRUE(c);
    // The row repeats some identifiers in columns of their own, but the comparison below uses the
    // payload text alone.
    ASSERT_TRUE((*c)->execute(
        "INSERT INTO pending_approvals (id, radur_id, session_id, tool_name, tool_input, created_at, deferred_payload) "
        "VALUES ('a1', ?1, ?2, ?3, '', 0, ?4)",
        call.radur_id, call.session_id->to_string(), call.tool_name, serde::to_json(call)));
  }
  auto pool = open_database(path, 1);
  ASSERT_TRUE(pool) << pool.error().display();
  auto c = (*pool)->get();
  ASSERT_TRUE(c);
  auto payload = (*c)->query_row<std::string>("SELECT deferred_payload FROM pending_approvals WHERE id = 'a1'");
  ASSERT_TRUE(payload);
  auto back = serde::from_json<types::DeferredToolExecution>(*payload);
  ASSERT_TRUE(back) << back.error().message;
  // Compares the whole call, not chosen fields, so the type's equality decides what is covered.
  EXPECT_EQ(*back, call);
}

}  // namespace
}  // namespace corvexa::memory
