/*
 * Generates the draft-07 document from fragments collected by the generator's templates, and holds
 * the passes that tidy it. Fragments refer to one another by definition name, so names are fixed
 * first and the definitions are gathered last. The document step moves them in beside the root,
 * then hoists references, then orders keywords, and both passes recurse through one shared walk
 * over sub-schemas. The passes rewrite their argument in place, moving values instead of copying
 * them.
 */
#include "core/serde/json_schema.h"

#include <algorithm>
#include <array>
#include <span>

namespace corvexa::core::serde {

namespace {

// The keyword order of a written schema object; anything else (extension
// keywords) follows in the order it was added.
constexpr std::array<std::string_view, 41> kKeywordOrder = {
    "$id",      "title",         "description",       "default",   "deprecated",     "readOnly",
    "writeOnly", "examples",     "type",              "format",    "enum",           "const",
    "allOf",    "anyOf",         "oneOf",             "not",       "if",             "then",
    "else",     "multipleOf",    "maximum",           "exclusiveMaximum", "minimum", "exclusiveMinimum",
    "maxLength", "minLength",    "pattern",           "items",     "additionalItems", "maxItems",
    "minItems", "uniqueItems",   "contains",          "maxProperties", "minProperties", "required",
    "properties", "patternProperties", "additionalProperties", "propertyNames", "$ref"};

// "$schema" and "definitions" are missing from the order table because they are placed by hand,
// but they must count here or the extension loop would write them again from moved-from values.
bool is_keyword(std::string_view key) {
  return key == "$schema" || key == "definitions" ||
         std::find(kKeywordOrder.begin(), kKeywordOrder.end(), key) != kKeywordOrder.end();
}

// Keywords whose value is one schema.
constexpr std::array<std::string_view, 8> kSchemaValued = {
    "items", "additionalItems", "contains", "not", "if", "then", "else", "additionalProperties"};
// Keywords whose value is a list of schemas.
constexpr std::array<std::string_view, 3> kSchemaListed = {"allOf", "anyOf", "oneOf"};
// Keywords whose value maps names to schemas.
constexpr std::array<std::string_view, 3> kSchemaMapped = {"properties", "patternProperties", "definitions"};

bool listed(std::string_view key, std::span<const std::string_view> keys) {
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

// Calls `f` on every sub-schema held directly by `schema`.
template <class F>
void for_each_subschema(Json& schema, F&& f) {
  // Boolean schemas such as "additionalProperties": false end the recursion here. Data keywords
  // like "default" are not visited, so an object inside them keeps its key order and any "$ref"
  // key.
  if (!schema.is_object()) return;
  for (auto& [key, value] : schema.items()) {
    if (listed(key, kSchemaValued) || key == "propertyNames") {
      f(value);
    } else if (listed(key, kSchemaListed)) {
      if (value.is_array()) {
        for (auto& item : value) f(item);
      }
    } else if (listed(key, kSchemaMapped)) {
      if (value.is_object()) {
        for (auto& [name, item] : value.items()) f(item);
      }
    }
  }
}

// Leaves `object` with moved-from values, so the caller must replace or drop it. The order is by
// byte, so "Zeta" comes before "alpha".
Json sorted_by_key(Json& object) {
  std::vector<std::pair<std::string, Json*>> entries;
  entries.reserve(object.size());
  for (auto& [key, value] : object.items()) entries.emplace_back(key, &value);
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  Json out = Json::object();
  for (auto& [key, value] : entries) out[key] = std::move(*value);
  return out;
}

}  // namespace

void order_schema_keywords(Json& schema) {
  if (!schema.is_object()) return;
  for_each_subschema(schema, [](Json& sub) { order_schema_keywords(sub); });
  Json ordered = Json::object();
  // A document's root starts with its meta-schema and ends with its definitions.
  if (const auto meta = schema.find("$schema"); meta != schema.end()) ordered["$schema"] = std::move(*meta);
  // Looks up with find so that absent keywords are not created as null entries.
  for (const std::string_view key : kKeywordOrder) {
    const auto it = schema.find(std::string(key));
    if (it == schema.end()) continue;
    if (listed(key, kSchemaMapped) && it->is_object()) {
      ordered[std::string(key)] = sorted_by_key(*it);
    } else {
      ordered[std::string(key)] = std::move(*it);
    }
  }
  for (auto& [key, value] : schema.items()) {
    if (!is_keyword(key)) ordered[key] = std::move(value);
  }
  if (const auto definitions = schema.find("definitions"); definitions != schema.end()) {
    ordered["definitions"] = definitions->is_object() ? sorted_by_key(*definitions) : std::move(*definitions);
  }
  schema = std::move(ordered);
}

// Draft-07 readers ignore keywords beside "$ref", so {"$ref": R, "description": D} becomes
// {"description": D, "allOf": [{"$ref": R}]}. An existing "allOf" list gets the reference as its
// last entry.
void hoist_schema_refs(Json& schema) {
  if (!schema.is_object()) return;
  for_each_subschema(schema, [](Json& sub) { hoist_schema_refs(sub); });
  const auto ref = schema.find("$ref");
  if (ref == schema.end() || schema.size() == 1) return;
  Json alone = Json::object();
  alone["$ref"] = std::move(*ref);
  schema.erase("$ref");
  auto all_of = schema.find("allOf");
  if (all_of == schema.end() || !all_of->is_array()) {
    schema["allOf"] = Json::array();
    // Looked up again because inserting a key can invalidate iterators.
    all_of = schema.find("allOf");
  }
  all_of->push_back(std::move(alone));
}

Json nullable_schema(Json fragment) {
  const auto type = fragment.find("type");
  if (type == fragment.end()) {
    Json null_type = Json::object();
    null_type["type"] = "null";
    Json out = Json::object();
    out["anyOf"] = Json::array({std::move(fragment), std::move(null_type)});
    return out;
  }
  if (type->is_string()) {
    // "string" becomes ["string", "null"].
    if (*type != "null") *type = Json::array({*type, "null"});
  } else if (type->is_array()) {
    // A nested optional arrives with "null" already listed and must not gain a second one.
    if (std::find(type->begin(), type->end(), Json("null")) == type->end()) type->push_back("null");
  }
  return fragment;
}

// The dump is made only to see whether it throws; otherwise one bad default would make the whole
// document unwritable.
std::optional<Json> schema_default_of(Json value) {
  try {
    (void)value.dump();
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return value;
}

// A second type called Config becomes Config2, the next Config3. Call it once per identity, since
// each call claims a new name.
std::string SchemaGenerator::definition_name(const std::string& identity, std::string_view short_name) {
  std::string name(short_name);
  for (int suffix = 2; used_names_.contains(name); ++suffix) name = std::string(short_name) + std::to_string(suffix);
  used_names_.insert(name);
  names_.emplace(identity, name);
  return name;
}

Json SchemaGenerator::document(Json root, std::string_view title) {
  Json out = Json::object();
  out["$schema"] = kSchemaDraft07;
  if (!root.contains("title")) out["title"] = title;
  for (auto& [key, value] : root.items()) out[key] = std::move(value);
  Json definitions = Json::object();
  for (auto& [name, schema] : definitions_) definitions[name] = std::move(schema);
  // Names outlive this clear, so a later document from the same generator builds its definitions
  // afresh under the same names.
  definitions_.clear();
  out["definitions"] = std::move(definitions);
  // Runs before ordering because a newly added "allOf" lands at the end of its object and still
  // has to be put in its place.
  hoist_schema_refs(out);
  order_schema_keywords(out);
  return out;
}

}  // namespace corvexa::core::serde
