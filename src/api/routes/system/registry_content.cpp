/*
 * Holds the rules for turning a posted JSON body into a registry file: finding and checking its
 * identifier, choosing the path, and shaping the content for TOML. The functions keep no state and
 * touch no file themselves; a caller combines them, and the identifier must be checked before a
 * path is built from it.
 */
#include "api/routes/system/registry_content.h"

#include <algorithm>
#include <cctype>
#include <utility>
#include <vector>

#include "api/routes/system/config_routes.h"

namespace corvexa::api::routes::system {

namespace {

namespace fs = std::filesystem;
using core::serde::Value;

// The ranges are spelled out so that the result does not depend on the locale. No path separator
// is among them, which keeps an identifier to a single path component.
bool allowed_identifier_byte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
         c == '_';
}

// The "id" of `object`, or its "name" when it has no "id": the text when it
// is a non-empty string.
std::optional<std::string> own_identifier(const Json& object) {
  const auto id = object.find("id");
  // An "id" that is present but unusable is not replaced by the name: {"id": 7, "name": "x"} gives
  // nothing.
  const auto found = id != object.end() ? id : object.find("name");
  if (found == object.end() || !found->is_string()) return std::nullopt;
  std::string text = found->get<std::string>();
  if (text.empty()) return std::nullopt;
  return text;
}

bool dropped_member(const Json& value) {
  return value.is_null() || (value.is_string() && value.get_ref<const std::string&>().empty()) ||
         (value.is_array() && value.empty()) || (value.is_object() && value.empty());
}

}  // namespace

bool is_valid_registry_identifier(std::string_view identifier) {
  if (identifier.empty() || identifier.size() > kMaxRegistryIdentifierBytes) return false;
  // Both consist of allowed bytes and would pass the test below, yet as path components they mean
  // the directory itself and its parent.
  if (identifier == "." || identifier == "..") return false;
  return std::ranges::all_of(identifier, [](char c) { return allowed_identifier_byte(static_cast<unsigned char>(c)); });
}

// The top level is tried first, then the object members one level down, where the first with an
// identifier wins: {"skill": {"name": "x"}} gives "x". The text is returned unchecked.
std::optional<std::string> extract_registry_identifier(const Json& body) {
  if (!body.is_object()) return std::nullopt;
  if (auto top = own_identifier(body)) return top;
  for (const auto& [key, member] : body.items()) {
    if (!member.is_object()) continue;
    if (auto nested = own_identifier(member)) return nested;
  }
  return std::nullopt;
}

// Expects an identifier that is_valid_registry_identifier accepted, since it is joined into the
// path as it stands. An unknown content type gives no path.
std::optional<fs::path> registry_content_path(const fs::path& home, std::string_view content_type,
                                              std::string_view identifier) {
  const std::string id(identifier);
  if (content_type == "provider") return home / "providers" / (id + ".toml");
  // "agent" is the registry schema's name for the same manifest.
  if (content_type == "radur" || content_type == "agent") return home / "workspaces" / "agents" / id / "radur.toml";
  if (content_type == "hand") return home / "hands" / id / "HAND.toml";
  if (content_type == "skill") return home / "skills" / id / "skill.toml";
  if (content_type == "plugin") return home / "plugins" / id / "plugin.toml";
  if (content_type == "mcp") return home / "mcp" / "catalog" / (id + ".toml");
  return std::nullopt;
}

bool registry_content_is_privileged(std::string_view content_type) {
  return content_type == "mcp" || content_type == "plugin";
}

std::string registry_display_path(const fs::path& home, const fs::path& path) {
  const fs::path relative = path.lexically_relative(home);
  // A path outside `home` is cut to its file name: with home /h, /h/skills/a/skill.toml shows as
  // "skills/a/skill.toml", but /x/y.toml as "y.toml".
  if (relative.empty() || *relative.begin() == "..") return path.filename().string();
  std::string out;
  for (const fs::path& part : relative) {
    const std::string text = part.string();
    if (text.empty() || text == "." || text == "..") continue;
    if (!out.empty()) out += '/';
    out += text;
  }
  return out;
}

std::string default_provider_key_env(std::string_view identifier) {
  std::string out;
  out.reserve(identifier.size() + 8);
  for (const char c : identifier) {
    // For example "my-llm" becomes "MY_LLM_API_KEY".
    out += c == '-' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return out + "_API_KEY";
}

Json normalize_provider_body(const Json& body) {
  if (!body.is_object() || body.contains("provider")) return body;
  Json provider = Json::object();
  for (const auto& [key, member] : body.items()) {
    if (key != "models") provider[key] = member;
  }
  Json out = Json::object();
  out["provider"] = std::move(provider);
  // A flat {"id": "x", "models": [...]} becomes {"provider": {"id": "x"}, "models": [...]}. A
  // "models" that is not an array is left out of both places.
  if (const auto models = body.find("models"); models != body.end() && models->is_array()) out["models"] = *models;
  return out;
}

Value json_to_toml_value(const Json& value) {
  if (value.is_array()) {
    core::serde::Array items;
    items.reserve(value.size());
    for (const auto& item : value) items.push_back(json_to_toml_value(item));
    return Value::array(std::move(items));
  }
  if (!value.is_object()) return json_to_toml_edit_value(value);
  std::vector<std::pair<std::string, const Json*>> members;
  members.reserve(value.size());
  for (const auto& [key, member] : value.items()) {
    // TOML has no null, so such members are left out, as are empty texts, arrays and objects;
    // false and 0 stay. The test looks at the member before conversion, so {"a": {"b": null}}
    // still yields an empty table "a".
    if (!dropped_member(member)) members.emplace_back(key, &member);
  }
  // Sorting by key makes the table's order independent of the order of members in the body.
  std::ranges::sort(members, {}, &std::pair<std::string, const Json*>::first);
  core::serde::Map table;
  table.reserve(members.size());
  for (const auto& [key, member] : members) table.emplace_back(Value::string(key), json_to_toml_value(*member));
  return Value::map(std::move(table));
}

}  // namespace corvexa::api::routes::system
