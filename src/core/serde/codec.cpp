#include "core/serde/codec.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "core/serde/json_text.h"
#include "core/utf8.h"

namespace corvexa::core::serde::detail {
namespace {

// Strings, and MessagePack bin values compared byte for byte like them.
bool is_text(const Value& v) { return v.kind() == Kind::String || v.kind() == Kind::Binary; }

// The same where a string is read: a TOML tree handed over already parsed
// also offers a date-time as its text.
bool is_text(const Value& v, const ReadContext& ctx) {
  return is_text(v) || (v.kind() == Kind::Datetime && ctx.source() == Source::TomlValue);
}

std::string_view expecting(const ReadContext& ctx, std::string_view own) {
  return ctx.expecting_override().empty() ? own : ctx.expecting_override();
}

std::size_t find_name(std::span<const std::string_view> names, std::string_view text) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == text) return i;
  }
  return npos;
}

// An integer that may name a variant by its position: unsigned, and not read
// from a signed MessagePack form (even when that holds a non-negative value).
bool is_integer(const Value& v) {
  return v.kind() == Kind::UInt || v.kind() == Kind::Int || v.kind() == Kind::WideInt;
}

bool is_position(const Value& v) { return v.kind() == Kind::UInt && !v.is_signed_form(); }

std::string variant_index_text(std::size_t count) {
  return fmt::format("variant index 0 <= i < {}", count);
}

// A variant named by a map key: a name, or one of `positions` positions.
bool match_variant_id(const Value& id, std::span<const std::string_view> names, std::size_t positions,
                      std::size_t& index, bool& by_position, ReadContext& ctx) {
  by_position = false;
  if (is_text(id)) {
    index = find_name(names, id.as_string());
    return index != npos || ctx.unknown_variant(id, id.as_string(), names);
  }
  if (is_position(id)) {
    by_position = true;
    index = static_cast<std::size_t>(id.as_uint());
    return id.as_uint() < positions || ctx.invalid_value(id, variant_index_text(positions));
  }
  return ctx.invalid_type(id, "variant identifier");
}

}  // namespace

bool read_bool(const Value& v, bool& out, ReadContext& ctx) {
  if (v.kind() != Kind::Bool) return ctx.invalid_type(v, "a boolean");
  out = v.as_bool();
  return true;
}

bool read_unsigned(const Value& v, std::uint64_t max, std::string_view name, std::uint64_t& out,
                   ReadContext& ctx) {
  if (v.kind() == Kind::UInt && v.as_uint() <= max) {
    out = v.as_uint();
    return true;
  }
  if (is_integer(v)) return ctx.invalid_value(v, expecting(ctx, name));
  return ctx.invalid_type(v, expecting(ctx, name));
}

bool read_signed(const Value& v, std::int64_t min, std::int64_t max, std::string_view name, std::int64_t& out,
                 ReadContext& ctx) {
  if (v.kind() == Kind::UInt && v.as_uint() <= static_cast<std::uint64_t>(max)) {
    out = static_cast<std::int64_t>(v.as_uint());
    return true;
  }
  if (v.kind() == Kind::Int && v.as_int() >= min) {
    out = v.as_int();
    return true;
  }
  if (is_integer(v)) return ctx.invalid_value(v, expecting(ctx, name));
  return ctx.invalid_type(v, expecting(ctx, name));
}

bool read_float(const Value& v, std::string_view name, double& out, ReadContext& ctx) {
  switch (v.kind()) {
    case Kind::Float: out = v.as_float(); return true;
    case Kind::UInt: out = static_cast<double>(v.as_uint()); return true;
    case Kind::Int: out = static_cast<double>(v.as_int()); return true;
    case Kind::WideInt: out = std::strtod(v.as_string().c_str(), nullptr); return true;
    default: return ctx.invalid_type(v, expecting(ctx, name));
  }
}

bool read_text(const Value& v, std::string_view& out, ReadContext& ctx) {
  if (!is_text(v, ctx)) return ctx.invalid_type(v, "a string");
  // JSON and TOML readers only make valid UTF-8; MessagePack str and bin may
  // hold anything.
  if ((v.kind() == Kind::Binary || ctx.source() == Source::MessagePack) && !core::utf8_valid(v.as_string())) {
    return ctx.invalid_value_named(v, "byte array", "a string");
  }
  out = v.as_string();
  return true;
}

