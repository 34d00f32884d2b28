#pragma once

// The codec of declared enumerations, and the lookups between a value and
// its declared name.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/serde/codec_common.h"

namespace corvexa::core::serde {

// Enumerations: written as their name; read from the name, a one-entry map
// {name: null}, or (MessagePack) the position.
template <class Enum>
struct EnumCodec {
  static constexpr const auto& desc = description<Enum>;

  static bool read(const Value& v, Enum& out, ReadContext& ctx) {
    std::size_t index;
    const Value* payload;
    if constexpr (desc.spellings.size() == 0) {
      if (!detail::read_external_head(v, desc.names, index, payload, ctx)) return false;
      out = desc.values[index];
    } else {
      bool by_position;
      if (!detail::read_external_head(v, desc.spellings, desc.values.size(), index, by_position, payload, ctx)) {
        return false;
      }
      out = by_position ? desc.values[index] : desc.spelling_values[index];
    }
    return payload == nullptr || detail::check_unit_payload(*payload, ctx);
  }
  static void write(const Enum& v, Sink& sink) {
    for (std::size_t i = 0; i < desc.values.size(); ++i) {
      if (desc.values[i] == v) return sink.string(desc.names[i]);
    }
    sink.integer(static_cast<std::int64_t>(v));
  }
};

template <class Enum>
  requires DescribedEnumeration<Enum>
struct Codec<Enum> : EnumCodec<Enum> {};

// The declared name of an enumeration value (empty for an undeclared one).
template <class Enum>
  requires DescribedEnumeration<Enum>
constexpr std::string_view name_of(Enum value) {
  const auto& desc = description<Enum>;
  for (std::size_t i = 0; i < desc.values.size(); ++i) {
    if (desc.values[i] == value) return desc.names[i];
  }
  return {};
}

// The enumeration value whose declared name is exactly `name`, or nothing.
template <class Enum>
  requires DescribedEnumeration<Enum>
constexpr std::optional<Enum> from_name(std::string_view name) {
  const auto& desc = description<Enum>;
  for (std::size_t i = 0; i < desc.names.size(); ++i) {
    if (desc.names[i] == name) return desc.values[i];
  }
  return std::nullopt;
}

}  // namespace corvexa::core::serde
