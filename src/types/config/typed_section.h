#pragma once

// A section the configuration root still keeps as written (a RawSection),
// read by its own record's reader. Pure; any thread.

#include <expected>
#include <string>
#include <utility>

#include "core/serde/serde.h"

namespace corvexa::types {

// The record `T` read from `raw`'s table, or the reader's error text.
template <class T, class Raw>
std::expected<T, std::string> typed_section(const Raw& raw) {
  serde::Map table;
  table.reserve(raw.entries.size());
  for (const auto& [key, value] : raw.entries) table.emplace_back(serde::Value::string(key), value);
  auto typed = serde::from_value<T>(serde::Value::map(std::move(table)), serde::Source::Toml);
  if (!typed) return std::unexpected(typed.error().display());
  return std::move(*typed);
}

}  // namespace corvexa::types
