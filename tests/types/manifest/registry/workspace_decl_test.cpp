// Workspace declarations: their forms, the mode's spellings, the sorted
// writing of the workspaces map, and the readers' refusals.

#include "types/manifest/registry/workspace_decl.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/subsection_doc.h"

namespace corvexa::types {
namespace {

using testing::msgpack_hex;
using testing::read_toml;
using testing::toml_error;
using testing::SubsectionDoc;
using M = WorkspaceMode;
using Workspaces = std::unordered_map<std::string, WorkspaceDecl>;

TEST(WorkspaceDecl, GoldenFormsWriteSetPathsAndTheModeInNameOrder) {
  const Workspaces ws = {{"b", {"p", std::nullopt, M::ReadWrite}},
                         {"a", {}},
                         {"B", {std::nullopt, "/m", M::ReadOnly}}};
  EXPECT_EQ(msgpack_hex(ws),
            "83a14282a56d6f756e74a22f6da46d6f6465a8726561646f6e6c79"
            "a16181a46d6f6465a9726561647772697465"
            "a16282a470617468a170a46d6f6465a9726561647772697465");
  EXPECT_EQ(serde::to_json(ws),
            R"({"B":{"mount":"/m","mode":"readonly"},"a":{"mode":"readwrite"},"b":{"path":"p","mode":"readwrite"}})");
  SubsectionDoc doc;
  doc.workspaces = ws;
  const std::string text = testing::toml_text(doc);
  const auto from = text.find("[workspaces.");
  EXPECT_EQ(text.substr(from, text.find("\n[async_tasks]") - from),
            "[workspaces.B]\nmount = \"/m\"\nmode = \"readonly\"\n"
            "\n[workspaces.a]\nmode = \"readwrite\"\n"
            "\n[workspaces.b]\npath = \"p\"\nmode = \"readwrite\"\n");
  auto back = read_toml(text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->workspaces, ws);
  // No declarations: still written, as an empty map.
  EXPECT_NE(testing::toml_text(SubsectionDoc{}).find("[workspaces]\n"), std::string::npos);
}

TEST(WorkspaceDecl, ModeSpellingsAndForms) {
  const std::pair<std::string_view, M> spellings[] = {
      {"readwrite", M::ReadWrite}, {"read-write", M::ReadWrite}, {"rw", M::ReadWrite}, {"readonly", M::ReadOnly},
      {"read-only", M::ReadOnly},  {"read", M::ReadOnly},        {"r", M::ReadOnly}};
  for (const auto& [name, mode] : spellings) {
    auto doc = read_toml(fmt::format("[workspaces.w]\nmode = \"{}\"\n", name));
    ASSERT_TRUE(doc) << name;
    EXPECT_EQ(doc->workspaces.at("w").mode, mode) << name;
  }
  EXPECT_EQ(read_toml("workspaces = { w = { mode = { readonly = {} } } }")->workspaces.at("w").mode, M::ReadOnly);
  EXPECT_EQ(serde::from_msgpack<M>(corvexa::testing::unhex("01")).value(), M::ReadOnly);
  auto array = read_toml("workspaces = { w = [\"shared\"] }");
  ASSERT_TRUE(array) << array.error();
  EXPECT_EQ(array->workspaces.at("w"), (WorkspaceDecl{"shared", std::nullopt, M::ReadWrite}));
  auto both = read_toml("[workspaces.w]\npath = \"p\"\nmount = \"/m\"\npaht = \"x\"\n");
  ASSERT_TRUE(both) << both.error();
  EXPECT_EQ(both->workspaces.at("w"), (WorkspaceDecl{"p", "/m", M::ReadWrite}));

  const std::pair<std::string_view, std::string_view> refusals[] = {
      {"[workspaces.w]\nmode = \"RW\"",
       "unknown variant `RW`, expected one of `read-write`, `readwrite`, `rw`, `r`, `read`, `read-only`, `readonly`"},
      {"[workspaces.w]\nmode = \"READONLY\"",
       "unknown variant `READONLY`, expected one of `read-write`, `readwrite`, `rw`, `r`, `read`, `read-only`, "
       "`readonly`"},
      {"workspaces = { w = { mode = { readonly = 1 } } }", "expected table, found integer"},
      {"workspaces = { w = { mode = { readonly = { a = 1 } } } }", "expected empty table"},
      {"workspaces = { w = { mode = {} } }", "wanted exactly 1 element, found 0 elements"},
      {"workspaces = { w = \"p\" }", "invalid type: string \"p\", expected struct WorkspaceDecl"},
      {"workspaces = { w = { path = 1 } }", "invalid type: integer `1`, expected a string"},
      {"workspaces = 1", "invalid type: integer `1`, expected a map"},
  };
  for (const auto& [text, message] : refusals) EXPECT_EQ(toml_error(text), message) << text;
}

TEST(WorkspaceDecl, PathsThatAreNotUtf8CannotBeWritten) {
  EXPECT_TRUE(workspace_paths_are_utf8(WorkspaceDecl{"é", "/m", M::ReadWrite}));
  EXPECT_TRUE(workspace_paths_are_utf8(WorkspaceDecl{}));
  EXPECT_FALSE(workspace_paths_are_utf8(WorkspaceDecl{std::nullopt, "/m\xff", M::ReadWrite}));
  EXPECT_FALSE(workspace_paths_are_utf8(WorkspaceDecl{"\xc3", std::nullopt, M::ReadWrite}));
}

}  // namespace
}  // namespace corvexa::types
