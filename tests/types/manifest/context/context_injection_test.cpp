// Context injection entries: required and defaulted keys, the positional
// form, position spellings, and the written forms of a list.

#include "types/manifest/context/context_injection.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/record_forms.h"
#include "support/hex.h"

namespace corvexa::types {
namespace {

using corvexa::testing::hex;
using testing::expect_round_trips;
using testing::toml_error;

// A TOML document is a table at its root, so a bare list cannot be one. This record gives the list
// a key to live under.
struct Session {
  std::vector<ContextInjection> context_injection;
  friend bool operator==(const Session&, const Session&) = default;
};
constexpr auto serde_describe(serde::Tag<Session>) {
  return serde::record<Session>("Session", serde::field("context_injection", &Session::context_injection))
      .defaults_from_record();
}

TEST(ContextInjection, ReadsTablesAndPositionalEntries) {
  // Three spellings of an entry. The first is a table whose unknown key priority is skipped. The
  // second is an array holding only name and content, so position becomes system and condition
  // stays unset. The third gives position as a table with the variant as its single key, which
  // reads the same as the plain string.
  auto s = serde::from_toml<Session>(
      "context_injection = [\n"
      "  { name = \"a\", content = \"A\", priority = 3 },\n"
      "  [\"greeting\", \"Hello\"],\n"
      "  { name = \"c\", content = \"C\", position = { before_user = {} }, condition = \"\" },\n"
      "]\n");
  ASSERT_TRUE(s.has_value()) << s.error().display();
  const std::vector<ContextInjection> want = {
      {"a", "A", InjectionPosition::System, std::nullopt},
      {"greeting", "Hello", InjectionPosition::System, std::nullopt},
      {"c", "C", InjectionPosition::BeforeUser, ""},
  };
  EXPECT_EQ(s->context_injection, want);
  // An explicit null in JSON means the same as leaving the condition out.
  EXPECT_EQ(serde::from_json<ContextInjection>(R"({"name":"n","content":"c","condition":null})").value().condition,
            std::nullopt);
}

// Name and content are required in both forms. An array may therefore hold two to four values: one
// is too short and five are too many. Variant names are case-sensitive, and a single-bracket
// [context_injection] header is a table where a list is expected.
TEST(ContextInjection, ReaderErrors) {
  const struct {
    std::string_view toml;
    std::string_view message;
  } cases[] = {
      {"context_injection = [{ name = \"a\" }]", "missing field `content`"},
      {"context_injection = [{ content = \"a\" }]", "missing field `name`"},
      {"context_injection = [{ name = \"a\", content = \"b\", position = \"System\" }]",
       "unknown variant `System`, expected one of `system`, `before_user`, `after_reset`"},
      {"context_injection = [{ name = \"a\", content = \"b\", position = 1 }]", "wanted string or table"},
      {"context_injection = [[\"a\"]]", "invalid length 1, expected struct ContextInjection with 4 elements"},
      {"context_injection = [[\"a\", \"b\", \"system\", \"c\", 5]]", "invalid length 5, expected fewer elements in array"},
      {"context_injection = [\"a\"]", R"(invalid type: string "a", expected struct ContextInjection)"},
      {"[context_injection]\nname = \"a\"\ncontent = \"b\"", "invalid type: map, expected a sequence"},
  };
  for (const auto& c : cases) EXPECT_EQ(toml_error<Session>(c.toml), c.message) << c.toml;
  // Five positional values are one too many in every form.
  EXPECT_EQ(serde::from_json<ContextInjection>(R"(["a","b","system","c",5])").error().message,
            "invalid length 5, expected fewer elements in array");
}

TEST(ContextInjection, GoldenForms) {
  // One entry without a condition and one with it, so each written form shows how it treats an
  // unset member.
  Session s{{{"a", "A", InjectionPosition::AfterReset, std::nullopt}, {"b", "B", InjectionPosition::System, "x"}}};
  EXPECT_EQ(serde::to_json(s.context_injection),
            R"([{"name":"a","content":"A","position":"after_reset","condition":null},)"
            R"({"name":"b","content":"B","position":"system","condition":"x"}])");
  // JSON above keeps an unset condition as null, while TOML drops the line.
  EXPECT_EQ(serde::to_toml(s).value(),
            "[[context_injection]]\nname = \"a\"\ncontent = \"A\"\nposition = \"after_reset\"\n\n"
            "[[context_injection]]\nname = \"b\"\ncontent = \"B\"\nposition = \"system\"\ncondition = \"x\"\n");
  // With no entries there is no [[context_injection]] header to write, so the empty list is
  // written as a plain value and the key is kept.
  EXPECT_EQ(serde::to_toml(Session{}).value(), "context_injection = []\n");
  EXPECT_EQ(hex(serde::to_msgpack(s.context_injection[0])),
            "84a46e616d65a161a7636f6e74656e74a141a8706f736974696f6eab61667465725f7265736574a9636f6e646974696f6ec0");
  expect_round_trips(s);
  // The empty list must survive as well as the filled one.
  expect_round_trips(Session{});
}

}  // namespace
}  // namespace corvexa::types
