// Per-tool parameters and the orphan policy: their forms, the sorted writing
// of the tool and parameter maps, and the readers' refusals.

#include "types/manifest/tool_config.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/subsection_doc.h"
#include "types/manifest/registry/orphan_policy.h"

namespace corvexa::types {
namespace {

using testing::json_error;
using testing::msgpack_error;
using testing::msgpack_hex;
using testing::read_toml;
using testing::toml_error;
using testing::SubsectionDoc;
using testing::toml_text;
using Tools = std::unordered_map<std::string, ToolConfig>;

Tools sample_tools() {
  Tools tools;
  tools["b"].params = {{"z", -1}, {"a", Json::parse(R"([1, {"y": 2, "x": 1}])")}, {"aa", true}};
  tools["B"].params = {};
  return tools;
}

TEST(ToolConfig, GoldenFormsWriteToolsAndParametersInKeyOrder) {
  const Tools tools = sample_tools();
  EXPECT_EQ(msgpack_hex(tools),
            "82a14281a6706172616d7380"
            "a16281a6706172616d7383a161920182a17902a17801a26161c3a17aff");
  EXPECT_EQ(serde::to_json(tools), R"({"B":{"params":{}},"b":{"params":{"a":[1,{"y":2,"x":1}],"aa":true,"z":-1}}})");
  SubsectionDoc doc;
  doc.tools = tools;
  const std::string text = toml_text(doc);
  const auto from = text.find("[tools.");
  EXPECT_EQ(text.substr(from, text.find("[workspaces]") - from),
            "[tools.B.params]\n"
            "\n[tools.b.params]\na = [\n    1,\n    { y = 2, x = 1 },\n]\naa = true\nz = -1\n\n");
  auto back = read_toml(text);
  ASSERT_TRUE(back) << back.error();
  // A TOML table carries no key order: JSON objects read back come key-sorted.
  Tools sorted = tools;
  sorted["b"].params["a"] = Json::parse(R"([1, {"x": 1, "y": 2}])");
  EXPECT_EQ(back->tools, sorted);
  auto stored = serde::from_msgpack<Tools>(serde::to_msgpack(tools));
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, tools);
}

TEST(ToolConfig, ReadingFormsAndRefusals) {
  // The array form holds the parameter map; other keys beside params are ignored.
  auto doc = read_toml("[tools.shell]\nparams = { a = 1 }\nnote = \"x\"\n[tools.web]\nparams = {}\n");
  ASSERT_TRUE(doc) << doc.error();
  EXPECT_EQ(doc->tools.at("shell").params, (std::unordered_map<std::string, Json>{{"a", 1}}));
  EXPECT_TRUE(doc->tools.at("web").params.empty());
  auto arrayed = read_toml("tools = { t = [{ a = 1 }] }");
  ASSERT_TRUE(arrayed) << arrayed.error();
  EXPECT_EQ(arrayed->tools.at("t").params.at("a"), 1);
  // Not a table: no tools, no error.
  for (const char* text : {"tools = \"x\"", "tools = 3", "tools = [1, 2]"}) {
    auto lenient = read_toml(text);
    ASSERT_TRUE(lenient) << text;
    EXPECT_TRUE(lenient->tools.empty()) << text;
  }
  const std::pair<std::string_view, std::string_view> refusals[] = {
      {"[tools.t]\nnote = 1", "missing field `params`"},
      {"tools = { t = [] }", "invalid length 0, expected struct ToolConfig with 1 element"},
      {"tools = { t = \"x\" }", "invalid type: string \"x\", expected struct ToolConfig"},
      {"[tools.t]\nparams = 1", "invalid type: integer `1`, expected a map"},
  };
  for (const auto& [text, message] : refusals) EXPECT_EQ(toml_error(text), message) << text;
  // {"params": {}, "params": {}}
  EXPECT_EQ(msgpack_error<ToolConfig>("82a6706172616d7380a6706172616d7380"), "duplicate field `params`");
  // A parameter given twice keeps the later value: {"params": {"a": 1, "a": 2}}
  auto later = serde::from_msgpack<ToolConfig>(corvexa::testing::unhex("81a6706172616d7382a16101a16102"));
  ASSERT_TRUE(later);
  EXPECT_EQ(later->params.at("a"), 2);
}

TEST(OrphanPolicy, NamesInEveryFormAndTheirRefusals) {
  const std::pair<OrphanPolicy, std::string_view> names[] = {
      {OrphanPolicy::Keep, "a46b656570"}, {OrphanPolicy::Warn, "a47761726e"}, {OrphanPolicy::Delete, "a664656c657465"}};
  for (const auto& [policy, hex] : names) {
    EXPECT_EQ(msgpack_hex(policy), hex);
    EXPECT_EQ(serde::from_msgpack<OrphanPolicy>(corvexa::testing::unhex(hex)).value(), policy);
  }
  EXPECT_EQ(serde::to_json(OrphanPolicy::Warn), R"("warn")");
  EXPECT_EQ(serde::from_msgpack<OrphanPolicy>(corvexa::testing::unhex("01")).value(), OrphanPolicy::Warn);
  EXPECT_EQ(msgpack_error<OrphanPolicy>("03"), "invalid value: integer `3`, expected variant index 0 <= i < 3");
  for (const char* name : {R"("Keep")", R"("KEEP")", R"(" keep")"}) {
    EXPECT_EQ(json_error<OrphanPolicy>(name),
              fmt::format("unknown variant `{}`, expected one of `keep`, `warn`, `delete`",
                          std::string_view(name).substr(1, std::string_view(name).size() - 2)));
  }
  // radur.toml: a text, or the one-key table form.
  EXPECT_EQ(read_toml("").value().reconcile_orphans, OrphanPolicy::Keep);
  EXPECT_EQ(read_toml("reconcile_orphans = { delete = {} }").value().reconcile_orphans, OrphanPolicy::Delete);
  EXPECT_EQ(read_toml("reconcile_orphans = { warn = [] }").value().reconcile_orphans, OrphanPolicy::Warn);
  EXPECT_EQ(toml_error("reconcile_orphans = 1"), "wanted string or table");
  EXPECT_EQ(toml_error("reconcile_orphans = { warn = 1 }"), "expected table, found integer");
  EXPECT_EQ(toml_error("reconcile_orphans = { warn = {}, keep = {} }"),
            "wanted exactly 1 element, more than 1 element");
  // Always written, also when it holds the default.
  EXPECT_EQ(toml_text(SubsectionDoc{}).substr(0, 27), "reconcile_orphans = \"keep\"\n");
}

}  // namespace
}  // namespace corvexa::types
