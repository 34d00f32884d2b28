#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/serde/describe.h"

// The registry's description of its own content, read from its `schema.toml`:
// which content types the registry holds and, for each, the pattern of its
// files and the sections and fields those files contain. The records are plain
// owned values; every function here may run on any thread at once.
//
// In the file every top-level key is a content-type name. A content type, a
// section or a field is a table, or an array filling its members by position
// in declaration order (missing trailing members read as absent keys, surplus
// elements are refused). Unknown keys inside a table are ignored; value kinds
// are strict.
namespace corvexa::types {

// The schema file's name, and the registry checkout folder inside the home
// directory where a second copy may sit.
inline constexpr std::string_view kRegistrySchemaFile = "schema.toml";
inline constexpr std::string_view kRegistryFolder = "registry";

// One field of a content type or section. `type` and `item_type` are free text,
// not interpreted; `example` and `default_value` hold the TOML value as read
// (a date-time as its text).
struct FieldSchema {
  std::string type;
  bool required = false;
  std::optional<std::string> description;
  std::optional<Json> example;
  std::optional<Json> default_value;
  std::vector<std::string> options;
  std::optional<std::string> item_type;

  friend bool operator==(const FieldSchema&, const FieldSchema&) = default;
};

// A section of a content type's files; sections nest to any depth.
struct SectionSchema {
  std::optional<std::string> description;
  bool repeatable = false;
  std::map<std::string, FieldSchema> fields;
  std::map<std::string, SectionSchema> sections;

  friend bool operator==(const SectionSchema&, const SectionSchema&) = default;
};

// One kind of content the registry holds.
struct ContentTypeSchema {
  std::optional<std::string> description;
  std::optional<std::string> file_pattern;
  std::map<std::string, FieldSchema> fields;
  std::map<std::string, SectionSchema> sections;

  friend bool operator==(const ContentTypeSchema&, const ContentTypeSchema&) = default;
};

// The whole file: content-type name to its description. An empty map counts as
// no schema.
struct RegistrySchema {
  std::map<std::string, ContentTypeSchema> content_types;

  friend bool operator==(const RegistrySchema&, const RegistrySchema&) = default;
};

// Every member is always written (absent ones as null, empty maps as {} and
// an empty `options` as []), so the JSON forms leave nothing out.
constexpr auto serde_describe(serde::Tag<FieldSchema>) {
  using serde::field;
  return serde::record<FieldSchema>("FieldSchema",
      field("type", &FieldSchema::type),
      field("required", &FieldSchema::required).defaulted(),
      field("description", &FieldSchema::description),
      field("example", &FieldSchema::example),
      field("default", &FieldSchema::default_value),
      field("options", &FieldSchema::options).defaulted(),
      field("item_type", &FieldSchema::item_type))
      .surplus_fewer_in_array();
}

constexpr auto serde_describe(serde::Tag<SectionSchema>) {
  using serde::field;
  return serde::record<SectionSchema>("SectionSchema",
      field("description", &SectionSchema::description),
      field("repeatable", &SectionSchema::repeatable).defaulted(),
      field("fields", &SectionSchema::fields).defaulted(),
      field("sections", &SectionSchema::sections).defaulted())
      .surplus_fewer_in_array();
}

constexpr auto serde_describe(serde::Tag<ContentTypeSchema>) {
  using serde::field;
  return serde::record<ContentTypeSchema>("ContentTypeSchema",
      field("description", &ContentTypeSchema::description),
      field("file_pattern", &ContentTypeSchema::file_pattern),
      field("fields", &ContentTypeSchema::fields).defaulted(),
      field("sections", &ContentTypeSchema::sections).defaulted())
      .surplus_fewer_in_array();
}

// Reads a schema file's text. Answers nothing when the text is not TOML, has
// the wrong shape, or holds no content type; the reason is not kept (callers
// only ask whether there is a usable schema).
std::optional<RegistrySchema> parse_registry_schema(std::string_view toml_text);

// Finds and reads the schema below `base_dir` (the home directory): first
// `base_dir`/schema.toml, then `base_dir`/registry/schema.toml. The first
// candidate that reads as UTF-8 text and parses to a non-empty schema wins and
// the later one is not opened. Answers nothing when neither does; never fails
// and never logs. Reads the disk on every call.
std::optional<RegistrySchema> load_registry_schema(const std::filesystem::path& base_dir);

// The JSON form answered by the API: an object with one member per content
// type, each that type's JSON form.
Json registry_schema_json(const RegistrySchema& schema);

// One content type's JSON form: "description", "file_pattern", "fields" and
// "sections", in this order.
Json content_type_json(const ContentTypeSchema& content_type);

}  // namespace corvexa::types
