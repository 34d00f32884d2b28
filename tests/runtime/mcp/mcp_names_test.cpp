// Namespaced tool names, the server a tool name belongs to, the tool class
// taken from a server's annotations, and content rendered as text.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/mcp/mcp_names.h"

namespace corvexa::runtime::mcp {
namespace {

TEST(McpNames, NamespacedNamesKeepEverythingButCaseAndDashes) {
  // The name is "mcp_", the server and the tool joined by underscores, each part lowercased with
  // dashes turned into underscores.
  EXPECT_EQ(namespaced_tool_name("Files-Box", "Read-File"), "mcp_files_box_read_file");
  EXPECT_EQ(normalize_name("My-Server.Beta"), "my_server.beta");
  // Only ASCII letters are lowercased; the bytes of the umlaut pass through unchanged.
  EXPECT_EQ(normalize_name("ÄB-c"), "äb_c");
  EXPECT_EQ(mcp_tool_description("Files-Box", ""), "[MCP:Files-Box] ");
}

TEST(McpNames, TheLongestServerPrefixOwnsATool) {
  const std::vector<std::string> known = {"a", "a-b", "git", "git_hub"};
  // Both "a" and "a-b" fit this name, the latter once normalized to "a_b". The longer one wins,
  // and it is returned as it was configured, not in normalized form.
  EXPECT_EQ(resolve_mcp_server_from_known("mcp_a_b_x", known), "a-b");
  EXPECT_EQ(resolve_mcp_server_from_known("mcp_a_x", known), "a");
  EXPECT_EQ(resolve_mcp_server_from_known("mcp_git_hub_search", known), "git_hub");
  EXPECT_FALSE(resolve_mcp_server_from_known("mcp_c_x", known));
}

TEST(McpNames, OnlyAnExplicitlyHarmlessReadOnlyToolIsReadonlySearch) {
  struct Case {
    std::string annotations;
    std::string tool_class;
  };
  // Both hints must be present as real booleans. A missing destructiveHint or the string "yes"
  // falls back to "mutating", the stricter class.
  const std::vector<Case> cases = {
      {R"({"readOnlyHint":true,"destructiveHint":false})", "readonly_search"},
      {R"({"readOnlyHint":true})", "mutating"},
      {R"({"readOnlyHint":"yes","destructiveHint":false})", "mutating"},
      {R"({})", "mutating"},
  };
  for (const Case& c : cases) {
    Json schema = {{"type", "object"}};
    const Json annotations = Json::parse(c.annotations);
    inject_annotation_class(schema, &annotations);
    EXPECT_EQ(schema["metadata"]["tool_class"], c.tool_class) << c.annotations;
  }
  // Metadata that is not an object is left as it is, not replaced to make room for the class.
  Json untouched = {{"type", "object"}, {"metadata", "text"}};
  const Json read_only = Json::parse(R"({"readOnlyHint":true,"destructiveHint":false})");
  inject_annotation_class(untouched, &read_only);
  EXPECT_EQ(untouched["metadata"], "text");
  Json plain = {{"type", "object"}};
  // No annotations at all add nothing, whereas the empty object in the table above yields
  // "mutating".
  inject_annotation_class(plain, nullptr);
  EXPECT_FALSE(plain.contains("metadata"));
}

TEST(McpNames, ContentRendersTheBlocksThatHaveText) {
  EXPECT_EQ(render_content(Json::parse(R"([{"type":"text","text":"a"},{"type":"text","text":"b"}])")), "a\nb");
  // Without a single text block the whole array is returned as JSON, so the content is not lost.
  EXPECT_EQ(render_content(Json::parse(R"([{"type":"image","data":"x"}])")), R"([{"type":"image","data":"x"}])");
  EXPECT_EQ(render_content(Json::array()), "[]");
  // A resource without text still takes up a line, hence the leading line break.
  EXPECT_EQ(render_content(Json::parse(R"([{"type":"resource","resource":{"uri":"x"}},{"type":"text","text":"t"}])")),
            "\nt");
  // The missing name leaves two spaces in a row, and an empty MIME type is left out.
  EXPECT_EQ(render_content(Json::parse(R"([{"type":"resource_link","uri":"u","mimeType":""}])")),
            "[resource_link]  \u2014 u");
  // The count is the length of the base64 text, 12 characters, not the 9 bytes it decodes to.
  EXPECT_EQ(render_json_resource_contents(Json::parse(R"({"blob":"AAAABBBBCCCC","mimeType":"image/png"})")),
            "[binary resource image/png: 12 base64 bytes elided]");
}

}  // namespace
}  // namespace corvexa::runtime::mcp
