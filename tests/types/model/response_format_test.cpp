// The response format union: table and array forms over TOML and MessagePack,
// errors, and the written forms with their handling of an absent `strict`.

#include "types/model/response_format.h"

#include <gtest/gtest.h>

#include "support/record_forms.h"
#include "support/hex.h"

namespace corvexa::types {
namespace {

using corvexa::testing::hex;
using corvexa::testing::unhex;
using testing::expect_round_trips;
using testing::toml_error;

// The schema text lists required before type, the ascending order in which the TOML reader hands
// keys over. The same value can therefore be compared with one read from TOML and with the exact
// JSON and TOML text expected further down.
ResponseFormat schema_format(std::optional<bool> strict) {
  return ResponseFormat{ResponseFormat::JsonSchema{"answer", Json::parse(R"({"required":["a"],"type":"object"})"),
                                                   strict}};
}

TEST(ResponseFormat, TableAndArrayForms) {
  // An unknown key such as extra is skipped, even for a variant that carries no fields of its own.
  EXPECT_EQ(serde::from_toml<ResponseFormat>("type = \"json\"\nextra = 1").value(), ResponseFormat{ResponseFormat::Json{}});
  // The tag stands second here: the reader has to find type among the keys of the table, not
  // expect it first.
  auto s = serde::from_toml<ResponseFormat>(
      "name = \"answer\"\ntype = \"json_schema\"\n[schema]\ntype = \"object\"\nrequired = [\"a\"]\n");
  // ASSERT rather than EXPECT, because the next check dereferences the result and must not run
  // when the read failed.
  ASSERT_TRUE(s.has_value()) << s.error().display();
  EXPECT_EQ(*s, schema_format(std::nullopt));
  // TOML tables hand their keys over in ascending order (the file has type
  // first); stored forms keep theirs.
  const auto stored = serde::from_msgpack<ResponseFormat>(serde::to_msgpack(ResponseFormat{
      ResponseFormat::JsonSchema{"n", Json::parse(R"({"type":"object","required":[]})"), std::nullopt}}));
  // The schema went in with type before required, which is not ascending order, so the unchanged
  // dump shows that the stored form does not sort the keys.
  EXPECT_EQ(std::get<ResponseFormat::JsonSchema>(stored->value).schema.dump(), R"({"type":"object","required":[]})");
  // The array form, as stored positionally.
  auto a = serde::from_msgpack<ResponseFormat>(unhex("93 ab6a736f6e5f736368656d61 a178 80"));
  // Position takes the place of the keys: the tag comes first, then name, schema and strict. The
  // missing strict reads as nullopt and is not an error.
  ASSERT_TRUE(a.has_value()) << a.error().message;
  const auto& js = std::get<ResponseFormat::JsonSchema>(a->value);
  EXPECT_EQ(js.name, "x");
  EXPECT_EQ(js.schema, Json::object());
  EXPECT_FALSE(js.strict.has_value());
  // A variant given by its position.
  EXPECT_EQ(serde::from_msgpack<ResponseFormat>(unhex("81 a474797065 01")).value(), ResponseFormat{ResponseFormat::Json{}});
}

// The expected texts are compared whole, so a change in the reader's wording, or in the order in
// which it looks for missing fields, shows up here.
TEST(ResponseFormat, ReaderErrors) {
  const struct {
    std::string_view toml;
    std::string_view message;
  } cases[] = {
      {"type = \"Json\"", "unknown variant `Json`, expected one of `text`, `json`, `json_schema`"},
      {"name = \"x\"", "missing field `type`"},
      {"type = \"json_schema\"\nschema = {}", "missing field `name`"},
      {"type = \"json_schema\"\nname = \"x\"", "missing field `schema`"},
      {"type = \"json_schema\"\nname = 1\nschema = {}", "invalid type: integer `1`, expected a string"},
      {"type = true", "invalid type: boolean `true`, expected variant identifier"},
  };
  for (const auto& c : cases) {
    // The input is streamed after the check so that a failure names the row that caused it.
    EXPECT_EQ(toml_error<ResponseFormat>(c.toml), c.message) << c.toml;
  }
  // A TOML document is a table at its top level, so an array or a bare string cannot be handed
  // over as TOML text. The helper builds the value from JSON and reads it as if it came from TOML.
  // It asks for the error directly, so it suits only inputs that are refused.
  const auto array_error = [](std::string_view json) {
    return serde::from_value<ResponseFormat>(serde::json_to_value(Json::parse(json)).value(), serde::Source::Toml)
        .error()
        .message;
  };
  // The length in the message counts what follows the tag: two elements are given, json_schema is
  // taken off as the tag, and 1 is left where name, schema and strict make 3.
  EXPECT_EQ(array_error(R"(["json_schema", "x"])"),
            "invalid length 1, expected struct variant ResponseFormat::JsonSchema with 3 elements");
  // TOML text drops surplus elements of any positional record; the stored
  // (MessagePack) form refuses them.
  EXPECT_EQ(serde::from_value<ResponseFormat>(serde::json_to_value(Json::parse(R"(["text", 1])")).value(),
                                              serde::Source::MessagePack)
                .error()
                .message,
            "invalid length 1, expected 0 elements in sequence");
  // With no first element there is no tag, which is reported like a table without its type key.
  EXPECT_EQ(array_error(R"([])"), "missing field `type`");
  EXPECT_EQ(array_error(R"("json")"), R"(invalid type: string "json", expected internally tagged enum ResponseFormat)");
}

TEST(ResponseFormat, GoldenForms) {
  // An absent strict is written as null in JSON, while the TOML text below leaves the key out, as
  // TOML has no null.
  EXPECT_EQ(serde::to_json(schema_format(std::nullopt)),
            R"({"type":"json_schema","name":"answer","schema":{"required":["a"],"type":"object"},"strict":null})");
  // The name has to be written before the schema header, since a key placed after a TOML table
  // header belongs to that table.
  EXPECT_EQ(serde::to_toml(schema_format(std::nullopt)).value(),
            "type = \"json_schema\"\nname = \"answer\"\n\n[schema]\nrequired = [\"a\"]\ntype = \"object\"\n");
  EXPECT_EQ(hex(serde::to_msgpack(ResponseFormat{ResponseFormat::Text{}})), "81a474797065a474657874");
  EXPECT_EQ(hex(serde::to_msgpack(ResponseFormat{ResponseFormat::JsonSchema{"n", Json::object(), false}})),
            "84a474797065ab6a736f6e5f736368656d61a46e616d65a16ea6736368656d6180a6737472696374c2");
  // This differs from the bytes expected for strict = false in the last byte alone, which is what
  // keeps an absent strict apart from a false one when read back.
  EXPECT_EQ(hex(serde::to_msgpack(ResponseFormat{ResponseFormat::JsonSchema{"n", Json::object(), std::nullopt}})),
            "84a474797065ab6a736f6e5f736368656d61a46e616d65a16ea6736368656d6180a6737472696374c0");
  // A null inside the schema has no TOML form.
  EXPECT_EQ(serde::to_toml(ResponseFormat{ResponseFormat::JsonSchema{"n", Json::parse(R"({"default":null})"), true}})
                .error()
                .message,
            "unsupported unit type");
  // Absent, false and true are three separate states, and each must survive the round trip without
  // collapsing into another.
  for (const auto strict : {std::optional<bool>{}, std::optional<bool>{false}, std::optional<bool>{true}}) {
    expect_round_trips(schema_format(strict));
  }
  expect_round_trips(ResponseFormat{ResponseFormat::Text{}});
  expect_round_trips(ResponseFormat{ResponseFormat::Json{}});
}

}  // namespace
}  // namespace corvexa::types
