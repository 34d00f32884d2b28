#include "types/tool/tool_schema.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>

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

// Appends a member whose key `object` does not hold yet, without the scan of
// every member that a keyed write makes: the callers copy keys of one object,
// which are distinct, so building an object stays linear in its size.
void append_new(Json& object, const std::string& key, Json value) {
  static_cast<Json::object_t::Container&>(object.get_ref<Json::object_t&>()).emplace_back(key, std::move(value));
}

// The output object of one schema: a keyed write replaces a held member in
// place, found through an index, so each write costs the same however many
// members the object has.
class OutputObject {
 public:
  bool holds(const std::string& key) const { return index_.contains(key); }

  const Json* find(const std::string& key) const {
    const auto at = index_.find(key);
    return at == index_.end() ? nullptr : &members()[at->second].second;
  }

  void set(const std::string& key, Json value) {
    if (const auto at = index_.find(key); at != index_.end()) {
      members()[at->second].second = std::move(value);
      return;
    }
    append_new(object_, key, std::move(value));
    index_.emplace(key, members().size() - 1);
  }

  Json take() && { return std::move(object_); }

 private:
  Json::object_t::Container& members() {
    return static_cast<Json::object_t::Container&>(object_.get_ref<Json::object_t&>());
  }
  const Json::object_t::Container& members() const {
    return static_cast<const Json::object_t::Container&>(object_.get_ref<const Json::object_t&>());
  }

  Json object_ = Json::object();
  std::unordered_map<std::string, std::size_t> index_;  // key -> position among the members
};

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
      if (it != last) append_new(out, last.key(), *last);
    } else if (it != last) {
      append_new(out, it.key(), *it);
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
void write_type_list(OutputObject& out, const Json& types) {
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
    out.set("type", types);
    return;
  }
  out.set("type", *first);
  if (nullable) out.set("nullable", true);
}

// "anyOf" / "oneOf": a single typed variant beside null variants merges into
// the output as that type made nullable; two or more typed variants and no
// null give the first variant's type; anything else adds nothing.
void merge_union(OutputObject& out, const Json& variants, std::size_t depth, SchemaInlining& inlined) {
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
        if (it.key() == "type" || it.key() == "nullable" || out.holds(it.key())) continue;
        out.set(it.key(), *it);
      }
    }
    out.set("type", (*typed[0])["type"]);
    out.set("nullable", true);
  } else if (!has_null && typed.size() >= 2) {
    out.set("type", (*typed[0])["type"]);
  }
}

Json normalize_object(const Json& schema, std::size_t depth, SchemaInlining& inlined) {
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

  OutputObject out;
  for (auto it = working->begin(); it != working->end(); ++it) {
    const std::string& key = it.key();
    const Json& value = *it;
    if (is_dropped(key)) continue;
    if (key == "type" && value.is_array()) {
      write_type_list(out, value);
    } else if (key == "properties" && value.is_object()) {
      Json properties = Json::object();
      for (auto p = value.begin(); p != value.end(); ++p) {
        append_new(properties, p.key(), normalize_schema_for_strict_validators(*p, depth + 1, inlined));
      }
      out.set("properties", std::move(properties));
    } else if (key == "items") {
      out.set("items", normalize_schema_for_strict_validators(value, depth + 1, inlined));
    } else if (key == "anyOf" || key == "oneOf") {
      merge_union(out, value, depth, inlined);
    } else {
      out.set(key, value);
    }
  }

  const Json* type = out.find("type");
  if (type != nullptr && *type == "array" && !out.holds("items")) {
    core::log::event(core::log::Level::Warn, kArrayWithoutItemsWarning);
    out.set("items", Json{{"type", "string"}});
  }
  return std::move(out).take();
}

}  // namespace

Json normalize_schema_for_strict_validators(const Json& schema, std::size_t depth, SchemaInlining& inlined) {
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
  SchemaInlining inlined;
  return normalize_schema_for_strict_validators(schema, 0, inlined);
}

namespace {

// The definitions table by name: a reference finds its definition without
// scanning the table.
using DefinitionIndex = std::unordered_map<std::string_view, const Json*>;

DefinitionIndex index_definitions(const Json& definitions) {
  DefinitionIndex index;
  if (!definitions.is_object()) return index;
  index.reserve(definitions.size());
  for (auto it = definitions.begin(); it != definitions.end(); ++it) index.emplace(it.key(), &*it);
  return index;
}

// The JSON values in `value`, counting stopped once past `limit` (so the
// count costs no more than the copy it prices). Iterative: a definition may
// nest deeper than the stack should go.
std::size_t count_nodes(const Json& value, std::size_t limit) {
  std::size_t count = 0;
  std::vector<const Json*> pending{&value};
  while (!pending.empty() && count <= limit) {
    const Json* node = pending.back();
    pending.pop_back();
    ++count;
    if (node->is_structured()) {
      for (const Json& child : *node) pending.push_back(&child);
    }
  }
  return count;
}

// Charges a copy of `definition` to the budgets. False when it does not fit;
// a copy past the node budget spends it, so later references cost nothing to
// refuse.
bool charge_expansion(const Json& definition, SchemaInlining& inlined) {
  if (inlined.expansions >= kSchemaInliningBudget || inlined.nodes >= kSchemaInlinedNodeBudget) return false;
  const std::size_t room = kSchemaInlinedNodeBudget - inlined.nodes;
  const std::size_t nodes = count_nodes(definition, room);
  if (nodes > room) {
    inlined.nodes = kSchemaInlinedNodeBudget;
    return false;
  }
  inlined.nodes += nodes;
  ++inlined.expansions;
  return true;
}

void expand_refs(Json& value, const DefinitionIndex& definitions, std::vector<std::string>& chain,
                 std::size_t depth, SchemaInlining& inlined) {
  if (depth >= kSchemaDepthLimit) return;
  if (value.is_array()) {
    for (Json& item : value) expand_refs(item, definitions, chain, depth + 1, inlined);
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
        if (!charge_expansion(*definition->second, inlined)) {
          value = cycle_placeholder();
          return;
        }
        chain.emplace_back(*name);
        value = *definition->second;
        expand_refs(value, definitions, chain, depth + 1, inlined);
        chain.pop_back();
        return;
      }
    }
  }
  for (Json& member : value) expand_refs(member, definitions, chain, depth + 1, inlined);
}

}  // namespace

void inline_refs(Json& value, const Json& definitions, std::vector<std::string>& chain, std::size_t depth,
                 SchemaInlining& inlined) {
  expand_refs(value, index_definitions(definitions), chain, depth, inlined);
}

}  // namespace corvexa::types
