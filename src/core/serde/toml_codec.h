#pragma once

// Reading and writing declared types as TOML text: the TOML parser gives the
// value tree, the generic record readers interpret it, and errors of either
// step are rendered with the line, column, source line and carets of the
// offending text (or, without a position, the message and the key path).

#include <expected>
#include <string>
#include <string_view>

#include "core/serde/serde.h"
#include "core/toml/error.h"
#include "core/toml/to_value.h"
#include "core/toml/writer.h"

namespace corvexa::core::serde {

// A TOML text that could not be read as a record: the structured error and its
// rendered report, made while the source text was at hand.
struct TomlReadError {
  core::toml::Error error;
  std::string report;

  const std::string& display() const { return report; }
};

namespace detail {
TomlReadError toml_read_error(std::string_view text, Error&& error);
TomlReadError toml_parse_error(std::string_view text, core::toml::Error&& error);
}  // namespace detail

// Reads a T from TOML text.
template <class T>
std::expected<T, TomlReadError> from_toml(std::string_view text, const core::toml::ParseOptions& options = {}) {
  auto tree = core::toml::parse_to_value(text, options);
  if (!tree) return std::unexpected(detail::toml_parse_error(text, std::move(tree.error())));
  auto record = from_value<T>(*tree, Source::Toml);
  if (!record) return std::unexpected(detail::toml_read_error(text, std::move(record.error())));
  return std::move(*record);
}

// Writes `v` as a TOML document in the canonical layout, or as the table at
// `options.table_path` of a larger document. Fields whose optional value is
// absent are left out; fails where TOML cannot hold a value anyway (a null
// inside a held JSON value: "unsupported unit type").
template <class T>
std::expected<std::string, core::toml::Error> to_toml(const T& v, const core::toml::WriteOptions& options = {}) {
  return core::toml::write_document(to_toml_value(v), options);
}

}  // namespace corvexa::core::serde

// Records across the code base name the codec as serde::.
namespace corvexa {
namespace serde = core::serde;
}  // namespace corvexa
