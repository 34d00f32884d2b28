// The plain-JSON wire formats of the client: a legacy SSE server's reply
// read as one JSON-RPC response, the request mapping of a plain HTTP
// backend, and the resource listings a server answers.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/mcp/http_compat.h"
#include "runtime/mcp/mcp_resources.h"
#include "runtime/mcp/sse_session.h"

namespace corvexa::runtime::mcp {
namespace {

TEST(SseReply, TheRequestsOwnResponseIsReadAndAnyOtherDropped) {
  struct Case {
    std::string body;
    // An empty optional means that the reply must fail; Json(nullptr) means success with a null
    // result, so the two must not be confused.
    std::optional<Json> result;   // when it succeeds
    std::string error;            // when it fails
  };
  // The request asked with id 2. A response with another id or none yields null, even when it
  // carries an error, since it does not answer this request. For the matching id an error wins
  // over a result, and an absent result reads as null. A missing "jsonrpc" or a negative id makes
  // the reply invalid. So does event stream framing such as "data: ", because the body must be
  // plain JSON, and so does an empty body.
  const std::vector<Case> cases = {
      {R"({"jsonrpc":"2.0","id":2,"result":{"a":1}})", Json{{"a", 1}}, ""},
      {R"({"jsonrpc":"2.0","id":2,"result":null})", Json(nullptr), ""},
      {R"({"jsonrpc":"2.0","id":2})", Json(nullptr), ""},
      {R"({"jsonrpc":"2.0","id":7,"result":{"a":1}})", Json(nullptr), ""},
      {R"({"jsonrpc":"2.0","result":{"a":1}})", Json(nullptr), ""},
      {R"({"jsonrpc":"2.0","id":7,"error":{"code":-1,"message":"not ours"}})", Json(nullptr), ""},
      {R"({"jsonrpc":"2.0","id":2,"result":{},"error":{"code":-32601,"message":"Method not found"}})", std::nullopt,
       "JSON-RPC error -32601: Method not found"},
      {R"({"id":2,"result":{}})", std::nullopt, "Invalid MCP SSE JSON-RPC response: missing field `jsonrpc`"},
      {R"({"jsonrpc":"2.0","id":-2,"result":{}})", std::nullopt,
       "Invalid MCP SSE JSON-RPC response: `id` is not an unsigned integer"},
      {"data: {\"jsonrpc\":\"2.0\",\"id\":2,\"result\":{}}\n\n", std::nullopt, "Invalid MCP SSE JSON-RPC response: "},
      {"", std::nullopt, "Invalid MCP SSE JSON-RPC response: "},
  };
  for (const Case& c : cases) {
    // The 2 is the id that the table's replies are matched against.
    const auto reply = sse_reply(c.body, 2, "tools/list");
    if (c.result) {
      ASSERT_TRUE(reply) << c.body << " " << reply.error().message;
      EXPECT_EQ(*reply, *c.result) << c.body;
    } else {
      ASSERT_FALSE(reply) << c.body;
      // Compared by prefix, because for bodies that are not JSON the parser's own wording follows.
      EXPECT_TRUE(reply.error().message.starts_with(c.error)) << c.body << " " << reply.error().message;
    }
  }
}

TEST(HttpCompat, DeclarationsAreCheckedInOrder) {
  using Backend = types::McpTransportEntry::HttpCompat;
  // Sets only the name and the path; all other settings of the tool keep their defaults.
  const auto tool = [](std::string name, std::string path) {
    types::HttpCompatToolConfig t;
    t.name = std::move(name);
    t.path = std::move(path);
    return t;
  };
  struct Case {
    Backend backend;
    std::string error;  // empty: accepted
  };
  // Each rejected case has a single fault, so the message identifies the check that fired. Text
  // made of spaces counts as empty throughout: in the base URL, a header name, a path, and in a
  // header's value and variable name. Header K passes with just the name of a variable, although
  // this test sets no such variable.
  const std::vector<Case> cases = {
      {Backend{"http://x", {}, {tool("a", "/a")}}, ""},
      {Backend{"  ", {}, {tool("a", "/a")}}, "HTTP compatibility transport requires non-empty base_url"},
      {Backend{"http://x", {}, {}}, "HTTP compatibility transport requires at least one tool"},
      {Backend{"http://x", {{" ", "v", std::nullopt}}, {tool("a", "/a")}},
       "HTTP compatibility headers must have non-empty names"},
      {Backend{"http://x", {{"K", " ", " "}}, {tool("a", "/a")}},
       "HTTP compatibility header 'K' must define either 'value' or 'value_env'"},
      {Backend{"http://x", {{"K", std::nullopt, "VAR"}}, {tool("a", "/a")}}, ""},
      {Backend{"http://x", {}, {tool("", "/a")}}, "HTTP compatibility tools must have non-empty names"},
      {Backend{"http://x", {}, {tool("a", " ")}}, "HTTP compatibility tool 'a' must have a non-empty path"},
  };
  for (const Case& c : cases) {
    const auto valid = validate_http_compat_config(c.backend);
    // An accepted backend is mapped to the empty string, so one comparison covers both outcomes.
    EXPECT_EQ(valid ? std::string() : valid.error(), c.error);
  }
}

TEST(HttpCompat, ArgumentsBecomeQueryPairsAndRepliesText) {
  const auto pairs = json_value_to_query_pairs(Json::parse(R"({"s":"a b","n":42,"b":true,"z":null,"o":{"k":[1]}})"));
  ASSERT_TRUE(pairs);
  // Pairs keep the order of the document. Strings go in without quotes and not yet
  // percent-encoded, numbers and booleans as their JSON text, and a nested object as compact JSON.
  // The null member is dropped, so five members give four pairs.
  EXPECT_EQ(*pairs, (std::vector<std::pair<std::string, std::string>>{{"s", "a b"}, {"n", "42"}, {"b", "true"}, {"o", R"({"k":[1]})"}}));
  // Null arguments stand for a call without parameters and succeed; an array has no names to make
  // pairs from and is an error.
  EXPECT_TRUE(json_value_to_query_pairs(Json(nullptr))->empty());
  EXPECT_EQ(json_value_to_query_pairs(Json::array({1})).error(), "HTTP compatibility query mode requires object arguments");

  using Mode = types::HttpCompatResponseMode;
  // In JSON mode a blank body becomes an empty object, valid JSON is indented by two spaces, and
  // anything else is passed on unchanged. Text mode does not reformat even valid JSON.
  EXPECT_EQ(format_http_compat_response("  \n", Mode::Json), "{}");
  EXPECT_EQ(format_http_compat_response("[1,2]", Mode::Json), "[\n  1,\n  2\n]");
  EXPECT_EQ(format_http_compat_response("<html>", Mode::Json), "<html>");
  EXPECT_EQ(format_http_compat_response("[1,2]", Mode::Text), "[1,2]");
}

TEST(McpResources, ListingsAreReadLenientlyAndSortedByUri) {
  // Four items in mixed order: a MIME type of the wrong kind, an item without a URI, a complete
  // one, and a bare number.
  const Json result = Json::parse(
      R"({"resources":[{"uri":"b://2","name":"two","mimeType":7},{"name":"nameless"},{"uri":"a://1","description":"d"},3]})");
  const auto listed = parse_resource_list(result, "resources", "uri");
  // No item is dropped, however malformed. Empty URIs sort first, and the two that share one keep
  // their order from the reply.
  ASSERT_EQ(listed.size(), 4u);
  EXPECT_EQ(listed[0].uri, "");
  EXPECT_EQ(listed[0].name, "nameless");
  EXPECT_EQ(listed[1].uri, "");  // not an object: kept with empty texts
  EXPECT_EQ(listed[2].uri, "a://1");
  EXPECT_EQ(listed[2].description, "d");
  EXPECT_EQ(listed[3].uri, "b://2");
  // The MIME type was the number 7; a value that is not a string reads as absent and does not
  // spoil the rest of the item.
  EXPECT_EQ(listed[3].mime_type, std::nullopt);
  EXPECT_TRUE(parse_resource_list(Json(nullptr), "resources", "uri").empty());

  EXPECT_EQ(parse_read_resource(Json::parse(R"({"contents":[{"text":"a"},{"text":"b"}]})")), "a\nb");
  EXPECT_EQ(parse_read_resource(Json(nullptr)), "");
  // The presence of the key is what counts, so even the value false announces resources.
  EXPECT_TRUE(announces_resources(Json::parse(R"({"capabilities":{"resources":false}})")));
  EXPECT_FALSE(announces_resources(Json::parse(R"({"capabilities":{"tools":{}}})")));
}

}  // namespace
}  // namespace corvexa::runtime::mcp