bool read_string(const Value& v, std::string& out, ReadContext& ctx) {
  std::string_view text;
  if (!read_text(v, text, ctx)) return false;
  if (ctx.may_consume()) {
    // The caller owns a temporary tree and reads each value once.
    out = std::move(const_cast<Value&>(v).as_string());
  } else {
    out.assign(text);
  }
  return true;
}

bool read_path(const Value& v, std::filesystem::path& out, ReadContext& ctx) {
  if (!is_text(v, ctx)) return ctx.invalid_type(v, "path string");
  std::string text;
  if (!read_string(v, text, ctx)) return false;
  out = std::move(text);
  return true;
}

bool read_any(const Value& v, Value& out, ReadContext& ctx) {
  if (ctx.may_consume()) {
    out = std::move(const_cast<Value&>(v));
  } else {
    out = v;
  }
  return true;
}

bool read_timestamp(const Value& v, Timestamp& out, ReadContext& ctx) {
  if (!is_text(v) && v.kind() != Kind::Datetime) {
    return ctx.invalid_type(v, "a formatted date and time string or a unix timestamp");
  }
  auto parsed = core::parse_rfc3339(v.as_string());
  if (!parsed) return ctx.custom(v, parsed.error().display());
  out = *parsed;
  return true;
}

bool read_key(const Value& key, std::string& out, ReadContext& ctx) {
  switch (key.kind()) {
    case Kind::UInt: out = std::to_string(key.as_uint()); return true;
    case Kind::Int: out = std::to_string(key.as_int()); return true;
    default: return read_string(key, out, ctx);
  }
}

bool match_field_key(const Value& key, std::span<const std::string_view> keys,
                     std::span<const std::string_view> legacy, std::size_t& index, ReadContext& ctx) {
  if (is_text(key)) {
    const std::string_view text = key.as_string();
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (keys[i] == text || (!legacy[i].empty() && legacy[i] == text)) {
        index = i;
        return true;
      }
    }
    index = npos;
    return true;
  }
  // A field's position is written in an unsigned form; an integer from a
  // signed form names no field, whatever its value.
  if (is_position(key)) {
    index = key.as_uint() < keys.size() ? static_cast<std::size_t>(key.as_uint()) : npos;
    return true;
  }
  return ctx.invalid_type(key, "field identifier");
}

bool read_external_head(const Value& v, std::span<const std::string_view> names, std::size_t& index,
                        const Value*& payload, ReadContext& ctx) {
  bool by_position;
  return read_external_head(v, names, names.size(), index, by_position, payload, ctx);
}

bool read_external_head(const Value& v, std::span<const std::string_view> names, std::size_t positions,
                        std::size_t& index, bool& by_position, const Value*& payload, ReadContext& ctx) {
  payload = nullptr;
  by_position = false;
  if (is_text(v, ctx)) {
    index = find_name(names, v.as_string());
    return index != npos || ctx.unknown_variant(v, v.as_string(), names);
  }
  const Source source = ctx.source();
  if (v.is_map()) {
    const Map& m = v.as_map();
    if (m.size() == 1) {
      payload = &m[0].second;
      return match_variant_id(m[0].first, names, positions, index, by_position, ctx);
    }
    if (is_toml(source)) {
      return ctx.custom(v, m.empty() ? "wanted exactly 1 element, found 0 elements"
                                     : "wanted exactly 1 element, more than 1 element");
    }
    return ctx.invalid_value_named(v, "map", "map with a single key");
  }
  if (source == Source::MessagePack && is_position(v)) {
    return match_variant_id(v, names, positions, index, by_position, ctx);
  }
  switch (source) {
    case Source::Toml: return ctx.custom(v, "wanted string or table");
    case Source::TomlValue: return ctx.invalid_type(v, "string only");
    case Source::Json: return ctx.invalid_type(v, "string or map");
    case Source::MessagePack: return ctx.invalid_type(v, "variant identifier");
  }
  return false;
}

bool check_unit_payload(const Value& payload, ReadContext& ctx) {
  if (!is_toml(ctx.source())) return payload.is_null() || ctx.invalid_type(payload, "unit");
  // TOML has no null: a unit variant in table form holds an empty table or
  // an empty array.
  switch (payload.kind()) {
    case Kind::Map: return payload.as_map().empty() || ctx.custom(payload, "expected empty table");
    case Kind::Array: return payload.as_array().empty() || ctx.custom(payload, "expected empty array");
    default: return ctx.custom(payload, fmt::format("expected table, found {}", toml_type_name(payload)));
  }
}

