/*
 * Checks that editing a TOML document through its text changes only the key asked for and keeps
 * comments, spacing and indentation elsewhere byte for byte. A test opens an editor on a text,
 * applies set or remove with a key path, and compares the whole resulting text, so a stray change
 * anywhere fails. Set has to find the right place for a new key, which depends on whether its
 * table is the root, a header table, a dotted one or an inline one. Edits that fail must leave the
 * text as it was, and later edits build on the earlier ones.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/toml/toml.h"

namespace corvexa::core::toml {
namespace {

using serde::Value;
using Path = std::vector<std::string>;

// Builds a map value from name and value pairs, in the order given, which is also the order the
// expected texts list them in. The pairs are taken by value so that the values can be moved out.
Value map(std::vector<std::pair<std::string, Value>> entries) {
  serde::Map m;
  for (auto& [k, v] : entries) m.emplace_back(Value::string(k), std::move(v));
  return Value::map(std::move(m));
}

// Marks a value to be written on one line as an inline table or array, even where the options ask
// for headers.
Value inline_marked(Value v) {
  v.set_inline(true);
  return v;
}

// The tests cut this text by byte offset, so changing its length or line order means recomputing
// them. Line starts are 29 for log_level, 63 for api_listen, 93 for the blank line after it, 94
// for "# Memory settings", 188 for the blank line after the backend line and 189 for "# Users
// follow". Inside the backend line, 155 is the start of kind and 185 the point just after "x.db",
// before the space and closing brace.
const std::string kConfig =
    "# Radur Ostrel configuration\n"
    "log_level = \"info\"   # how chatty\n"
    "api_listen = '127.0.0.1:4545'\n"
    "\n"
    "# Memory settings\n"
    "[memory]\n"
    "  decay_rate = 0.05\n"
    "  backend = { kind = \"sqlite\", path = \"x.db\" }\n"
    "\n"
    "# Users follow\n"
    "[[users]]\n"
    "name = \"alice\"\n";

// One call to set: the text before, the path and value to write, and the full text expected after.
// The name becomes part of the test's name, so it may hold only letters, digits and underscores.
struct SetCase {
  const char* name;
  std::string text;
  Path path;
  Value value;
  std::string expected;
  // Defaults to writing maps inline; the rows with EditOptions{true} ask for header tables
  // instead.
  EditOptions options{};
};

// Lets GoogleTest show the case name in its output instead of a dump of the struct's bytes.
void PrintTo(const SetCase& c, std::ostream* os) { *os << c.name; }

class TomlEditorSet : public ::testing::TestWithParam<SetCase> {};

TEST_P(TomlEditorSet, ChangesOnlyTheKey) {
  const SetCase& c = GetParam();
  auto editor = Editor::open(c.text);
  ASSERT_TRUE(editor.has_value());
  auto result = editor->set(c.path, c.value, c.options);
  ASSERT_TRUE(result.has_value()) << result.error().message;
  EXPECT_EQ(editor->text(), c.expected);
}

// A new key goes after the last statement of its own table, before any blank line that follows:
// "limit" lands at 188 with the two-space indent of its neighbours. A root key must stay above the
// first header, since below it the key would belong to that table, so "# c\n[t]\n" gets its key on
// top. For an array of tables the path means the last element. A plain value in the middle of a
// path is removed to make way for a table, and a text without a final newline gets one before
// anything is appended.
INSTANTIATE_TEST_SUITE_P(
    Cases, TomlEditorSet,
    ::testing::Values(
        SetCase{"existing_root_value", kConfig, {"log_level"}, Value::string("debug"),
                "# Radur Ostrel configuration\nlog_level = \"debug\"   # how chatty\n" + kConfig.substr(63)},
        SetCase{"new_root_key_after_the_last_root_statement", kConfig, {"mode"}, Value::string("dev"),
                kConfig.substr(0, 93) + "mode = \"dev\"\n" + kConfig.substr(93)},
        SetCase{"new_key_in_header_table_keeps_indentation", kConfig, {"memory", "limit"}, Value::uinteger(3),
                kConfig.substr(0, 188) + "  limit = 3\n" + kConfig.substr(188)},
        SetCase{"inside_inline_table", kConfig, {"memory", "backend", "mode"}, Value::string("wal"),
                kConfig.substr(0, 185) + ", mode = \"wal\"" + kConfig.substr(185)},
        SetCase{"last_array_element", kConfig, {"users", "role"}, Value::string("owner"),
                kConfig + "role = \"owner\"\n"},
        SetCase{"missing_table_becomes_a_header_at_the_end", "a = 1", {"web", "search", "provider"},
                Value::string("brave"), "a = 1\n\n[web.search]\nprovider = \"brave\"\n"},
        SetCase{"empty_document", "", {"a"}, Value::uinteger(1), "a = 1\n"},
        SetCase{"header_only_document_gets_root_key_on_top", "# c\n[t]\n", {"a"}, Value::uinteger(1),
                "a = 1\n# c\n[t]\n"},
        SetCase{"empty_header_table", "[t]\n\n[u]\n", {"t", "k"}, Value::boolean(true), "[t]\nk = true\n\n[u]\n"},
        SetCase{"dotted_table_gets_a_dotted_key", "a.b = 1\n# end\n", {"a", "c"}, Value::uinteger(2),
                "a.b = 1\na.c = 2\n# end\n"},
        SetCase{"table_named_only_by_a_header_path", "[a.b]\nx = 1\n", {"a", "y"}, Value::uinteger(2),
                "[a.b]\nx = 1\n\n[a]\ny = 2\n"},
        SetCase{"empty_inline_table", "p = {}\n", {"p", "q", "r"}, Value::uinteger(1), "p = { q.r = 1 }\n"},
        SetCase{"multi_line_value_replaced_in_place", "list = [\n  \"a\", # one\n  \"b\",\n]\nz = 1\n",
                {"list"}, Value::array({Value::string("c")}), "list = [\"c\"]\nz = 1\n"},
        SetCase{"value_in_the_way_becomes_a_table", "a = 1\nb = 2\n", {"a", "x"}, Value::uinteger(3),
                "b = 2\n\n[a]\nx = 3\n"},
        SetCase{"header_table_replaced_by_a_value", "x = 1\n\n[t]\nk = 1\n\n[u]\n", {"t"}, Value::uinteger(5),
                "x = 1\nt = 5\n\n[u]\n"},
        SetCase{"map_as_headers", "x = 1\n", {"memory"},
                map({{"decay", Value::floating(0.5)}, {"sub", map({{"k", Value::uinteger(1)}})}}),
                "x = 1\n\n[memory]\ndecay = 0.5\n\n[memory.sub]\nk = 1\n", EditOptions{true}},
        // Marked inline, a value is a line of its table even when maps go
        // as headers: above the first header, not inside the last table.
        SetCase{"inline_marked_map_before_the_first_header", "x = 1\n\n[t]\nk = 1\n", {"m"},
                inline_marked(map({{"k", Value::string("v")}})), "x = 1\nm = { k = \"v\" }\n\n[t]\nk = 1\n",
                EditOptions{true}},
        SetCase{"inline_marked_map_in_a_header_table", "[t]\nk = 1\n\n[u]\n", {"t", "m"},
                inline_marked(map({{"a", Value::uinteger(1)}})), "[t]\nk = 1\nm = { a = 1 }\n\n[u]\n",
                EditOptions{true}},
        SetCase{"inline_marked_array_of_maps", "[t]\n", {"list"},
                inline_marked(Value::array({map({{"a", Value::uinteger(1)}})})), "list = [{ a = 1 }]\n[t]\n",
                EditOptions{true}},
        SetCase{"map_inline_by_default", "x = 1\n", {"m"}, map({{"k", Value::string("v")}}),
                "x = 1\nm = { k = \"v\" }\n"},
        SetCase{"quoted_keys", "\"a b\" = 1\n", {"a b"}, Value::uinteger(2), "\"a b\" = 2\n"},
        SetCase{"no_final_newline", "[t]\nk = 1", {"t", "j"}, Value::uinteger(2), "[t]\nk = 1\nj = 2\n"}),
    [](const auto& info) { return std::string(info.param.name); });

struct RemoveCase {
  std::string text;
  Path path;
  std::string expected;
};

TEST(TomlEditor, RemovesKeysTablesAndWhatTheyHold) {
  // Comment lines directly above a removed header go with it, so dropping memory cuts from 94, its
  // comment, up to 189, taking one blank line along. Removing a table takes its subtables wherever
  // they stand: [a.b] and the later [a.e] both go while [c] between them stays. For an array of
  // tables, all elements go. In the last row the line starting with # lies inside a string, so it
  // must not be taken for a comment of [t].
  const std::vector<RemoveCase> cases = {
      {kConfig, {"log_level"}, "# Radur Ostrel configuration\n" + kConfig.substr(63)},
      {kConfig, {"memory"}, kConfig.substr(0, 94) + kConfig.substr(189)},
      {kConfig, {"users"}, kConfig.substr(0, 188)},
      {kConfig, {"memory", "backend", "kind"}, kConfig.substr(0, 155) + "path = \"x.db\" }\n" + kConfig.substr(188)},
      {"a = 1\n\nb = 2\n\nc = 3\n", {"b"}, "a = 1\n\nc = 3\n"},
      {"p = { a = 1, b = 2 }\n", {"p", "b"}, "p = { a = 1 }\n"},
      {"p = { a.x = 1, a.y = 2, b = 3 }\n", {"p", "a"}, "p = { b = 3 }\n"},
      {"a.b = 1\nc = 2\na.d = 3\n", {"a"}, "c = 2\n"},
      {"[a]\nx = 1\n[a.b]\ny = 2\n[c]\n[a.e]\n", {"a"}, "[c]\n"},
      {"[[t]]\nn = 1\n[[t]]\nn = 2\n[t.sub]\n[u]\n", {"t"}, "[u]\n"},
      {"s = '''\n# not a comment\n'''\n[t]\nk = 1\n", {"t"}, "s = '''\n# not a comment\n'''\n"},
  };
  for (const auto& c : cases) {
    auto editor = Editor::open(c.text);
    ASSERT_TRUE(editor.has_value());
    auto removed = editor->remove(c.path);
    ASSERT_TRUE(removed.has_value()) << removed.error().message;
    // The result holds true when something was removed; a missing key is reported as false and not
    // as an error.
    EXPECT_TRUE(*removed);
    EXPECT_EQ(editor->text(), c.expected) << c.text;
  }
}

TEST(TomlEditor, LeavesTheTextAloneWhenNothingCanBeDone) {
  auto editor = Editor::open(kConfig);
  ASSERT_TRUE(editor.has_value());
  EXPECT_FALSE(*editor->remove(Path{"absent"}));
  // The path runs through a string, which has no members, so there is nothing to remove.
  EXPECT_FALSE(*editor->remove(Path{"log_level", "deeper"}));
  // TOML has no null, so the value cannot be written and the old one must survive.
  auto null_set = editor->set(Path{"log_level"}, Value::null());
  ASSERT_FALSE(null_set.has_value());
  EXPECT_EQ(null_set.error().message, "unsupported unit type");
  // An empty path names no key to set.
  EXPECT_FALSE(editor->set(Path{}, Value::uinteger(1)).has_value());
  EXPECT_EQ(editor->text(), kConfig);

  // The value at "a" stands in the way and is removed first; the key path is
  // then too deep to write, and the removal is undone.
  auto blocked = Editor::open("a = 12\n");
  ASSERT_TRUE(blocked.has_value());
  // Two hundred parts named "a"; the first one matches the existing value, which is what puts that
  // value in the way.
  const Path too_deep(200, "a");
  EXPECT_FALSE(blocked->set(too_deep, Value::uinteger(1)).has_value());
  EXPECT_EQ(blocked->text(), "a = 12\n");
  // Another edit after the undone one shows that the editor's own state was restored along with
  // its text.
  ASSERT_TRUE(blocked->set(Path{"b"}, Value::uinteger(2)).has_value());
  EXPECT_EQ(blocked->text(), "a = 12\nb = 2\n");

  // Opening parses the text, so a broken document is refused before any edit.
  auto broken = Editor::open("a = \n");
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().message, "expected a value");
}

TEST(TomlEditor, SeveralEditsKeepEveryComment) {
  auto editor = Editor::open(kConfig);
  ASSERT_TRUE(editor.has_value());
  ASSERT_TRUE(editor->set(Path{"memory", "decay_rate"}, Value::floating(0.1)).has_value());
  // The new root key is placed after api_listen, the last root statement at that moment. The next
  // edit removes api_listen, which leaves the new line in its place.
  ASSERT_TRUE(editor->set(Path{"dashboard_user"}, Value::string("admin")).has_value());
  ASSERT_TRUE(editor->remove(Path{"api_listen"}).has_value());
  EXPECT_EQ(editor->text(),
            "# Radur Ostrel configuration\n"
            "log_level = \"info\"   # how chatty\n"
            "dashboard_user = \"admin\"\n"
            "\n"
            "# Memory settings\n"
            "[memory]\n"
            "  decay_rate = 0.1\n"
            "  backend = { kind = \"sqlite\", path = \"x.db\" }\n"
            "\n"
            "# Users follow\n"
            "[[users]]\n"
            "name = \"alice\"\n");
  // Reading the edited text back shows that it is still valid TOML and not merely the expected
  // characters.
  auto value = parse_to_value(editor->text());
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(serde::find(value->as_map(), "dashboard_user")->as_string(), "admin");
}

}  // namespace
}  // namespace corvexa::core::toml
