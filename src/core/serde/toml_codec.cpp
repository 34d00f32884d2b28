/*
 * Turns a failed parse or a failed record read into a TomlReadError.
 */
#include "core/serde/toml_codec.h"

#include <optional>
#include <utility>

namespace corvexa::core::serde::detail {

TomlReadError toml_read_error(std::string_view text, Error&& error) {
  core::toml::Error e;
  e.message = std::move(error.message);
  if (error.span.known()) e.span = error.span;
  e.key_path = std::move(error.path);
  // Rendered before the error is moved into the result, since display() needs its message, span
  // and path intact.
  std::string report = e.display(text);
  return TomlReadError{std::move(e), std::move(report)};
}

TomlReadError toml_parse_error(std::string_view text, core::toml::Error&& error) {
  std::string report = error.display(text);
  return TomlReadError{std::move(error), std::move(report)};
}

}  // namespace corvexa::core::serde::detail
