#pragma once

// JSON Schema (draft-07) of declared types, derived from the same
// declarations the readers and writers use (describe.h), so a record's schema
// can never drift from what its reader accepts.
//
//   serde::SchemaGenerator generator;
//   Json property = generator.subschema<MemoryConfig>();   // {"$ref": "#/definitions/MemoryConfig"}
//   Json document = generator.document(root, "Root");
//
// Every record, enumeration and union is described once under "definitions"
// and referenced by "$ref"; scalars, lists, maps and optional values are
// rendered inline. Field descriptions come from `Field::describe`, defaults
// from a default-constructed record through the record's own JSON writer.
//
// A generator is a plain value used by one thread; separate generators share
// nothing and may run at the same time.

#include <concepts>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include "core/json.h"
#include "core/serde/serde.h"

namespace corvexa::core::serde {

// The draft-07 meta-schema identifier.
inline constexpr std::string_view kSchemaDraft07 = "http://json-schema.org/draft-07/schema#";
inline constexpr std::string_view kSchemaDefinitionsPath = "#/definitions/";

// What a caller may say about one field beyond its declaration: the
// description (empty: the field's own) and whether a "default" is shown.
struct FieldSchemaNote {
  std::string_view description;
  bool show_default = true;
};

// Puts the keys of every schema object of `schema` (itself, its properties,
// items, combinators and definitions) into the fixed keyword order of the
// draft: annotations, "type", "format", "enum", "const", combinators, limits,
// list and object parts, "$ref", then extension keywords in their order.
// Values that are data ("default", "examples", "enum", "const") are left as
// they are. Entries of "properties" and "definitions" are sorted by key.
void order_schema_keywords(Json& schema);

// A schema object holding "$ref" beside other keys moves the reference into
// an "allOf" entry of its own; a schema that is only a reference is left
// alone. Applied innermost first throughout `schema`.
void hoist_schema_refs(Json& schema);

// Appends "null" to the type of `fragment`, or wraps a typeless fragment (a
// reference) as {"anyOf": [fragment, {"type": "null"}]}.
Json nullable_schema(Json fragment);

// The default of a value in its JSON form, or nothing when the form cannot be
// written as JSON text (a path that is not valid UTF-8, say).
std::optional<Json> schema_default_of(Json value);

class SchemaGenerator {
 public:
  // The fragment for a value of type T: inline for scalars, lists, maps and
  // optional values; a reference for records, enumerations and unions, whose
  // definition is generated once, on first use.
  template <class T>
  Json subschema(std::string_view expecting = {});

  // The root document for a record described as `root`, with `title`:
  // "$schema", "title", the root keywords, then "definitions". Runs the
  // post-passes over everything.
  Json document(Json root, std::string_view title);

  // The object schema of record T without registering it: "type",
  // "required", "properties" and "additionalProperties" from its fields.
  // `notes`, when given, supplies the description and default rule of
  // each field by key, in place of the field's own.
  template <class T>
  Json record_schema(const std::map<std::string_view, FieldSchemaNote>* notes = nullptr);

  const std::map<std::string, Json>& definitions() const { return definitions_; }

 private:
  template <class T>
  Json reference(std::string_view short_name);
  std::string definition_name(const std::string& identity, std::string_view short_name);

  template <class T>
  Json definition();

  template <class R>
  void add_fields(const R& defaults, bool all_defaulted, const std::map<std::string_view, FieldSchemaNote>* notes,
                  Json& properties, std::vector<std::string>& required, Json& additional);

  template <class E>
  Json enumeration_schema();
  template <class U>
  Json union_schema();

