#pragma once

// The shape a model's answer must take: free text, a JSON object, or JSON
// conforming to a named schema. The optional `response_format` of an agent
// manifest; the agent loop copies it into completion requests and drivers turn
// it into their provider's structured-output option.

#include <optional>
#include <string>
#include <variant>

#include "core/json.h"
#include "core/serde/describe.h"

namespace corvexa::types {

struct ResponseFormat {
  struct Text {
    friend bool operator==(const Text&, const Text&) = default;
  };
  struct Json {
    friend bool operator==(const Json&, const Json&) = default;
  };
  struct JsonSchema {
    std::string name;
    // Held as given, key order included; not checked to be a JSON Schema.
    corvexa::Json schema;
    std::optional<bool> strict;
    friend bool operator==(const JsonSchema&, const JsonSchema&) = default;
  };

  std::variant<Text, Json, JsonSchema> value;

  friend bool operator==(const ResponseFormat&, const ResponseFormat&) = default;
};

constexpr auto serde_describe(serde::Tag<ResponseFormat::Text>) {
  return serde::record<ResponseFormat::Text>("Text");
}
constexpr auto serde_describe(serde::Tag<ResponseFormat::Json>) {
  return serde::record<ResponseFormat::Json>("Json");
}
// An absent `strict` is null in JSON, nil in MessagePack, left out of TOML.
constexpr auto serde_describe(serde::Tag<ResponseFormat::JsonSchema>) {
  using serde::field;
  using S = ResponseFormat::JsonSchema;
  return serde::record<S>("JsonSchema", field("name", &S::name), field("schema", &S::schema),
                          field("strict", &S::strict));
}

// Tagged by "type" ("text", "json", "json_schema"), anywhere in a table, or
// the first element of the array form.
constexpr auto serde_describe(serde::Tag<ResponseFormat>) {
  return serde::internally_tagged("ResponseFormat", "type", &ResponseFormat::value,
                                  serde::alternative<ResponseFormat::Text>("Text", "text"),
                                  serde::alternative<ResponseFormat::Json>("Json", "json"),
                                  serde::alternative<ResponseFormat::JsonSchema>("JsonSchema", "json_schema"));
}

}  // namespace corvexa::types
