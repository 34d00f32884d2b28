/*
 * Checks a JSON value against a small set of schema keywords and returns readable problem texts,
 * an empty list meaning that none was found. validate_schema owns the list and passes it to check,
 * which appends to it and calls itself for each described object member that is present. Problems
 * do not stop the walk, so one call can report several. Schema keywords it does not look up are
 * ignored, and array elements are not visited.
 */
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/serde/float_text.h"
#include "core/text_cut.h"
#include "runtime/plugins/scriptable_context_engine.h"

namespace corvexa::runtime::plugins {

namespace {

constexpr std::size_t kShownValueChars = 80;

// Cuts the value's JSON to 80 characters so a large value cannot swell the message.
std::string shown(const Json& value) { return std::string(core::prefix_chars(dump_json(value), kShownValueChars)); }

bool has_kind(const Json& value, std::string_view type) {
  if (type == "null") return value.is_null();
  if (type == "array") return value.is_array();
  if (type == "object") return value.is_object();
  if (type == "string") return value.is_string();
  // Accepts integers as well as fractions; "integer" below is the narrower test.
  if (type == "number") return value.is_number();
  if (type == "integer") return value.is_number_integer();
  if (type == "boolean") return value.is_boolean();
  return true;  // a type name the checks do not know is not checked
}

std::string number_text(double value) { return core::serde::format_double_plain(value); }

void check(const Json& schema, const Json& value, const std::string& path, std::vector<std::string>& out) {
  // A schema that is not an object, such as a plain true, sets no conditions.
  if (!schema.is_object()) return;
  // Only a single type name is checked. A mismatch does not return early: "x" against type
  // "integer" with enum [1, 2] gives two messages.
  if (const auto type = schema.find("type"); type != schema.end() && type->is_string()) {
    if (!has_kind(value, type->get<std::string>())) {
      out.push_back(fmt::format("[{}] type mismatch: expected={}, actual={}", path, type->get<std::string>(), shown(value)));
    }
  }
  if (const auto choices = schema.find("enum"); choices != schema.end() && choices->is_array()) {
    // Stays false for an empty list, so an empty enum rejects every value.
    bool found = false;
    for (const Json& choice : *choices) found = found || json_equal(choice, value);
    if (!found) out.push_back(fmt::format("[{}] value not in enum: {}", path, shown(value)));
  }
  if (value.is_number()) {
    // Both bounds are inclusive and compared as doubles: with minimum 0, the value 0 passes and -1
    // is reported.
    const double v = value.get<double>();
    if (const auto min = schema.find("minimum"); min != schema.end() && min->is_number() && min->get<double>() > v) {
      out.push_back(fmt::format("[{}] below minimum: value={}, minimum={}", path, number_text(v),
                                number_text(min->get<double>())));
    }
    if (const auto max = schema.find("maximum"); max != schema.end() && max->is_number() && max->get<double>() < v) {
      out.push_back(fmt::format("[{}] above maximum: value={}, maximum={}", path, number_text(v),
                                number_text(max->get<double>())));
    }
  }
  if (value.is_string()) {
    const std::size_t length = value.get_ref<const std::string&>().size();
    // A bound that is not stored as an unsigned integer is skipped. With minLength 3, "ab" gives
    // len=2, min_len=3.
    if (const auto min = schema.find("minLength"); min != schema.end() && min->is_number_unsigned() &&
                                                    length < min->get<std::uint64_t>()) {
      out.push_back(fmt::format("[{}] string too short: len={}, min_len={}", path, length, min->get<std::uint64_t>()));
    }
    if (const auto max = schema.find("maxLength"); max != schema.end() && max->is_number_unsigned() &&
                                                    length > max->get<std::uint64_t>()) {
      out.push_back(fmt::format("[{}] string too long: len={}, max_len={}", path, length, max->get<std::uint64_t>()));
    }
  }
  if (value.is_object()) {
    if (const auto required = schema.find("required"); required != schema.end() && required->is_array()) {
      for (const Json& key : *required) {
        // Looks at presence alone, so a member holding null satisfies it.
        if (key.is_string() && !value.contains(key.get<std::string>())) {
          out.push_back(fmt::format("[{}] required field missing: {}", path, key.get<std::string>()));
        }
      }
    }
    if (const auto properties = schema.find("properties"); properties != schema.end() && properties->is_object()) {
      for (const auto& [key, sub] : properties->items()) {
        // An absent member is left to `required`. The path grows by a dot and the key: from
        // "input", member b of member a is reported as "input.a.b".
        if (const auto member = value.find(key); member != value.end()) check(sub, *member, path + "." + key, out);
      }
    }
  }
}

}  // namespace

std::vector<std::string> validate_schema(const Json& schema, const Json& value, const std::string& path) {
  std::vector<std::string> out;
  check(schema, value, path, out);
  return out;
}

}  // namespace corvexa::runtime::plugins