std::string_view toml_type_name(const Value& v) {
  switch (v.kind()) {
    case Kind::String:
    case Kind::Binary: return "string";
    case Kind::UInt:
    case Kind::Int:
    case Kind::WideInt: return "integer";
    case Kind::Float: return "float";
    case Kind::Bool: return "boolean";
    case Kind::Datetime: return "datetime";
    case Kind::Array: return "array";
    case Kind::Map: return "table";
    case Kind::Null: break;
  }
  return "none";
}

bool check_struct_variant_keys(const Map& entries, std::span<const std::string_view> keys,
                               std::span<const std::string_view> legacy, ReadContext& ctx) {
  std::vector<const Value*> unexpected;
  for (const auto& [key, value] : entries) {
    const bool known = is_text(key) && std::any_of(keys.begin(), keys.end(), [&](std::string_view k) {
      return k == key.as_string();
    });
    const bool known_legacy = is_text(key) && std::any_of(legacy.begin(), legacy.end(), [&](std::string_view k) {
      return !k.empty() && k == key.as_string();
    });
    if (!known && !known_legacy) unexpected.push_back(&key);
  }
  if (unexpected.empty()) return true;
  std::sort(unexpected.begin(), unexpected.end(), [](const Value* a, const Value* b) {
    return json_key_text(*a) < json_key_text(*b);
  });
  std::string message = "unexpected keys in table: ";
  for (std::size_t i = 0; i < unexpected.size(); ++i) {
    if (i) message += ", ";
    message += json_key_text(*unexpected[i]);
  }
  message += ", available keys: ";
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (i) message += ", ";
    message += keys[i];
  }
  return ctx.custom(*unexpected.front(), std::move(message));
}

bool read_internal_tag(const Value& v, std::string_view tag_key, std::span<const std::string_view> tags,
                       std::size_t other, std::string_view union_name, std::size_t& alternative,
                       std::size_t& tag_entry, ReadContext& ctx) {
  const Value* tag = nullptr;
  tag_entry = npos;
  if (v.is_map()) {
    const Map& m = v.as_map();
    for (std::size_t i = 0; i < m.size(); ++i) {
      const Value& key = m[i].first;
      if (!is_text(key) || key.as_string() != tag_key) continue;
      if (tag != nullptr) return ctx.duplicate_field(key, tag_key);
      tag = &m[i].second;
      tag_entry = i;
    }
    if (tag == nullptr) return ctx.missing_field(v, tag_key);
  } else if (v.is_array()) {
    if (v.as_array().empty()) return ctx.missing_field(v, tag_key);
    tag = &v.as_array()[0];
  } else {
    if (ctx.probing()) return false;
    return ctx.invalid_type(v, fmt::format("internally tagged enum {}", union_name));
  }
  if (is_text(*tag, ctx)) {
    alternative = find_name(tags, tag->as_string());
    if (alternative == npos) alternative = other;
    return alternative != npos || ctx.unknown_variant(*tag, tag->as_string(), tags);
  }
  if (is_position(*tag)) {
    alternative = tag->as_uint() < tags.size() ? static_cast<std::size_t>(tag->as_uint()) : other;
    return alternative != npos || ctx.invalid_value(*tag, variant_index_text(tags.size()));
  }
  return ctx.invalid_type(*tag, "variant identifier");
}

Value bytes_as_sequence(const Value& v) {
  Array items;
  items.reserve(v.as_string().size());
  for (const char c : v.as_string()) items.push_back(Value::uinteger(static_cast<unsigned char>(c)));
  Value out = Value::array(std::move(items));
  out.set_span(v.span());
  return out;
}

bool untagged_mismatch(const Value& v, std::string_view union_name, ReadContext& ctx) {
  if (ctx.probing()) return false;
  ctx.clear_error();
  if (ctx.take_too_deep()) {
    const bool read = ctx.too_deep(v);
    ctx.take_too_deep();
    return read;
  }
  return ctx.custom(v, fmt::format("data did not match any variant of untagged enum {}", union_name));
}

}  // namespace corvexa::core::serde::detail
