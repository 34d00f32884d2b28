#include "core/serde/toml_codec.h"

#include <optional>
#include <utility>

namespace corvexa::serde::detail {

TomlReadError toml_read_error(std::string_view text, Error&& error) {
  core::toml::Error e;
  e.message = std::move(error.message);
  if (error.span.known()) e.span = error.span;
  e.key_path = std::move(error.path);
  std::string report = e.display(text);
  return TomlReadError{std::move(e), std::move(report)};
}

TomlReadError toml_parse_error(std::string_view text, core::toml::Error&& error) {
  std::string report = error.display(text);
  return TomlReadError{std::move(error), std::move(report)};
}

void drop_null_entries(Value& v) {
  if (v.is_array()) {
    for (Value& item : v.as_array()) drop_null_entries(item);
  } else if (v.is_map()) {
    Map& entries = v.as_map();
    std::erase_if(entries, [](const auto& entry) { return entry.second.is_null(); });
    for (auto& entry : entries) drop_null_entries(entry.second);
  }
}

}  // namespace corvexa::serde::detail
