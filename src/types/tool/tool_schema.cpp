#include "types/tool/tool_schema.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

#include "core/log.h"
#include "core/serde/json_text.h"
#include "core/serde/json_value.h"

namespace corvexa::types {
namespace {

constexpr std::string_view kDefsPrefix = "#/$defs/";
constexpr std::string_view kDefinitionsPrefix = "#/definitions/";

constexpr std::string_view kArrayWithoutItemsWarning =
    "JSON Schema array without `items` \u2014 injecting fallback `{\"type\":\"string\"}` for strict-validator "
    "providers (Gemini etc.). The schema author should declare items explicitly; the string fallback may "
    "produce wrong tool arguments for non-string arrays.";

// Keys strict validators refuse, or that only describe: they vanish.
constexpr std::array<std::string_view, 11> kDroppedKeys = {
    "$id", "$ref", "$defs", "$schema", "$comment", "title", "const", "format", "default", "examples",
    "additionalProperties",
};

Json permissive_placeholder() { return Json{{"type", "object"}, {"properties", Json::object()}}; }

Json cycle_placeholder() { return Json{{"type", "object"}}; }

bool is_dropped(std::string_view key) {
  return std::find(kDroppedKeys.begin(), kDroppedKeys.end(), key) != kDroppedKeys.end();
}

// The definition name of a local reference, or nothing for another reference.
std::optional<std::string_view> local_ref_name(std::string_view ref) {
  if (ref.starts_with(kDefsPrefix)) return ref.substr(kDefsPrefix.size());
  if (ref.starts_with(kDefinitionsPrefix)) return ref.substr(kDefinitionsPrefix.size());
  return std::nullopt;
}

// `object` without `key`, its last member moved into the place `key` held.
Json without_key_swapped(const Json& object, std::string_view key) {
  Json out = Json::object();
  const auto last = std::prev(object.end());
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (it.key() == key) {
      if (it != last) out[last.key()] = *last;
    } else if (it != last) {
      out[it.key()] = *it;
    }
  }
  return out;
}

// A JSON object parsed from the whole of `text`, or nothing.
std::optional<Json> parse_object(std::string_view text) {
  auto tree = serde::parse_json(text);
  if (!tree || !tree->is_map()) return std::nullopt;
  return serde::value_to_json(*tree);
}

// "type": [..] becomes one type, plus "nullable" when "null" was listed; a
// list of nothing but "null" (or of no strings) stays as it is.
void write_type_list(Json& out, const Json& types) {
  const Json* first = nullptr;
  bool nullable = false;
  for (const Json& t : types) {
    if (!t.is_string()) continue;
    if (t == "null") {
      nullable = true;
    } else if (first == nullptr) {
      first = &t;
    }
  }
  if (first == nullptr) {
    out["type"] = types;
    return;
  }
  out["type"] = *first;
  if (nullable) out["nullable"] = true;
}

// "anyOf" / "oneOf": a single typed variant beside null variants merges into
// the output as that type made nullable; two or more typed variants and no
// null give the first variant's type; anything else adds nothing.
void merge_union(Json& out, const Json& variants, std::size_t depth, std::size_t& inlined) {
  if (!variants.is_array() || variants.empty()) return;
  bool has_null = false;
  std::vector<const Json*> typed;
  for (const Json& v : variants) {
    if (!v.is_object()) return;
    const auto type = v.find("type");
    if (type == v.end() || !type->is_string()) return;
    if (*type == "null") {
      has_null = true;
    } else {
      typed.push_back(&v);
    }
  }
  if (has_null && typed.size() == 1) {
    const Json normalized = normalize_schema_for_strict_validators(*typed[0], depth + 1, inlined);
    if (normalized.is_object()) {
      for (auto it = normalized.begin(); it != normalized.end(); ++it) {
        if (it.key() == "type" || it.key() == "nullable" || out.contains(it.key())) continue;
        out[it.key()] = *it;
      }
    }
    out["type"] = (*typed[0])["type"];
    out["nullable"] = true;
  } else if (!has_null && typed.size() >= 2) {
    out["type"] = (*typed[0])["type"];
  }
}

Json normalize_object(const Json& schema, std::size_t depth, std::size_t& inlined) {
  // With a definitions table, the references are expanded in a copy first.
  Json expanded;
  const Json* working = &schema;
  const auto defs = schema.find("$defs");
  if (defs != schema.end() && defs->is_object()) {
    const Json& table = *defs;
    expanded = without_key_swapped(schema, "$defs");
    std::vector<std::string> chain;
    inline_refs(expanded, table, chain, depth, inlined);
    working = &expanded;
  }

  Json out = Json::object();
  for (auto it = working->begin(); it != working->end(); ++it) {
    const std::string& key = it.key();
    const Json& value = *it;
    if (is_dropped(key)) continue;
    if (key == "type" && value.is_array()) {
      write_type_list(out, value);
    } else if (key == "properties" && value.is_object()) {
      Json properties = Json::object();
      for (auto p = value.begin(); p != value.end(); ++p) {
        properties[p.key()] = normalize_schema_for_strict_validators(*p, depth + 1, inlined);
      }
      out["properties"] = std::move(properties);
    } else if (key == "items") {
      out["items"] = normalize_schema_for_strict_validators(value, depth + 1, inlined);
    } else if (key == "anyOf" || key == "oneOf") {
      merge_union(out, value, depth, inlined);
    } else {
      out[key] = value;
    }
  }

  const auto type = out.find("type");
  if (type != out.end() && *type == "array" && !out.contains("items")) {
    core::log::event(core::log::Level::Warn, kArrayWithoutItemsWarning);
    out["items"] = Json{{"type", "string"}};
  }
  return out;
}

}  // namespace

Json normalize_schema_for_strict_validators(const Json& schema, std::size_t depth, std::size_t& inlined) {
  if (depth >= kSchemaDepthLimit) return permissive_placeholder();
  if (schema.is_object()) return normalize_object(schema, depth, inlined);
  if (schema.is_string()) {
    if (auto object = parse_object(schema.get_ref<const std::string&>())) {
      return normalize_schema_for_strict_validators(*object, depth + 1, inlined);
    }
  }
  return permissive_placeholder();
}

Json normalize_schema_for_strict_validators(const Json& schema) {
  std::size_t inlined = 0;
  return normalize_schema_for_strict_validators(schema, 0, inlined);
}

void inline_refs(Json& value, const Json& definitions, std::vector<std::string>& chain, std::size_t depth,
                 std::size_t& inlined) {
  if (depth >= kSchemaDepthLimit) return;
  if (value.is_array()) {
    for (Json& item : value) inline_refs(item, definitions, chain, depth + 1, inlined);
    return;
  }
  if (!value.is_object()) return;

  const auto ref = value.find("$ref");
  if (ref != value.end() && ref->is_string()) {
    const auto name = local_ref_name(ref->get_ref<const std::string&>());
    if (name) {
      if (std::find(chain.begin(), chain.end(), *name) != chain.end()) {
        value = cycle_placeholder();
        return;
      }
      const auto definition = definitions.find(*name);
      if (definition != definitions.end()) {
        if (inlined >= kSchemaInliningBudget) {
          value = cycle_placeholder();
          return;
        }
        ++inlined;
        chain.emplace_back(*name);
        value = *definition;
        inline_refs(value, definitions, chain, depth + 1, inlined);
        chain.pop_back();
        return;
      }
    }
  }
  for (Json& member : value) inline_refs(member, definitions, chain, depth + 1, inlined);
}

}  // namespace corvexa::types