  std::map<std::string, std::string> names_;  // type identity to definition name
  std::set<std::string> used_names_;
  std::map<std::string, Json> definitions_;
};

namespace detail {

template <class T>
struct SchemaIsOptional : std::false_type {};
template <class T>
struct SchemaIsOptional<std::optional<T>> : std::true_type {};

template <class T>
struct SchemaCatchAllMapped {
  using type = Value;
};
template <class M>
struct SchemaCatchAllMapped<std::map<std::string, M>> {
  using type = M;
};
template <class M>
struct SchemaCatchAllMapped<OrderedMap<M>> {
  using type = M;
};

template <class T>
struct SchemaIsOrderedMap : std::false_type {};
template <class M>
struct SchemaIsOrderedMap<OrderedMap<M>> : std::true_type {};

inline Json integer_schema(std::string_view format, bool is_unsigned) {
  Json out = Json::object();
  out["type"] = "integer";
  out["format"] = format;
  if (is_unsigned) out["minimum"] = 0.0;
  return out;
}

inline Json typed_schema(std::string_view type) {
  Json out = Json::object();
  out["type"] = type;
  return out;
}

}  // namespace detail

template <class T>
Json SchemaGenerator::subschema(std::string_view expecting) {
  if constexpr (std::same_as<T, bool>) {
    return detail::typed_schema("boolean");
  } else if constexpr (std::integral<T>) {
    if constexpr (std::is_signed_v<T>) {
      return detail::integer_schema(sizeof(T) <= 4 ? (sizeof(T) == 4 ? "int32" : sizeof(T) == 2 ? "int16" : "int8") : "int64",
                                    false);
    } else {
      if (expecting == "usize") return detail::integer_schema("uint", true);
      return detail::integer_schema(sizeof(T) == 1   ? "uint8"
                                    : sizeof(T) == 2 ? "uint16"
                                    : sizeof(T) == 4 ? "uint32"
                                                     : "uint64",
                                    true);
    }
  } else if constexpr (std::floating_point<T>) {
    Json out = detail::typed_schema("number");
    out["format"] = sizeof(T) == 4 ? "float" : "double";
    return out;
  } else if constexpr (std::same_as<T, std::string> || std::same_as<T, std::filesystem::path> ||
                       std::same_as<T, Timestamp>) {
    return detail::typed_schema("string");
  } else if constexpr (std::same_as<T, Value> || std::same_as<T, Json>) {
    return Json::object();
  } else if constexpr (detail::SchemaIsOptional<T>::value) {
    return nullable_schema(subschema<typename T::value_type>(expecting));
  } else if constexpr (DescribedRecord<T>) {
    return reference<T>(description<T>.name);
  } else if constexpr (DescribedEnumeration<T>) {
    return reference<T>(description<T>.name);
  } else if constexpr (DescribedUnion<T>) {
    return reference<T>(description<T>.name);
  } else if constexpr (TextForm<T>) {
    return detail::typed_schema("string");
  } else if constexpr (requires { typename T::value_type; typename T::key_type; typename T::mapped_type; }) {
    Json out = detail::typed_schema("object");
    out["additionalProperties"] = subschema<typename T::mapped_type>();
    return out;
  } else if constexpr (detail::SchemaIsOrderedMap<T>::value) {
    Json out = detail::typed_schema("object");
    out["additionalProperties"] = subschema<typename detail::SchemaCatchAllMapped<T>::type>();
    return out;
  } else if constexpr (requires { typename T::value_type; } && requires(const T& t) { t.begin(); t.size(); }) {
    Json out = detail::typed_schema("array");
    out["items"] = subschema<typename T::value_type>();
    return out;
  } else {
    // A type with a codec of its own and no declaration: any value.
    return Json::object();
  }
}

template <class T>
Json SchemaGenerator::reference(std::string_view short_name) {
  const std::string identity = typeid(T).name();
  std::string name;
  if (const auto it = names_.find(identity); it != names_.end()) {
    name = it->second;
  } else {
    name = definition_name(identity, short_name);
  }
  if (!definitions_.contains(name)) {
    // The placeholder lets a reference back to this type resolve to the same
    // name while its own schema is being generated.
    definitions_.emplace(name, Json::object());
    Json generated = definition<T>();
    definitions_[name] = std::move(generated);
  }
  Json out = Json::object();
  out["$ref"] = std::string(kSchemaDefinitionsPath) + name;
  return out;
}

template <class T>
Json SchemaGenerator::definition() {
  if constexpr (DescribedRecord<T>) {
    return record_schema<T>();
  } else if constexpr (DescribedEnumeration<T>) {
    return enumeration_schema<T>();
  } else {
    return union_schema<T>();
  }
}

template <class T>
Json SchemaGenerator::record_schema(const std::map<std::string_view, FieldSchemaNote>* notes) {
  constexpr const auto& desc = description<T>;
  Json out = Json::object();
  if (!desc.doc.empty()) out["description"] = desc.doc;
  out["type"] = "object";
  Json properties = Json::object();
  std::vector<std::string> required;
  Json additional;
  const T defaults{};
  add_fields<T>(defaults, desc.all_defaulted, notes, properties, required, additional);
  if (!required.empty()) {
    std::sort(required.begin(), required.end());
    out["required"] = required;
  }
  out["properties"] = std::move(properties);
  if (!additional.is_null()) out["additionalProperties"] = std::move(additional);
  return out;
}

template <class R>
void SchemaGenerator::add_fields(const R& defaults, bool all_defaulted,
                                 const std::map<std::string_view, FieldSchemaNote>* notes, Json& properties,
                                 std::vector<std::string>& required, Json& additional) {
  std::apply(
      [&](const auto&... f) {
        (
            [&] {
              using M = typename std::remove_cvref_t<decltype(f)>::Member;
              const M& value = defaults.*(f.member);
              if (f.has(kFieldCatchAll)) {
                additional = subschema<typename detail::SchemaCatchAllMapped<M>::type>();
                return;
              }
              if (f.has(kFieldFlatten) || f.has(kFieldEmbed)) {
                if constexpr (DescribedRecord<M>) {
                  constexpr const auto& inner = description<M>;
                  add_fields<M>(value, all_defaulted || inner.all_defaulted || f.has(kFieldDefaulted), nullptr,
                                properties, required, additional);
                }
                if (f.has(kFieldFlatten) && additional.is_null()) additional = Json::object();
                return;
              }
              const FieldSchemaNote* note = nullptr;
              if (notes) {
                if (const auto it = notes->find(f.key); it != notes->end()) note = &it->second;
              }
              // A field read by a hook of its own takes whatever that hook takes.
              Json schema = f.has(kFieldHasReader) ? Json::object() : subschema<M>(f.expecting);
              const std::string_view doc = note && !note->description.empty() ? note->description : f.doc;
              if (!doc.empty()) schema["description"] = doc;
              const bool has_default = all_defaulted || f.has(kFieldDefaulted) || f.has(kFieldHasDefault);
              if (has_default && (!note || note->show_default)) {
                const M fallback = f.has(kFieldHasDefault) ? f.make_default() : value;
                const bool omitted = f.has(kFieldHasOmit) && f.omit(fallback);
                if (!omitted) {
                  if (auto shown = schema_default_of(to_json_value(fallback))) schema["default"] = std::move(*shown);
                }
              }
              if (!has_default && !detail::SchemaIsOptional<M>::value) required.emplace_back(f.key);
              properties[std::string(f.key)] = std::move(schema);
            }(),
            ...);
      },
      description<R>.fields);
}

template <class E>
Json SchemaGenerator::enumeration_schema() {
  constexpr const auto& desc = description<E>;
  Json out = Json::object();
  out["type"] = "string";
  Json names = Json::array();
  for (const auto name : desc.names) names.push_back(name);
  // Spellings readers also take (legacy names) validate as well.
  for (const auto spelling : desc.spellings) {
    if (std::find(names.begin(), names.end(), Json(spelling)) == names.end()) names.push_back(spelling);
  }
  out["enum"] = std::move(names);
  return out;
}

template <class U>
Json SchemaGenerator::union_schema() {
  constexpr const auto& desc = description<U>;
  Json choices = Json::array();
  std::apply(
      [&](const auto&... alternative) {
        (
            [&] {
              using A = typename std::remove_cvref_t<decltype(alternative)>::Type;
              const std::string wire(alternative.wire());
              constexpr bool unit = [] {
                if constexpr (DescribedRecord<A>) return RecordCodec<A>::is_unit;
                return false;
              }();
              Json choice = Json::object();
              switch (desc.tagging) {
                case Tagging::External: {
                  if (unit) {
                    choice["type"] = "string";
                    if (!alternative.other) choice["enum"] = Json::array({wire});
                  } else {
                    choice["type"] = "object";
                    choice["required"] = Json::array({wire});
                    Json properties = Json::object();
                    properties[wire] = subschema<A>();
                    choice["properties"] = std::move(properties);
                  }
                  break;
                }
                case Tagging::Internal: {
                  choice["type"] = "object";
                  choice["required"] = Json::array({std::string(desc.tag_key)});
                  Json tag = detail::typed_schema("string");
                  if (!alternative.other) tag["enum"] = Json::array({wire});
                  Json properties = Json::object();
                  properties[std::string(desc.tag_key)] = std::move(tag);
                  choice["properties"] = std::move(properties);
                  if (!unit) choice["allOf"] = Json::array({subschema<A>()});
                  break;
                }
                case Tagging::Untagged: choice = subschema<A>(); break;
              }
              choices.push_back(std::move(choice));
            }(),
            ...);
      },
      desc.alternatives);
  Json out = Json::object();
  out["anyOf"] = std::move(choices);
  return out;
}

}  // namespace corvexa::core::serde
