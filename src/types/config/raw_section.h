#pragma once

// A configuration section kept as written, for sections whose record is not
// modelled yet.

#include <algorithm>
#include <cstddef>
#include <string_view>

#include "core/serde/describe.h"
#include "core/serde/ordered_map.h"
#include "core/serde/value.h"
#include "core/serde/value_compare.h"

namespace corvexa::types {

// A record name usable as a template argument: RawSection<"MemoryConfig">.
template <std::size_t N>
struct SectionName {
  char text[N]{};
  constexpr SectionName(const char (&name)[N]) { std::copy_n(name, N, text); }
  constexpr std::string_view view() const { return {text, N - 1}; }
};

// A section of config.toml whose own record does not exist yet. It accepts
// any table and keeps every key with its value, in the order read, so that a
// complete config.toml loads and writes back with nothing lost. `Name` is the
// record's name as errors show it: a value that is not a table is refused
// with "invalid type: ..., expected struct {Name}". Its default is empty.
// A plain value; not shared between threads without a lock.
template <SectionName Name>
struct RawSection {
  serde::OrderedMap<serde::Value> entries;

  bool empty() const { return entries.empty(); }
  // The value under `key`, or nullptr.
  const serde::Value* find(std::string_view key) const { return entries.find(key); }

  // Sections are tables, and a table has no order of its own: "[a.b]"
  // written before "[a]" is written back after it and is the same section.
  // A NaN equals a NaN, so a section equals itself read back.
  friend bool operator==(const RawSection& a, const RawSection& b) {
    if (a.entries.size() != b.entries.size()) return false;
    return std::all_of(a.entries.begin(), a.entries.end(), [&b](const auto& entry) {
      const serde::Value* other = b.entries.find(entry.first);
      return other != nullptr && serde::same_value(entry.second, *other, serde::MapOrder::Any);
    });
  }
};

template <SectionName Name>
constexpr auto serde_describe(serde::Tag<RawSection<Name>>) {
  return serde::record<RawSection<Name>>(Name.view(), serde::catch_all(&RawSection<Name>::entries));
}

}  // namespace corvexa::types
