// The MCP server entry as config.toml and the routes give it: its defaults,
// the keys it refuses, the array form, the forms it is written in, and the
// transport's tag.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/serde/serde.h"
#include "core/serde/toml_codec.h"
#include "types/mcp/mcp_server_entry.h"

namespace corvexa::types {
namespace {

TEST(McpServerEntry, ReadsWithTheDefaultsAndWritesEveryAlwaysWrittenKey) {
  // Only the name is given, so the timeout, the taint scan and the absent transport checked below
  // come from the reader's defaults.
  auto entry = serde::from_json<McpServerConfigEntry>(R"({"name":"files"})");
  ASSERT_TRUE(entry) << entry.error().display();
  EXPECT_EQ(entry->timeout_secs, kDefaultMcpTimeoutSecs);
  EXPECT_TRUE(entry->taint_scanning);
  EXPECT_FALSE(entry->transport);
  // The whole text is compared, so the key order is fixed too, and an absent transport must be
  // written as null and the empty lists as [] instead of being left out.
  EXPECT_EQ(mcp_entry_json(*entry),
            R"({"name":"files","transport":null,"timeout_secs":30,"env":[],"headers":[],"taint_scanning":true})");
}

TEST(McpServerEntry, RefusesWhatTheRecordDoesNotHold) {
  struct Case {
    std::string json;
    std::string error_part;
  };
  // Type tags are matched with their case, so `Stdio` is refused where `stdio` is known. The bare
  // array fails on its length, not on being an array: one element is too few.
  const std::vector<Case> cases = {
      {R"({"name":"a","command":"x"})", "unknown field `command`"},
      {R"({"timeout_secs":3})", "missing field `name`"},
      {R"({"name":"a","timeout_secs":-1})", "invalid"},
      {R"({"name":"a","transport":{"type":"Stdio","command":"x"}})", "unknown variant `Stdio`"},
      {R"({"name":"a","transport":{"type":"sse","url":"u","headers":[]}})", "unknown field `headers`"},
      {R"({"name":"a","transport":{"type":"stdio","args":[]}})", "missing field `command`"},
      {R"({"name":"a","transport":"stdio"})", "invalid type"},
      {R"(["a"])", "invalid length"},
  };
  for (const Case& c : cases) {
    auto entry = serde::from_json<McpServerConfigEntry>(c.json);
    // This must stop the test on an accepted text, because the next line reads error().
    ASSERT_FALSE(entry) << c.json;
    EXPECT_NE(entry.error().display().find(c.error_part), std::string::npos) << c.json << ": " << entry.error().display();
  }
}

TEST(McpServerEntry, TomlAndJsonAgreeOnTheTransport) {
  // The url stands before the type here, so the reader has to find the tag wherever it is in the
  // table; the writer puts the type first.
  auto from_toml = serde::from_toml<McpServerConfigEntry>(
      "name = \"gh\"\nenv = [\"TOKEN\"]\ntransport = { url = \"https://x/mcp\", type = \"http\" }\n");
  ASSERT_TRUE(from_toml) << from_toml.error().display();
  ASSERT_TRUE(from_toml->transport);
  const auto* http = std::get_if<McpTransportEntry::Http>(&from_toml->transport->value);
  ASSERT_NE(http, nullptr);
  EXPECT_EQ(http->url, "https://x/mcp");
  const std::string json = mcp_entry_json(*from_toml);
  EXPECT_NE(json.find(R"("transport":{"type":"http","url":"https://x/mcp"})"), std::string::npos) << json;
  auto back = serde::from_json<McpServerConfigEntry>(json);
  ASSERT_TRUE(back);
  // Comparing whole entries also covers env and the defaulted fields, which the transport checks
  // above would miss.
  EXPECT_EQ(*back, *from_toml);
}

}  // namespace
}  // namespace corvexa::types
